#pragma once
// Minimal 32-bit float WAV writer for the demo's renders.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace plumora::demo {

/** Writes interleaved float frames as an IEEE-float WAV file; false when the file cannot be written. */
inline bool writeWavFloat(const std::string& path, const std::vector<float>& interleaved, int channels,
                          int sampleRate) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(sampleRate));
    u32(static_cast<std::uint32_t>(sampleRate * channels * 4));
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(interleaved.data()), dataBytes);
    return static_cast<bool>(out);
}

} // namespace plumora::demo
