#pragma once
// One delay memory of the patch: a named data reference holding one channel of doubles, a
// write head, and a clamped, linearly interpolated read measured back from the head.
//
// Life cycle, each step run by the module that holds the line:
//   setUp     (module initialize)        name, index, a fresh buffer view; positions to 0
//   request   (patch initializeObjects)  frames and maximum delay
//   allocate  (patch allocateDataRefs)   zeroed memory, announced to the engine
//   reset     (module prepareToProcess)  resized and cleared, announced to the engine
//   read / write / step                  per sample, audio thread, no allocation
//   updateDataView (processDataViewUpdate) re-reads the memory the engine may have swapped
// The frame count is a power of two, so a read position wraps with one AND: the smallest not
// below the maximum delay, or below the longest read its owner will ever make when it says so.

#include "patch/dsp/Denormals.h"
#include "patch/dsp/VectorUnit.h"
#include "runtime/DataRef.h"
#include "runtime/Float64Buffer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if PLUMORA_HAS_AVX_BUILD
#include <immintrin.h>
#endif

namespace Patchkit {
class EngineInterface;
}

namespace Patchkit::dsp {

class DelayLine {
public:
    /** The data reference tag every delay memory carries. */
    static constexpr const char* bufferTag = "buffer~";

    DelayLine() noexcept = default;
    ~DelayLine();
    // The buffer view points at the member data reference, so a line stays where it was built.
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    /**
     * Names the data reference (a static string such as "allpass_tilde_03_feedForward_bufferobj"),
     * marks it internal with tag "buffer~" and the given index, and makes a new buffer view over
     * it. An untyped reference becomes a 64-bit audio buffer of 0 channels at 44100 Hz; a typed
     * one keeps its channels and memory. Head and last write go to 0.
     */
    void setUp(const char* name, std::int64_t dataRefIndex) {
        describe(name, dataRefIndex);
        makeView();
    }
    /** The naming half of setUp, for modules that name their references before making views. */
    void describe(const char* name, std::int64_t dataRefIndex) noexcept;
    /** The view half of setUp: a new buffer view (the previous one released), positions to 0.
     *  Allocates the view: initialisation only. */
    void makeView();

    /**
     * Asks for room for the smallest power of two of frames not below maxDelaySamples (at least
     * one frame), one channel, and sets the maximum delay (limited to the memory held until the
     * next allocate or reset). Allocates nothing.
     */
    void request(std::int64_t maxDelaySamples) noexcept { request(maxDelaySamples, static_cast<double>(maxDelaySamples)); }

    /**
     * As above for an owner that never reads further back than longestRead samples: the memory
     * only has to hold the samples such reads mix (floor(longestRead) + 1 frames back, plus the
     * head), so it is the smallest power of two not below floor(longestRead) + 2 when that is
     * smaller. Head and read positions still run over the whole line's frame count (the memory
     * holds them modulo its own), so every read up to longestRead computes the same position,
     * weight and samples, bit for bit, as on the whole line. A read further back than the memory
     * holds (frames - 1) reads at that length instead, so it never mixes in a newer sample.
     */
    void request(std::int64_t maxDelaySamples, double longestRead) noexcept;

    /**
     * Gives the reference zeroed memory of the requested size and tells the engine (when there is
     * one) with sendDataRefUpdated. Allocates: initialisation only. Throws std::bad_alloc.
     */
    void allocate(EngineInterface* engine);

    /**
     * Sizes the memory to the requested frames (allocating first if the line never got memory),
     * tells the engine once, clears every sample, and puts head and last write back to 0 when
     * either is at or beyond the maximum delay. Preparation only; throws std::bad_alloc.
     */
    void reset(EngineInterface* engine);

    /**
     * The line's per-sample state held in locals for one block loop. Its reads, writes and steps
     * compute exactly what the line's own do, without reloading the line's fields every sample.
     * Take it with cursor() before the loop, hand it back with keep() after, and do not use the
     * line itself in between.
     */
    class Cursor {
    public:
        /** Where a read lands: the earlier of the two samples it mixes and the weight of the later. */
        struct Position {
            std::int64_t index;
            double fraction;
        };

