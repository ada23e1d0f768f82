// The plate tank and the input diffuser against numbers worked out by hand and against the plain
// second implementation in TankReference.h: every delay time, gain, divisor, cutoff, limit and
// connection of these modules shows in these outputs, so changing any one of them fails here.

#include "patch/reverb/InputDiffuser.h"
#include "patch/reverb/PlateTank.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/patch/reverb/TankReference.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Patchkit;
using namespace plumora::test;

namespace {

constexpr std::uint64_t seedWord = 20261216;

struct TankRun {
    Signals inputs;   // the tank's ten inputs
    double roomToRoom;
};

Signals renderTank(const TankRun& run, double rate, std::size_t block) {
    ModuleHarness<PlateTank> harness;
    harness.install(rate, SampleIndex(block));
    harness.module->seedModulation(seedWord);
    harness.module->setCouplerInputGains(run.roomToRoom, harness.engine.now);
    return harness.render(run.inputs, 8, block);
}

Signals renderReference(const TankRun& run, double rate, int* clippedReturns = nullptr) {
    reference::Tank tank(rate, seedWord, run.roomToRoom);
    const std::size_t frames = run.inputs.front().size();
    Signals out(8, Signal(frames));
    for (std::size_t n = 0; n < frames; ++n) {
        const auto at = [&](std::size_t k) { return run.inputs[k][n]; };
        const auto y = tank.tick({at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9)});
        for (std::size_t k = 0; k < 8; ++k) out[k][n] = y[k];
    }
    if (clippedReturns != nullptr) *clippedReturns = tank.clippedReturns();
    return out;
}

double peak(const Signal& s) {
    double p = 0.0;
    for (double v : s) p = std::max(p, std::abs(v));
    return p;
}

/** Every sample within rounding of the reference; reports the first that is not. */
void expectMatches(const Signals& actual, const Signals& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_GT(peak(expected[k]), 0.0) << "output " << k + 1 << " never sounds";
        const double tolerance = 1e-10 * peak(expected[k]);
        for (std::size_t n = 0; n < expected[k].size(); ++n) {
            ASSERT_NEAR(actual[k][n], expected[k][n], tolerance) << "output " << k + 1 << ", sample " << n;
        }
    }
}

/** Loud impulses and noise on all four room paths, the size sweeping across both limits of the
 *  short blocks' size terms, strong modulation, a return line driven past its limit. */
TankRun everythingSounds(double rate, double roomToRoom) {
    const auto frames = std::size_t(0.45 * rate);
    Signals in(10);
    for (std::size_t k = 0; k < 4; ++k) {
        in[k] = whiteNoise(frames, 40 + k, 0.5);
        // The first room paths fall silent so the long blocks ring out; the second ones go on, so
        // the short blocks, which hold only a few ms, sound at every size of the sweep.
        if (k < 2) std::fill(in[k].begin() + std::ptrdiff_t(frames / 8), in[k].end(), 0.0);
        in[k][k * 37] += 25.0;
    }
    in[PlateTank::SizeControl] = Signal(frames);
    for (std::size_t n = 0; n < frames; ++n) in[PlateTank::SizeControl][n] = 0.1 + 0.8 * double(n) / double(frames);
    in[PlateTank::CombScale] = constant(frames, 0.9);
    in[PlateTank::LoopGain] = constant(frames, 0.7);
    in[PlateTank::DampingCutoffHz] = constant(frames, 3000.0);
    in[PlateTank::ModulationDepth] = constant(frames, 4.0);
    in[PlateTank::InputGainControl] = constant(frames, 0.6);
    return {in, roomToRoom};
}

} // namespace

TEST(TankReference, TheTankReproducesTheSecondImplementationAtTwoRates) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const TankRun run = everythingSounds(rate, 1.0);
        int clipped = 0;
        const Signals expected = renderReference(run, rate, &clipped);
        EXPECT_GT(clipped, 0) << "the return lines' limit was never reached";
        expectMatches(renderTank(run, rate, 256), expected);
    }
}

