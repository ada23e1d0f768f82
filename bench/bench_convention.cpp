// Shows the reporting convention on the simplest stereo job: a gain over a block.
#include "bench/BenchSupport.h"

#include <vector>

static void StereoGainBlock(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::vector<double> left(frames, 0.25), right(frames, -0.25);
    for (auto _ : state) {
        for (std::size_t n = 0; n < frames; ++n) {
            left[n] *= 0.999;
            right[n] *= 0.999;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(frames), 48000.0);
}
BENCHMARK(StereoGainBlock)->Arg(64)->Arg(512);
