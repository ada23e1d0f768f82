// The plate tank's gen blocks on their own: delays and gains seen at the taps, the size terms, the
// lowpass, the loop gain, the return line's limit, and the modulation noise.

#include "patch/reverb/LongTankBlock.h"
#include "patch/reverb/ShortTankBlock.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace Patchkit;
using namespace plumora::test;

namespace {

// A gen block with its lines set up and sized the way the tank does it.
template <typename Block, typename Layout>
struct Rigged {
    Block block;
    explicit Rigged(const Layout& layout, std::uint64_t seed = 1) : block(layout) {
        block.lines().describe();
        block.lines().makeViews();
        block.lines().request(44100.0);  // the rate every run below uses
        block.lines().allocate(nullptr);
        block.lines().reset(nullptr);
        block.clearFilters();
        seedAll(seed);
    }
    void seedAll(std::uint64_t seed);
};

template <>
void Rigged<ShortTankBlock, ShortTankBlockLayout>::seedAll(std::uint64_t seed) {
    Xoshiro256Plus source;
    source.seed(seed);
    block.modulation().seed(source);
}

template <>
void Rigged<LongTankBlock, LongTankBlockLayout>::seedAll(std::uint64_t seed) {
    Xoshiro256Plus source;
    source.seed(seed);
    block.firstModulation().seed(source);
    source.seed(seed + 1);
    block.secondModulation().seed(source);
}

using ShortRig = Rigged<ShortTankBlock, ShortTankBlockLayout>;
using LongRig = Rigged<LongTankBlock, LongTankBlockLayout>;

struct ShortControls {
    double inputGain = 1.0, size = 0.2, depth = 0.0, cutoffHz = 1e12;
};

Signals runShort(ShortRig& rig, const Signal& x, const ShortControls& c, double rate = 44100.0) {
    const std::size_t n = x.size();
    const Signal gain(n, c.inputGain), size(n, c.size), depth(n, c.depth), cutoff(n, c.cutoffHz);
    Signals taps(4, Signal(n));
    rig.block.process({x.data(), gain.data(), size.data(), depth.data(), cutoff.data()},
                      {taps[0].data(), taps[1].data(), taps[2].data(), taps[3].data()}, n, rate);
    return taps;
}

struct LongControls {
    double size = 1.0, depth = 0.0, cutoffHz = 1e12, couplerFeed = 0.0, loopGain = 0.8;
};

Signals runLong(LongRig& rig, const Signal& x, const LongControls& c, double rate = 44100.0) {
    const std::size_t n = x.size();
    const Signal size(n, c.size), depth(n, c.depth), cutoff(n, c.cutoffHz), feed(n, c.couplerFeed), loop(n, c.loopGain);
    Signals taps(4, Signal(n));
    rig.block.process({x.data(), size.data(), depth.data(), cutoff.data(), feed.data(), loop.data()},
                      {taps[0].data(), taps[1].data(), taps[2].data(), taps[3].data()}, n, rate);
    return taps;
}

bool allZero(const Signal& s) {
    return std::all_of(s.begin(), s.end(), [](double v) { return v == 0.0; });
}

// Where an impulse written at sample 0 shows in a read at a fractional delay of d samples: the
// first non-zero read is at floor(d), weighted 1 - frac(d).
struct Arrival {
    std::size_t at;
    double weight;
};
Arrival arrivalOf(double delayMs, double rate) {
    const double d = delayMs * rate * 0.001;
    return {static_cast<std::size_t>(std::floor(d)), 1.0 - (d - std::floor(d))};
}

} // namespace

TEST(ModulationNoise, CoefficientsGiveUnitGainAtZeroHertz) {
    const ModulationNoise slow(ModulationNoise::slowPole), fast(ModulationNoise::fastPole);
    EXPECT_EQ(slow.a1Coefficient(), -1.999750236368984);
    EXPECT_EQ(slow.b0Coefficient(), 1.5595467806051033e-08);
    EXPECT_EQ(fast.a1Coefficient(), -1.998750611177923);
    EXPECT_EQ(fast.b0Coefficient(), 3.902431071622914e-07);
    for (const auto& pole : {ModulationNoise::slowPole, ModulationNoise::fastPole}) {
        EXPECT_NEAR(pole.radius * pole.radius, pole.radiusSquared, 1e-15);
        const ModulationNoise noise(pole);
        EXPECT_NEAR(noise.b0Coefficient() / (1.0 + noise.a1Coefficient() + pole.radiusSquared), 1.0, 1e-6);
    }
}

