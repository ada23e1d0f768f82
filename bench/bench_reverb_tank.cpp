// The plate tank with its comb banks, and the input diffuser in front of it. 48 kHz at 512 frames
// is the headline; the table adds rates and block sizes, an impulse-then-silence run shows
// whether the decaying tank falls into subnormal numbers, and a moving cutoff shows the cost of the
// per-sample lowpass poles against a held one.

#include "bench/BenchSupport.h"
#include "patch/reverb/InputDiffuser.h"
#include "patch/reverb/PlateTank.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace Patchkit;

using plumora::bench::install;
using plumora::bench::noise;

/** A tank at Size 50 %, Decay 50 %, with the store's Sphere-1 style controls. */
struct TankRig {
    std::unique_ptr<PlateTank> tank = std::make_unique<PlateTank>();
    std::vector<std::vector<double>> in;
    std::vector<std::vector<double>> out;
    std::array<const double*, 10> ins{};
    std::array<double*, 8> outs{};
    SampleIndex block;

    TankRig(double rate, SampleIndex blockSize) : block(blockSize) {
        install(*tank, rate, block);
        tank->seedModulation(99);
        tank->setCouplerInputGains(1.0, 0.0);
        for (std::uint64_t k = 0; k < 4; ++k) in.push_back(noise(static_cast<std::size_t>(block), k + 1));
        for (double control : {0.83, 1.0, 0.425, 3000.0, 0.2, 0.6}) in.emplace_back(static_cast<std::size_t>(block), control);
        out.assign(8, std::vector<double>(static_cast<std::size_t>(block), 0.0));
        for (std::size_t k = 0; k < 10; ++k) ins[k] = in[k].data();
        for (std::size_t k = 0; k < 8; ++k) outs[k] = out[k].data();
    }
    void run() { tank->process(ins.data(), ins.size(), outs.data(), outs.size(), block); }
};

void BM_PlateTank(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto block = static_cast<SampleIndex>(state.range(1));
    TankRig rig(rate, block);
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.out[7].data());
        benchmark::ClobberMemory();
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_PlateTank)->ArgsProduct({{44100, 48000, 96000, 192000}, {64, 512, 2048}});

void BM_PlateTankImpulseThenSilence(benchmark::State& state) {
    // One loud block, then silence for as long as the benchmark runs: the tank decays in place.
    constexpr double rate = 48000.0;
    constexpr SampleIndex block = 512;
    TankRig rig(rate, block);
    rig.run();
    for (std::size_t k = 0; k < 4; ++k) std::fill(rig.in[k].begin(), rig.in[k].end(), 0.0);
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.out[7].data());
        benchmark::ClobberMemory();
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_PlateTankImpulseThenSilence);

void BM_PlateTankMovingCutoff(benchmark::State& state) {
    // Every sample a new cutoff, so every lowpass recomputes its pole.
    constexpr double rate = 48000.0;
    constexpr SampleIndex block = 512;
    TankRig rig(rate, block);
    for (std::size_t n = 0; n < static_cast<std::size_t>(block); ++n) {
        rig.in[PlateTank::DampingCutoffHz][n] = 3000.0 + 2.0 * static_cast<double>(n);
    }
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.out[7].data());
        benchmark::ClobberMemory();
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_PlateTankMovingCutoff);

void BM_InputDiffuser(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto block = static_cast<SampleIndex>(state.range(1));
    auto diffuser = std::make_unique<InputDiffuser>();
    install(*diffuser, rate, block);
    const std::vector<double> left = noise(static_cast<std::size_t>(block), 5), right = noise(static_cast<std::size_t>(block), 6);
    std::vector<double> outLeft(left.size()), outRight(right.size());
    const std::array<const double*, 2> ins{left.data(), right.data()};
    const std::array<double*, 2> outs{outLeft.data(), outRight.data()};
    for (auto _ : state) {
        diffuser->process(ins.data(), 2, outs.data(), 2, block);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_InputDiffuser)->ArgsProduct({{48000, 192000}, {64, 512}});

} // namespace
