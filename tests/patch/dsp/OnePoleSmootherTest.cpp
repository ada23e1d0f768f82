/*
 * Runs a one-pole smoother sample by sample and checks it against a closed form, fixed expected
 * values or a second smoother fed the same input. The state carries over from tick to tick, so
 * each case starts from a new object or a reset. A tolerance is used for the closed form; the
 * other value checks demand exact equality, so one rounding step of difference fails them.
 */
#include "patch/dsp/OnePoleSmoother.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using Patchkit::dsp::OnePoleSmoother;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(OnePoleSmoother, StepResponseFollowsTheClosedForm) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const double c = std::exp(-2.0 * std::numbers::pi * 1000.0 / rate);
        OnePoleSmoother smoother;
        for (int n = 0; n < 4000; ++n) {
            // From a zero state, the gap to 1 shrinks by c per tick. At 44100 Hz c is about 0.867,
            // so the first output is about 0.133.
            const double expected = 1.0 - std::pow(c, n + 1);
            ASSERT_NEAR(smoother.tick(1.0, 1000.0, rate), expected, 1e-12) << "sample " << n;
        }
    }
}

TEST(OnePoleSmoother, ACutoffOfZeroOrARateOfZeroHoldsTheOutputExactly) {
    struct Case {
        double cutoffHz;
        double sampleRate;
    };
    const Case holds[] = {{0.0, 44100}, {-0.0, 48000}, {1000, 0.0}, {kNaN, 48000}, {1000, kNaN}, {1000, -48000}};
    // Near 1e17 neighbouring doubles are 16 apart, so an update such as x + (0.1 - x) would lose
    // the 0.1 even with a pole of exactly 1.
    const std::vector<double> input = plumora::test::whiteNoise(256, 21, 1e17);
    for (const Case& c : holds) {
        SCOPED_TRACE(c.cutoffHz);
        SCOPED_TRACE(c.sampleRate);
        OnePoleSmoother smoother;
        smoother.reset(0.1);
        for (double x : input) ASSERT_EQ(smoother.tick(x, c.cutoffHz, c.sampleRate), 0.1);
    }
}

TEST(OnePoleSmoother, TheSignOfTheCutoffIsIgnored) {
    const std::vector<double> input = plumora::test::whiteNoise(512, 22);
    OnePoleSmoother positive, negative;
    for (double x : input) ASSERT_EQ(negative.tick(x, -1000.0, 44100), positive.tick(x, 1000.0, 44100));
}

TEST(OnePoleSmoother, AnInfiniteCutoffPassesTheInput) {
    OnePoleSmoother smoother;
    for (double x : plumora::test::whiteNoise(64, 23)) ASSERT_EQ(smoother.tick(x, kInf, 44100), x);
}

TEST(OnePoleSmoother, APoleComputedOnceGivesTheSameOutputAsPerSampleCutoffs) {
    const std::vector<double> input = plumora::test::whiteNoise(512, 24);
    OnePoleSmoother perSample, perBlock;
    const double pole = OnePoleSmoother::pole(2500.0, 48000);
    for (double x : input) ASSERT_EQ(perBlock.tickWithPole(x, pole), perSample.tick(x, 2500.0, 48000));
    EXPECT_EQ(perBlock.value(), perSample.value());
}

TEST(OnePoleSmoother, ANonFiniteInputDoesNotStayInTheState) {
    for (double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        OnePoleSmoother smoother;
        smoother.reset(0.5);
        // The result is 0, not the held 0.5: a bad sample clears the state.
        EXPECT_EQ(smoother.tick(bad, 1000, 44100), 0.0);
        EXPECT_TRUE(std::isfinite(smoother.tick(1.0, 1000, 44100)));
    }
}

TEST(OnePoleSmoother, ADecayEndsInExactSilenceWithoutSubnormals) {
    OnePoleSmoother smoother;
    smoother.reset(1.0);
    int n = 0;
    // The pole is about 0.49, so the value nears the subnormal range after roughly 1000 ticks; the
    // bound of 100000 just ends a decay that never reaches zero.
    for (; n < 100000 && smoother.value() != 0.0; ++n) {
        ASSERT_NE(std::fpclassify(smoother.tick(0.0, 5000.0, 44100)), FP_SUBNORMAL) << "n = " << n;
    }
    EXPECT_EQ(smoother.value(), 0.0);
}

TEST(OnePoleSmoother, ResetSetsTheState) {
    OnePoleSmoother smoother;
    EXPECT_EQ(smoother.value(), 0.0);
    smoother.tick(1.0, 1000, 44100);
    smoother.reset();
    EXPECT_EQ(smoother.value(), 0.0);
    smoother.reset(0.25);
    EXPECT_EQ(smoother.tick(0.25, 1000, 44100), 0.25);
}

TEST(OnePoleSmoother, TickingAllocatesNothing) {
    OnePoleSmoother smoother;
    double sum = 0;
    plumora::test::ExpectNoAllocations guard("OnePoleSmoother::tick");
    for (int n = 0; n < 1000; ++n) sum += smoother.tick(n % 7, 300.0 + n, 44100);
    EXPECT_TRUE(std::isfinite(sum));
}