TEST(ModulationNoise, IsTheSeededWhiteNoiseThroughADoublePole) {
    for (const auto& pole : {ModulationNoise::slowPole, ModulationNoise::fastPole}) {
        ModulationNoise noise(pole);
        Xoshiro256Plus white;
        white.seed(42);
        noise.seed(white);
        // Reference: two one-pole sections at rho in series, scaled to unit gain at 0 Hz.
        const double rho = pole.radius;
        double first = 0.0, second = 0.0;
        double worst = 0.0;
        for (int n = 0; n < 20000; ++n) {
            first = rho * first + (1.0 - rho) * white.next();
            second = rho * second + (1.0 - rho) * first;
            worst = std::max(worst, std::fabs(noise.tick() - second));
        }
        EXPECT_LT(worst, 1e-9);
    }
}

TEST(ModulationNoise, TwoGeneratorsSideBySideGiveWhatEachGivesAlone) {
    // A long block's two generators run together, one lane each: every sample, each run's lowest
    // and highest, and where both generators got to must match ticking each on its own, over runs
    // of every length from 0 to 130 and a draw near every extreme the 53 bits can take.
    ModulationNoise first(ModulationNoise::slowPole), second(ModulationNoise::fastPole);
    Xoshiro256Plus source;
    source.seed(77);
    first.seed(source);
    source.seed(78);
    second.seed(source);
    ModulationNoise firstAlone = first, secondAlone = second;
    std::vector<double> outs[2], alone[2];
    for (std::size_t count = 0; count <= 130; ++count) {
        SCOPED_TRACE(count);
        for (std::size_t k = 0; k < 2; ++k) {
            outs[k].assign(count + 1, 5.0);
            alone[k].resize(count);
        }
        const ModulationNoise::PairRange range =
            ModulationNoise::tickPair(first, second, outs[0].data(), outs[1].data(), count);
        for (std::size_t n = 0; n < count; ++n) {
            alone[0][n] = firstAlone.tick();
            alone[1][n] = secondAlone.tick();
        }
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(outs[k][count], 5.0);  // nothing written past the run
            outs[k].pop_back();
            EXPECT_EQ(outs[k], alone[k]);
            const double lowest = count == 0 ? std::numeric_limits<double>::infinity()
                                             : *std::min_element(alone[k].begin(), alone[k].end());
            const double highest = count == 0 ? -std::numeric_limits<double>::infinity()
                                              : *std::max_element(alone[k].begin(), alone[k].end());
            EXPECT_EQ(range.lowest[k], lowest);
            EXPECT_EQ(range.highest[k], highest);
        }
    }
    EXPECT_EQ(first.source().state(), firstAlone.source().state());
    EXPECT_EQ(second.source().state(), secondAlone.source().state());
    EXPECT_EQ(first.tick(), firstAlone.tick());
    EXPECT_EQ(second.tick(), secondAlone.tick());

    // Generators whose next draws have every top bit set, none, or only the lowest of the 53:
    // the conversion of each half must be exact.
    for (const std::uint64_t sum : {~0ull, 0ull, 1ull << 11, (1ull << 43) - 1, 0xFFFFFFFF00000000ull, 0x00000000FFFFF800ull}) {
        ModulationNoise a(ModulationNoise::slowPole), b(ModulationNoise::fastPole);
        a.seed(Xoshiro256Plus({sum, 3, 5, 0}));
        b.seed(Xoshiro256Plus({sum - 12345, 9, 11, 12345}));
        ModulationNoise aAlone = a, bAlone = b;
        double x[2], y[2];
        ModulationNoise::tickPair(a, b, x, y, 2);
        EXPECT_EQ(x[0], aAlone.tick()) << sum;
        EXPECT_EQ(x[1], aAlone.tick()) << sum;
        EXPECT_EQ(y[0], bAlone.tick()) << sum;
        EXPECT_EQ(y[1], bAlone.tick()) << sum;
    }
}