TEST(TankReference, WithTheRoomToRoomGainsOffOnlyThePassThroughCarriesTheShortBlocks) {
    const TankRun run = everythingSounds(44100.0, 0.0);
    expectMatches(renderTank(run, 44100.0, 100), renderReference(run, 44100.0));
}

namespace {

// An impulse on one first room path, no modulation, size 1, comb scale 1, loop gain 0.5, cutoff
// 5 kHz, room-to-room gains 1. The short blocks stay silent, so every value below follows from the
// long block's first stages, the router and the combs' direct gain 0.5 x 0.355.
struct FirstArrival {
    double rate;
    std::size_t room;    // 0 left, 1 right
    std::size_t output;  // 1 ... 8
    std::size_t sample;
    double value;
};

constexpr double direct = 0.5 * 0.355;

// The output allpass output at sample 0: the comb stage gives 0.1 x (-0.7), the lowpass passes
// (1 - c) of it, the loop gain 0.5 scales it and the output allpass passes -0.5 of that.
double firstOutputAllpassTap(double rate) {
    const double c = std::exp(-2.0 * std::numbers::pi * 5000.0 / rate);
    return -0.5 * (0.5 * (-0.07 * (1.0 - c)));
}

// An echo D samples late first shows at sample floor(D), with the weight 1 - (D - floor(D)) of the
// interpolated read.
double firstWeight(double delaySamples) { return 1.0 - (delaySamples - std::floor(delaySamples)); }

// The input allpass echo: 0.51 (= 1 - 0.7 x 0.7) times that weight.
double allpassEcho(double delaySamples) { return 0.51 * firstWeight(delaySamples); }

} // namespace

TEST(TankReference, FirstArrivalsOfAnImpulseAtEachOutput) {
    const double y3At44 = firstOutputAllpassTap(44100.0);
    const double y3At48 = firstOutputAllpassTap(48000.0);
    const FirstArrival cases[] = {
        // Sample 0, left room: the router takes A1 to the left bank's combs 1 and 2, A3 (output
        // allpass tap) to its summed comb 3; A2 (comb tap, -0.07) and A3 to the right bank's sum.
        {44100.0, 0, 1, 0, direct * -0.7},
        {44100.0, 0, 2, 0, direct * -0.7},
        {44100.0, 0, 3, 0, 0.0},
        {44100.0, 0, 4, 0, -direct * y3At44},
        {44100.0, 0, 5, 0, 0.0},
        {44100.0, 0, 8, 0, -direct * (-0.07 + y3At44)},
        // Sample 0, right room: A5 to the right bank's combs 1 and 2, A6 and A7 to the left sum, A7
        // to the right sum.
        {44100.0, 1, 1, 0, 0.0},
        {44100.0, 1, 4, 0, -direct * (-0.07 + y3At44)},
        {44100.0, 1, 5, 0, direct * -0.7},
        {44100.0, 1, 6, 0, direct * -0.7},
        {44100.0, 1, 8, 0, -direct * y3At44},
        // The input allpass of the left long block: 22.58 ms = 995.778 samples (1083.84 at 48 kHz).
        {44100.0, 0, 1, 995, direct * allpassEcho(995.778)},
        {48000.0, 0, 1, 1083, direct * allpassEcho(1083.84)},
        // The right one: 30.51 ms = 1345.491 samples (1464.48 at 48 kHz).
        {44100.0, 1, 5, 1345, direct * allpassEcho(1345.491)},
        {48000.0, 1, 5, 1464, direct * allpassEcho(1464.48)},
        // The left bank's first comb, 110 ms = 4851 samples (5280 at 48 kHz): 0.99 x A1 plus 0.5 x its
        // own first output 0.5 x A1, before the return line brings anything back.
        {44100.0, 0, 1, 4851, 0.355 * (0.99 + 0.5 * 0.5) * -0.7},
        {48000.0, 0, 1, 5280, 0.355 * (0.99 + 0.5 * 0.5) * -0.7},
        // The left output delay, 125 ms = 5512.5 samples, reaches output 3 through comb 4; the
        // right one, 106.28 ms = 4686.948 samples, output 7.
        {44100.0, 0, 3, 5512, direct * 0.5 * y3At44},
        {48000.0, 0, 3, 6000, direct * y3At48},
        {44100.0, 1, 7, 4686, direct * firstWeight(4686.948) * y3At44},
        {48000.0, 1, 7, 5101, direct * firstWeight(5101.44) * y3At48},
    };
    for (const FirstArrival& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, room " << c.room << ", output " << c.output << ", sample "
                                        << c.sample);
        const std::size_t frames = c.sample + 1;
        Signals in(10);
        in[c.room] = impulse(frames);
        in[PlateTank::SizeControl] = constant(frames, 1.0);
        in[PlateTank::CombScale] = constant(frames, 1.0);
        in[PlateTank::LoopGain] = constant(frames, 0.5);
        in[PlateTank::DampingCutoffHz] = constant(frames, 5000.0);
        in[PlateTank::ModulationDepth] = constant(frames, 0.0);
        in[PlateTank::InputGainControl] = constant(frames, 0.6);
        const Signals out = renderTank({in, 1.0}, c.rate, 512);
        EXPECT_NEAR(out[c.output - 1][c.sample], c.value, 1e-12);
    }
}

