// The room paths' damping lowpasses: coefficients against the closed form, the cutoff as a
// signal, the second path's darker cutoff, reset rules and numeric hygiene.

#include "patch/reverb/DampingFilter.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace Patchkit;
using plumora::test::constant;
using plumora::test::isClean;
using plumora::test::ModuleHarness;
using plumora::test::Signals;

namespace {

// The coefficient as the textbook impulse-invariant one-pole gives it, clamped as the module does.
double expectedA(double cutoffHz, double sampleRate) {
    // Worked value: 1000 Hz at 44100 Hz gives an exponent of -0.14248, whose exponential is
    // 0.86721, so a = 0.13279, the first figure in the table of the coefficient test.
    const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoffHz / sampleRate);
    // At 0 Hz the formula gives exactly 0, which the lower bound raises to 0.00001. The
    // step-response cases stay inside both bounds: 20 Hz at 192 kHz gives about 0.00065, and 20
    // kHz at 44.1 kHz about 0.942.
    return std::min(std::max(a, 0.00001), 0.99999);
}

} // namespace

TEST(DampingFilter, CoefficientsOfBothRoomPathsAt44100) {
    // (cutoff, a of "Damp~[1]", a of "Damp~" with the cutoff divided by 1.8)
    const struct {
        double cutoffHz, roomOne, roomTwo;
    } cases[] = {{1000.0, 0.1327915, 0.0761017}, {5000.0, 0.5095242, 0.3268360}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutoffHz);
        ModuleHarness<RoomOneDamping> one;
        one.install();
        ModuleHarness<RoomTwoDamping> two;
        two.install();
        const Signals in{plumora::test::impulse(4), plumora::test::impulse(4), constant(4, c.cutoffHz)};
        // From rest, the first output of a unit impulse is a itself.
        EXPECT_NEAR(one.render(in, 2, 64)[0][0], c.roomOne, 5e-8);
        // Channel 1 is read here and channel 0 above, so both output positions take part. 1000 /
        // 1.8 = 555.56 Hz, which the closed form turns into 0.0761.
        EXPECT_NEAR(two.render(in, 2, 64)[1][0], c.roomTwo, 5e-8);
        // With y = b * y + a * x, a steady input settles at a / (1 - b) times itself. The gain at
        // 0 Hz is therefore 1 as long as a + b is 1, and the comparison is exact.
        EXPECT_EQ(one.module->channel(0).inputCoefficient() + one.module->channel(0).feedbackCoefficient(), 1.0);
    }
}

// At 1000 Hz and 44100 Hz, b = 0.86721, so the response starts 0.1328, then 1 - 0.86721^2 =
// 0.2479. Each extra sample multiplies the remaining distance to 1 by b.
TEST(DampingFilter, StepResponseIsTheClosedFormAtEveryRate) {
    // y[n] = 1 - b^(n+1) for a unit step from rest.
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const double cutoff : {20.0, 1000.0, 5000.0, 20000.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, cutoff " << cutoff);
            ModuleHarness<RoomOneDamping> rig;
            rig.install(rate, 256);
            const std::size_t frames = 700;
            // Opposite signs on the two inputs expose swapped channels or a state shared between
            // them, which equal inputs would hide.
            const Signals steps{constant(frames, 1.0), constant(frames, -1.0), constant(frames, cutoff)};
            const Signals out = rig.render(steps, 2, 256);
            const double b = 1.0 - expectedA(cutoff, rate);
            // A stride of 7 shares no factor with the block size of 256, so the checked samples
            // fall on varying positions within a block.
            for (std::size_t n = 0; n < frames; n += 7) {
                const double expected = 1.0 - std::pow(b, static_cast<double>(n + 1));
                // The filter accumulates rounding over the recursion while pow() does not, so this
                // compares within a tolerance instead of exactly.
                ASSERT_NEAR(out[0][n], expected, 1e-12) << "n = " << n;
                ASSERT_NEAR(out[1][n], -expected, 1e-12) << "n = " << n;
            }
        }
    }
}