TEST(ModulationNoise, NoWhiteNoiseDrivesItBeyondItsPeak) {
    // The filter's impulse response never goes negative, so the largest output any white noise in
    // [-1, 1) can give is that of a constant -1; the tank's delay memories are sized with the peak.
    for (const auto& pole : {ModulationNoise::slowPole, ModulationNoise::fastPole}) {
        const ModulationNoise noise(pole);
        const double a1 = noise.a1Coefficient(), a2 = noise.a2Coefficient(), b0 = noise.b0Coefficient();
        double i1 = 0.0, i2 = 0.0, s1 = 0.0, s2 = 0.0, lowestImpulse = 0.0, absoluteSum = 0.0, largest = 0.0;
        for (int n = 0; n < 3000000; ++n) {
            const double impulse = b0 * (n == 0 ? 1.0 : 0.0) - (a1 * i1 + a2 * i2);
            const double held = b0 * -1.0 - (a1 * s1 + a2 * s2);
            i2 = i1, i1 = impulse, s2 = s1, s1 = held;
            lowestImpulse = std::min(lowestImpulse, impulse);
            absoluteSum += std::fabs(impulse);
            largest = std::max(largest, std::fabs(held));
        }
        EXPECT_GT(lowestImpulse, -1e-300);  // rounding only, once it has died away
        EXPECT_LE(absoluteSum, ModulationNoise::peak);
        EXPECT_GT(largest, 0.999999);  // settled at the gain of 1 at 0 Hz
        EXPECT_LE(largest, ModulationNoise::peak);
    }
}

TEST(ModulationNoise, IsSlowAndBounded) {
    ModulationNoise noise(ModulationNoise::fastPole);
    Xoshiro256Plus white;
    white.seed(7);
    noise.seed(white);
    double previous = noise.tick(), largestStep = 0.0, largest = 0.0;
    for (int n = 0; n < 200000; ++n) {
        const double v = noise.tick();
        largestStep = std::max(largestStep, std::fabs(v - previous));
        largest = std::max(largest, std::fabs(v));
        previous = v;
    }
    EXPECT_LT(largest, 1.0);
    EXPECT_LT(largestStep, 1e-3);
}

TEST(ShortTankBlock, ImpulseThroughTheInputAllpassArrivesInterpolated) {
    // Size 0.2: the input allpass is 0.1 x 3.05 ms = 13.4505 samples at 44.1 kHz.
    ShortRig rig(ShortTankBlock::leftLayout);
    const Signals taps = runShort(rig, impulse(40), {});
    EXPECT_DOUBLE_EQ(taps[0][0], -0.7);
    for (std::size_t n = 1; n < 13; ++n) EXPECT_EQ(taps[0][n], 0.0) << n;
    EXPECT_NEAR(taps[0][13], 0.51 * 0.5495, 1e-10);
    EXPECT_NEAR(taps[0][14], 0.51 * 0.4505, 1e-10);
}

TEST(ShortTankBlock, OutputDelaysFollowTheSizeTerm) {
    struct Case {
        const char* what;
        const ShortTankBlockLayout& layout;
        double size;
        double outputDelayMs;
    };
    const Case cases[] = {
        {"gen_03 at size 0.2", ShortTankBlock::leftLayout, 0.2, 2.1256},
        {"gen_03 at size 0.06", ShortTankBlock::leftLayout, 0.06, 0.63768},
        {"gen_04 at size 0.06", ShortTankBlock::rightLayout, 0.06, 0.75},
        {"gen_04 at size 1.6", ShortTankBlock::rightLayout, 1.6, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShortRig rig(c.layout);
        const Signals taps = runShort(rig, impulse(200), {.size = c.size});
        const Arrival arrival = arrivalOf(c.outputDelayMs, 44100.0);
        ASSERT_NE(taps[2][0], 0.0);
        for (std::size_t n = 0; n < arrival.at; ++n) ASSERT_EQ(taps[3][n], 0.0) << n;
        EXPECT_NEAR(taps[3][arrival.at], arrival.weight * taps[2][0], 1e-12);
    }
}

TEST(ShortTankBlock, SizeTermsStopAtTheirLimits) {
    struct Pair {
        double a, b;
        bool same;
    };
    // Above 0.5 both terms are at their largest; below 0 both are 0; 0.3 and 1.6 differ in the
    // input allpass and comb term only.
    const Pair pairs[] = {{0.5, 1.6, true}, {-1.0, 0.0, true}, {0.3, 1.6, false}};
    const Signal x = whiteNoise(3000, 2);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.a);
        ShortRig first(ShortTankBlock::rightLayout), second(ShortTankBlock::rightLayout);
        EXPECT_EQ(runShort(first, x, {.size = p.a}) == runShort(second, x, {.size = p.b}), p.same);
    }
}

