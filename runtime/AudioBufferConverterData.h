#pragma once
// Double-precision copies of the host's float channels. Sized off the audio thread; a block
// only reads and writes them.

#include <cstdint>
#include <memory>
#include <vector>

namespace Patchkit {

struct AudioBufferConverterData {
    /** Grows to at least channels × frames, zero-filled; never shrinks. Allocates. */
    void setup(std::uint64_t channels, std::uint64_t frames);

    std::uint64_t channelCount = 0;
    std::uint64_t frameCount = 0;
    std::vector<std::unique_ptr<double[]>> channelStorage;
    /** One pointer per channel, as the engine takes them. */
    std::vector<double*> channels;
};

} // namespace Patchkit
