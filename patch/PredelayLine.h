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

    DataRef& dataRef() { return ref; }
    const DataRef& dataRef() const { return ref; }
    SampleIndex maxDelay() const { return maxDelayFrames; }
    SampleIndex storageFrames() const;
    SampleIndex crossfadeFrames() const { return crossfadeLength; }
    std::uint64_t wrapMask() const { return mask; }

private:
    double read(double delay) const noexcept;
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
inline double PredelayLine::read(double delay) const noexcept {
    const double* data = view ? view->getData() : nullptr;
    const SampleIndex size = view ? view->getFrames() : 0;
    if (data == nullptr || size == 0) return 0.0;
    const double maximum = static_cast<double>(maxDelayFrames);
    if (delay > maximum) {
        delay = maximum;
    } else if (readPosition != writePosition) {
        delay = std::max(delay, 1.0);  // a frame cannot be read before it is written
    } else {
        delay = std::max(delay, 0.0);
    }
    const double r = static_cast<double>(size + readPosition) - delay;
    const double j = std::floor(r);
    const auto index = static_cast<std::uint64_t>(j);
    const double a = data[index & mask];
    const double b = data[(index + 1) & mask];
    return a + (r - j) * (b - a);
}

inline double PredelayLine::tick(double x, double delayFrames) noexcept {
    // A non-finite delay (from a corrupted ramp) reads as no change of delay.
    if (!std::isfinite(delayFrames)) delayFrames = lastDelay < 0.0 ? 0.0 : lastDelay;
    if (lastDelay == -1.0) lastDelay = delayFrames;

    double y = 0.0;
    if (crossfadeCountdown > 0) {
        const double f = static_cast<double>(crossfadeCountdown) / static_cast<double>(crossfadeLength);
        y = read(crossfadeDelay) * f + read(lastDelay) * (1.0 - f);
        --crossfadeCountdown;
    } else if (delayFrames == lastDelay) {
        y = read(delayFrames);
    } else {
        crossfadeDelay = lastDelay;
        lastDelay = delayFrames;
        y = read(crossfadeDelay);
        crossfadeCountdown = crossfadeLength > 0 ? crossfadeLength - 1 : 0;
    }

    double* data = view ? view->getData() : nullptr;
    const SampleIndex size = view ? view->getFrames() : 0;
    writePosition = readPosition;
    if (data != nullptr && size != 0) data[writePosition & mask] = x;
    ++readPosition;
    if (readPosition >= size) readPosition = 0;
    return y;
}

} // namespace Patchkit
