// The reverb network after the tank, and its damping and mix stages: the three chains (gain
// matrix, allpass pair, route gates, two channel gates, cross-feed diffuser) with the store's
// Sphere-1 settings, the two damping filters on a moving cutoff, and the dry/wet mix. 48 kHz at
// 512 frames is the headline; the table adds rates and block sizes, and an impulse-then-silence
// run shows whether the decaying cross-feed loops fall into subnormal numbers.

#include "bench/BenchSupport.h"
#include "patch/reverb/AllpassPair.h"
#include "patch/reverb/ChannelGate.h"
#include "patch/reverb/CrossFeedDiffuser.h"
#include "patch/reverb/DampingFilter.h"
#include "patch/reverb/EqualPowerMix.h"
#include "patch/reverb/RampedMatrix.h"
#include "patch/reverb/RouteGates.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace Patchkit;

using plumora::bench::install;
using plumora::bench::noise;

/** The three chains between the tank outputs and the output stage. */
struct Chains {
    RampedMatrix matrixA, matrixB, matrixC;
    AllpassPairA preA;
    AllpassPairB preB;
    AllpassPairC preC;
    RouteGates routes;
    std::array<ChannelGate, 6> gates;
    CrossFeedDiffuserA crossFeedA;
    CrossFeedDiffuserB crossFeedB;
    CrossFeedDiffuserC crossFeedC;
    // Index map: 0-7 tank outputs, 8 size control, 9-14 matrix outputs, 15-20 allpass outputs,
    // 21-32 route outputs, 33-38 gate outputs. That makes 39, the count given in the constructor;
    // a change to one range shifts the offsets in process().
    std::vector<std::vector<double>> signals;  // 8 tank outputs, size control, 6 + 12 + 6 + 6 work signals

    // Each module is installed before it gets settings, because install() puts it into its
    // starting state. The block size given here is also the length of every signal, so process()
    // must not be called with a larger n.
    Chains(double rate, SampleIndex block) : signals(39, std::vector<double>(block, 0.0)) {
        for (RampedMatrix* m : {&matrixA, &matrixB, &matrixC}) install(*m, rate, block);
        install(preA, rate, block);
        install(preB, rate, block);
        install(preC, rate, block);
        install(routes, rate, block);
        for (ChannelGate& gate : gates) install(gate, rate, block);
        install(crossFeedA, rate, block);
        install(crossFeedB, rate, block);
        install(crossFeedC, rate, block);

        // Every tank output reaches every chain with a different gain.
        for (RampedMatrix* m : {&matrixA, &matrixB, &matrixC}) {
            for (double r = 0; r < 8; ++r) {
                // The gains run from 0.1 at row 0, column 0 to 0.1 + 0.35 + 0.02 = 0.47 at row 7,
                // column 1. All three matrices get the same sixteen values.
                for (double c = 0; c < 2; ++c) m->receiveCellList(list{r, c, 0.1 + 0.05 * r + 0.02 * c}, 0.0);
            }
        }
        // Only the second and third pair get a settings list; preA runs with the state install()
        // left it in.
        preB.receiveSettingsList(list{17, 0, 1}, 0.0);
        preC.receiveSettingsList(list{25, 0, 1}, 0.0);
        routes.setSwitches(RouteGates::aroundBinauralSlot, 0.0);
        for (ChannelGate& gate : gates) gate.setTarget(1.0, 0.0);
        crossFeedA.receiveSettings(list{0, 1500, 0.354813, 0.75}, 0.0);
        crossFeedB.receiveSettings(list{0, 1500, 0.281838, 0.75}, 0.0);
        crossFeedC.receiveSettings(list{0, 1500, 0.446684, 0.75}, 0.0);
        // process() reads this signal but writes only from index 9 up, so filling it once is
        // enough for all later blocks.
        signals[8].assign(block, 0.83);  // Size 50 %
    }
    double* at(std::size_t k) { return signals[k].data(); }

    // Runs one block through the stages in order, each reading the signals the previous one wrote.
    // Pointers are fetched through at() on every call, so a caller may replace a vector in signals
    // between blocks, provided the new one holds at least n frames.
    void process(SampleIndex n) {
        const double* tank[8];
        for (std::size_t k = 0; k < 8; ++k) tank[k] = at(k);
        const std::array<RampedMatrix*, 3> matrices{&matrixA, &matrixB, &matrixC};
        const std::array<AllpassPair*, 3> pairs{&preA, &preB, &preC};
        for (std::size_t chain = 0; chain < 3; ++chain) {
            // Each chain owns two neighbouring signals per stage: chain 2 mixes into 13 and 14,
            // and its allpass pair writes 19 and 20.
            double* mixed[] = {at(9 + 2 * chain), at(10 + 2 * chain)};
            matrices[chain]->process(tank, 8, mixed, 2, n);
            // The size control goes to every pair as a third input, next to the two mixed
            // channels.
            const double* pairIn[] = {mixed[0], mixed[1], at(8)};
            double* pairOut[] = {at(15 + 2 * chain), at(16 + 2 * chain)};
            pairs[chain]->process(pairIn, 3, pairOut, 2, n);
        }
        const double* routeIn[6];
        double* routeOut[12];
        for (std::size_t k = 0; k < 6; ++k) routeIn[k] = at(15 + k);
        for (std::size_t k = 0; k < 12; ++k) routeOut[k] = at(21 + k);
        routes.process(routeIn, 6, routeOut, 12, n);
        for (std::size_t k = 0; k < 6; ++k) {
            // Only the odd route outputs go on to the gates: gate 0 reads output 1 (signal 22) and
            // gate 5 reads output 11 (signal 32). The even ones are rendered but not read here.
            const double* in[] = {routeOut[2 * k + 1]};
            double* out[] = {at(33 + k)};
            gates[k].process(in, 1, out, 1, n);
        }
        const std::array<CrossFeedDiffuser*, 3> diffusers{&crossFeedA, &crossFeedB, &crossFeedC};
        for (std::size_t chain = 0; chain < 3; ++chain) {
            const double* in[] = {at(33 + 2 * chain), at(34 + 2 * chain)};
            // Chain 1 reads 35 and 36 and writes 11 and 12. This reuse works only because all
            // matrices and pairs have finished by now. Nothing is fed back either: the next
            // block's matrices overwrite these signals, so what carries over between blocks is
            // held inside the modules.
            double* out[] = {at(9 + 2 * chain), at(10 + 2 * chain)};  // matrix signals are free again
            diffusers[chain]->process(in, 2, out, 2, n);
        }
    }
};

