#pragma once
// ShortTankBlock (gen blocks `gen_03` left, `gen_04` right of the plate tank): the second room path,
// times the input gain control, through an input allpass (gain 0.7), a noise-modulated comb, a
// one-pole lowpass, an output allpass (gain 0.5) and an output delay, all at most 2.5 ms long. Its
// four taps, one after each stage, feed the long blocks through the couplers and the tank outputs
// directly. No loop gain, no return line.

#include "patch/dsp/OnePoleSmoother.h"
#include "patch/dsp/VectorUnit.h"
#include "patch/reverb/GenLines.h"
#include "patch/reverb/ModulationNoise.h"
#include "patch/reverb/TankMath.h"
#include "patch/reverb/TankTaps.h"

#include <array>
#include <cstddef>

namespace Patchkit {

struct ShortTankBlockLayout {
    /** The lines by role; `gen_03` and `gen_04` give lines 1 and 2 opposite roles. */
    enum Line { InputAllpass, OutputDelay, CombFeedback, CombFeedForward, OutputAllpass, LineCount };
    std::array<GenLineSpec, LineCount> lines;
    // Delay times at the largest size term, before the size scaling below.
    double inputAllpassMs;
    double outputAllpassMs;
    double outputDelayMs;
};

class ShortTankBlock {
public:
    using Line = ShortTankBlockLayout::Line;
    static const ShortTankBlockLayout leftLayout;  // gen_03: 3.05, 89.24, 106.28 ms
    static const ShortTankBlockLayout rightLayout; // gen_04: 2.26, 80, 125 ms

    static constexpr double inputAllpassGain = 0.7;
    static constexpr double outputAllpassGain = 0.5;
    static constexpr double combFeedbackGain = 0.5;
    static constexpr double combInputGain = 0.1;
    /** Comb delay in ms: (frontScale x 141.7 + 3 x depth x noise) / 20. */
    static constexpr double combMs = 141.7;
    static constexpr double combDepthFactor = 3.0;
    static constexpr double combDivisor = 20.0;
    /** The lowpass runs at the damping cutoff divided by this. */
    static constexpr double cutoffDivisor = 1.5;
    /** Size terms: frontScale = 0.5 x size limited to [0, 0.5], scaling the input allpass and the
     *  comb; backScale = size limited to [0, 0.2], / 10, scaling the output allpass and delay. */
    static constexpr double frontScaleFactor = 0.5;
    static constexpr double frontSizeLimit = 0.5;
    static constexpr double backSizeLimit = 0.2;
    static constexpr double backScaleDivisor = 10.0;

    struct Inputs {
        const double* audio;     // the second room path of this side
        const double* inputGain; // multiplies the audio
        const double* size;
        const double* depth;     // modulation depth, ms per unit of noise
        const double* cutoffHz;  // damping cutoff
    };
    using Taps = TankTaps;

    explicit ShortTankBlock(const ShortTankBlockLayout& layoutOfBlock) noexcept
        : blockLayout(layoutOfBlock), delayLines(boundedLines(layoutOfBlock)) {}

    /** Runs frames samples: per sample every line is read, the block computes, every line is
     *  written, every line steps. Audio thread, no allocation. Non-finite audio or gain samples
     *  count as silence. */
    void process(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate) noexcept;

    /** process on both blocks, piece by piece, their noise generators run side by side (one lane
     *  each, the same samples as each alone); nothing one block reads is what the other writes. */
    static void processPair(ShortTankBlock& left, const Inputs& leftIn, const Taps& leftTaps, ShortTankBlock& right,
                            const Inputs& rightIn, const Taps& rightTaps, std::size_t frames, double sampleRate) noexcept;

    /**
     * For an owner whose modulation depth stays within [0, deepestModulationMs]: from the next
     * request on, the comb's lines hold only what its delays reach with it (the other lines are
     * bounded by the block's own size limits). NaN, the default, keeps the whole comb lines.
     */
    void limitModulation(double deepestModulationMs) noexcept;

    /** Noise filter and lowpass to 0 (the tank's initialize); the generator carries on. */
    void clearFilters() noexcept {
        noise.clearFilter();
        lowpass.reset();
    }

    GenLines<ShortTankBlockLayout::LineCount>& lines() noexcept { return delayLines; }
    const GenLines<ShortTankBlockLayout::LineCount>& lines() const noexcept { return delayLines; }
    ModulationNoise& modulation() noexcept { return noise; }
    const ModulationNoise& modulation() const noexcept { return noise; }
    const ShortTankBlockLayout& layout() const noexcept { return blockLayout; }

    /** With true, the block runs on the baseline build of its loops even where the processor has
     *  AVX (the same samples, bit for bit; for tests that compare the two). */
    void useBaselineBuild(bool baseline) noexcept { baselineOnly = baseline; }

private:
    /** The layout's lines, those whose delays the size limits bound marked with their longest. */
    static std::array<GenLineSpec, ShortTankBlockLayout::LineCount> boundedLines(const ShortTankBlockLayout& layout) noexcept;

    // A piece whose noise is already in the scratch, noiseRange its lowest and highest sample.
    void processPiece(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                      tankmath::PoleCache& lowpassPole, const tankmath::NoiseRange& noiseRange) noexcept;
    // processPiece's body built twice, everything it calls inlined: for the baseline processor and
    // for AVX (no fused multiply-add, so the same operations and bits); chosen per piece.
    [[gnu::noinline, gnu::flatten]] void pieceBaseline(const Inputs& in, const Taps& taps, std::size_t frames,
                                                       double sampleRate, tankmath::PoleCache& lowpassPole,
                                                       const tankmath::NoiseRange& noiseRange) noexcept;
    [[gnu::noinline, gnu::flatten, PLUMORA_AVX_BUILD]] void pieceAvx(const Inputs& in, const Taps& taps, std::size_t frames,
                                                                     double sampleRate, tankmath::PoleCache& lowpassPole,
                                                                     const tankmath::NoiseRange& noiseRange) noexcept;
    template <bool Avx>
    [[gnu::always_inline]] inline void pieceBody(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                                                 tankmath::PoleCache& lowpassPole, const tankmath::NoiseRange& noiseRange) noexcept;

    /** A piece's noise, feed, delays and the values between the stages of a span. */
    struct Scratch {
        using Signal = std::array<double, tankmath::pieceFrames>;
        Signal noise, feed;
        Signal inputAllpassDelay, outputDelayDelay, combDelay, outputAllpassDelay;
        Signal inputAllpassOut, combForward, combBack, outputAllpassOut;
        Signal inputAllpassIn, damped, outputAllpassIn;
    };

    const ShortTankBlockLayout& blockLayout;
    GenLines<ShortTankBlockLayout::LineCount> delayLines;
    ModulationNoise noise{ModulationNoise::slowPole};
    dsp::OnePoleSmoother lowpass;
    Scratch scratch{};
    bool baselineOnly = false;
};

} // namespace Patchkit