        /**
         * The sample delaySamples before the head, linearly interpolated. The delay is limited to
         * the maximum delay and to 1 below (0 until the first write after set-up or a reset to
         * 0); NaN reads at that minimum. A line without memory reads 0.
         */
        double read(double delaySamples) const noexcept { return readAt(locate(delaySamples)); }

        /** The position read(delaySamples) reads at; it depends on the head, the last write and
         *  the line's size only, so it serves every line that matches in those. */
        Position locate(double delaySamples) const noexcept {
            const double minimum = head != lastWrite ? 1.0 : 0.0;
            // Written so that NaN fails both comparisons and lands on the minimum.
            const double delay = delaySamples > maximum ? maximum : (delaySamples >= minimum ? delaySamples : minimum);
            // The maximum never exceeds the frame count, so the position is never negative and
            // truncation is floor.
            const double position = static_cast<double>(head + mask + 1) - delay;
            const auto index = static_cast<std::int64_t>(position);
            return {index, position - static_cast<double>(index)};
        }

        /** The interpolated sample at a position from locate(). */
        double readAt(Position p) const noexcept {
            if (samples == nullptr) {
                return 0.0;
            }
            return readAt(samples, p);
        }

        /** readAt over the given memory, which has this line's size (its own, or that of a line
         *  in step with it). */
        double readAt(const double* memory, Position p) const noexcept {
            const double s0 = memory[p.index & memoryMask];
            const double s1 = memory[(p.index + 1) & memoryMask];
            return (s1 - s0) * p.fraction + s0;
        }

        /** Whether other reads at the same positions as this cursor: same size, maximum, head and
         *  last write (two lines prepared together and stepped together always are). */
        bool inStepWith(const Cursor& other) const noexcept {
            return mask == other.mask && memoryMask == other.memoryMask && maximum == other.maximum && head == other.head &&
                   lastWrite == other.lastWrite;
        }

        /**
         * Stores value at the head. A non-finite value is stored as 0, so one NaN or infinity
         * cannot recirculate through a feedback path that reads this line; so is a value below
         * tinyMagnitude, so a decaying feedback path reaches exact silence instead of subnormal
         * numbers.
         */
        void write(double value) noexcept {
            lastWrite = head;
            if (samples != nullptr) {
                store(samples, value);
            }
        }

        /** The two halves of write for lines in step: the head counts as written, and a value
         *  goes (as write stores it) into memory of this line's size at the head. */
        void markWritten() noexcept { lastWrite = head; }
        void store(double* memory, double value) const noexcept { memory[head & memoryMask] = snapToZero(value); }

        /** This line's memory (null without memory). */
        double* memory() const noexcept { return samples; }
        /** Takes over the head and last write of a line that moved in step with this one. */
        void follow(const Cursor& other) noexcept {
            head = other.head;
            lastWrite = other.lastWrite;
        }

        /** Advances the head by one frame, wrapping at the frame count. */
        void step() noexcept { head = (head + 1) & mask; }

        /** Whether the line has memory and has been written since its positions last went to 0,
         *  so its reads' minimum delay is 1 from now on. */
        bool written() const noexcept { return samples != nullptr && head != lastWrite; }

        /**
         * The cursor of a written() line, for a block loop that writes every sample before it
         * steps: the minimum delay stays 1 and nothing checks for memory. Same reads, writes and
         * steps as Cursor; follow() takes its positions back.
         */
        class Written {
        public:
            explicit Written(const Cursor& c) noexcept
                : samples(c.samples), mask(c.mask), memoryMask(c.memoryMask), maximum(c.maximum), head(c.head),
                  lastWrite(c.lastWrite) {}

            Position locate(double delaySamples) const noexcept {
                // As Cursor::locate with the minimum at 1 (NaN lands on it). The maximum of a
                // written line is at least 1, so the two limits apply in either order; in this
                // one each is a single comparison the processor has an instruction for.
                return locateFrom(head, limited(delaySamples));
            }
            double read(double delaySamples) const noexcept { return readAt(samples, locate(delaySamples)); }
            double readAt(const double* memory, Position p) const noexcept {
                const double s0 = memory[p.index & memoryMask];
                const double s1 = memory[(p.index + 1) & memoryMask];
                return (s1 - s0) * p.fraction + s0;
            }
            void write(double value) noexcept {
                lastWrite = head;
                store(samples, value);
            }
            void markWritten() noexcept { lastWrite = head; }
            void store(double* memory, double value) const noexcept { memory[head & memoryMask] = snapToZero(value); }
            void step() noexcept { head = (head + 1) & mask; }
            /** count steps at once (count >= 0): the frame count is a power of two. */
            void stepBy(std::int64_t count) noexcept { head = (head + count) & mask; }

