#pragma once
// DampingFilter ("Damp~[1]", "Damp~"): darkens the input of a room path before the plate tank
// with one one-pole lowpass per channel. The cutoff arrives as a signal (the settings store's
// damping cutoff), so it may change from sample to sample; the coefficients are recomputed only
// when it does. "Damp~" divides the cutoff by 1.8, so the second room path is darker than the
// first, which continues through the input diffuser.
//
// Inputs: left, right, then the cutoff in Hz as a signal inlet. Outputs: left, right.

#include "patch/PatcherBase.h"

#include <array>
#include <cmath>
#include <span>
#include <vector>

namespace Patchkit {

/**
 * y[n] = b y[n-1] + a x[n], with a = 1 - exp(-2 pi fc / sampleRate) limited to
 * [0.00001, 0.99999] and b = 1 - a: the impulse-invariant one-pole lowpass. A cutoff of 0 Hz or
 * below gives the slowest filter the clamp allows, never a frozen output.
 */
class OnePoleLowpass {
public:
    static constexpr double minCoefficient = 0.00001;
    static constexpr double maxCoefficient = 0.99999;

    /** One sample; audio thread, no allocation. A non-finite input counts as silence, so it
     *  cannot stay in the state. */
    double tick(double input, double cutoffHz, double sampleRate) noexcept {
        // NaN compares unequal, so a NaN cutoff always takes the design branch (which keeps
        // the coefficients in force).
        if (cutoffHz != lastCutoffHz || recompute) design(cutoffHz, sampleRate);
        const double x = std::isfinite(input) ? input : 0.0;
        y = y * b + x * a;
        return y;
    }

    /** Preparation: output and coefficients to 0, recomputed on the next sample whatever the
     *  cutoff. The last cutoff is kept. */
    void reset() noexcept {
        y = 0.0;
        a = 0.0;
        b = 0.0;
        recompute = true;
    }
    /** Everything to 0, the recompute flag clear (the state after initialize). */
    void clear() noexcept { *this = OnePoleLowpass{}; }

    /** Sets a decayed output to exactly 0, so silence does not leave it subnormal. */
    void flushTinyOutput() noexcept;

    double output() const noexcept { return y; }
    double inputCoefficient() const noexcept { return a; }
    double feedbackCoefficient() const noexcept { return b; }
    double lastCutoff() const noexcept { return lastCutoffHz; }

    /** a for a cutoff: 1 - exp(fc * -2 pi / sampleRate), limited to the coefficient range. */
    static double inputCoefficientFor(double cutoffHz, double sampleRate) noexcept;

private:
    void design(double cutoffHz, double sampleRate) noexcept;

    double lastCutoffHz = 0.0;
    bool recompute = false;
    double a = 0.0;
    double b = 0.0;
    double y = 0.0;
};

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
