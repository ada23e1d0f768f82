#pragma once
// DampingFilter ("Damp~[1]", "Damp~"): darkens the input of a room path before the plate tank
// with one one-pole lowpass per channel. The cutoff arrives as a signal (the settings store's
// damping cutoff), so it may change from sample to sample; the coefficients are recomputed only
// when it does. "Damp~" divides the cutoff by 1.8, so the second room path is darker than the
// first, which continues through the input diffuser.
//
// Inputs: left, right, then the cutoff in Hz as a signal inlet. Outputs: left, right.

#include "patch/PatcherBase.h"
#include "patch/dsp/OnePoleLowpass.h"

#include <array>
#include <cmath>
#include <span>
#include <vector>

namespace Patchkit {

using dsp::OnePoleLowpass;

class DampingFilter : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2, .signalInlets = 1};
    static constexpr std::size_t cutoffInlet = 2;

    const OnePoleLowpass& channel(std::size_t ch) const { return lowpass[ch]; }
    /** The cutoff signal is divided by this before use. */
    double getCutoffDivisor() const { return cutoffDivisor; }

protected:
    explicit DampingFilter(double divisor) noexcept : PatcherBase(shapeOfClass), cutoffDivisor(divisor) {}

    void assignDefaults() override;
    std::span<std::vector<double>> frameBuffers() override { return {&cutoffSignal, 1}; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;

private:
    const double cutoffDivisor;
    std::array<OnePoleLowpass, 2> lowpass{};
    // The cutoff copied (and divided) before filtering, so an output buffer shared with the
    // cutoff input cannot change the cutoff the second channel sees.
    std::vector<double> cutoffSignal;
};

/** "Damp~[1]": the cutoff as it arrives; feeds the input diffuser "Blur~". */
class RoomOneDamping final : public DampingFilter {
public:
    RoomOneDamping() noexcept : DampingFilter(1.0) {}
};

/** "Damp~": the cutoff divided by 1.8; feeds the second room path. */
class RoomTwoDamping final : public DampingFilter {
public:
    static constexpr double cutoffRatio = 1.8;
    RoomTwoDamping() noexcept : DampingFilter(cutoffRatio) {}
};

} // namespace Patchkit
