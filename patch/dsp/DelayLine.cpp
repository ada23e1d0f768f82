#include "patch/dsp/DelayLine.h"

#include "runtime/EngineInterface.h"

#include <algorithm>
#include <bit>

namespace Patchkit::dsp {

DelayLine::~DelayLine() = default;

void DelayLine::describe(const char* name, std::int64_t dataRefIndex) noexcept {
    dataRef.setName(name);
    dataRef.setFile(nullptr);
    dataRef.setTag(bufferTag);
    dataRef.setInternal(true);
    dataRef.setIndex(dataRefIndex);
}

void DelayLine::makeView() {
    buffer = Float64BufferRef(new Float64Buffer(&dataRef));
    head = 0;
    lastWrite = 0;
    takeView();
}

void DelayLine::request(std::int64_t maxDelaySamples, double longestRead) noexcept {
    requestedMaxDelay = std::max<std::int64_t>(maxDelaySamples, 0);
    const auto wholeLine = static_cast<std::int64_t>(
        std::bit_ceil(static_cast<std::uint64_t>(std::max<std::int64_t>(requestedMaxDelay, 1))));
    requestedFrames = wholeLine;
    boundedLineFrames = 0;
    // NaN fails the test and keeps the whole line.
    if (longestRead >= 0.0 && longestRead + 2.0 < static_cast<double>(requestedMaxDelay)) {
        const auto reach = static_cast<std::uint64_t>(longestRead) + 2;
        requestedFrames = static_cast<std::int64_t>(std::bit_ceil(reach));
        if (requestedFrames < wholeLine) boundedLineFrames = wholeLine;
    }
    if (buffer) {
        buffer->requestSize(static_cast<SampleIndex>(requestedFrames), 1);
    }
    // The mask follows the memory actually held (allocate, reset), never a request alone, so a
    // larger request cannot send the head past the memory in use.
    maxDelay = samples != nullptr ? std::min(requestedMaxDelay, mask + 1) : requestedMaxDelay;
}

void DelayLine::allocate(EngineInterface* engine) {
    if (!buffer) {
        return;
    }
    buffer->allocateIfNeeded();
    if (dataRef.getRequestedSize() > 0) {
        if (dataRef.isOwned()) {
            dataRef.clear();
        }
        if (engine != nullptr) {
            engine->sendDataRefUpdated(dataRef.getIndex());
        }
    }
    takeView();
}

void DelayLine::reset(EngineInterface* engine) {
    if (!buffer) {
        return;
    }
    if (buffer->getChannels() == 0) {
        // Never allocated: without a channel there is nothing to size.
        buffer->requestSize(static_cast<SampleIndex>(requestedFrames), 1);
        buffer->allocateIfNeeded();
    }
    buffer->setSize(static_cast<SampleIndex>(requestedFrames));
    if (engine != nullptr) {
        engine->sendDataRefUpdated(dataRef.getIndex());
    }
    dataRef.clear();
    maxDelay = requestedMaxDelay;
    if (head >= maxDelay || lastWrite >= maxDelay) {
        head = 0;
        lastWrite = 0;
    }
    takeView();
}

bool DelayLine::updateDataView(std::int64_t index) noexcept {
    if (index != dataRef.getIndex() || !buffer) {
        return false;
    }
    buffer->reInit();
    takeView();
    return true;
}

void DelayLine::takeView() noexcept {
    const SampleIndex frames = buffer ? buffer->getFrames() : 0;
    double* data = buffer ? buffer->getData() : nullptr;
    if (frames == 0 || data == nullptr) {
        samples = nullptr;
        mask = 0;
        memoryMask = 0;
        head = 0;
        lastWrite = 0;
        return;
    }
    // Interleaved frames of more than one channel would still index channel 0 correctly only
    // with a stride; the lines are mono, so anything else is read as silence.
    if (buffer->getChannels() != 1) {
        samples = nullptr;
        mask = 0;
        memoryMask = 0;
        return;
    }
    samples = data;
    // Memory the engine swapped in may not be a power of two: use the largest one it holds.
    const auto held = static_cast<std::int64_t>(std::bit_floor(frames));
    memoryMask = held - 1;
    // A line whose owner bounds its reads keeps the whole line's positions over less memory.
    mask = std::max(held, boundedLineFrames) - 1;
    maxDelay = std::min(requestedMaxDelay, mask + 1);
    if (head > mask || lastWrite > mask) {
        head = 0;
        lastWrite = 0;
    }
}

} // namespace Patchkit::dsp