TEST(ShortTankBlock, ACutoffOfZeroHoldsTheLowpassAndTheSignOfTheCutoffIsIgnored) {
    const Signal x = whiteNoise(2000, 3);
    ShortRig held(ShortTankBlock::leftLayout);
    const Signals taps = runShort(held, x, {.size = 1.0, .cutoffHz = 0.0});
    EXPECT_TRUE(allZero(taps[2]));
    EXPECT_TRUE(allZero(taps[3]));
    EXPECT_FALSE(allZero(taps[1]));

    ShortRig positive(ShortTankBlock::leftLayout), negative(ShortTankBlock::leftLayout);
    EXPECT_EQ(runShort(positive, x, {.cutoffHz = 500.0}), runShort(negative, x, {.cutoffHz = -500.0}));
}

TEST(LongTankBlock, ImpulseReturnsThroughTheInputAllpassAfterItsScaledDelay) {
    // Size 1: 22.58 ms in gen_01; nothing else returns as early.
    LongRig rig(LongTankBlock::leftLayout);
    const Signals taps = runLong(rig, impulse(1200), {});
    const Arrival arrival = arrivalOf(22.58, 44100.0);
    EXPECT_DOUBLE_EQ(taps[0][0], -0.7);
    for (std::size_t n = 1; n < arrival.at; ++n) ASSERT_EQ(taps[0][n], 0.0) << n;
    EXPECT_NEAR(taps[0][arrival.at], 0.51 * arrival.weight, 1e-12);
}

TEST(LongTankBlock, AZeroLoopGainStopsEverythingAfterTheLowpass) {
    LongRig rig(LongTankBlock::rightLayout);
    const Signals taps = runLong(rig, whiteNoise(20000, 4), {.size = 0.5, .depth = 0.3, .loopGain = 0.0});
    EXPECT_FALSE(allZero(taps[0]));
    EXPECT_FALSE(allZero(taps[1]));
    EXPECT_TRUE(allZero(taps[2]));
    EXPECT_TRUE(allZero(taps[3]));
}

TEST(LongTankBlock, TheReturnLineHoldsTheOutputDelayLimitedToOne) {
    for (const double level : {100.0, -100.0}) {
        SCOPED_TRACE(level);
        LongRig rig(LongTankBlock::leftLayout);
        const Signals taps = runLong(rig, constant(20000, level), {.size = 0.06});
        const double last = taps[3].back();
        ASSERT_GT(std::fabs(last), 1.0);
        EXPECT_EQ(rig.block.lines()[LongTankBlockLayout::Return].read(1.0), last > 0 ? 1.0 : -1.0);
    }
}

TEST(LongTankBlock, TheCouplerFeedEntersBeforeTheLowpass) {
    // With a silent input only the feed drives the block: nothing at taps 1 and 2, the damped feed
    // from tap 3 on.
    LongRig rig(LongTankBlock::leftLayout);
    const Signals taps = runLong(rig, Signal(3000), {.cutoffHz = 1e12, .couplerFeed = 0.25, .loopGain = 0.5});
    EXPECT_TRUE(allZero(taps[0]));
    EXPECT_TRUE(allZero(taps[1]));
    EXPECT_DOUBLE_EQ(taps[2][0], -0.5 * (0.5 * 0.25));
}