// A cutoff of 0 Hz gives a = 0, and with that the output would stay at its starting value for
// good. The floor of 0.00001 keeps it moving, though slowly: after 1000 samples of a unit step it
// has reached only about 0.00995. Dividing 0 by 1.8 is still 0, so both paths share one
// expectation.
TEST(DampingFilter, MissingCutoffGivesTheSlowestFilterNotAFrozenOne) {
    ModuleHarness<RoomOneDamping> one;
    one.install();
    ModuleHarness<RoomTwoDamping> two;
    two.install();
    const std::size_t frames = 1000;
    // Only the two audio inputs: the cutoff inlet reads the zero buffer.
    const Signals in{constant(frames, 1.0), constant(frames, 1.0)};
    for (const Signals& out : {one.render(in, 2, 64), two.render(in, 2, 64)}) {
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{999}}) {
            const double expected = 1.0 - std::pow(1.0 - 0.00001, static_cast<double>(n + 1));
            // The tolerance scales with the expected value, because the first output is only
            // 0.00001 and a fixed tolerance fit for later samples could be too loose for it.
            EXPECT_NEAR(out[0][n], expected, expected * 1e-10);
        }
    }
}

// The cutoff alternates on every sample, so a coefficient kept from the previous sample, or
// computed once per block, gives a wrong result at once. Blocks of 17 frames, an odd count, make
// successive blocks start on different halves of the alternation.
TEST(DampingFilter, CutoffChangingEverySampleMatchesAFreshDesignPerSample) {
    ModuleHarness<RoomOneDamping> rig;
    rig.install();
    const std::size_t frames = 300;
    std::vector<double> cutoff(frames);
    for (std::size_t n = 0; n < frames; ++n) cutoff[n] = n % 2 == 0 ? 800.0 : 6000.0;
    const std::vector<double> x = plumora::test::whiteNoise(frames, 7);
    const Signals out = rig.render({x, x, cutoff}, 2, 17);

    double y = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double a = OnePoleLowpass::inputCoefficientFor(cutoff[n], 44100.0);
        // The comparison below is exact, so this recurrence has to round as the module does: the
        // feedback coefficient is 1.0 - a, not a second exponential.
        y = y * (1.0 - a) + x[n] * a;
        ASSERT_EQ(out[0][n], y) << "n = " << n;
    }
}

// A cutoff that holds for whole blocks runs both channels in one loop on fixed coefficients; every
// sample must still be the filter's own tick, bit for bit, in blocks that hold it and blocks where
// it moves, on both room paths.
TEST(DampingFilter, AHeldCutoffGivesWhatTickingGivesBitForBit) {
    const std::size_t frames = 2000;
    const std::vector<double> left = plumora::test::whiteNoise(frames, 12);
    const std::vector<double> right = plumora::test::pinkNoise(frames, 13);
    std::vector<double> cutoff(frames);
    // The changes fall inside 64-frame blocks on purpose of coverage: samples 640 to 703 start
    // held at 2500 Hz and end on the ramp, and samples 1280 to 1343 start on the ramp and end held
    // at 11000 Hz. Blocks before, between and after these are wholly held or wholly moving.
    for (std::size_t n = 0; n < frames; ++n) cutoff[n] = n < 700 ? 2500.0 : (n < 1300 ? 90.0 + static_cast<double>(n) : 11000.0);
    const auto check = [&](auto& rig, double divisor) {
        rig.install(48000.0, 64);
        const Signals out = rig.render({left, right, cutoff}, 2, 64);
        OnePoleLowpass l, r;
        for (std::size_t n = 0; n < frames; ++n) {
            // The reference filter knows nothing of the divisor, so the cutoff is divided before
            // it is handed over; 2500 Hz becomes 1388.9 Hz for the second path.
            const double c = divisor != 1.0 ? cutoff[n] / divisor : cutoff[n];
            const double expectedLeft = l.tick(left[n], c, 48000.0);
            const double expectedRight = r.tick(right[n], c, 48000.0);
            // Comparing bytes tells -0 from 0, which == would treat as equal.
            ASSERT_EQ(std::memcmp(&out[0][n], &expectedLeft, sizeof(double)), 0) << n;
            ASSERT_EQ(std::memcmp(&out[1][n], &expectedRight, sizeof(double)), 0) << n;
            // The reference flushes after samples 63, 127 and so on, at the ends of the 64-frame
            // blocks given to render(). The last 16 samples form a short block with no flush here,
            // which has no effect because nothing is compared after them.
            if (n % 64 == 63) {
                l.flushTinyOutput();
                r.flushTinyOutput();
            }
        }
    };
    ModuleHarness<RoomOneDamping> one;
    check(one, 1.0);
    ModuleHarness<RoomTwoDamping> two;
    check(two, 1.8);
}

