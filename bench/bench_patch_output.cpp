// The output stage "OUT" with factory-like settings (limiter running, Sphere-1 EQ bands, the
// contour stage's first slot, the start-up user EQ), and its costliest parts alone: the contour
// stage, the look-ahead limiter and the EQ chain, plus the cost of retuning the EQ bands. 48 kHz
// at 512 frames is the headline; the table adds rates and block sizes, and an
// impulse-then-silence run shows whether the decaying allpasses, lowpasses and the limiter's DC
// blocker fall into subnormal numbers.

#include "bench/BenchSupport.h"
#include "patch/output/OutputStage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace Patchkit;

using plumora::bench::install;
using plumora::bench::noise;

const list limiterSettings{0, 0, 5, 0, 5, 1500, 1, 2};
const list contourSlot{0, 1, 1000, 0.105925, 9, 0.15, 1000, 1};
const list bandLists[] = {list{1, 2, 2, 5, 150, 0, 1, 5, 150, 3, 1}, list{2, 2, 2, 4, 500, -2, 1, 4, 500, -2, 1},
                          list{3, 2, 2, 6, 7500, 2, 1, 6, 7500, 3, 1}};

void configure(OutputStage& out) {
    out.receiveLimiterSettings(limiterSettings, 0.0);
    out.receiveMakeupGainList(list{3.758374}, 0.0);
    out.setStyleGain(1.0, 0.0);
    out.setVolumeGain(1.0, 0.0);
    out.receiveStyleFilterValue(27.5, 0.0);
    out.receiveUserEq(list{20, 20000, 2550, 0}, 0.0);
    out.receiveContourList(contourSlot);
    for (const list& l : bandLists) {
        out.p_30_target_EQ_list_set(l);
        out.p_30_target_EQ_list_set(l);
    }
}

struct Stereo {
    std::vector<double> left, right, outLeft, outRight;
    explicit Stereo(SampleIndex block)
        : left(noise(block, 1)), right(noise(block, 2)), outLeft(block), outRight(block) {}
    const double* in[2] = {left.data(), right.data()};
    double* out[2] = {outLeft.data(), outRight.data()};
};

template <typename Module>
void runBlocks(benchmark::State& state, Module& module, Stereo& io, SampleIndex block, double rate) {
    for (auto _ : state) {
        module.process(io.in, 2, io.out, 2, block);
        benchmark::DoNotOptimize(io.outLeft.data());
        benchmark::ClobberMemory();
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}

void BM_OutputStage(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto block = static_cast<SampleIndex>(state.range(1));
    OutputStage out;
    install(out, rate, block);
    configure(out);
    Stereo io(block);
    runBlocks(state, out, io, block, rate);
}
BENCHMARK(BM_OutputStage)->ArgsProduct({{44100, 48000, 96000, 192000}, {64, 512}});

void BM_OutputStageImpulseThenSilence(benchmark::State& state) {
    constexpr double rate = 48000.0;
    constexpr SampleIndex block = 512;
    OutputStage out;
    install(out, rate, block);
    configure(out);
    Stereo io(block);
    std::fill(io.left.begin(), io.left.end(), 0.0);
    std::fill(io.right.begin(), io.right.end(), 0.0);
    io.left[0] = 1.0;
    out.process(io.in, 2, io.out, 2, block);
    io.left[0] = 0.0;
    runBlocks(state, out, io, block, rate);
}
BENCHMARK(BM_OutputStageImpulseThenSilence);

void BM_ContourStage(benchmark::State& state) {
    constexpr double rate = 48000.0;
    const auto block = static_cast<SampleIndex>(state.range(0));
    ContourStage contour;
    install(contour, rate, block);
    contour.receiveContourList(contourSlot, 0.0);
    Stereo io(block);
    runBlocks(state, contour, io, block, rate);
}
BENCHMARK(BM_ContourStage)->Arg(64)->Arg(512);

void BM_LimiterStage(benchmark::State& state) {
    constexpr double rate = 48000.0;
    const auto block = static_cast<SampleIndex>(state.range(0));
    LimiterStage limiter;
    install(limiter, rate, block);
    limiter.receiveSettings(limiterSettings, 0.0);
    Stereo io(block);
    for (double& v : io.left) v *= 3.0;  // well above the ceiling: the gain works all the time
    runBlocks(state, limiter, io, block, rate);
}
BENCHMARK(BM_LimiterStage)->Arg(64)->Arg(512);

void BM_EqChain(benchmark::State& state) {
    constexpr double rate = 48000.0;
    const auto block = static_cast<SampleIndex>(state.range(0));
    EqChain eq;
    install(eq, rate, block);
    for (const list& l : bandLists) {
        eq.receiveBandList(l, 0.0);
        eq.receiveBandList(l, 0.0);
    }
    Stereo io(block);
    runBlocks(state, eq, io, block, rate);
}
BENCHMARK(BM_EqChain)->Arg(64)->Arg(512);

void BM_EqBandRetune(benchmark::State& state) {
    // A Sphere change sends three band lists; every other list here changes the frequencies, so
    // each one redesigns both filters of its band.
    EqChain eq;
    install(eq, 48000.0, SampleIndex{512});
    const list moved[] = {list{1, 2, 2, 5, 160, 0, 1, 5, 160, 3, 1}, list{2, 2, 2, 4, 520, -2, 1, 4, 520, -2, 1},
                          list{3, 2, 2, 6, 7000, 2, 1, 6, 7000, 3, 1}};
    bool flip = false;
    for (auto _ : state) {
        for (const list& l : flip ? moved : bandLists) eq.receiveBandList(l, 0.0);
        flip = !flip;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EqBandRetune);

} // namespace
