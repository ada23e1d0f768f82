#pragma once
// The project's benchmark reporting convention: every audio benchmark reports nanoseconds per
// stereo frame and its real-time factor (processing time / audio time; below 1 is faster than
// real time). Call once after the timing loop.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace plumora::bench {

inline void reportRealtime(benchmark::State& state, std::int64_t framesPerIteration, double sampleRate) {
    const double frames = static_cast<double>(framesPerIteration) * static_cast<double>(state.iterations());
    // Google Benchmark prints inverted rates with an "s" suffix; the number itself is nanoseconds.
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio processed per second of processing, inverted: the real-time factor.
    state.counters["rt_factor"] = benchmark::Counter(frames / sampleRate,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

/** Fixed-seed uniform noise in [-1, 1), made before the timed loop. */
inline std::vector<double> noise(std::size_t frames, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> out(frames);
    for (double& v : out) v = dist(rng);
    return out;
}

/** Sets a patch module up as the patch does: initialise, starting state, line memory, preparation. */
template <typename Module, typename Frames>
void install(Module& module, double sampleRate, Frames maxBlockSize) {
    module.initialize();
    module.initializeObjects();
    module.allocateDataRefs();
    module.prepareToProcess(sampleRate, maxBlockSize, false);
}

} // namespace plumora::bench
