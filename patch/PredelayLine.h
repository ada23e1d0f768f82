#pragma once
// One predelay line of the root (delaytilde): a one-channel circular buffer of power-of-two size
// in a data reference, read with linear interpolation. A change of the requested delay starts a
// 100 ms crossfade from the old delay to the new one; changes during a crossfade wait for its end.

#include "runtime/DataRef.h"
#include "runtime/Float64Buffer.h"
#include "runtime/Types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Patchkit {

class PredelayLine {
public:
    static constexpr double maxDelayMs = 500.0;
    static constexpr double crossfadeMs = 100.0;

    /** Name, tag and index of the data reference; running state to its start values. */
    void reset(const char* dataRefName, std::int64_t index);
    /** A view over the data reference (the previous one is released). */
    void makeView();
    /** Requests storage for the maximum delay at sampleRate (never lowers the request). */
    void requestSize(double sampleRate);
    /** Sizes the storage as requested; returns true when the engine should be told. */
    bool allocate();
    /** Sample-rate set-up: crossfade length, maximum delay, storage size, cleared content. */
    void prepare(double sampleRate);
    /** Re-reads the view after the data reference's memory changed. */
    void reInit();

    /** One frame: stores x and returns the signal delayed by delayFrames. */
    double tick(double x, double delayFrames) noexcept;
    /** tick for each frame of a block: out[n] = tick(in[n], delayFrames[n]). out may be in. */
    void process(const double* in, const double* delayFrames, double* out, SampleIndex frames) noexcept;
    /**
     * process for two lines fed the same delays, each with the same result as its own process()
     * (each output may be its own input, not the other line's).
     * Lines prepared together and fed alike stay in step (same size, positions and crossfade),
     * and then share each read position; otherwise they run one after the other.
     */
    static void processPair(PredelayLine& first, const double* firstIn, double* firstOut, PredelayLine& second,
                            const double* secondIn, double* secondOut, const double* delayFrames,
                            SampleIndex frames) noexcept;

    DataRef& dataRef() { return ref; }
    const DataRef& dataRef() const { return ref; }
    SampleIndex maxDelay() const { return maxDelayFrames; }
    SampleIndex storageFrames() const;
    SampleIndex crossfadeFrames() const { return crossfadeLength; }
    std::uint64_t wrapMask() const { return mask; }

private:
    /** The running state in locals for one block (the memory's address and size included), so
     *  the per-frame work does not reload it through the view and the members. */
    struct Run {
        /** Where a read lands: the earlier frame it mixes and the weight of the later one. */
        struct Tap {
            std::uint64_t index;
            double fraction;
        };
        /** What one frame reads: one delay, or a crossfade of two with the first one's weight. */
        struct Reads {
            double from;
            double to;
            double weight;
            bool crossfading;
        };

        double* data;
        SampleIndex size;
        std::uint64_t mask;
        double maximum;
        SampleIndex crossfadeLength;
        SampleIndex crossfadeCountdown;
        double lastDelay;
        double crossfadeDelay;
        std::uint64_t readPosition;
        std::uint64_t writePosition;

        /** The delay and crossfade bookkeeping of one frame, and what it reads. */
        Reads next(double delayFrames) noexcept;
        Tap locate(double delay) const noexcept;
        double at(const double* memory, Tap tap) const noexcept {
            const double a = memory[tap.index & mask];
            const double b = memory[(tap.index + 1) & mask];
            return a + tap.fraction * (b - a);
        }
        double read(const double* memory, const Reads& r) const noexcept {
            if (!r.crossfading) return at(memory, locate(r.from));
            return at(memory, locate(r.from)) * r.weight + at(memory, locate(r.to)) * (1.0 - r.weight);
        }
        void store(double x) noexcept {
            writePosition = readPosition;
            if (data != nullptr && size != 0) data[writePosition & mask] = x;
            ++readPosition;
            if (readPosition >= size) readPosition = 0;
        }
        double tick(double x, double delayFrames) noexcept {
            const Reads r = next(delayFrames);
            const double y = data == nullptr || size == 0 ? 0.0 : read(data, r);
            store(x);
            return y;
        }
        /** Same memory size, positions and crossfade as other, and both have memory. */
        bool inStepWith(const Run& other) const noexcept;

        /**
         * Whether every frame of the block reads one delay and changes nothing but the positions:
         * the delay holds one finite value (bit for bit) that is already in force, no crossfade
         * runs, and the line has been written (so the read's minimum is 1).
         */
        bool atRest(const double* delayFrames, SampleIndex frames) const noexcept;
        /**
         * processPair for a block atRest() accepted, with the other line's memory: in chunks of
         * consecutive frames over which neither the reads nor the writes wrap around the memory
         * and every read has the same fraction, each a plain loop with the same operations per
         * frame as tick. A chunk within the delay reads only frames stored before it; its frames
         * run several per instruction.
         */
        void runPairInChunks(double* otherData, const double* firstIn, double* firstOut, const double* secondIn,
                             double* secondOut, double delayFrames, SampleIndex frames) noexcept;
    };
    Run begin() const noexcept;
    void end(const Run& run) noexcept;