TEST(TankBlocks, NonFiniteInputsNeverReachATap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Signal x = whiteNoise(5000, 5);
    x[100] = nan;
    x[101] = std::numeric_limits<double>::infinity();
    ShortRig shortRig(ShortTankBlock::leftLayout);
    for (const Signal& tap : runShort(shortRig, x, {.inputGain = 0.8, .size = 1.0, .depth = 0.2, .cutoffHz = 3000.0})) {
        EXPECT_TRUE(isClean(tap));
    }
    LongRig longRig(LongTankBlock::leftLayout);
    for (const Signal& tap : runLong(longRig, x, {.depth = 0.2, .cutoffHz = 3000.0, .couplerFeed = nan, .loopGain = nan})) {
        EXPECT_TRUE(isClean(tap));
    }
    ShortRig nanControls(ShortTankBlock::rightLayout);
    for (const Signal& tap : runShort(nanControls, x, {.inputGain = nan, .size = nan, .depth = nan, .cutoffHz = nan})) {
        EXPECT_TRUE(isClean(tap));
    }
}

TEST(TankBlocks, LargeBlocksGiveTheSameSamplesAsOneSampleAtATime) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // A block of 512 samples runs its lines in spans wherever their delays allow; blocks of one
    // sample run one sample after the other. With the same seeds every tap agrees bit for bit: at
    // sizes that hold (only the modulated delays move), a size that moves, sizes so small that the
    // delays allow no span, and with the lowpass cutoff, loop gain and coupler feed changing. Depths
    // far beyond any control's sweep, either sign, drive the modulated delays through the spans'
    // lengths within a piece, so a span that trusted the wrong extreme of the noise would read
    // samples not yet written (with seed 14 the noise starts above 0, so a negative depth pulls the
    // delays down).
    const std::size_t frames = 3000;
    const auto controls = [&](double size, bool moving, double depth) {
        Signals c(5, Signal(frames));
        for (std::size_t n = 0; n < frames; ++n) {
            c[0][n] = moving ? size * (1.0 + 0.3 * std::sin(0.002 * double(n))) : size;
            c[1][n] = depth;
            c[2][n] = n < 1500 ? 3000.0 : 3000.0 + double(n);    // cutoff
            c[3][n] = 0.2 * std::sin(0.05 * double(n));          // short block's taps, or the coupler feed
            c[4][n] = n % 700 == 5 ? kNaN : 0.7;                 // loop gain
        }
        return c;
    };
    const Signal x = whiteNoise(frames, 21);
    struct Case {
        double size;
        bool moving;
        double depth;
        std::uint64_t seed = 9;
    };
    for (const auto& [size, moving, depth, seed] :
         {Case{1.0, false, 0.4}, Case{0.3, false, 0.4}, Case{0.8, true, 0.4}, Case{0.01, false, 0.4}, Case{0.001, true, 0.4},
          Case{1.0, false, 10000.0}, Case{1.0, false, -10000.0, 14}, Case{0.05, false, 3000.0}, Case{0.05, false, -3000.0, 14}}) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", depth " << depth);
        const Signals c = controls(size, moving, depth);
        for (const ShortTankBlockLayout* layout : {&ShortTankBlock::leftLayout, &ShortTankBlock::rightLayout}) {
            ShortRig whole(*layout, seed), single(*layout, seed);
            Signals expected(4, Signal(frames)), taps(4, Signal(frames));
            const auto run = [&](ShortRig& rig, Signals& out, std::size_t from, std::size_t n) {
                rig.block.process({x.data() + from, c[4].data() + from, c[0].data() + from, c[1].data() + from, c[2].data() + from},
                                  {out[0].data() + from, out[1].data() + from, out[2].data() + from, out[3].data() + from}, n,
                                  44100.0);
            };
            for (std::size_t n = 0; n < frames; ++n) run(single, expected, n, 1);
            for (std::size_t n = 0; n < frames; n += 512) run(whole, taps, n, std::min<std::size_t>(512, frames - n));
            EXPECT_EQ(taps, expected);
        }
        for (const LongTankBlockLayout* layout : {&LongTankBlock::leftLayout, &LongTankBlock::rightLayout}) {
            LongRig whole(*layout, seed), single(*layout, seed);
            Signals expected(4, Signal(frames)), taps(4, Signal(frames));
            const auto run = [&](LongRig& rig, Signals& out, std::size_t from, std::size_t n) {
                rig.block.process({x.data() + from, c[0].data() + from, c[1].data() + from, c[2].data() + from, c[3].data() + from,
                                   c[4].data() + from},
                                  {out[0].data() + from, out[1].data() + from, out[2].data() + from, out[3].data() + from}, n,
                                  44100.0);
            };
            for (std::size_t n = 0; n < frames; ++n) run(single, expected, n, 1);
            for (std::size_t n = 0; n < frames; n += 512) run(whole, taps, n, std::min<std::size_t>(512, frames - n));
            EXPECT_EQ(taps, expected);
        }
    }
}

