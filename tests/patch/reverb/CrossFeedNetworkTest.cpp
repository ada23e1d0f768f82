// The cross-feed network: the crossing impulse path, fractional delays, the output lowpass and
// gain, control clamps, line life cycle and data references, numeric hygiene.

#include "patch/reverb/CrossFeedDiffuser.h"
#include "patch/reverb/CrossFeedNetwork.h"
#include "patch/dsp/DelayLine.h"
#include "patch/dsp/OnePoleSmoother.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

using namespace Patchkit;
using plumora::test::constant;
using plumora::test::isClean;
using plumora::test::ModuleHarness;
using plumora::test::Signal;
using plumora::test::Signals;

namespace {

// A cutoff so high that the lowpass pole is 0: the outputs show the loop's taps unfiltered.
constexpr double kNoFilterHz = 1e9;

struct NetworkRig : ModuleHarness<CrossFeedNetwork> {
    explicit NetworkRig(double rate = 48000.0, SampleIndex block = 64)
        : ModuleHarness<CrossFeedNetwork>(crossfeed::chainC.networkLines) {
        install(rate, block);
    }
    CrossFeedNetwork& network() { return *module; }
    void controls(std::initializer_list<double> values) { network().setControls({values.begin(), values.size()}); }
    Signals play(const Signal& in1, const Signal& in2, std::size_t block = 64) { return render({in1, in2}, 2, block); }
};

/** The unfiltered response to an impulse at input 1: output 2 at Dt + k P with -0.5 x 0.25^k,
 *  output 1 at 2 Dt + D1 + k P with 0.25^(k+1), P = 2 Dt + 2 D1. */
Signals crossingPath(std::size_t frames, std::size_t loop, std::size_t cross) {
    Signals expected(2, Signal(frames, 0.0));
    const std::size_t period = 2 * loop + 2 * cross;
    double level = -0.5;
    for (std::size_t at = loop; at < frames; at += period, level *= 0.25) expected[1][at] = level;
    level = 0.25;
    for (std::size_t at = 2 * loop + cross; at < frames; at += period, level *= 0.25) expected[0][at] = level;
    return expected;
}

} // namespace

TEST(CrossFeedNetwork, AnImpulseCrossesInvertedAndHalvedAtEveryCrossing) {
    // (rate, loop time ms, loop samples, cross samples)
    const struct {
        double rate, loopMs;
        std::size_t loop, cross;
    } cases[] = {{48000.0, 5.0, 240, 48},
                 {96000.0, 2.0, 192, 96},
                 {192000.0, 10.0, 1920, 192},
                 {48000.0, 25.0, 480, 48}};  // 25 ms acts as 10
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.loopMs << " ms");
        NetworkRig rig(c.rate);
        rig.controls({kNoFilterHz, 1.0, c.loopMs});
        const std::size_t frames = 4 * (2 * c.loop + 2 * c.cross);
        const Signal impulse = plumora::test::impulse(frames);
        EXPECT_EQ(rig.play(impulse, constant(frames, 0.0)), crossingPath(frames, c.loop, c.cross));

        // An impulse at input 2 behaves the same with the outputs exchanged.
        NetworkRig mirrored(c.rate);
        mirrored.controls({kNoFilterHz, 1.0, c.loopMs});
        const Signals out = mirrored.play(constant(frames, 0.0), impulse);
        const Signals expected = crossingPath(frames, c.loop, c.cross);
        EXPECT_EQ(out[0], expected[1]);
        EXPECT_EQ(out[1], expected[0]);
    }
}

TEST(CrossFeedNetwork, FractionalDelaysSpreadAnImpulseButNeverArriveEarly) {
    // At 44.1 kHz the stored loop time 0.75 ms is raised to 1 ms: 44.1 samples, like the cross delay.
    NetworkRig rig(44100.0);
    rig.controls({kNoFilterHz, 1.0, 0.75});
    const std::size_t frames = 200;
    const Signals out = rig.play(plumora::test::impulse(frames), constant(frames, 0.0));
    for (std::size_t n = 0; n < 44; ++n) ASSERT_EQ(out[1][n], 0.0) << n;
    EXPECT_NEAR(out[1][44], -0.45, 1e-12);
    EXPECT_NEAR(out[1][45], -0.05, 1e-12);
    // Output 1 first hears it after three reads of 44.1 samples, spread over four samples.
    for (std::size_t n = 0; n < 132; ++n) ASSERT_EQ(out[0][n], 0.0) << n;
    EXPECT_NEAR(out[0][132] + out[0][133] + out[0][134] + out[0][135], 0.25, 1e-12);
}