TEST(DampingFilter, SecondRoomEqualsFirstRoomWithTheCutoffDividedBy1_8) {
    const std::size_t frames = 500;
    const std::vector<double> x = plumora::test::whiteNoise(frames, 3);
    std::vector<double> cutoff(frames), divided(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        cutoff[n] = 300.0 + 10.0 * static_cast<double>(n);
        // This must be the same division the second path performs. Multiplying by a rounded 1 /
        // 1.8 could change the last bit and break the exact comparison of the outputs.
        divided[n] = cutoff[n] / 1.8;
    }
    ModuleHarness<RoomTwoDamping> two;
    two.install();
    ModuleHarness<RoomOneDamping> one;
    one.install();
    const Signals dark = two.render({x, x, cutoff}, 2, 64);
    const Signals reference = one.render({x, x, divided}, 2, 64);
    EXPECT_EQ(dark, reference);
    EXPECT_EQ(two.module->getCutoffDivisor(), 1.8);
    EXPECT_EQ(one.module->getCutoffDivisor(), 1.0);
}

TEST(DampingFilter, RateChangeClearsTheStateAndSamePreparationKeepsIt) {
    ModuleHarness<RoomOneDamping> rig;
    rig.install();
    const Signals warm{constant(64, 1.0), constant(64, 1.0), constant(64, 1000.0)};
    rig.render(warm, 2, 64);
    const double held = rig.module->channel(0).output();
    // Guards the checks below: with a state near 0, keeping it and clearing it would look alike.
    // After 64 samples at 1000 Hz the output is about 0.9999.
    ASSERT_GT(held, 0.9);

    rig.module->prepareToProcess(44100.0, 64, false);  // nothing changed: state kept
    EXPECT_EQ(rig.module->channel(0).output(), held);

    rig.module->prepareToProcess(48000.0, 64, false);
    const Signals out = rig.render({constant(4, 0.5), constant(4, 0.5), constant(4, 1000.0)}, 2, 64);
    // From a cleared state the first output is 0.5 * 0.1227 = 0.0613. A surviving state would give
    // about 0.94. The cutoff is the same 1000 Hz as before, so a coefficient still belonging to
    // 44100 Hz would show too, as 0.0664.
    EXPECT_EQ(out[0][0], 0.5 * OnePoleLowpass::inputCoefficientFor(1000.0, 48000.0));
    EXPECT_EQ(rig.module->channel(0).lastCutoff(), 1000.0);
}

TEST(DampingFilter, BlockSplittingChangesNothing) {
    const std::size_t frames = 1000;
    const std::vector<double> x = plumora::test::pinkNoise(frames, 11);
    std::vector<double> cutoff(frames);
    for (std::size_t n = 0; n < frames; ++n) cutoff[n] = 2000.0 + 1500.0 * std::sin(0.01 * static_cast<double>(n));
    ModuleHarness<RoomTwoDamping> whole;
    whole.install(44100.0, 1024);
    const Signals reference = whole.render({x, x, cutoff}, 2, 1024);
    // A one-frame block has a single cutoff and so cannot see it move, while larger blocks contain
    // the sweep. 999 leaves a final block of one frame.
    for (const std::size_t block : {1u, 3u, 64u, 999u}) {
        SCOPED_TRACE(block);
        ModuleHarness<RoomTwoDamping> split;
        split.install(44100.0, 1024);
        EXPECT_EQ(split.render({x, x, cutoff}, 2, block), reference);
    }
}

