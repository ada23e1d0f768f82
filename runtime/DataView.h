#pragma once
// Patchkit::DataView: the base of every view onto a data reference. A view is shared through
// counted handles (Patchkit::DataViewRef); it starts with a count of 1 and deletes itself when
// the last handle lets go. Deleting a view never frees the reference's storage.

#include "runtime/Types.h"

#include <cstdint>

namespace Patchkit {

template <typename T, typename DataRefType>
class DataView {
public:
    explicit DataView(DataRefType* dataRef) noexcept : ref(dataRef) {}
    virtual ~DataView() = default;

    DataView(const DataView&) = delete;
    DataView& operator=(const DataView&) = delete;

    /** Re-reads the cached size, channel count and data pointer from the reference. */
    virtual void updateCachedSize() = 0;
    /** Applies a pending size request; returns this view. May allocate. */
    virtual DataView* allocateIfNeeded() = 0;
    virtual void reInit() = 0;
    /** Resizes to frames per channel. May allocate. */
    virtual void setSize(SampleIndex frames) = 0;
    /** Changes the channel count, keeping the frame count and clearing the contents. */
    virtual void setChannels(SampleIndex channels) = 0;

    /** Frames (samples per channel) as last cached. */
    SampleIndex getFrames() const noexcept { return frames; }
    DataRefType* getDataRef() const noexcept { return ref; }

    std::int32_t getRefCount() const noexcept { return refCount; }
    void retain() noexcept { ++refCount; }
    /** Lowers the count and deletes the view when it reaches 0. */
    void release() noexcept {
        if (--refCount == 0)
            delete this;
    }

protected:
    std::int32_t refCount = 1;
    SampleIndex frames = 0;
    DataRefType* ref;
};

} // namespace Patchkit
