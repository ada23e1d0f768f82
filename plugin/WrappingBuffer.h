#pragma once
// Plain multichannel sample storage and the ring buffer the block-size wrapper collects host
// input and hands out processed output with. Storage is sized off the audio thread only.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Orvale {

/** Channels × samples of T, one contiguous stretch per channel. */
template <typename T>
class ChannelBuffer {
public:
    /** Reallocates and zeroes; a size below 0 counts as 0. */
    void setSize(int numChannels, int numSamples) {
        channels = std::max(numChannels, 0);
        samples = std::max(numSamples, 0);
        data.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(samples), T{});
        pointers.resize(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) pointers[static_cast<std::size_t>(c)] = data.data() + offset(c, 0);
    }
    int getNumChannels() const noexcept { return channels; }
    int getNumSamples() const noexcept { return samples; }
    T* getWritePointer(int channel) noexcept { return pointers[static_cast<std::size_t>(channel)]; }
    const T* getReadPointer(int channel) const noexcept { return pointers[static_cast<std::size_t>(channel)]; }
    T* const* getArrayOfWritePointers() noexcept { return pointers.data(); }
    void clear() noexcept { std::fill(data.begin(), data.end(), T{}); }

private:
    std::size_t offset(int channel, int sample) const noexcept {
        return static_cast<std::size_t>(channel) * static_cast<std::size_t>(samples) + static_cast<std::size_t>(sample);
    }

    int channels = 0;
    int samples = 0;
    std::vector<T> data;
    std::vector<T*> pointers;
};

/** A ring over a ChannelBuffer: position is the first sample to read, count the samples held. */
template <typename T>
struct WrappingBuffer {
    int position = 0;
    int count = 0;
    ChannelBuffer<T> buffer;

    /** The same size keeps position, count and content; another size reallocates and empties. */
    void setSize(int numChannels, int numSamples) {
        if (numChannels == buffer.getNumChannels() && numSamples == buffer.getNumSamples()) return;
        buffer.setSize(numChannels, numSamples);
        position = 0;
        count = 0;
    }
    /** Zeroes every channel and empties the ring; allocates nothing. */
    void reset() noexcept {
        buffer.clear();
        position = 0;
        count = 0;
    }
};

} // namespace Orvale
