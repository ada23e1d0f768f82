#pragma once
// One comb filter of a comb bank, over a feed-forward and a feedback memory:
//   y[n] = 0.5 x[n] + 0.99 x[n - D] + 0.5 y[n - D]
// with D in samples, fractional and free to change from sample to sample (linear interpolation).

#include "patch/dsp/DelayLinePair.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Patchkit {

class CombSection : public dsp::DelayLinePair {
public:
    static constexpr double inputGain = 0.5;
    static constexpr double feedForwardGain = 0.99;
    static constexpr double feedbackGain = 0.5;

    /** One sample at a delay in samples (the lines clamp it). Audio thread, no allocation. A
     *  non-finite input counts as silence, so it can neither leave nor enter the comb. */
    double tick(double input, double delaySamples) noexcept {
        Cursor lines = cursor();
        const double y = tickWith(lines, input, delaySamples);
        keep(lines);
        return y;
    }

    /** A block, sample for sample equal to tick: output[n] = tick(input[n], delaySamples[n]) x
     *  outputGain. output may be input. Audio thread, no allocation. */
    void process(const double* input, const double* delaySamples, double* output, std::size_t frames,
                 double outputGain) noexcept {
        run([&](auto& lines) {
            for (std::size_t n = 0; n < frames; ++n) output[n] = tickWith(lines, input[n], delaySamples[n]) * outputGain;
        });
    }

    /**
     * A block at one delay throughout, sample for sample equal to process with that delay at every
     * sample. While the delay spans several samples, a run of them reads, computes and writes as
     * three passes, each free of the others' per-sample work. Audio thread, no allocation.
     */
    void processAtDelay(const double* input, double delaySamples, double* output, std::size_t frames,
                        double outputGain) noexcept {
        Cursor lines = cursor();
        if (lines.canShareWritten()) {
            SharedWritten shared = lines.sharedWritten();
            const std::size_t span = std::min(shared.spanAt(delaySamples), spanFrames);
            if (span >= shortestSpan) {
                for (std::size_t start = 0; start < frames; start += span) {
                    const std::size_t count = std::min(span, frames - start);
                    processSpan(shared, input + start, delaySamples, output + start, count, outputGain);
                }
                lines.follow(shared);
                keep(lines);
                return;
            }
        }
        run([&](auto& pair) {
            for (std::size_t n = 0; n < frames; ++n) output[n] = tickWith(pair, input[n], delaySamples) * outputGain;
        });
    }

private:
    using SharedWritten = Cursor::SharedWritten;
    /** The longest span processAtDelay runs at once, and the shortest worth the passes. */
    static constexpr std::size_t spanFrames = 256;
    static constexpr std::size_t shortestSpan = 8;

    static void processSpan(SharedWritten& lines, const double* input, double delaySamples, double* output,
                            std::size_t count, double outputGain) noexcept {
        double delayedInput[spanFrames];
        double delayedOutput[spanFrames];
        double x[spanFrames];
        double y[spanFrames];
        lines.readSpan(delaySamples, count, delayedInput, delayedOutput);
        // isfinite, in a form the loop vectorises with.
        for (std::size_t n = 0; n < count; ++n) x[n] = std::fabs(input[n]) <= std::numeric_limits<double>::max() ? input[n] : 0.0;
        for (std::size_t n = 0; n < count; ++n) {
            y[n] = delayedOutput[n] * feedbackGain + (delayedInput[n] * feedForwardGain + x[n] * inputGain);
            output[n] = y[n] * outputGain;
        }
        lines.writeSpan(count, x, y);
    }

    template <typename Lines>
    static double tickWith(Lines& lines, double input, double delaySamples) noexcept {
        const double x = std::isfinite(input) ? input : 0.0;

        const auto [delayedInput, delayedOutput] = lines.read(delaySamples);

        const double y = delayedOutput * feedbackGain + (delayedInput * feedForwardGain + x * inputGain);

        lines.write(x, y);
        lines.step();
        return y;
    }
};

} // namespace Patchkit
