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

} // namespace Patchkit
