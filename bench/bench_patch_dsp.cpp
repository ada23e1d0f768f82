// The shared DSP blocks on one 48 kHz stereo block of 512 frames: biquad recursion, allpass
// section ticks (two interpolated reads each) and the design of a filter.

#include "bench/BenchSupport.h"
#include "patch/dsp/AllpassSection.h"
#include "patch/dsp/Biquad.h"
#include "patch/dsp/FilterCoefficients.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr double kSampleRate = 48000.0;
// Serves as buffer length, as the count in each process call and as the reported frames per
// iteration, so the three agree. One iteration stands for 512 / 48000 s, about 10.7 ms of audio.
constexpr std::size_t kBlock = 512;

// The seed is fixed inside, so calls with equal lengths return equal samples: the left and right
// buffers below start out identical.
std::vector<double> noise(std::size_t frames) {
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> out(frames);
    for (double& v : out) v = dist(rng);
    return out;
}

void BM_BiquadStereoBlock(benchmark::State& state) {
    using namespace Patchkit::dsp;
    Biquad left, right;
    // Designed once before the loop and shared by both channels, so the timing covers the
    // recursion alone.
    const auto coefficients = designFilter(FilterType::peaking, 1000, 2.0, 0.7, kSampleRate);
    left.setCoefficients(*coefficients);
    right.setCoefficients(*coefficients);
    std::vector<double> l = noise(kBlock), r = noise(kBlock);
    for (auto _ : state) {
        left.process(l.data(), l.data(), kBlock);
        right.process(r.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    plumora::bench::reportRealtime(state, kBlock, kSampleRate);
}
BENCHMARK(BM_BiquadStereoBlock);

void BM_AllpassSectionStereoBlock(benchmark::State& state) {
    using namespace Patchkit::dsp;
    AllpassSection left, right;
    left.setUp("bench_left_feedForward_bufferobj", "bench_left_feedBack_bufferobj", 2);
    right.setUp("bench_right_feedForward_bufferobj", "bench_right_feedBack_bufferobj", 4);
    left.prepare(nullptr, true);
    right.prepare(nullptr, true);
    std::vector<double> l = noise(kBlock), r = noise(kBlock);
    for (auto _ : state) {
        // Input and output are the same buffer, so each iteration processes the result of the one
        // before, not the starting noise.
        left.process(l.data(), l.data(), kBlock, 4.76, 0.75, kSampleRate);
        right.process(r.data(), r.data(), kBlock, 3.58, 0.75, kSampleRate);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    plumora::bench::reportRealtime(state, kBlock, kSampleRate);
}
BENCHMARK(BM_AllpassSectionStereoBlock);

// The first iteration sets 7500, the next 7501, then 7500 again. No audio is rendered, so
// reportRealtime is not called and the plain time per iteration is the cost of one setFrequency
// and evaluate.
void BM_FilterDesign(benchmark::State& state) {
    using namespace Patchkit::dsp;
    FilterCoefficients filter(FilterType::highShelf);
    double hz = 7500.0;
    for (auto _ : state) {
        filter.setFrequency(hz);
        hz = hz == 7500.0 ? 7501.0 : 7500.0;  // a change every time, so every evaluation designs
        benchmark::DoNotOptimize(filter.evaluate(kSampleRate));
    }
}
BENCHMARK(BM_FilterDesign);

} // namespace