TEST(TankBlocks, TheAvxBuildGivesTheSameSamplesAsTheBaselineBuild) {
    if (!dsp::processorHasAvx()) GTEST_SKIP() << "the processor has no AVX";
    // Twin blocks with the same seeds, one held to the baseline build of its loops: every tap must
    // agree bit for bit over blocks of 1, odd and uneven lengths, with the size held, then moving,
    // then held at another value, the depth jumping mid-block, the cutoff held and then moving, and
    // the lines bounded by the controls' limits so their memory wraps many times under the reads.
    const std::size_t frames = 24000;
    const double rate = 44100.0;
    Signals c(6, Signal(frames));
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n);
        c[0][n] = n < 6000 ? 0.9 : (n < 14000 ? 0.6 + 0.3 * std::sin(0.001 * t) : 0.35); // size
        c[1][n] = n < 9001 ? 0.7 : (n < 17003 ? 1.9 : 0.05);                              // depth
        c[2][n] = n < 11000 ? 4000.0 : 4000.0 + 2.0 * t;                                  // cutoff
        c[3][n] = 0.2 * std::sin(0.05 * t);                                               // coupler feed
        c[4][n] = n % 3001 == 17 ? 0.0 : 0.75;                                            // loop gain, input gain
    }
    const Signal x = whiteNoise(frames, 33);
    const std::size_t blockSizes[] = {1, 7, 3, 512, 129, 64, 5, 300, 2, 511, 128, 13, 256, 1, 31, 200};
    const auto runInBlocks = [&](auto&& run) {
        std::size_t k = 0;
        for (std::size_t n = 0; n < frames; ++k) {
            const std::size_t count = std::min(blockSizes[k % std::size(blockSizes)], frames - n);
            run(n, count);
            n += count;
        }
    };
    const auto prepare = [&](auto& block) {
        block.lines().describe();
        block.lines().makeViews();
        block.lines().request(rate);
        block.lines().allocate(nullptr);
        block.lines().reset(nullptr);
        block.clearFilters();
    };
    for (const LongTankBlockLayout* layout : {&LongTankBlock::leftLayout, &LongTankBlock::rightLayout}) {
        LongTankBlock widest(*layout), baseline(*layout);
        Signals taps[2] = {Signals(4, Signal(frames)), Signals(4, Signal(frames))};
        for (LongTankBlock* block : {&widest, &baseline}) {
            block->limitControls(1.0, 2.0);
            prepare(*block);
            Xoshiro256Plus source;
            source.seed(5);
            block->firstModulation().seed(source);
            source.seed(6);
            block->secondModulation().seed(source);
            const bool plain = block == &baseline;
            block->useBaselineBuild(plain);
            Signals& out = taps[plain ? 1 : 0];
            runInBlocks([&](std::size_t from, std::size_t n) {
                block->process({x.data() + from, c[0].data() + from, c[1].data() + from, c[2].data() + from, c[3].data() + from,
                                c[4].data() + from},
                               {out[0].data() + from, out[1].data() + from, out[2].data() + from, out[3].data() + from}, n, rate);
            });
        }
        EXPECT_EQ(taps[0], taps[1]);
        EXPECT_FALSE(allZero(taps[0][3]));
    }
    for (const ShortTankBlockLayout* layout : {&ShortTankBlock::leftLayout, &ShortTankBlock::rightLayout}) {
        ShortTankBlock widest(*layout), baseline(*layout);
        Signals taps[2] = {Signals(4, Signal(frames)), Signals(4, Signal(frames))};
        for (ShortTankBlock* block : {&widest, &baseline}) {
            block->limitModulation(2.0);
            prepare(*block);
            Xoshiro256Plus source;
            source.seed(7);
            block->modulation().seed(source);
            const bool plain = block == &baseline;
            block->useBaselineBuild(plain);
            Signals& out = taps[plain ? 1 : 0];
            runInBlocks([&](std::size_t from, std::size_t n) {
                block->process({x.data() + from, c[4].data() + from, c[0].data() + from, c[1].data() + from, c[2].data() + from},
                               {out[0].data() + from, out[1].data() + from, out[2].data() + from, out[3].data() + from}, n, rate);
            });
        }
        EXPECT_EQ(taps[0], taps[1]);
        EXPECT_FALSE(allZero(taps[0][3]));
    }
}