namespace {

/** The network sample by sample on the shipped delay lines and lowpass, each line read, written
 *  and stepped on its own: what the module's blocks must give bit for bit. */
struct TickedNetwork {
    dsp::DelayLine crossToLeft, crossToRight, loopToLeft, loopToRight;
    dsp::OnePoleSmoother left, right;

    TickedNetwork() {
        const std::int64_t maxDelays[] = {192, 192, 1920, 1920};
        dsp::DelayLine* lines[] = {&crossToLeft, &crossToRight, &loopToLeft, &loopToRight};
        for (std::size_t k = 0; k < 4; ++k) {
            lines[k]->setUp(crossfeed::chainA.networkLines[k], 2 + static_cast<std::int64_t>(k));
            lines[k]->request(maxDelays[k]);
            lines[k]->allocate(nullptr);
        }
    }

    Signals run(const Signal& in1, const Signal& in2, double rate, double cutoff, double gain, double loopMs) {
        const double crossDelay = (1.0 * rate) * 0.001;
        const double loopDelay = (std::clamp(loopMs, 1.0, 10.0) * rate) * 0.001;
        const double pole = dsp::OnePoleSmoother::pole(cutoff, rate);
        Signals out(2, Signal(in1.size()));
        for (std::size_t n = 0; n < in1.size(); ++n) {
            const double fromRight = crossToLeft.read(crossDelay);
            const double fromLeft = crossToRight.read(crossDelay);
            const double leftTap = -0.5 * loopToLeft.read(loopDelay);
            const double rightTap = -0.5 * loopToRight.read(loopDelay);
            out[0][n] = gain * left.tickWithPole(leftTap, pole);
            out[1][n] = gain * right.tickWithPole(rightTap, pole);
            crossToLeft.write(rightTap);
            crossToRight.write(leftTap);
            loopToLeft.write(fromRight + in2[n]);
            loopToRight.write(fromLeft + in1[n]);
            for (dsp::DelayLine* line : {&crossToLeft, &crossToRight, &loopToLeft, &loopToRight}) line->step();
        }
        return out;
    }
};

} // namespace

// Blocks run their lines in chunks once written; every sample must still be what the network
// gives sample by sample, bit for bit: whole and fractional delays, the shortest and longest loop,
// a rate whose delays are too short for chunks, ragged blocks, non-finite input, and long enough
// for every head to wrap around its line several times.
TEST(CrossFeedNetwork, BlocksEqualTheNetworkTickedSampleBySampleBitForBit) {
    const struct {
        double rate, loopMs;
        std::size_t block;
    } cases[] = {{48000.0, 0.75, 512}, {44100.0, 3.3, 37}, {96000.0, 10.0, 512}, {8000.0, 1.0, 64}, {48000.0, 7.0, 1}};
    const std::size_t frames = 6000;
    Signal in1 = plumora::test::whiteNoise(frames, 63);
    const Signal in2 = plumora::test::whiteNoise(frames, 64);
    in1[3000] = std::numeric_limits<double>::quiet_NaN();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.loopMs << " ms, blocks of " << c.block);
        NetworkRig rig(c.rate, static_cast<SampleIndex>(c.block));
        rig.controls({1500.0, 0.354813, c.loopMs});
        const Signals out = rig.play(in1, in2, c.block);
        const Signals expected = TickedNetwork().run(in1, in2, c.rate, 1500.0, 0.354813, c.loopMs);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t n = 0; n < frames; ++n) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[ch][n]), std::bit_cast<std::uint64_t>(expected[ch][n]))
                    << "output " << ch + 1 << ", sample " << n;
            }
        }
    }
}

// The lowpass states snap to 0 below 1e-30 and at infinity or NaN: an input whose states pass
// the threshold from both sides and in both signs, with -0, infinities and NaN, must give what
// the network gives sample by sample, bit for bit, in blocks of odd sizes.
TEST(CrossFeedNetwork, LowpassStatesSnapToZeroAsSampleBySampleAroundTheThreshold) {
    const std::size_t frames = 4000;
    Signal in1 = plumora::test::whiteNoise(frames, 91), in2 = plumora::test::whiteNoise(frames, 92);
    for (std::size_t n = 0; n < frames; ++n) {
        const double scale = (n / 250) % 2 ? 6e-29 : 3e-30;
        in1[n] *= scale;
        in2[n] *= -scale;
    }
    for (std::size_t n = 1200; n < 1300; ++n) in1[n] = n % 3 ? -0.0 : 0.0;
    in2[2000] = std::numeric_limits<double>::infinity();
    in1[2500] = -std::numeric_limits<double>::infinity();
    in2[3100] = std::numeric_limits<double>::quiet_NaN();
    for (const std::size_t block : {1u, 7u, 129u, 512u}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        NetworkRig rig(48000.0, static_cast<SampleIndex>(block));
        rig.controls({900.0, 0.8, 1.25});
        const Signals out = rig.play(in1, in2, block);
        const Signals expected = TickedNetwork().run(in1, in2, 48000.0, 900.0, 0.8, 1.25);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t n = 0; n < frames; ++n) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[ch][n]), std::bit_cast<std::uint64_t>(expected[ch][n]))
                    << "output " << ch + 1 << ", sample " << n;
            }
        }
    }
}

