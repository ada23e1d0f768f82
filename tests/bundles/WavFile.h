/*
 * Walks the RIFF chunks of a file held whole in memory: the format chunk sets how samples are
 * decoded, and the first data chunk ends the walk, so the format has to come before it.
 */
#pragma once
// WAV files as hosts write them (jack_rec, Audacity's export), read back for the tests.
#include "tests/bundles/BundleFixture.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace plumora::test {

/** The samples of a 16/24/32-bit PCM or 32-bit float WAV file, channel by channel; empty when
    the file is not one. */
inline std::vector<std::vector<double>> wavChannels(const std::filesystem::path& path) {
    const std::string bytes = readBytes(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
    int format = 0, bits = 0, channels = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id = bytes.substr(at, 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            std::uint16_t f = 0, c = 0, b = 0;
            std::memcpy(&f, bytes.data() + body, 2);
            std::memcpy(&c, bytes.data() + body + 2, 2);
            std::memcpy(&b, bytes.data() + body + 14, 2);
            format = f == 0xFFFE ? (b == 32 ? 3 : 1) : f;
            channels = c;
            bits = b;
        } else if (id == "data") {
            // A size field larger than the bytes present is cut to the end of the file.
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            const std::size_t width = static_cast<std::size_t>(bits / 8);
            // Both are zero when no format chunk came first; zero width would never advance the
            // loop below, and zero channels would break its modulo.
            if (width == 0 || channels == 0) return {};
            std::vector<std::vector<double>> samples(static_cast<std::size_t>(channels));
            for (std::size_t i = body, k = 0; i + width <= end; i += width, ++k) {
                double v = 0.0;
                if (format == 3 && bits == 32) {
                    float f = 0.0f;
                    std::memcpy(&f, bytes.data() + i, 4);
                    v = f;
                } else {
                    std::int32_t s = 0;
                    // The bytes fill the top of the little-endian integer, which keeps the sign
                    // and one full scale for the PCM widths: 24-bit 0x400000 becomes 0x40000000,
                    // or 0.5.
                    std::memcpy(reinterpret_cast<char*>(&s) + (4 - width), bytes.data() + i, width);
                    v = s / 2147483648.0;
                }
                samples[k % samples.size()].push_back(v);
            }
            return samples;
        }
        // Chunk bodies are padded to even length: a size of 5 moves on 6 bytes.
        at = body + size + (size & 1u);
    }
    return {};
}

} // namespace plumora::test
