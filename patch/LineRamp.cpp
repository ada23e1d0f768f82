#include "patch/LineRamp.h"

#include "patch/output/BoundedList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Patchkit {

namespace {

/** out[0 .. count) = v, four samples per step (the compiler leaves a plain fill scalar). */
void holdValue(double* out, SampleIndex count, double v) noexcept {
    using Lanes = double __attribute__((vector_size(2 * sizeof(double))));
    const Lanes pair{v, v};
    SampleIndex i = 0;
    for (; i + 4 <= count; i += 4) {
        std::memcpy(out + i, &pair, sizeof pair);
        std::memcpy(out + i + 2, &pair, sizeof pair);
    }
    for (; i < count; ++i) out[i] = v;
}

} // namespace

void LineRamp::reset(double rampTime) {
    rampTimeMs = rampTime;
    keepRamp = true;
    value = 0.0;
    pending.clear();
    received.clear();
    pending.reserve(reservedSegments);
    received.reserve(reservedSegments * 2);
}

void LineRamp::jumpTo(double newValue) {
    pending.clear();
    value = newValue;
}

void LineRamp::setSegments(std::span<const double> segments, SampleIndex blockStartSample, SampleIndex sampleOffset,
                           double sampleRate) {
    // A NaN or infinite target or duration would poison every later sample of the ramp.
    for (const double v : segments) {
        if (!std::isfinite(v)) return;
    }
    received.clear();
    // Within the room reserved in reset(): the copy is bookkeeping and must not allocate here.
    for (std::size_t k = 0; k < segments.size() && received.length() < received.capacity(); ++k) received.push(segments[k]);
    if (received.length() < segments.size()) output::reportCutOnce(cutReported, "line~");
    if (segments.empty()) return;
    if (segments.size() == 1 && rampTimeMs == 0.0) {
        jumpTo(segments[0]);
        return;
    }

    const double now = static_cast<double>(blockStartSample + sampleOffset);
    double lastValue = value;
    double rampEnd = static_cast<double>(blockStartSample);
    // Cut the pending segments at now: the first one still running ends at now with the value
    // it has reached, and everything after it is dropped.
    std::size_t kept = 0;
    for (Segment& segment : pending) {
        ++kept;
        if (segment.end <= now) {
            lastValue = segment.target;
            rampEnd = segment.end;
            continue;
        }
        segment.target -= (segment.end - now) * segment.increment;
        segment.end = now;
        lastValue = segment.target;
        rampEnd = now;
        break;
    }
    pending.resize(kept);

    makeRoom((now > rampEnd ? 1 : 0) + (segments.size() + 1) / 2, blockStartSample);
    if (now > rampEnd) append(Segment{lastValue, 0.0, now});
    double end = now;
    for (std::size_t k = 0; k < segments.size(); k += 2) {
        const double target = segments[k];
        double durationMs = rampTimeMs;
        if (k + 1 < segments.size()) {
            durationMs = segments[k + 1];
            if (keepRamp) rampTimeMs = durationMs;
        }
        double samples = durationMs * sampleRate * 0.001;
        if (!(samples > 0.0)) samples = 1.0;  // a duration of 0 or less is a one-sample step
        end += samples;
        append(Segment{target, (target - lastValue) / samples, end});
        lastValue = target;
    }
}

void LineRamp::append(const Segment& segment) {
    // Beyond the reserved room a list would allocate on the audio thread; no list the patch
    // sends comes near it, so an outside list that long loses its tail, and the log says so.
    // (Passed segments have already made what room they can.)
    if (pending.size() < pending.capacity()) {
        pending.push_back(segment);
    } else {
        output::reportCutOnce(cutReported, "line~");
    }
}

void LineRamp::makeRoom(std::size_t needed, SampleIndex blockStartSample) noexcept {
    // Called right after the cut, so every pending segment ends at or before the event: they
    // draw this block's path up to it. Joining two neighbours into one straight segment keeps
    // the corner before them and the one after them, sample and value; the pair spanning the
    // fewest samples goes first (zero-length ones, from changes at one instant, cost nothing),
    // so the path loses its finest detail and keeps its shape.
    while (pending.size() > 1 && pending.size() + needed > pending.capacity()) {
        std::size_t best = 0;
        double bestSpan = 0.0;
        double start = static_cast<double>(blockStartSample);
        for (std::size_t k = 0; k + 1 < pending.size(); ++k) {
            const double span = pending[k + 1].end - start;
            if (k == 0 || span < bestSpan) {
                best = k;
                bestSpan = span;
            }
            start = pending[k].end;
        }
        // The first pending segment is rendered on from the value at the block's start.
        const double startValue = best == 0 ? value : pending[best - 1].target;
        const Segment& second = pending[best + 1];
        pending[best] = Segment{second.target, bestSpan > 0.0 ? (second.target - startValue) / bestSpan : 0.0, second.end};
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(best + 1));
    }
}

bool LineRamp::render(double* out, SampleIndex frames, SampleIndex blockStartSample) {
    double v = value;
    bool completed = false;
    SampleIndex i = 0;
    while (!pending.empty() && i < frames) {
        const Segment segment = pending.front();
        const double remaining = segment.end - static_cast<double>(blockStartSample) - static_cast<double>(i);
        // The segment takes ceil(remaining) more samples: counting down by 1.0 from remaining
        // stays exact while it is at least 1, so that many steps take it to 0 or below.
        const SampleIndex room = frames - i;
        SampleIndex steps = 0;
        bool ends = true;
        if (remaining > 0.0) {
            const double needed = std::ceil(remaining);
            if (needed <= static_cast<double>(room)) {
                steps = static_cast<SampleIndex>(needed);
            } else {
                steps = room;
                ends = false;
            }
        }
        const double increment = segment.increment;
        for (SampleIndex k = 0; k < steps; ++k) {
            out[i + k] = v;
            v += increment;
        }
        i += steps;
        if (ends) {
            v = segment.target;
            pending.erase(pending.begin());
            if (pending.empty()) {
                completed = true;
                if (!keepRamp) rampTimeMs = 0.0;
            }
        }
    }
    holdValue(out + i, frames - i, v);
    value = v;
    return completed;
}

} // namespace Patchkit
