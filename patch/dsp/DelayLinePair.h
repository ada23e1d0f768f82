#pragma once
// The two delay memories of one allpass or comb object: feedForward stores past inputs and
// feedBack past outputs. Both have the same shape: 65536 frames for delays of up to 44100
// samples (1000 ms at 44.1 kHz), whatever the sample rate, unless the owner knows its delays
// stay shorter (limitReads), when the memory only spans those.

#include "patch/dsp/DelayLine.h"

#include <cstddef>
#include <cstdint>

namespace Patchkit::dsp {

class DelayLinePair {
public:
    /** Longest delay in samples, whatever the sample rate. */
    static constexpr std::int64_t maxDelaySamples = 44100;

    /**
     * Module initialize: names both lines (static strings) and gives them consecutive data-ref
     * indices, feedForward first, then makes their buffer views. Allocates the views.
     */
    void setUp(const char* feedForwardName, const char* feedBackName, std::int64_t firstDataRefIndex) {
        describe(feedForwardName, feedBackName, firstDataRefIndex);
        makeViews();
    }
    /** The naming half of setUp; allocates nothing. */
    void describe(const char* feedForwardName, const char* feedBackName, std::int64_t firstDataRefIndex) noexcept {
        feedForward.describe(feedForwardName, firstDataRefIndex);
        feedBack.describe(feedBackName, firstDataRefIndex + 1);
        setUpDone = false;
    }
    /** The view half of setUp: fresh views, positions at 0. Initialisation only. */
    void makeViews() {
        feedForward.makeView();
        feedBack.makeView();
        setUpDone = false;
    }

    /** Patch initializeObjects: both lines ask for their memory. */
    void request() noexcept {
        feedForward.request(maxDelaySamples, longestRead);
        feedBack.request(maxDelaySamples, longestRead);
    }

    /**
     * For an owner whose delays never exceed longestDelaySamples (at the rate it requests for):
     * the next request asks only for the memory such reads need (see DelayLine::request). NaN
     * or anything at or above the maximum delay asks for the whole line again.
     */
    void limitReads(double longestDelaySamples) noexcept { longestRead = longestDelaySamples; }

    /** Patch allocateDataRefs: both lines get zeroed memory, each announced once. */
    void allocate(EngineInterface* engine) {
        feedForward.allocate(engine);
        feedBack.allocate(engine);
    }

    /**
     * Module prepareToProcess: when forced (the caller's force flag, or a new sample rate or block
     * size) or not yet set up, both lines are requested again and reset (cleared, each announced
     * once). Otherwise nothing changes and the contents carry on.
     */
    void prepare(EngineInterface* engine, bool forced) {
        if (!forced && setUpDone) {
            return;
        }
        request();
        feedForward.reset(engine);
        feedBack.reset(engine);
        setUpDone = true;
    }

    /** Passes the engine's data view update to the line with that index; true when it was one. */
    bool updateDataView(std::int64_t index) noexcept {
        return feedForward.updateDataView(index) || feedBack.updateDataView(index);
    }

    /** The data reference with this index, or null when neither line has it. */
    DataRef* findDataRef(std::int64_t index) noexcept {
        if (feedForward.getDataRefIndex() == index) {
            return &feedForward.getDataRef();
        }
        if (feedBack.getDataRefIndex() == index) {
            return &feedBack.getDataRef();
        }
        return nullptr;
    }

    /**
     * Cursors of two lines read at the same delay, for one block loop (see DelayLine::Cursor):
     * the pair's own, or any two lines of one size that are prepared and stepped together. While
     * they move in step, as they do from every preparation on, one read position serves both.
     */
    class Cursor {
    public:
        Cursor(const DelayLine& forwardLine, const DelayLine& backLine) noexcept
            : forward(forwardLine.cursor()), back(backLine.cursor()), inStep(forward.inStepWith(back)) {}

        struct Reads {
            double delayedInput;   // the first line's (feedForward)
            double delayedOutput;  // the second line's (feedBack)
        };
        /** Both lines read delaySamples back, each exactly as DelayLine::read. */
        Reads read(double delaySamples) const noexcept {
            const DelayLine::Cursor::Position p = forward.locate(delaySamples);
            return {forward.readAt(p), inStep ? back.readAt(p) : back.read(delaySamples)};
        }
        void write(double input, double output) noexcept {
            forward.write(input);
            back.write(output);
        }
        void step() noexcept {
            forward.step();
            back.step();
        }
        /** Hands the heads back to the lines the cursor was made from. */
        void keepIn(DelayLine& forwardLine, DelayLine& backLine) const noexcept {
            forwardLine.keep(forward);
            backLine.keep(back);
        }