            /**
             * How many samples from the head on a span may hold when every read of it is at
             * delaySamples: the reads of such a span mix only samples written before it, so they
             * can all run before its writes. 0 when the delay is too short for any.
             */
            std::size_t spanAt(double delaySamples) const noexcept {
                const double delay = limited(delaySamples);
                return delay >= 2.0 ? static_cast<std::size_t>(delay) - 1 : 0;
            }

            /**
             * The reads of count samples at one delay from each of N memories of this line's size:
             * outs[k][n] is what read(delaySamples) on memory k gives after n steps. The head does
             * not move; count must not exceed spanAt(delaySamples).
             *
             * Between wraps of the head and of the memory, the positions of a run of reads lie all
             * below or all at and above the line's frame count F (a multiple of the memory's). At
             * and above, they share one power of two, so each is the head's plus one rounded
             * constant; below, either the delay exceeds F / 2 and every difference is exact, or
             * the positions share the power of two below F. So a run reads consecutive samples at
             * one weight, as a loop that vectorises.
             */
            template <std::size_t N>
            void readSpan(double delaySamples, std::size_t count, const std::array<const double*, N>& memories,
                          const std::array<double*, N>& outs) const noexcept {
                const double delay = limited(delaySamples);
                std::size_t n = 0;
                while (n < count) {
                    const std::int64_t at = (head + static_cast<std::int64_t>(n)) & mask;
                    const Position p = locateFrom(at, delay);
                    const std::int64_t first = p.index & memoryMask;
                    const std::int64_t run =
                        std::min({static_cast<std::int64_t>(count - n), mask + 1 - at, memoryMask - first});
                    if (run > 0) {
                        const auto length = static_cast<std::size_t>(run);
                        for (std::size_t k = 0; k < N; ++k) {
                            const double* s = memories[k] + first;
                            double* out = outs[k] + n;
                            for (std::size_t j = 0; j < length; ++j) out[j] = (s[j + 1] - s[j]) * p.fraction + s[j];
                        }
                        n += length;
                    } else {
                        // The later sample of this read is the memory's first.
                        for (std::size_t k = 0; k < N; ++k) outs[k][n] = readAt(memories[k], p);
                        ++n;
                    }
                }
            }

            /** The longest span, at most count samples, whose sample n reads at delaySamples[n]
             *  and mixes only samples written before the span (see spanAt). */
            std::size_t spanAt(const double* delaySamples, std::size_t count) const noexcept {
                double least = maximum;
                for (std::size_t n = 0; n < count; ++n) {
                    const double delay = limited(delaySamples[n]);
                    least = delay < least ? delay : least;
                }
                return std::min(count, least >= 2.0 ? static_cast<std::size_t>(least) - 1 : 0);
            }

