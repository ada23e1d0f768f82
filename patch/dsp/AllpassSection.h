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
        run([&](auto& lines) {
            for (std::size_t i = 0; i < n; ++i) {
                output[i] = tickWith(lines, input[i], delay, gain);
            }
        });
    }

    /**
     * A block whose delay in ms changes from sample to sample, at one gain or a gain per sample;
     * equal, sample for sample, to calling tick. input and output may be the same buffer.
     */
    void process(const double* input, double* output, std::size_t n, const double* delayMs, double gain,
                 double sampleRate) noexcept {
        processEach(input, output, n, delayMs, [gain](std::size_t) { return gain; }, sampleRate);
    }
    void process(const double* input, double* output, std::size_t n, const double* delayMs, const double* gain,
                 double sampleRate) noexcept {
        processEach(input, output, n, delayMs, [gain](std::size_t i) { return gain[i]; }, sampleRate);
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

    template <typename GainAt>
    void processEach(const double* input, double* output, std::size_t n, const double* delayMs, GainAt gainAt,
                     double sampleRate) noexcept {
        run([&](auto& lines) {
            for (std::size_t i = 0; i < n; ++i) {
                output[i] = tickWith(lines, input[i], delaySamplesFor(delayMs[i], sampleRate), gainAt(i));
            }
        });
    }

    double tickSamples(double input, double delay, double gain) noexcept {
        Cursor lines = cursor();
        const double y = tickWith(lines, input, delay, gain);
        keep(lines);
        return y;
    }

    template <typename Lines>
    static double tickWith(Lines& lines, double input, double delay, double gain) noexcept {
        // A NaN gain fails both tests and acts as 0; a non-finite input counts as silence, so
        // neither can reach the lines.
        const double g = gain > maxGain ? maxGain : (gain >= 0.0 ? gain : 0.0);
        const double x = std::isfinite(input) ? input : 0.0;

        const auto [delayedInput, delayedOutput] = lines.read(delay);

        const double y = delayedInput + (x - delayedOutput) * -g;

        lines.write(x, y);
        lines.step();
        return y;
    }
};

} // namespace Patchkit::dsp
