#pragma once
// Patchkit::Float64Buffer: the interleaved double-sample view every delay line of the patch
// reads its storage through. A delay line of maximum delay M asks for N frames, N the smallest
// power of two not below M, and reads with the wrap mask N - 1.

#include "runtime/DataRef.h"
#include "runtime/DataViewRef.h"
#include "runtime/InterleavedAudioBuffer.h"

namespace Patchkit {

class Float64Buffer final : public InterleavedAudioBuffer<double, DataRef> {
public:
    /** An untyped reference becomes a 64-bit audio buffer of 0 channels at 44100 Hz. */
    explicit Float64Buffer(DataRef* dataRef) noexcept
        : InterleavedAudioBuffer(dataRef, DataType::Float64AudioBuffer) {}

    Float64Buffer* allocateIfNeeded() override {
        InterleavedAudioBuffer::allocateIfNeeded();
        return this;
    }
};

using Float64BufferRef = DataViewRef<double, Float64Buffer>;

} // namespace Patchkit