// With the cutoff held, both channels run side by side; a non-finite input counts as 0 there as
// in the filter's own tick, also next to the largest finite values and -0, in blocks of any size.
TEST(DampingFilter, AHeldCutoffTreatsNonFiniteInputAsTickingDoesInBlocksOfAnySize) {
    const std::size_t frames = 1500;
    std::vector<double> left = plumora::test::whiteNoise(frames, 31);
    std::vector<double> right = plumora::test::whiteNoise(frames, 32);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double largest = std::numeric_limits<double>::max();
    for (std::size_t n = 100; n < 160; ++n) {
        // The tables have 7 and 8 entries, which share no factor, so the 60 samples from 100 to
        // 159 cover all 56 pairings of a left value with a right value. Sample 100, for example,
        // pairs -inf with the largest finite value.
        left[n] = std::array{nan, inf, -inf, largest, -largest, -0.0, 1e-310}[n % 7];
        right[n] = std::array{-largest, nan, 0.0, inf, largest, -inf, -1e-310, -0.0}[n % 8];
    }
    const std::vector<double> cutoff = constant(frames, 1800.0);
    for (const std::size_t block : {1u, 7u, 129u, 512u}) {
        SCOPED_TRACE(block);
        ModuleHarness<RoomOneDamping> rig;
        rig.install(48000.0, static_cast<SampleIndex>(block));
        const Signals out = rig.render({left, right, cutoff}, 2, block);
        OnePoleLowpass l, r;
        for (std::size_t n = 0; n < frames; ++n) {
            const double expectedLeft = l.tick(left[n], 1800.0, 48000.0);
            const double expectedRight = r.tick(right[n], 1800.0, 48000.0);
            ASSERT_EQ(std::memcmp(&out[0][n], &expectedLeft, sizeof(double)), 0) << n;
            ASSERT_EQ(std::memcmp(&out[1][n], &expectedRight, sizeof(double)), 0) << n;
            // The flush positions depend on the block size, so the reference is run afresh for
            // each size: after every sample for blocks of 1, after samples 6, 13 and so on for
            // blocks of 7.
            if (n % block == block - 1) {
                l.flushTinyOutput();
                r.flushTinyOutput();
            }
        }
    }
}

TEST(DampingFilter, NonFiniteInputAndCutoffNeverReachTheState) {
    ModuleHarness<RoomOneDamping> rig;
    rig.install();
    const std::size_t frames = 4000;
    std::vector<double> x = plumora::test::impulse(frames);
    std::vector<double> cutoff = constant(frames, 3000.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t n = 100; n < 110; ++n) x[n] = n % 2 == 0 ? nan : -inf;
    for (std::size_t n = 200; n < 230; ++n) cutoff[n] = nan;
    cutoff[300] = inf;
    cutoff[301] = -inf;
    const Signals out = rig.render({x, x, cutoff}, 2, 64);
    // Impulse then silence decays to exactly 0, with no NaN, infinity or subnormal on the way.
    EXPECT_TRUE(isClean(out[0]));
    EXPECT_TRUE(isClean(out[1]));
    // Exact 0 depends on the flush. At 3000 Hz b is about 0.652, and 0.652 times the smallest
    // subnormal rounds back to that same subnormal, so the bare recurrence would stall just above
    // 0. The 4000 frames leave ample time to get down there.
    EXPECT_EQ(out[0].back(), 0.0);
}

TEST(DampingFilter, NaNCutoffRightAfterResetFiltersAsZeroHertz) {
    ModuleHarness<RoomOneDamping> rig;
    rig.install();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Signals out = rig.render({constant(2, 1.0), constant(2, 1.0), constant(2, nan)}, 2, 64);
    // No earlier cutoff exists to fall back on, so the coefficient is the one for 0 Hz after
    // clamping. The first output of a unit step from rest equals that coefficient.
    EXPECT_EQ(out[0][0], 0.00001);
}

TEST(DampingFilter, ProcessAllocatesNothing) {
    ModuleHarness<RoomTwoDamping> rig;
    rig.install(48000.0, 512);
    const std::vector<double> x = plumora::test::whiteNoise(512, 5);
    const std::vector<double> cutoff = constant(512, 1500.0);
    std::vector<double> left(512), right(512);
    const double* in[] = {x.data(), x.data(), cutoff.data()};
    double* out[] = {left.data(), right.data()};
    // One block runs before the guard exists, so the guarded loop measures repeated processing and
    // not the first call.
    rig.module->process(in, 3, out, 2, 512);
    plumora::test::ExpectNoAllocations guard("damping filter block");
    for (int k = 0; k < 50; ++k) rig.module->process(in, 3, out, 2, 512);
}
