/*
 * Grows per-channel buffers of doubles on demand and never shrinks them; growing replaces them all
 * with zeros, so earlier samples are lost.
 */
#include "runtime/AudioBufferConverterData.h"

#include <algorithm>

namespace Patchkit {

void AudioBufferConverterData::setup(std::uint64_t channelsWanted, std::uint64_t framesWanted) {
    if (channelsWanted <= channelCount && framesWanted <= frameCount) {
        return;
    }
    // Holding 2 channels of 512 frames, a request for 1 by 1024 gives 2 by 1024.
    const std::uint64_t newChannels = std::max(channelsWanted, channelCount);
    const std::uint64_t newFrames = std::max(framesWanted, frameCount);
    std::vector<std::unique_ptr<double[]>> storage(newChannels);
    std::vector<double*> pointers(newChannels);
    for (std::uint64_t ch = 0; ch < newChannels; ++ch) {
        storage[ch] = std::make_unique<double[]>(newFrames);  // value-initialised: zeros
        pointers[ch] = storage[ch].get();
    }
    // Members change only after every allocation has succeeded, so a throw leaves the old buffers
    // intact.
    channelStorage = std::move(storage);
    channels = std::move(pointers);
    channelCount = newChannels;
    frameCount = newFrames;
}

} // namespace Patchkit