TEST(CrossFeedNetwork, OutputsAreTheTapsLowpassedAndScaled) {
    const double rate = 48000.0;
    const std::size_t frames = 3000;
    const Signal in1 = plumora::test::whiteNoise(frames, 61);
    const Signal in2 = plumora::test::whiteNoise(frames, 62);
    NetworkRig taps(rate);
    taps.controls({kNoFilterHz, 1.0, 3.0});
    const Signals pre = taps.play(in1, in2);

    for (const double cutoff : {1500.0, -1500.0}) {
        SCOPED_TRACE(cutoff);
        NetworkRig rig(rate);
        rig.controls({cutoff, 0.354813, 3.0});
        const Signals out = rig.play(in1, in2, 37);
        const double k = std::exp(-2.0 * std::numbers::pi * 1500.0 / rate);
        double state1 = 0.0, state2 = 0.0;
        for (std::size_t n = 0; n < frames; ++n) {
            state1 = pre[0][n] + (state1 - pre[0][n]) * k;
            state2 = pre[1][n] + (state2 - pre[1][n]) * k;
            ASSERT_NEAR(out[0][n], 0.354813 * state1, 1e-12) << n;
            ASSERT_NEAR(out[1][n], 0.354813 * state2, 1e-12) << n;
        }
    }
}

TEST(CrossFeedNetwork, ZeroCutoffHoldsTheOutputsWhileTheLoopRuns) {
    NetworkRig rig;
    rig.controls({0.0, 1.0, 2.0});
    const Signals held = rig.play(plumora::test::impulse(500), constant(500, 0.0));
    EXPECT_EQ(held[0], constant(500, 0.0));
    EXPECT_EQ(held[1], constant(500, 0.0));
    // The loop kept circulating: opening the filter lets its current contents out.
    rig.controls({kNoFilterHz});
    const Signals open = rig.play(constant(600, 0.0), constant(600, 0.0));
    EXPECT_NE(open[0], constant(600, 0.0));
}

TEST(CrossFeedNetwork, ZeroGainSilencesTheOutputsButNotTheStates) {
    NetworkRig silent, audible;
    silent.controls({2000.0, 0.0, 4.0});
    audible.controls({2000.0, 1.0, 4.0});
    const Signal x = plumora::test::whiteNoise(1000, 5);
    EXPECT_EQ(silent.play(x, x)[0], constant(1000, 0.0));
    audible.play(x, x);
    EXPECT_EQ(silent.network().lowpassState(0), audible.network().lowpassState(0));
    EXPECT_NE(silent.network().lowpassState(0), 0.0);
}

TEST(CrossFeedNetwork, ALoopTimeChangeMovesTheReadPositionsAtOnce) {
    NetworkRig rig;
    rig.controls({kNoFilterHz, 1.0, 10.0});  // 480 samples
    rig.play(plumora::test::impulse(64), constant(64, 0.0));
    rig.controls({kNoFilterHz, 1.0, 2.0});  // 96 samples: the impulse, 64 samples old, is due at 32
    const Signals out = rig.play(constant(64, 0.0), constant(64, 0.0));
    for (std::size_t n = 0; n < 64; ++n) EXPECT_EQ(out[1][n], n == 32 ? -0.5 : 0.0) << n;
}