            /** readSpan with a delay of its own for every sample: outs[k][n] is what
             *  read(delaySamples[n]) on memory k gives after n steps. count must not exceed
             *  spanAt(delaySamples, count). */
            template <std::size_t N>
            void readSpan(const double* delaySamples, std::size_t count, const std::array<const double*, N>& memories,
                          const std::array<double*, N>& outs) const noexcept {
                for (std::size_t n = 0; n < count; ++n) {
                    const Position p = locateFrom((head + static_cast<std::int64_t>(n)) & mask, limited(delaySamples[n]));
                    for (std::size_t k = 0; k < N; ++k) outs[k][n] = readAt(memories[k], p);
                }
            }

#if PLUMORA_HAS_AVX_BUILD
            /**
             * readSpan with a delay per sample for code built for AVX: four samples at a time
             * compute their limited delays, positions and weights side by side, and where the four
             * positions are consecutive and the memory does not wrap under them (a delay that
             * moves by less than a sample over the four, as modulation does), read and mix both
             * samples of every read four at a time. Every other sample runs as readSpan. The same
             * operations per sample (no fused multiply-add), so the same values bit for bit.
             */
            template <std::size_t N>
            [[gnu::target("avx")]] void readSpanAvx(const double* delaySamples, std::size_t count,
                                                    const std::array<const double*, N>& memories,
                                                    const std::array<double*, N>& outs) const noexcept {
                const __m256d one = _mm256_set1_pd(1.0);
                const __m256d most = _mm256_set1_pd(maximum);
                const __m256d steps = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
                const __m128i indexSteps = _mm_set_epi32(3, 2, 1, 0);
                std::size_t n = 0;
                for (; n + 4 <= count; n += 4) {
                    const std::int64_t at = (head + static_cast<std::int64_t>(n)) & mask;
                    if (at + 3 <= mask) {
                        // As limited() and locateFrom() per lane: max and min take the second
                        // operand for NaN as the comparisons there do; at + mask + 1 + j is exact.
                        const __m256d delay = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(delaySamples + n), one), most);
                        const __m256d position =
                            _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(at + mask + 1)), steps), delay);
                        // Positions are positive and below 2^31: truncation is the index.
                        const __m256d whole = _mm256_round_pd(position, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                        const __m256d fraction = _mm256_sub_pd(position, whole);
                        const __m128i index = _mm256_cvttpd_epi32(position);
                        const std::int32_t firstIndex = _mm_cvtsi128_si32(index);
                        const __m128i consecutive = _mm_add_epi32(_mm_set1_epi32(firstIndex), indexSteps);
                        const std::int64_t first = static_cast<std::int64_t>(firstIndex) & memoryMask;
                        if (_mm_movemask_epi8(_mm_cmpeq_epi32(index, consecutive)) == 0xFFFF && first + 4 <= memoryMask) {
                            for (std::size_t k = 0; k < N; ++k) {
                                const double* s = memories[k] + first;
                                const __m256d s0 = _mm256_loadu_pd(s);
                                const __m256d s1 = _mm256_loadu_pd(s + 1);
                                _mm256_storeu_pd(outs[k] + n, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(s1, s0), fraction), s0));
                            }
                            continue;
                        }
                    }
                    for (std::size_t j = n; j < n + 4; ++j) {
                        const Position p = locateFrom((head + static_cast<std::int64_t>(j)) & mask, limited(delaySamples[j]));
                        for (std::size_t k = 0; k < N; ++k) outs[k][j] = readAt(memories[k], p);
                    }
                }
                for (; n < count; ++n) {
                    const Position p = locateFrom((head + static_cast<std::int64_t>(n)) & mask, limited(delaySamples[n]));
                    for (std::size_t k = 0; k < N; ++k) outs[k][n] = readAt(memories[k], p);
                }
            }
            void readSpanAvx(const double* delaySamples, std::size_t count, double* out) const noexcept {
                readSpanAvx<1>(delaySamples, count, {samples}, {out});
            }
