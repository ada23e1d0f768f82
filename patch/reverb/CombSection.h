#pragma once
// One comb filter of a comb bank, over a feed-forward and a feedback memory:
//   y[n] = 0.5 x[n] + 0.99 x[n - D] + 0.5 y[n - D]
// with D in samples, fractional and free to change from sample to sample (linear interpolation).

#include "patch/dsp/ConstantDelayChunks.h"
#include "patch/dsp/DelayLinePair.h"
#include "patch/reverb/CombChunk.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Patchkit {

class CombSection : public dsp::DelayLinePair {
public:
    static constexpr double inputGain = 0.5;
    static constexpr double feedForwardGain = 0.99;
    static constexpr double feedbackGain = 0.5;

    /** The comb's output for an input already made finite and the two delayed samples. */
    static double combine(double x, double delayedInput, double delayedOutput) noexcept {
        return delayedOutput * feedbackGain + (delayedInput * feedForwardGain + x * inputGain);
    }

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
     * sample. Once the lines have been written, the block runs in chunks (see ConstantDelayChunks):
     * a chunk within the delay runs its samples several per instruction. Audio thread, no
     * allocation.
     */
    void processAtDelay(const double* input, double delaySamples, double* output, std::size_t frames,
                        double outputGain) noexcept {
        dsp::DelayLine::Cursor forward = feedForward.cursor();
        dsp::DelayLine::Cursor back = feedBack.cursor();
        if (forward.written() && back.memory() != nullptr && forward.inStepWith(back)) {
            Written lead(forward);
            processInChunks(lead, forward.memory(), back.memory(), feedForward.frameCount(), input, delaySamples,
                            output, frames, outputGain);
            forward.follow(lead);
            back.follow(lead);
            feedForward.keep(forward);
            feedBack.keep(back);
            return;
        }
        run([&](auto& pair) {
            for (std::size_t n = 0; n < frames; ++n) output[n] = tickWith(pair, input[n], delaySamples) * outputGain;
        });
    }

private:
    using Written = dsp::DelayLine::Cursor::Written;
    using Position = dsp::DelayLine::Cursor::Position;

    /** Chunks shorter than this are not worth their set-up; their samples run one by one. */
    static constexpr std::int64_t shortestChunk = 8;

    static void processInChunks(Written& lead, double* forwardMemory, double* backMemory, std::int64_t memoryFrames,
                                const double* input, double delay, double* output, std::size_t frames,
                                double outputGain) noexcept {
        dsp::ConstantDelayChunks chunks(lead, memoryFrames, delay);
        std::size_t n = 0;
        while (n < frames) {
            const dsp::ConstantDelayChunks::Chunk next = chunks.next(static_cast<std::int64_t>(frames - n));
            const std::int64_t length = std::min(next.length, next.independent);
            if (length >= shortestChunk && chunks.consecutive(length)) {
                const auto count = static_cast<std::size_t>(length);
                runCombChunk({forwardMemory + next.readAt, backMemory + next.readAt, forwardMemory + next.writeAt,
                              backMemory + next.writeAt, next.fraction, outputGain, inputGain},
                             input + n, output + n, count);
                chunks.done();
                n += count;
                continue;
            }
            // A delay too short for chunks worth taking, or the head wrapping around the line.
            const std::int64_t alone = length >= shortestChunk ? length : next.length;
            const std::size_t count = alone > 0 ? static_cast<std::size_t>(alone) : 1;
            for (std::size_t k = 0; k < count; ++k, ++n) {
                output[n] = tickOn(chunks.cursor(), forwardMemory, backMemory, input[n], delay) * outputGain;
            }
        }
        lead = chunks.cursor();
    }

    /** One sample as tickWith, on the lines the lead moves. */
    static double tickOn(Written& lead, double* forwardMemory, double* backMemory, double input, double delay) noexcept {
        const double x = std::isfinite(input) ? input : 0.0;
        const Position p = lead.locate(delay);
        const double delayedInput = lead.readAt(forwardMemory, p);
        const double delayedOutput = lead.readAt(backMemory, p);
        const double y = combine(x, delayedInput, delayedOutput);
        lead.markWritten();
        lead.store(forwardMemory, x);
        lead.store(backMemory, y);
        lead.step();
        return y;
    }

    template <typename Lines>
    static double tickWith(Lines& lines, double input, double delaySamples) noexcept {
        const double x = std::isfinite(input) ? input : 0.0;

        const auto [delayedInput, delayedOutput] = lines.read(delaySamples);

        const double y = combine(x, delayedInput, delayedOutput);

        lines.write(x, y);
        lines.step();
        return y;
    }
};

} // namespace Patchkit
