#pragma once
// Schroeder allpass over two delay memories, one for past inputs and one for past outputs:
//   y[n] = x[n - D] - g x[n] + g y[n - D]
// Its magnitude response is 1 at every frequency for any integer D and |g| < 1.

#include "patch/dsp/AllpassChunk.h"
#include "patch/dsp/DelayLinePair.h"

#include <algorithm>
#include <bit>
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
     * process at a constant delay on two written lines in step, in chunks over which neither the
     * reads nor the writes wrap around the memory and every read has the same fraction, so a chunk
     * is a plain loop over consecutive samples with the same operations per sample as tickWith, and
     * the same results. A chunk no longer than the delay reads only samples written before it: its
     * samples are independent and run several per instruction; with a shorter delay they run in
     * order. Returns false, having done nothing, for memory too small to be worth it.
     */
    static bool processInChunks(Written& lead, double* forwardMemory, double* backMemory, std::int64_t frames,
                                const double* input, double* output, std::size_t n, double delay,
                                double gain) noexcept {
        if (frames < smallestChunkedMemory) return false;
        const std::int64_t memoryMask = frames - 1;
        const double g = limitedGain(gain);
        std::size_t i = 0;
        while (i < n) {
            const Position first = lead.locate(delay);
            // The head's own position: a read one sample back lands exactly one below it.
            const std::int64_t headPosition = lead.locate(1.0).index + 1;
            // Neither the reads (two samples each) nor the writes wrap around the memory, and every
            // read position stays below the next power of two, where the rounding of a position
            // (head minus delay) is the same for all, so all reads share one fraction.
            std::int64_t length = static_cast<std::int64_t>(n - i);
            length = std::min(length, memoryMask - (first.index & memoryMask));
            length = std::min(length, frames - (headPosition & memoryMask));
            const auto firstIndex = static_cast<std::uint64_t>(first.index);
            length = std::min(length, static_cast<std::int64_t>((std::bit_floor(firstIndex) << 1) - 1 - firstIndex));
            // Independent samples: each read mixes two samples written before the chunk (one below
            // the distance between head and read), and no write lands on a sample a read of the
            // chunk mixes (modulo the memory), so reading all first gives what ticking would.
            const std::int64_t reach = headPosition - first.index;
            const std::int64_t independent = std::min(reach - 1, frames - reach);
            const bool inParallel = independent >= shortestIndependentChunk;
            if (inParallel) length = std::min(length, independent);

            Written end = lead;
            for (std::int64_t k = 1; k < length; ++k) end.step();
            const Position last = end.locate(delay);
            const bool evenlySpaced = length > 0 && last.index - first.index == length - 1 &&
                                      last.fraction == first.fraction &&
                                      std::bit_width(static_cast<std::uint64_t>(last.index)) == std::bit_width(firstIndex);
            if (evenlySpaced) {
                const std::int64_t readAt = first.index & memoryMask;
                const std::int64_t writeAt = headPosition & memoryMask;
                const auto count = static_cast<std::size_t>(length);
                const AllpassChunk chunk{forwardMemory + readAt, backMemory + readAt, forwardMemory + writeAt,
                                         backMemory + writeAt,   first.fraction,      g};
                if (inParallel) {
                    runAllpassChunk(chunk, input + i, output + i, count);
                } else {
                    runAllpassChunkInOrder(chunk, input + i, output + i, count);
                }
                end.markWritten();
                end.step();
                lead = end;
                i += count;
                continue;
            }
            // A chunk that does not qualify (the head wrapping around the line) runs sample by sample.
            const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 1;
            for (std::size_t k = 0; k < count; ++k, ++i) {
                output[i] = tickOn(lead, forwardMemory, backMemory, input[i], delay, g);
            }
        }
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