#endif

            /** The span reads and writes of this line's own memory. */
            void readSpan(double delaySamples, std::size_t count, double* out) const noexcept {
                readSpan<1>(delaySamples, count, {samples}, {out});
            }
            void readSpan(const double* delaySamples, std::size_t count, double* out) const noexcept {
                readSpan<1>(delaySamples, count, {samples}, {out});
            }
            void writeSpan(std::size_t count, const double* values) noexcept { writeSpan<1>(count, {samples}, {values}); }

            /** Stores values[k][0 .. count) into memory k from the head on and steps past them,
             *  as write (store) and step would sample by sample. */
            template <std::size_t N>
            void writeSpan(std::size_t count, const std::array<double*, N>& memories,
                           const std::array<const double*, N>& values) noexcept {
                std::size_t n = 0;
                while (n < count) {
                    const std::int64_t at = head & memoryMask;
                    // The memory wraps no later than the head, both being powers of two.
                    const auto run = std::min<std::size_t>(count - n, static_cast<std::size_t>(memoryMask + 1 - at));
                    for (std::size_t k = 0; k < N; ++k) {
                        double* to = memories[k] + at;
                        const double* from = values[k] + n;
                        for (std::size_t j = 0; j < run; ++j) to[j] = snapToZero(from[j]);
                    }
                    lastWrite = (head + static_cast<std::int64_t>(run) - 1) & mask;
                    head = (head + static_cast<std::int64_t>(run)) & mask;
                    n += run;
                }
            }

        private:
            /** The delay locate reads at. */
            double limited(double delaySamples) const noexcept {
                const double atLeastOne = delaySamples > 1.0 ? delaySamples : 1.0;
                return atLeastOne < maximum ? atLeastOne : maximum;
            }
            /** locate's position for the head at `at`, of a delay already limited. */
            Position locateFrom(std::int64_t at, double delay) const noexcept {
                const double position = static_cast<double>(at + mask + 1) - delay;
                const auto index = static_cast<std::int64_t>(position);
                return {index, position - static_cast<double>(index)};
            }

            friend class Cursor;
            double* samples;
            std::int64_t mask;
            std::int64_t memoryMask;
            double maximum;
            std::int64_t head;
            std::int64_t lastWrite;
        };

        /** Takes over the head and last write a Written cursor of this line moved to. */
        void follow(const Written& w) noexcept {
            head = w.head;
            lastWrite = w.lastWrite;
        }

    private:
        friend class DelayLine;
        double* samples = nullptr;
        std::int64_t mask = 0;        // positions: the whole line's
        std::int64_t memoryMask = 0;  // the memory held, a power of two not above the line's
        double maximum = 0.0;
        std::int64_t head = 0;
        std::int64_t lastWrite = 0;
    };

    /** The state for a block loop; see Cursor. */
    Cursor cursor() const noexcept {
        Cursor c;
        c.samples = samples;
        c.mask = mask;
        c.memoryMask = memoryMask;
        // Memory smaller than the positions it serves limits reads to what it still holds.
        c.maximum = static_cast<double>(memoryMask < mask ? std::min(maxDelay, memoryMask) : maxDelay);
        c.head = head;
        c.lastWrite = lastWrite;
        return c;
    }
    /** Takes back the head and last write a block loop moved. */
    void keep(const Cursor& c) noexcept {
        head = c.head;
        lastWrite = c.lastWrite;
    }

    /** One read outside a block loop; see Cursor::read. */
    double read(double delaySamples) const noexcept { return cursor().read(delaySamples); }

    /** One write outside a block loop; see Cursor::write. */
    void write(double value) noexcept {
        Cursor c = cursor();
        c.write(value);
        keep(c);
    }

    /** Advances the head by one frame, wrapping at the frame count. */
    void step() noexcept { head = (head + 1) & mask; }

    /**
     * Re-reads frame count, channels and memory from the data reference when index is this line's
     * (the engine may have given it other memory). Returns whether it was this line's index.
     */
    bool updateDataView(std::int64_t index) noexcept;

    DataRef& getDataRef() noexcept { return dataRef; }
    const DataRef& getDataRef() const noexcept { return dataRef; }
    std::int64_t getDataRefIndex() const noexcept { return dataRef.getIndex(); }
    const Float64Buffer* getBuffer() const noexcept { return buffer.get(); }

    std::int64_t getMaxDelay() const noexcept { return maxDelay; }
    /** Frames the line uses: a power of two, or 0 while it has no memory. */
    std::int64_t frameCount() const noexcept { return samples != nullptr ? memoryMask + 1 : 0; }
    std::int64_t getHead() const noexcept { return head; }
    std::int64_t getLastWrite() const noexcept { return lastWrite; }
    bool hasMemory() const noexcept { return samples != nullptr; }

private:
    void takeView() noexcept;

    // Declared before the view that points at it, so it is destroyed after the view is dropped.
    DataRef dataRef;
    Float64BufferRef buffer;

    std::int64_t requestedFrames = 1;
    std::int64_t requestedMaxDelay = 0;
    // The whole line's frame count when the owner bounds its reads below it, else 0.
    std::int64_t boundedLineFrames = 0;

    // Cached from the view at every change of memory; the per-sample path reads only these.
    double* samples = nullptr;
    std::int64_t mask = 0;
    std::int64_t memoryMask = 0;
    std::int64_t maxDelay = 0;
    std::int64_t head = 0;
    std::int64_t lastWrite = 0;
};

} // namespace Patchkit::dsp
