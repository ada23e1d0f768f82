#pragma once
// One comb filter of a comb bank, over a feed-forward and a feedback memory:
//   y[n] = 0.5 x[n] + 0.99 x[n - D] + 0.5 y[n - D]
// with D in samples, fractional and free to change from sample to sample (linear interpolation).

#include "patch/dsp/DelayLinePair.h"

#include <cmath>
#include <cstddef>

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

private:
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