void BM_ReverbChains(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto block = static_cast<SampleIndex>(state.range(1));
    Chains chains(rate, block);
    // Seeds 10 to 17 give the eight tank outputs different noise. process() leaves them untouched,
    // so every iteration gets the same input.
    for (std::size_t k = 0; k < 8; ++k) chains.signals[k] = noise(block, 10 + k);
    for (auto _ : state) {
        chains.process(block);
        // Signal 9 is the first diffuser's left output, the end of the path, so the work leading
        // to it has to be kept.
        benchmark::DoNotOptimize(chains.at(9));
        benchmark::ClobberMemory();
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_ReverbChains)->ArgsProduct({{44100, 48000, 96000, 192000}, {64, 512}});

void BM_ReverbChainsImpulseThenSilence(benchmark::State& state) {
    constexpr double rate = 48000.0;
    constexpr SampleIndex block = 512;
    Chains chains(rate, block);
    // The impulse goes through one untimed block to fill the modules' memory, then is cleared. The
    // other tank signals are zero from the constructor, so the timed blocks process only what is
    // still ringing.
    chains.signals[0][0] = 1.0;
    chains.process(block);
    chains.signals[0][0] = 0.0;
    for (auto _ : state) {
        chains.process(block);
        benchmark::DoNotOptimize(chains.at(9));
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_ReverbChainsImpulseThenSilence);

void BM_DampingFilters(benchmark::State& state) {
    constexpr double rate = 48000.0;
    const auto block = static_cast<SampleIndex>(state.range(0));
    RoomOneDamping roomOne;
    RoomTwoDamping roomTwo;
    install(roomOne, rate, block);
    install(roomTwo, rate, block);
    const std::vector<double> left = noise(block, 1), right = noise(block, 2);
    std::vector<double> cutoff(block);
    // The cutoff starts at 3000 and changes on every sample, reaching about 3063 at the end of 64
    // frames and 3489 at the end of 512. The same curve replays in each iteration, so it jumps
    // back at the block boundary.
    for (SampleIndex n = 0; n < block; ++n) cutoff[n] = 3000.0 + 1000.0 * std::sin(0.001 * static_cast<double>(n));
    std::vector<double> out1(block), out2(block), out3(block), out4(block);
    const double* in[] = {left.data(), right.data(), cutoff.data()};
    double* outOne[] = {out1.data(), out2.data()};
    double* outTwo[] = {out3.data(), out4.data()};
    for (auto _ : state) {
        // Both filters read the same inputs but write separate outputs, so neither changes what
        // the other sees. The reported time per frame is the sum of the two.
        roomOne.process(in, 3, outOne, 2, block);
        roomTwo.process(in, 3, outTwo, 2, block);
        benchmark::DoNotOptimize(out4.data());
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_DampingFilters)->Arg(64)->Arg(512);

void BM_DryWetMix(benchmark::State& state) {
    constexpr double rate = 48000.0;
    constexpr SampleIndex block = 512;
    EqualPowerMix mix;
    install(mix, rate, block);
    const std::vector<double> dl = noise(block, 1), dr = noise(block, 2), wl = noise(block, 3), wr = noise(block, 4);
    // A mix that moves every sample (a running Amount ramp), the costly case.
    std::vector<double> amount(block);
    // Runs from 0 to 511/512, just short of 1, and starts again at 0 with each iteration.
    for (SampleIndex n = 0; n < block; ++n) amount[n] = static_cast<double>(n) / static_cast<double>(block);
    std::vector<double> left(block), right(block);
    // The order of the inputs matters: the dry pair, the wet pair, then the amount signal.
    const double* in[] = {dl.data(), dr.data(), wl.data(), wr.data(), amount.data()};
    double* out[] = {left.data(), right.data()};
    for (auto _ : state) {
        mix.process(in, 5, out, 2, block);
        benchmark::DoNotOptimize(left.data());
    }
    plumora::bench::reportRealtime(state, static_cast<std::int64_t>(block), rate);
}
BENCHMARK(BM_DryWetMix);

} // namespace
