#pragma once
// LongTankBlock (gen blocks `gen_01` left, `gen_02` right of the plate tank): one recirculating
// half of the tank. Its input sum passes an input allpass (gain 0.7), a comb whose delay slow noise
// modulates, a one-pole lowpass (where the coupler feed joins), the loop gain, an output allpass
// (gain 0.5) and an output delay that faster noise modulates; the output delay's signal returns,
// limited to [-1, 1] and 0.5 ms later, to the block's own input. Every delay scales with the size
// control. Four taps, one after each stage.

#include "patch/dsp/OnePoleSmoother.h"
#include "patch/dsp/VectorUnit.h"
#include "patch/reverb/GenLines.h"
#include "patch/reverb/ModulationNoise.h"
#include "patch/reverb/TankMath.h"
#include "patch/reverb/TankTaps.h"

#include <array>
#include <cstddef>

namespace Patchkit {

struct LongTankBlockLayout {
    enum Line { Return, InputAllpass, CombFeedback, CombFeedForward, OutputAllpass, OutputDelay, LineCount };
    std::array<GenLineSpec, LineCount> lines;
    // Delay times at size 1, in ms.
    double inputAllpassMs;
    double combMs;
    double outputAllpassMs;
    double outputDelayMs;
};

class LongTankBlock {
public:
    using Line = LongTankBlockLayout::Line;
    static const LongTankBlockLayout leftLayout;  // gen_01: 22.58, 149.6, 60.48, 125 ms
    static const LongTankBlockLayout rightLayout; // gen_02: 30.51, 141.7, 89.24, 106.28 ms

    static constexpr double inputAllpassGain = 0.7;
    static constexpr double outputAllpassGain = 0.5;
    static constexpr double combFeedbackGain = 0.1;
    static constexpr double combInputGain = 0.1;
    /** The return line: 0.5 ms back (at most 96 samples), limited to [-1, 1] on the way in. */
    static constexpr double returnDelayMs = 0.5;
    static constexpr double returnLimit = 1.0;

    struct Inputs {
        const double* audio;       // the tank's input sum of this side
        const double* size;        // scales every delay
        const double* depth;       // modulation depth, ms per unit of noise
        const double* cutoffHz;    // damping cutoff
        const double* couplerFeed; // added before the lowpass
        const double* loopGain;    // multiplies the lowpass output
    };
    using Taps = TankTaps;

    explicit LongTankBlock(const LongTankBlockLayout& layoutOfBlock) noexcept
        : blockLayout(layoutOfBlock), delayLines(layoutOfBlock.lines) {}

    /** Runs frames samples: per sample every line is read, the block computes, every line is
     *  written, every line steps. Audio thread, no allocation. Non-finite audio, coupler feed or
     *  loop gain samples count as 0. */
    void process(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate) noexcept;

    /**
     * For an owner whose size control never exceeds largestSize and whose modulation depth stays
     * within [0, deepestModulationMs]: from the next request on, every line but the return line
     * holds only what its delays reach with those. NaN, the default, keeps the whole lines.
     */
    void limitControls(double largestSize, double deepestModulationMs) noexcept;

    /** Noise filters and lowpass to 0 (the tank's initialize); the generators carry on. */
    void clearFilters() noexcept {
        combNoise.clearFilter();
        outputNoise.clearFilter();
        lowpass.reset();
    }

    GenLines<LongTankBlockLayout::LineCount>& lines() noexcept { return delayLines; }
    const GenLines<LongTankBlockLayout::LineCount>& lines() const noexcept { return delayLines; }
    /** The comb's noise ("first") and the output delay's noise ("second"). */
    ModulationNoise& firstModulation() noexcept { return combNoise; }
    ModulationNoise& secondModulation() noexcept { return outputNoise; }
    const ModulationNoise& firstModulation() const noexcept { return combNoise; }
    const ModulationNoise& secondModulation() const noexcept { return outputNoise; }
    const LongTankBlockLayout& layout() const noexcept { return blockLayout; }

    /** With true, the block runs on the baseline build of its loops even where the processor has
     *  AVX (the same samples, bit for bit; for tests that compare the two). */
    void useBaselineBuild(bool baseline) noexcept { baselineOnly = baseline; }

private:
    void processPiece(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                      tankmath::PoleCache& lowpassPole) noexcept;
    // processPiece's body built twice, everything it calls inlined: for the baseline processor and
    // for AVX (no fused multiply-add, so the same operations and bits); chosen per piece.
    [[gnu::noinline, gnu::flatten]] void pieceBaseline(const Inputs& in, const Taps& taps, std::size_t frames,
                                                       double sampleRate, tankmath::PoleCache& lowpassPole) noexcept;
    [[gnu::noinline, gnu::flatten, PLUMORA_AVX_BUILD]] void pieceAvx(const Inputs& in, const Taps& taps, std::size_t frames,
                                                                     double sampleRate, tankmath::PoleCache& lowpassPole) noexcept;
    template <bool Avx>
    [[gnu::always_inline]] inline void pieceBody(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                                                 tankmath::PoleCache& lowpassPole) noexcept;

    /** A piece's noise, delays and the values between the stages of a span. */
    struct Scratch {
        using Signal = std::array<double, tankmath::pieceFrames>;
        Signal combNoise, outputNoise;
        Signal inputAllpassDelay, combDelay, outputAllpassDelay, outputDelayDelay;
        Signal returned, inputAllpassOut, combForward, combBack, outputAllpassOut;
        Signal inputAllpassIn, lowpassIn, damped, outputAllpassIn, returnIn;
    };

    const LongTankBlockLayout& blockLayout;
    GenLines<LongTankBlockLayout::LineCount> delayLines;
    ModulationNoise combNoise{ModulationNoise::slowPole};
    ModulationNoise outputNoise{ModulationNoise::fastPole};
    dsp::OnePoleSmoother lowpass;
    Scratch scratch{};
    bool baselineOnly = false;
};

} // namespace Patchkit