    static SampleIndex maxDelayFor(double sampleRate);
    static SampleIndex powerOfTwoAtLeast(SampleIndex n);

    DataRef ref;
    Float64BufferRef view;
    SampleIndex maxDelayFrames = 0;
    SampleIndex crossfadeLength = 0;
    SampleIndex crossfadeCountdown = 0;
    double lastDelay = -1.0;
    double crossfadeDelay = 0.0;
    std::uint64_t mask = 0;
    std::uint64_t readPosition = 0;
    std::uint64_t writePosition = 0;
};

// Per frame, so in the header: the root runs two lines every sample.
inline PredelayLine::Run PredelayLine::begin() const noexcept {
    double* data = view ? view->getData() : nullptr;
    const SampleIndex size = view ? view->getFrames() : 0;
    return Run{data,      size,           mask,         static_cast<double>(maxDelayFrames), crossfadeLength, crossfadeCountdown,
               lastDelay, crossfadeDelay, readPosition, writePosition};
}

inline void PredelayLine::end(const Run& run) noexcept {
    crossfadeCountdown = run.crossfadeCountdown;
    lastDelay = run.lastDelay;
    crossfadeDelay = run.crossfadeDelay;
    readPosition = run.readPosition;
    writePosition = run.writePosition;
}

inline PredelayLine::Run::Tap PredelayLine::Run::locate(double delay) const noexcept {
    if (delay > maximum) {
        delay = maximum;
    } else if (readPosition != writePosition) {
        delay = std::max(delay, 1.0);  // a frame cannot be read before it is written
    } else {
        delay = std::max(delay, 0.0);
    }
    const double r = static_cast<double>(size + readPosition) - delay;
    const double j = std::floor(r);
    return {static_cast<std::uint64_t>(j), r - j};
}

inline PredelayLine::Run::Reads PredelayLine::Run::next(double delayFrames) noexcept {
    // A non-finite delay (from a corrupted ramp) reads as no change of delay.
    if (!std::isfinite(delayFrames)) delayFrames = lastDelay < 0.0 ? 0.0 : lastDelay;
    if (lastDelay == -1.0) lastDelay = delayFrames;

    if (crossfadeCountdown > 0) {
        const double f = static_cast<double>(crossfadeCountdown) / static_cast<double>(crossfadeLength);
        --crossfadeCountdown;
        return {crossfadeDelay, lastDelay, f, true};
    }
    if (delayFrames == lastDelay) return {delayFrames, 0.0, 1.0, false};
    crossfadeDelay = lastDelay;
    lastDelay = delayFrames;
    crossfadeCountdown = crossfadeLength > 0 ? crossfadeLength - 1 : 0;
    return {crossfadeDelay, 0.0, 1.0, false};
}

inline bool PredelayLine::Run::inStepWith(const Run& other) const noexcept {
    return data != nullptr && other.data != nullptr && size != 0 && size == other.size && mask == other.mask &&
           maximum == other.maximum && crossfadeLength == other.crossfadeLength &&
           crossfadeCountdown == other.crossfadeCountdown && lastDelay == other.lastDelay &&
           crossfadeDelay == other.crossfadeDelay && readPosition == other.readPosition &&
           writePosition == other.writePosition;
}

inline double PredelayLine::tick(double x, double delayFrames) noexcept {
    Run run = begin();
    const double y = run.tick(x, delayFrames);
    end(run);
    return y;
}

inline void PredelayLine::process(const double* in, const double* delayFrames, double* out, SampleIndex frames) noexcept {
    Run run = begin();
    for (SampleIndex n = 0; n < frames; ++n) out[n] = run.tick(in[n], delayFrames[n]);
    end(run);
}

inline void PredelayLine::processPair(PredelayLine& first, const double* firstIn, double* firstOut, PredelayLine& second,
                                      const double* secondIn, double* secondOut, const double* delayFrames,
                                      SampleIndex frames) noexcept {
    Run a = first.begin();
    Run b = second.begin();
    if (!a.inStepWith(b)) {
        first.process(firstIn, delayFrames, firstOut, frames);
        second.process(secondIn, delayFrames, secondOut, frames);
        return;
    }
    if (a.atRest(delayFrames, frames)) {
        a.runPairInChunks(b.data, firstIn, firstOut, secondIn, secondOut, delayFrames[0], frames);
        first.end(a);
        second.end(a);
        return;
    }
    for (SampleIndex n = 0; n < frames; ++n) {
        const Run::Reads r = a.next(delayFrames[n]);
        const double x1 = firstIn[n];
        const double x2 = secondIn[n];
        const Run::Tap from = a.locate(r.from);
        if (r.crossfading) {
            const Run::Tap to = a.locate(r.to);
            firstOut[n] = a.at(a.data, from) * r.weight + a.at(a.data, to) * (1.0 - r.weight);
            secondOut[n] = a.at(b.data, from) * r.weight + a.at(b.data, to) * (1.0 - r.weight);
        } else {
            firstOut[n] = a.at(a.data, from);
            secondOut[n] = a.at(b.data, from);
        }
        b.data[a.readPosition & a.mask] = x2;
        a.store(x1);
    }
    first.end(a);
    second.end(a);
}

} // namespace Patchkit