TEST(TankBlocks, ShortBlocksRunAsAPairGiveWhatEachGivesAlone) {
    // Both short blocks run together, their noise generators side by side, against twins run one
    // after the other with the same seeds (different per side): every tap agrees bit for bit over
    // blocks of 1, odd lengths and lengths beyond a piece, with the size held then moving, the depth
    // jumping mid-block (either sign, far enough that each side's own lowest or highest noise
    // bounds its comb's spans) and the sides fed different audio.
    const std::size_t frames = 9000;
    const double rate = 44100.0;
    Signals c(4, Signal(frames));
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n);
        c[0][n] = n < 6000 ? 1.0 : 0.5 + 0.3 * std::sin(0.001 * t);                      // size
        c[1][n] = n < 2001 ? 0.7 : (n < 4003 ? 10000.0 : (n < 6001 ? -10000.0 : 1.5));    // depth
        c[2][n] = n < 4000 ? 5000.0 : 5000.0 + t;                                         // cutoff
        c[3][n] = n % 2001 == 11 ? 0.0 : 0.8;                                             // input gain
    }
    const Signal x[2] = {whiteNoise(frames, 41), whiteNoise(frames, 42)};
    const std::size_t blockSizes[] = {1, 7, 3, 512, 129, 64, 5, 300, 2, 511, 128, 13, 256, 1, 31, 200, 127};
    ShortRig pairLeft(ShortTankBlock::leftLayout, 9), pairRight(ShortTankBlock::rightLayout, 14);
    ShortRig aloneLeft(ShortTankBlock::leftLayout, 9), aloneRight(ShortTankBlock::rightLayout, 14);
    Signals paired[2] = {Signals(4, Signal(frames)), Signals(4, Signal(frames))};
    Signals alone[2] = {Signals(4, Signal(frames)), Signals(4, Signal(frames))};
    const auto inputs = [&](int side, std::size_t from) {
        return ShortTankBlock::Inputs{x[side].data() + from, c[3].data() + from, c[0].data() + from, c[1].data() + from,
                                      c[2].data() + from};
    };
    const auto tapsOf = [](Signals& out, std::size_t from) {
        return ShortTankBlock::Taps{out[0].data() + from, out[1].data() + from, out[2].data() + from, out[3].data() + from};
    };
    std::size_t k = 0;
    for (std::size_t n = 0; n < frames; ++k) {
        const std::size_t count = std::min(blockSizes[k % std::size(blockSizes)], frames - n);
        ShortTankBlock::processPair(pairLeft.block, inputs(0, n), tapsOf(paired[0], n), pairRight.block, inputs(1, n),
                                    tapsOf(paired[1], n), count, rate);
        aloneLeft.block.process(inputs(0, n), tapsOf(alone[0], n), count, rate);
        aloneRight.block.process(inputs(1, n), tapsOf(alone[1], n), count, rate);
        n += count;
    }
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        EXPECT_EQ(paired[side], alone[side]);
        EXPECT_FALSE(allZero(paired[side][1]));
        EXPECT_NE(paired[side][1], paired[1 - side][1]);
    }
}
