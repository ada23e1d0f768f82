// The binaural engine's matrix library: one hop of fast convolution and the per-block cell lookup.

#include "bench/BenchSupport.h"

#include <numkit/fftfilt>
#include <numkit/matrix>

#include <cstdint>
#include <random>

namespace {

// One hop of N/2 frames for one source into one output pair: a forward transform of the frame,
// two spectrum products and the inverse transforms of both channels.
void BM_FftFilterHop(benchmark::State& state) {
    const auto frameLength = static_cast<std::uint64_t>(state.range(0));
    const int fftSize = static_cast<int>(2 * frameLength);
    numkit::fftfilt filter;
    filter.init(fftSize);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    numkit::matrix<float> frame(1, frameLength);
    numkit::matrix<float> responses(2, 128);
    for (float& x : frame)
        x = sample(random);
    for (float& x : responses)
        x = sample(random);
    numkit::matrix<numkit::ckiss> responseSpectra;
    filter.fftforward(responses, responseSpectra);
    numkit::matrix<numkit::ckiss> input;
    numkit::matrix<numkit::ckiss> outputs(2, filter.binCount());
    numkit::matrix<float> outputFrames(2, frameLength);

    for (auto _ : state) {
        filter.fftforward(frame, input);
        for (std::uint64_t ch = 0; ch < 2; ++ch)
            for (std::uint64_t b = 0; b < input.cols(); ++b) {
                const numkit::ckiss x = input[b];
                const numkit::ckiss h = responseSpectra(ch, b);
                outputs(ch, b) = {x.r * h.r - x.i * h.i, x.r * h.i + x.i * h.r};
            }
        filter.fftbackward(outputs, outputFrames);
        benchmark::DoNotOptimize(outputFrames.data());
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(frameLength / 2), 44100.0);
}
BENCHMARK(BM_FftFilterHop)->Arg(256)->Arg(512)->Arg(1024);

// The cell lookup of six source directions, as done once per block.
void BM_CellLookup(benchmark::State& state) {
    numkit::matrix<float> azimuths(1, 6, 0.5f);
    numkit::matrix<float> elevations(1, 6, 0.2f);
    for (auto _ : state)
        benchmark::DoNotOptimize(numkit::sph2idx(azimuths, elevations, 360, 181));
}
BENCHMARK(BM_CellLookup);

} // namespace
