#pragma once
// The line ramp object of the patch (linetilde): takes segment lists [target, duration ms, ...]
// and renders a sample-exact piecewise-linear signal. A target given at sample offset o holds the
// old value up to o, then moves linearly and reaches the target exactly after the duration
// rounded up to whole samples; a new list during a ramp continues from the value reached.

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
     *  sample clock. A list holding a non-finite number is ignored whole. */
    void setSegments(std::span<const double> segments, SampleIndex blockStartSample, SampleIndex sampleOffset,
                     double sampleRate);
    void setSegments(const list& segments, SampleIndex blockStartSample, SampleIndex sampleOffset, double sampleRate) {
        setSegments(std::span<const double>(segments.begin(), segments.size()), blockStartSample, sampleOffset, sampleRate);
    }
    /** The one-element list [target], built without allocating. */
    void setTarget(double target, SampleIndex blockStartSample, SampleIndex sampleOffset, double sampleRate) {
        setSegments(std::span<const double>(&target, 1), blockStartSample, sampleOffset, sampleRate);
    }

    /** Renders n frames starting at the patch's sample count blockStartSample. */
    void render(double* out, SampleIndex frames, SampleIndex blockStartSample);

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

    double value = 0.0;
    std::vector<Segment> pending;  // reserved in reset(); erased from the front in place
    list received;                 // copy of the last list received
};

} // namespace Patchkit
