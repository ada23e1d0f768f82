#include "patch/PredelayLine.h"

#include <algorithm>
#include <cmath>

namespace Patchkit {

SampleIndex PredelayLine::maxDelayFor(double sampleRate) {
    return std::max<SampleIndex>(2, static_cast<SampleIndex>(std::floor(sampleRate * maxDelayMs * 0.001)));
}

SampleIndex PredelayLine::powerOfTwoAtLeast(SampleIndex n) {
    SampleIndex size = 1;
    while (size < n) size <<= 1;
    return size;
}

void PredelayLine::reset(const char* dataRefName, std::int64_t index) {
    ref.setName(dataRefName);
    ref.setTag("buffer~");
    ref.setInternal(true);
    ref.setIndex(index);
    maxDelayFrames = 0;
    crossfadeLength = 0;
    crossfadeCountdown = 0;
    lastDelay = -1.0;
    crossfadeDelay = 0.0;
    mask = 0;
    readPosition = 0;
    writePosition = 0;
}

void PredelayLine::makeView() { view = Float64BufferRef(new Float64Buffer(&ref)); }

void PredelayLine::requestSize(double sampleRate) {
    maxDelayFrames = maxDelayFor(sampleRate);
    const SampleIndex frames = powerOfTwoAtLeast(maxDelayFrames);
    if (view) view->requestSize(frames, 1);
    mask = frames - 1;
}

bool PredelayLine::allocate() {
    if (!view) return false;
    view->allocateIfNeeded();
    return ref.getRequestedSize() != 0;
}

void PredelayLine::prepare(double sampleRate) {
    crossfadeLength = static_cast<SampleIndex>(std::trunc(sampleRate * crossfadeMs * 0.001));
    lastDelay = -1.0;
    maxDelayFrames = maxDelayFor(sampleRate);
    if (view) {
        view->setSize(powerOfTwoAtLeast(maxDelayFrames));
        const SampleIndex frames = view->getFrames();
        mask = frames == 0 ? 0 : frames - 1;
        if (double* data = view->getData()) std::fill_n(data, frames, 0.0);
    }
    if (readPosition >= maxDelayFrames || writePosition >= maxDelayFrames) readPosition = writePosition = 0;
}

void PredelayLine::reInit() {
    if (view) view->reInit();
}

SampleIndex PredelayLine::storageFrames() const { return view ? view->getFrames() : 0; }

double PredelayLine::read(double delay) const noexcept {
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

double PredelayLine::tick(double x, double delayFrames) noexcept {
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
