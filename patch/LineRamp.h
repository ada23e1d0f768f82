#pragma once
// The line ramp object of the patch (linetilde): takes segment lists [target, duration ms, ...]
// and renders a sample-exact piecewise-linear signal. A target given at sample offset o holds the
// old value up to o, then moves linearly and reaches the target exactly after the duration
// rounded up to whole samples; a new list during a ramp continues from the value reached.
//
// A target without its own duration takes the ramp time. With keep-ramp on, a duration given in a
// list becomes the new ramp time; with keep-ramp off the ramp time falls back to 0 (a jump) once
// the last segment has completed. A single target with a ramp time of 0 jumps at once.
//
// The pending segments live in room reserved off the audio thread. A block can bring more
// changes than that room holds (a host that automates in blocks of a few frames queues one
// change per host block for the next processing block): the segments the block has already
// passed then give way, two neighbours at a time, so the newest target always has its place.

#include "runtime/List.h"
#include "runtime/Types.h"

#include <span>
#include <vector>

namespace Patchkit {

class LineRamp {
public:
    /** Pending segments kept without allocating: set in reset(), off the audio thread. */
    static constexpr std::size_t reservedSegments = 32;

    /** Start values: ramp time T, keep-ramp on, value 0, nothing pending. May allocate. */
    void reset(double rampTimeMs);

    /** A segment list at the event's sample: blockStartSample + sampleOffset in the patch's
     *  sample clock. A list holding a non-finite number is ignored whole. Allocates nothing.
     *  When the segments already passed in this block and the list together exceed the reserved
     *  room, passed neighbours are joined (see makeRoom) until the list fits; only a single list
     *  longer than the room is cut, keeping its first segments, and the first such cut writes an
     *  error row to the diagnostic log. */
    void setSegments(std::span<const double> segments, SampleIndex blockStartSample, SampleIndex sampleOffset,
                     double sampleRate);
    void setSegments(const list& segments, SampleIndex blockStartSample, SampleIndex sampleOffset, double sampleRate) {
        setSegments(std::span<const double>(segments.begin(), segments.size()), blockStartSample, sampleOffset, sampleRate);
    }
    /** The one-element list [target], built without allocating. */
    void setTarget(double target, SampleIndex blockStartSample, SampleIndex sampleOffset, double sampleRate) {
        setSegments(std::span<const double>(&target, 1), blockStartSample, sampleOffset, sampleRate);
    }

    /** Renders n frames starting at the patch's sample count blockStartSample. True when the last
     *  pending segment completed in this block: the owner may then ask for its completion notice.
     *  Audio thread; allocates nothing. */
    bool render(double* out, SampleIndex frames, SampleIndex blockStartSample);

    /** Drops every pending segment and sets the value at once. */
    void jumpTo(double value);

    double rampTimeMs = 0.0;
    bool keepRamp = true;
    double currentValue() const { return value; }
    const list& lastSegments() const { return received; }
    std::size_t pendingSegments() const { return pending.size(); }

private:
    struct Segment {
        double target;
        double increment;  // per sample
        double end;        // in the patch's sample clock
    };
    void append(const Segment& segment);
    /** Joins passed segments until `needed` more fit the reserved room, or one is left. */
    void makeRoom(std::size_t needed, SampleIndex blockStartSample) noexcept;

    double value = 0.0;
    std::vector<Segment> pending;  // reserved in reset(); erased from the front in place
    list received;                 // copy of the last list received (within its reserved room)
    bool cutReported = false;
};

} // namespace Patchkit