TEST(TankReference, TheInputDiffuserReproducesTheSecondImplementationAtTwoRates) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const auto frames = std::size_t(0.1 * rate);
        Signal left = whiteNoise(frames, 3, 0.5), right = impulse(frames, 11);
        std::fill(left.begin() + 300, left.end(), 0.0);
        reference::Diffuser model(rate);
        Signals expected(2, Signal(frames));
        for (std::size_t n = 0; n < frames; ++n) {
            const auto y = model.tick(left[n], right[n]);
            expected[0][n] = y[0];
            expected[1][n] = y[1];
        }
        ModuleHarness<InputDiffuser> harness;
        harness.install(rate, 128);
        expectMatches(harness.render({left, right}, 2, 128), expected);
    }
}

TEST(TankReference, TheInputDiffusersFirstEchoesComeAtItsStageDelays) {
    // An impulse at 48 kHz: each stage delay is a whole or half sample, so the first echo of each
    // stage alone is exact. The direct path is 0.75 x 0.75 x 0.625 x 0.625 (with signs); the first
    // echo of a stage replaces its -g by 1 - g^2 and moves the impulse by its delay.
    const double g1 = 0.75, g2 = 0.625;
    struct Echo {
        std::size_t sample;
        double value;
    };
    const double through1 = (-g1) * (-g1) * (-g2) * (-g2);
    const Echo echoes[] = {
        {0, through1},
        // 3.58 ms = 171.84 samples: 0.84 of it at sample 172, 0.16 at 171.
        {171, 0.16 * (1 - g1 * g1) * (-g1) * (-g2) * (-g2)},
        // 4.76 ms = 228.48 samples: 0.52 at 228.
        {228, 0.52 * (1 - g1 * g1) * (-g1) * (-g2) * (-g2)},
        // 9.3 ms = 446.4 samples: 0.6 at 446.
        {446, 0.6 * (1 - g2 * g2) * (-g1) * (-g1) * (-g2)},
    };
    ModuleHarness<InputDiffuser> harness;
    harness.install(48000.0, 512);
    const Signals out = harness.render({impulse(512), impulse(512)}, 2, 512);
    for (const Echo& e : echoes) {
        EXPECT_NEAR(out[0][e.sample], e.value, 1e-12) << e.sample;
        EXPECT_NEAR(out[1][e.sample], e.value, 1e-12) << e.sample;
    }
    // Nothing between the direct sound and the shortest stage delay.
    for (std::size_t n = 1; n < 171; ++n) ASSERT_EQ(out[0][n], 0.0) << n;
}
