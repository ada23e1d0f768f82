#pragma once
// Deterministic test signals at any sample rate. The same seed always gives the same samples.

#include <cstdint>
#include <vector>

namespace plumora::test {

/** Uniform white noise in [-amplitude, amplitude). */
std::vector<double> whiteNoise(std::size_t frames, std::uint64_t seed, double amplitude = 1.0);

/** Pink (1/f) noise, Paul Kellet's refined filter over seeded white noise, peak about amplitude. */
std::vector<double> pinkNoise(std::size_t frames, std::uint64_t seed, double amplitude = 0.5);

/** A unit impulse (amplitude) at sample `at`, zeros elsewhere. */
std::vector<double> impulse(std::size_t frames, std::size_t at = 0, double amplitude = 1.0);

/** amplitude * sin(2 pi f n / sampleRate + phase). */
std::vector<double> sine(std::size_t frames, double frequencyHz, double sampleRate,
                         double amplitude = 1.0, double phase = 0.0);

std::vector<double> silence(std::size_t frames);

/** The same signal as floats, for host-side buffers. */
std::vector<float> toFloat(const std::vector<double>& signal);

} // namespace plumora::test
