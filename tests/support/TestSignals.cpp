/*
 * Generates test signals in double precision, with toFloat to narrow them for code that takes
 * floats. Each noise call seeds its own generator, so the same seed, length and amplitude give the
 * same samples and no state passes between calls.
 */
#include "tests/support/TestSignals.h"

#include <cmath>
#include <numbers>

namespace plumora::test {

namespace {
// SplitMix64: small, well-distributed and independent of the code under test.
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits make a value in [0, 1), which is stretched to [-1, 1): 0.75 becomes 0.5.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53 * 2.0 - 1.0; }
};
} // namespace

std::vector<double> whiteNoise(std::size_t frames, std::uint64_t seed, double amplitude) {
    SplitMix64 rng{seed};
    std::vector<double> out(frames);
    for (auto& x : out) x = amplitude * rng.uniform();
    return out;
}

std::vector<double> pinkNoise(std::size_t frames, std::uint64_t seed, double amplitude) {
    SplitMix64 rng{seed};
    std::vector<double> out(frames);
    // Six one-pole filters with staggered poles, summed, approximate pink noise's fall of 3 dB per
    // octave. They start at zero, so the slowest need some samples to settle.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (auto& x : out) {
        const double white = rng.uniform();
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        x = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362) * 0.11 * amplitude;
        // Set after x is computed, so it adds the previous sample's white value to the next
        // output.
        b6 = white * 0.115926;
    }
    return out;
}

std::vector<double> impulse(std::size_t frames, std::size_t at, double amplitude) {
    std::vector<double> out(frames, 0.0);
    // A position past the end gives silence.
    if (at < frames) out[at] = amplitude;
    return out;
}

std::vector<double> sine(std::size_t frames, double frequencyHz, double sampleRate, double amplitude,
                         double phase) {
    std::vector<double> out(frames);
    // Radians per frame: 1000 Hz at 48000 Hz gives about 0.1309, a period of 48 frames.
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (std::size_t n = 0; n < frames; ++n) out[n] = amplitude * std::sin(w * static_cast<double>(n) + phase);
    return out;
}

std::vector<double> silence(std::size_t frames) { return std::vector<double>(frames, 0.0); }

std::vector<float> toFloat(const std::vector<double>& signal) {
    return std::vector<float>(signal.begin(), signal.end());
}

} // namespace plumora::test
