#pragma once
// The delay line of the random delay: a one-channel delay memory read with linear interpolation
// whose tap does not follow a changing delay sample by sample. Whenever the requested delay
// differs from the current tap after a crossfade has finished, the line moves to the new tap with
// a linear crossfade of 50 ms; changes during a crossfade wait until it ends.

#include "patch/dsp/DelayLine.h"
#include "patch/output/LeanCursor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Patchkit::output {

class CrossfadingDelayLine {
public:
    static constexpr double maxDelaySeconds = 0.05;
    static constexpr double crossfadeMs = 50.0;

    /** The data reference's name and number (initialisation). */
    void describe(const char* name, std::int64_t dataRefIndex) noexcept { line.describe(name, dataRefIndex); }
    void makeView() { line.makeView(); }
    /** The maximum delay max(2, floor(rate x 0.05)) samples, in a power-of-two memory. */
    void request(double sampleRate) noexcept;
    void allocate(EngineInterface* engine) { line.allocate(engine); }
    /** Preparation: crossfade length, maximum delay, cleared memory, no tap yet. */
    void prepare(EngineInterface* engine, double sampleRate);
    bool updateDataView(std::int64_t index) noexcept { return line.updateDataView(index); }

    /**
     * The line's state in locals for one block loop: its tick computes exactly what the line's
     * own does. Take it with block(), hand it back with keep(), and leave the line alone between.
     */
    class Block {
    public:
        /** One sample: stores x and returns the line read at delaySamples (crossfaded as above).
         *  A non-finite delay keeps the current tap. Audio thread; no allocation. */
        double tick(double x, double delaySamples) noexcept {
            if (!std::isfinite(delaySamples)) delaySamples = lastDelay < 0.0 ? 0.0 : lastDelay;
            if (lastDelay == -1.0) lastDelay = delaySamples;
            double y = 0.0;
            if (remaining > 0) {
                const double q = static_cast<double>(remaining) / static_cast<double>(crossfadeLength);
                y = cursor.read(fadeFrom) * q + cursor.read(lastDelay) * (1.0 - q);
                --remaining;
            } else if (delaySamples != lastDelay) {
                remaining = crossfadeLength;
                fadeFrom = lastDelay;
                lastDelay = delaySamples;
                y = cursor.read(fadeFrom);
                --remaining;
            } else {
                y = cursor.read(delaySamples);
            }
            cursor.write(x);
            cursor.step();
            return y;
        }

        /** Samples of the running crossfade left, at most limit: that many ticks may go through
         *  fade instead, whatever delays they are given (a crossfade does not look at them). */
        std::int64_t fadeAhead(std::int64_t limit) const noexcept {
            return lastDelay == -1.0 ? 0 : std::min(remaining, limit);
        }

        /** count ticks of a running crossfade (count <= fadeAhead()): stores in[n] and writes the
         *  line's output to out[n], as tick would for any delay. */
        void fade(const double* in, double* out, std::int64_t count) noexcept {
            withLeanestCursor(cursor, [&](auto& line) { fadeWith(line, in, out, count); });
        }

        /** Ticks from the next on that would read the current tap alone (no crossfade running and
         *  the delay delayMs[n] x toSamples the tap, or not finite), at most limit: that many may
         *  go through hold instead. */
        std::int64_t holdAhead(const double* delayMs, double toSamples, std::int64_t limit) const noexcept {
            if (remaining > 0 || lastDelay == -1.0) return 0;
            const double tap = lastDelay;
            // A non-finite delay keeps the tap only where the tap is not negative.
            const bool keepsTap = tap >= 0.0;
            std::int64_t n = 0;
            while (n < limit) {
                const double d = delayMs[n] * toSamples;
                if (!(d == tap || (keepsTap && !std::isfinite(d)))) break;
                ++n;
            }
            return n;
        }