        /** Two lines in step, both with memory, for one block loop: one head and one position
         *  for both and no per-sample checks. Same reads, writes and steps as Cursor. Led by a
         *  DelayLine::Cursor, or by a DelayLine::Cursor::Written once the lines have been written. */
        template <typename Lead>
        class SharedBy {
        public:
            Reads read(double delaySamples) const noexcept {
                const DelayLine::Cursor::Position p = lead.locate(delaySamples);
                return {lead.readAt(forwardMemory, p), lead.readAt(backMemory, p)};
            }
            void write(double input, double output) noexcept {
                lead.markWritten();
                lead.store(forwardMemory, input);
                lead.store(backMemory, output);
            }
            void step() noexcept { lead.step(); }

            /** Span reads and writes of both lines (see DelayLine::Cursor::Written::readSpan), for
             *  lines that have been written: the delayed inputs and outputs of count samples at
             *  one delay, then count inputs and outputs stored and stepped past. */
            std::size_t spanAt(double delaySamples) const noexcept { return lead.spanAt(delaySamples); }
            void readSpan(double delaySamples, std::size_t count, double* delayedInputs, double* delayedOutputs) const noexcept {
                lead.template readSpan<2>(delaySamples, count, {forwardMemory, backMemory}, {delayedInputs, delayedOutputs});
            }
            std::size_t spanAt(const double* delaySamples, std::size_t count) const noexcept {
                return lead.spanAt(delaySamples, count);
            }
            void readSpan(const double* delaySamples, std::size_t count, double* delayedInputs,
                          double* delayedOutputs) const noexcept {
                lead.template readSpan<2>(delaySamples, count, {forwardMemory, backMemory}, {delayedInputs, delayedOutputs});
            }
#if PLUMORA_HAS_AVX_BUILD
            /** readSpan with a delay per sample, in code built for AVX (the same values). */
            void readSpanAvx(const double* delaySamples, std::size_t count, double* delayedInputs,
                             double* delayedOutputs) const noexcept {
                lead.template readSpanAvx<2>(delaySamples, count, {forwardMemory, backMemory}, {delayedInputs, delayedOutputs});
            }
#endif
            void writeSpan(std::size_t count, const double* inputs, const double* outputs) noexcept {
                lead.template writeSpan<2>(count, {forwardMemory, backMemory}, {inputs, outputs});
            }

        private:
            friend class Cursor;
            explicit SharedBy(const Cursor& c) noexcept
                : lead(c.forward), forwardMemory(c.forward.memory()), backMemory(c.back.memory()) {}
            Lead lead;
            double* forwardMemory;
            double* backMemory;
        };
        using Shared = SharedBy<DelayLine::Cursor>;
        using SharedWritten = SharedBy<DelayLine::Cursor::Written>;

        /** Whether a SharedWritten cursor serves these lines: in step, both with memory, written. */
        bool canShareWritten() const noexcept { return inStep && forward.written() && back.memory() != nullptr; }
        /** The SharedWritten cursor of these lines (only when canShareWritten()). */
        SharedWritten sharedWritten() const noexcept { return SharedWritten(*this); }
        /** Takes back where a shared cursor of these lines got to. */
        template <typename Lead>
        void follow(const SharedBy<Lead>& shared) noexcept {
            forward.follow(shared.lead);
            back.follow(shared.lead);
        }

        /**
         * Runs loop(lines) once, with a shared cursor when the lines are in step and both have
         * memory (SharedWritten once they have been written), with this cursor otherwise, and
         * takes back where the lines got to. The loop is written once for all (a generic lambda).
         */
        template <typename Loop>
        void run(Loop&& loop) noexcept {
            if (canShareWritten()) {
                SharedWritten shared(*this);
                loop(shared);
                follow(shared);
            } else if (inStep && forward.memory() != nullptr && back.memory() != nullptr) {
                Shared shared(*this);
                loop(shared);
                follow(shared);
            } else {
                loop(*this);
            }
        }

    private:
        DelayLine::Cursor forward;
        DelayLine::Cursor back;
        bool inStep;
    };

    Cursor cursor() const noexcept { return Cursor(feedForward, feedBack); }
    void keep(const Cursor& c) noexcept { c.keepIn(feedForward, feedBack); }

    /** A block loop over both lines; see Cursor::run. */
    template <typename Loop>
    void run(Loop&& loop) noexcept {
        Cursor lines = cursor();
        lines.run(loop);
        keep(lines);
    }

    bool isSetUp() const noexcept { return setUpDone; }

    DelayLine feedForward;
    DelayLine feedBack;

private:
    bool setUpDone = false;
    double longestRead = static_cast<double>(maxDelaySamples);
};

} // namespace Patchkit::dsp
