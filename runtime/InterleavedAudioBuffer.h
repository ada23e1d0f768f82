#pragma once
// Patchkit::InterleavedAudioBuffer: a view that reads a data reference as interleaved samples of
// type T (frame f, channel c at index f * channels + c). The patch sizes it during
// initialisation and preparation; blocks only read and write through getData().

#include "runtime/DataType.h"
#include "runtime/DataView.h"

namespace Patchkit {

template <typename T, typename DataRefType>
class InterleavedAudioBuffer : public DataView<T, DataRefType> {
    using Base = DataView<T, DataRefType>;

public:
    /** A reference that has no type yet gets typeIfUntyped with 0 channels at 44100 Hz; a
     *  typed one is read as it is. */
    InterleavedAudioBuffer(DataRefType* dataRef, DataType::Type typeIfUntyped) noexcept
        : Base(dataRef) {
        DataType& type = dataRef->getType();
        if (type.type == DataType::Untyped)
            type = DataType{typeIfUntyped, 0, 44100.0};
        updateCachedSize();
    }

    /** Frame count times channel count in bytes, or false when that overflows 64 bits. */
    static bool bytesFor(SampleIndex frameCount, SampleIndex channelCount,
                         std::uint64_t& bytes) noexcept {
        return !__builtin_mul_overflow(frameCount, channelCount, &bytes)
               && !__builtin_mul_overflow(bytes, std::uint64_t{sizeof(T)}, &bytes);
    }

    /** Asks for room for frameCount frames of channelCount channels, applied by
     *  allocateIfNeeded(). The reference's requested size only ever grows. A request whose
     *  byte count overflows is refused (false) and changes nothing. */
    bool requestSize(SampleIndex frameCount, SampleIndex channelCount) noexcept {
        std::uint64_t bytes = 0;
        if (!bytesFor(frameCount, channelCount, bytes))
            return false;
        this->ref->requestSize(bytes);
        requestedChannels = channelCount;
        return true;
    }

    void updateCachedSize() override {
        channels = this->ref->getType().channels;
        data = reinterpret_cast<T*>(this->ref->getData());
        this->frames = channels == 0 ? 0 : (this->ref->getSize() / sizeof(T)) / channels;
    }

    InterleavedAudioBuffer* allocateIfNeeded() override {
        if (requestedChannels == 0)
            return this;
        if (channels != 0 && channels != requestedChannels)
            this->ref->clear();
        this->ref->getType().channels = requestedChannels;
        updateCachedSize();
        this->ref->allocateRequested();
        updateCachedSize();
        return this;
    }

    void reInit() override { updateCachedSize(); }

    /** A size whose byte count overflows is refused: nothing changes. With 0 channels nothing
     *  is allocated. */
    void setSize(SampleIndex frameCount) override {
        std::uint64_t bytes = 0;
        if (!bytesFor(frameCount, channels, bytes))
            return;
        this->ref->setRequestedSize(bytes);
        this->ref->allocateRequested();
        updateCachedSize();
    }

    void setChannels(SampleIndex channelCount) override {
        if (channelCount == channels)
            return;
        const SampleIndex keptFrames = this->frames;
        std::uint64_t bytes = 0;
        if (!bytesFor(keptFrames, channelCount, bytes))
            return;
        this->ref->getType().channels = channelCount;
        updateCachedSize();
        this->ref->releaseStorage();
        this->ref->setRequestedSize(bytes);
        this->ref->allocateRequested();
        updateCachedSize();
    }

    SampleIndex getChannels() const noexcept { return channels; }
    SampleIndex getRequestedChannels() const noexcept { return requestedChannels; }
    T* getData() const noexcept { return data; }

private:
    SampleIndex requestedChannels = 0;
    SampleIndex channels = 0;
    T* data = nullptr;
};

} // namespace Patchkit