TEST(CrossFeedNetwork, LinesAreNumberedFrom2AndSizedInSamples) {
    NetworkRig rig(44100.0);
    const char* names[] = {"gen_09_delay_1_bufferobj", "gen_09_delay_2_bufferobj", "gen_09_delay_3_bufferobj",
                           "gen_09_delay_5_bufferobj"};
    const std::int64_t frames[] = {256, 256, 2048, 2048};
    const std::int64_t maxDelays[] = {192, 192, 1920, 1920};
    EXPECT_EQ(rig.network().getNumDataRefs(), 4);
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const DataRef* ref = rig.network().getDataRef(2 + static_cast<std::int64_t>(k));
        ASSERT_NE(ref, nullptr);
        EXPECT_STREQ(ref->getName(), names[k]);
        EXPECT_EQ(rig.network().line(k).frameCount(), frames[k]);
        EXPECT_EQ(rig.network().line(k).getMaxDelay(), maxDelays[k]);
    }
    EXPECT_EQ(rig.network().getDataRef(1), nullptr);
    EXPECT_EQ(rig.network().getDataRef(6), nullptr);
    EXPECT_EQ(rig.engine.dataRefUpdates, (std::vector<std::int64_t>{2, 3, 4, 5, 2, 3, 4, 5}));
}

TEST(CrossFeedNetwork, RateChangeClearsTheLinesButKeepsStatesAndControls) {
    NetworkRig rig;
    rig.controls({800.0, 0.5, 3.0});
    const Signal x = plumora::test::whiteNoise(300, 9);
    rig.play(x, x);
    const double state = rig.network().lowpassState(1);
    ASSERT_NE(state, 0.0);

    rig.engine.dataRefUpdates.clear();
    rig.network().prepareToProcess(48000.0, 64, false);
    EXPECT_TRUE(rig.engine.dataRefUpdates.empty());
    EXPECT_NE(rig.play(constant(64, 0.0), constant(64, 0.0))[0], constant(64, 0.0));

    rig.network().prepareToProcess(96000.0, 64, false);
    EXPECT_EQ(rig.engine.dataRefUpdates, (std::vector<std::int64_t>{2, 3, 4, 5}));
    EXPECT_NE(rig.network().lowpassState(1), 0.0);
    EXPECT_EQ(rig.network().getGain(), 0.5);
    // Nothing left in the lines: the outputs only decay from the held states.
    rig.controls({kNoFilterHz});
    EXPECT_EQ(rig.play(constant(64, 0.0), constant(64, 0.0))[1], constant(64, 0.0));
}

TEST(CrossFeedNetwork, ControlsIgnoreNonFiniteValues) {
    NetworkRig rig;
    rig.controls({1000.0, 0.5, 2.0});
    rig.controls({std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    EXPECT_EQ(rig.network().getCutoffHz(), 1000.0);
    EXPECT_EQ(rig.network().getGain(), 0.5);
    EXPECT_EQ(rig.network().getLoopTimeMs(), 2.0);
    rig.controls({1200.0, 0.25});
    EXPECT_EQ(rig.network().getCutoffHz(), 1200.0);
    EXPECT_EQ(rig.network().getGain(), 0.25);
    EXPECT_EQ(rig.network().getLoopTimeMs(), 2.0);
}

TEST(CrossFeedNetwork, RecoversFromNonFiniteInputAndDecaysToExactSilence) {
    NetworkRig rig;
    rig.controls({3000.0, 0.668344, 1.0});
    const std::size_t frames = 48000;
    Signal x = plumora::test::impulse(frames);
    for (std::size_t n = 10; n < 20; ++n) x[n] = n % 2 ? std::nan("") : std::numeric_limits<double>::infinity();
    const Signals out = rig.play(x, x);
    EXPECT_TRUE(isClean(out[0]));
    EXPECT_TRUE(isClean(out[1]));
    EXPECT_EQ(out[0].back(), 0.0);
}

TEST(CrossFeedNetwork, BlockSplittingChangesNothing) {
    const std::size_t frames = 2500;
    const Signal in1 = plumora::test::pinkNoise(frames, 70);
    const Signal in2 = plumora::test::whiteNoise(frames, 71);
    NetworkRig whole(44100.0, 1024);
    whole.controls({1500.0, 0.446684, 0.75});
    const Signals reference = whole.play(in1, in2, 1024);
    for (const std::size_t block : {1u, 5u, 64u, 999u}) {
        SCOPED_TRACE(block);
        NetworkRig split(44100.0, 1024);
        split.controls({1500.0, 0.446684, 0.75});
        EXPECT_EQ(split.play(in1, in2, block), reference);
    }
}

TEST(CrossFeedNetwork, ProcessAllocatesNothing) {
    NetworkRig rig(48000.0, 256);
    rig.controls({1500.0, 0.3, 0.75});
    rig.expectNoAllocations({plumora::test::whiteNoise(256, 1), plumora::test::whiteNoise(256, 2)}, 2, 50,
                            "cross-feed network blocks");
}