        /** count ticks at the current tap (count <= holdAhead()): stores in[n] and writes the
         *  line's output to out[n], as tick would. */
        void hold(const double* in, double* out, std::int64_t count) noexcept {
            withLeanestCursor(cursor, [&](auto& line) { holdWith(line, in, out, count); });
        }

    private:
        friend class CrossfadingDelayLine;
        template <typename LineCursor>
        void holdWith(LineCursor& line, const double* in, double* out, std::int64_t count) noexcept {
            const double tap = lastDelay;
            std::int64_t n = 0;
            if constexpr (std::is_same_v<LineCursor, dsp::DelayLine::Cursor::Written>) {
                // Once written, the tap is read a span at a time where it is long enough.
                const std::size_t longest = line.spanAt(tap);
                while (longest > 0 && n < count) {
                    const std::size_t span = std::min(longest, static_cast<std::size_t>(count - n));
                    line.readSpan(tap, span, out + n);
                    line.writeSpan(span, in + n);
                    n += static_cast<std::int64_t>(span);
                }
            }
            for (; n < count; ++n) {
                out[n] = line.read(tap);
                line.write(in[n]);
                line.step();
            }
        }
        template <typename LineCursor>
        void fadeWith(LineCursor& line, const double* in, double* out, std::int64_t count) noexcept {
            if constexpr (std::is_same_v<LineCursor, dsp::DelayLine::Cursor::Written>) {
                // Once written, both taps are read a span at a time where they are long enough.
                remaining = fadeInSpans(line, fadeFrom, lastDelay, static_cast<double>(crossfadeLength), remaining, in,
                                        out, count);
                return;
            }
            const double length = static_cast<double>(crossfadeLength);
            const double from = fadeFrom, to = lastDelay;
            std::int64_t left = remaining;
            for (std::int64_t n = 0; n < count; ++n) {
                const double q = static_cast<double>(left) / length;
                out[n] = line.read(from) * q + line.read(to) * (1.0 - q);
                --left;
                line.write(in[n]);
                line.step();
            }
            remaining = left;
        }

        /** fadeWith on a written line: each span whose reads of both taps mix only samples
         *  written before it reads them all first, then weighs and stores. Returns what is left
         *  of the crossfade. */
        static std::int64_t fadeInSpans(dsp::DelayLine::Cursor::Written& line, double from, double to, double length,
                                        std::int64_t left, const double* in, double* out, std::int64_t count) noexcept;

        explicit Block(const CrossfadingDelayLine& owner) noexcept
            : cursor(owner.line.cursor()), crossfadeLength(owner.crossfadeLength), remaining(owner.remaining),
              lastDelay(owner.lastDelay), fadeFrom(owner.fadeFrom) {}
        dsp::DelayLine::Cursor cursor;
        std::int64_t crossfadeLength;
        std::int64_t remaining;
        double lastDelay;
        double fadeFrom;
    };
    Block block() const noexcept { return Block(*this); }
    void keep(const Block& b) noexcept {
        line.keep(b.cursor);
        remaining = b.remaining;
        lastDelay = b.lastDelay;
        fadeFrom = b.fadeFrom;
    }

    /** One sample outside a block loop; see Block::tick. */
    double tick(double x, double delaySamples) noexcept {
        Block b = block();
        const double y = b.tick(x, delaySamples);
        keep(b);
        return y;
    }

    const dsp::DelayLine& memory() const noexcept { return line; }
    dsp::DelayLine& memory() noexcept { return line; }
    std::int64_t crossfadeSamples() const noexcept { return crossfadeLength; }
    double currentDelay() const noexcept { return lastDelay; }
    bool crossfading() const noexcept { return remaining > 0; }

private:
    dsp::DelayLine line;
    std::int64_t crossfadeLength = 0;  // N
    std::int64_t remaining = 0;        // R, samples of the crossfade still to go
    double lastDelay = -1.0;           // L, the current tap; -1 before the first sample
    double fadeFrom = 0.0;             // K, the tap the crossfade leaves
};

} // namespace Patchkit::output
