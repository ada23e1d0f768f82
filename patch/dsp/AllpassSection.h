#pragma once
// Schroeder allpass over two delay memories, one for past inputs and one for past outputs:
//   y[n] = x[n - D] - g x[n] + g y[n - D]
// Its magnitude response is 1 at every frequency for any integer D and |g| < 1.

#include "patch/dsp/AllpassChunk.h"
#include "patch/dsp/ConstantDelayChunks.h"
#include "patch/dsp/DelayLinePair.h"

#include <algorithm>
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
        DelayLine::Cursor forward = feedForward.cursor();
        DelayLine::Cursor back = feedBack.cursor();
        if (forward.written() && back.memory() != nullptr && forward.inStepWith(back)) {
            DelayLine::Cursor::Written lead(forward);
            if (processInChunks(lead, forward.memory(), back.memory(), feedForward.frameCount(), input, output, n,
                                delay, gain)) {
                forward.follow(lead);
                back.follow(lead);
                feedForward.keep(forward);
                feedBack.keep(back);
                return;
            }
        }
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

    using Written = DelayLine::Cursor::Written;
    using Position = DelayLine::Cursor::Position;

    /** Independent chunks shorter than this are not worth their set-up; a shorter delay runs its
     *  chunks in order instead. */
    static constexpr std::int64_t shortestIndependentChunk = 8;
    /** Memory smaller than this leaves chunks too short to pay; it keeps the per-sample loop. */
    static constexpr std::int64_t smallestChunkedMemory = 64;

    /**
     * process at a constant delay on two written lines in step, in chunks (see
     * ConstantDelayChunks): a chunk within the delay runs its samples several per instruction, one
     * with a shorter delay in order. Returns false, having done nothing, for memory too small for
     * chunks worth taking.
     */
    static bool processInChunks(Written& lead, double* forwardMemory, double* backMemory, std::int64_t frames,
                                const double* input, double* output, std::size_t n, double delay,
                                double gain) noexcept {
        if (frames < smallestChunkedMemory) return false;
        const double g = limitedGain(gain);
        ConstantDelayChunks chunks(lead, frames, delay);
        std::size_t i = 0;
        while (i < n) {
            const ConstantDelayChunks::Chunk next = chunks.next(static_cast<std::int64_t>(n - i));
            const bool inParallel = next.independent >= shortestIndependentChunk;
            const std::int64_t length = inParallel ? std::min(next.length, next.independent) : next.length;
            if (chunks.consecutive(length)) {
                const auto count = static_cast<std::size_t>(length);
                const AllpassChunk chunk{forwardMemory + next.readAt, backMemory + next.readAt,
                                         forwardMemory + next.writeAt, backMemory + next.writeAt, next.fraction, g};
                if (inParallel) {
                    runAllpassChunk(chunk, input + i, output + i, count);
                } else {
                    runAllpassChunkInOrder(chunk, input + i, output + i, count);
                }
                chunks.done();
                i += count;
                continue;
            }
            // Where the chunk does not qualify (the head wrapping around the line), sample by sample.
            const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 1;
            for (std::size_t k = 0; k < count; ++k, ++i) {
                output[i] = tickOn(chunks.cursor(), forwardMemory, backMemory, input[i], delay, g);
            }
        }
        lead = chunks.cursor();
        return true;
    }

    /** One sample as tickWith, on the lines the lead moves. */
    static double tickOn(Written& lead, double* forwardMemory, double* backMemory, double input, double delay,
                         double g) noexcept {
        const double x = std::isfinite(input) ? input : 0.0;
        const Position p = lead.locate(delay);
        const double delayedInput = lead.readAt(forwardMemory, p);
        const double delayedOutput = lead.readAt(backMemory, p);
        const double y = delayedInput + (x - delayedOutput) * -g;
        lead.markWritten();
        lead.store(forwardMemory, x);
        lead.store(backMemory, y);
        lead.step();
        return y;
    }

    /** A NaN gain fails both tests and acts as 0. */
    static double limitedGain(double gain) noexcept { return gain > maxGain ? maxGain : (gain >= 0.0 ? gain : 0.0); }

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
        const double g = limitedGain(gain);
        const double x = std::isfinite(input) ? input : 0.0;

        const auto [delayedInput, delayedOutput] = lines.read(delay);

        const double y = delayedInput + (x - delayedOutput) * -g;

        lines.write(x, y);
        lines.step();
        return y;
    }
};

} // namespace Patchkit::dsp
