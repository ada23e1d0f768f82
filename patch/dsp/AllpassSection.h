#pragma once
// Schroeder allpass over two delay memories, one for past inputs and one for past outputs:
//   y[n] = x[n - D] - g x[n] + g y[n - D]
// Its magnitude response is 1 at every frequency for any integer D and |g| < 1.

#include "patch/dsp/DelayLinePair.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Patchkit::dsp {

class AllpassSection : public DelayLinePair {
public:
    /** Largest gain; anything above acts as this, so the feedback always decays. */
    static constexpr double maxGain = 0.99;

    /** One sample with the delay in ms and the gain; audio thread, no allocation. */
    double tick(double input, double delayMs, double gain, double sampleRate) noexcept {
        return tickSamples(input, delaySamplesFor(delayMs, sampleRate), gain);
    }

    /**
     * A whole block at a constant delay and gain; equal, sample for sample, to calling tick.
     * input and output may be the same buffer.
     */
    void process(const double* input, double* output, std::size_t n, double delayMs, double gain,
                 double sampleRate) noexcept {
        const double delay = delaySamplesFor(delayMs, sampleRate);
        for (std::size_t i = 0; i < n; ++i) {
            output[i] = tickSamples(input[i], delay, gain);
        }
    }

private:
    /** Milliseconds to samples, limited to [0, maxDelaySamples]; NaN stays NaN and reads at the minimum. */
    static double delaySamplesFor(double delayMs, double sampleRate) noexcept {
        const double delay = delayMs * sampleRate * 0.001;
        if (delay > static_cast<double>(maxDelaySamples)) {
            return static_cast<double>(maxDelaySamples);
        }
        return delay < 0.0 ? 0.0 : delay;
    }

    double tickSamples(double input, double delay, double gain) noexcept {
        // A NaN gain fails both tests and acts as 0; a non-finite input counts as silence, so
        // neither can reach the lines.
        const double g = gain > maxGain ? maxGain : (gain >= 0.0 ? gain : 0.0);
        const double x = std::isfinite(input) ? input : 0.0;

        const double delayedInput = feedForward.read(delay);
        const double delayedOutput = feedBack.read(delay);

        const double y = delayedInput + (x - delayedOutput) * -g;

        feedForward.write(x);
        feedBack.write(y);
        feedForward.step();
        feedBack.step();
        return y;
    }
};

} // namespace Patchkit::dsp
