/*
 * Checks a second-order recursive filter that computes (a0 x + a1 x1 + a2 x2) - (b1 y1 + b2 y2)
 * from the current input and the last two inputs and outputs. The tests set fixed coefficients or
 * take them from designFilter, send noise or a sine through process, and compare the output with a
 * plain recursion, an analytic response or a second filter run another way. State carries over
 * between process calls, so runs that are compared need filters of their own. A non-finite state
 * is cleared at the end of a block, which makes block boundaries matter once the input is bad.
 */
#include "patch/dsp/Biquad.h"

#include "tests/patch/dsp/FilterResponse.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

using Patchkit::dsp::Biquad;
using Patchkit::dsp::BiquadCoefficients;
using Patchkit::dsp::designFilter;
using Patchkit::dsp::FilterType;

namespace {

// Coefficients chosen so that every term matters and no grouping is exact by accident.
const BiquadCoefficients kResonant{0.2113248654051871, -0.1732050807568877, 0.0931851652578136,
                                   -1.6180339887498949, 0.8187307530779818};

// Advances the filter's state: a second call with the same filter continues the signal instead of
// starting over.
std::vector<double> run(Biquad& filter, const std::vector<double>& input) {
    std::vector<double> output(input.size());
    filter.process(input.data(), output.data(), input.size());
    return output;
}

// The filter returned has zero state and does not count as set up yet, since setting coefficients
// leaves isSetUp false.
Biquad withCoefficients(const BiquadCoefficients& c) {
    Biquad filter;
    filter.setCoefficients(c);
    return filter;
}

// Comparing bits tells -0.0 from 0.0 and lets identical NaNs match, neither of which == does. A
// failed ASSERT leaves only this function, so the calling test goes on.
void expectBitIdentical(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(actual[i]), std::bit_cast<std::uint64_t>(expected[i])) << "sample " << i;
    }
}

} // namespace

// The a coefficients weigh the inputs and the b coefficients the past outputs, which are
// subtracted; some texts name them the other way round.
TEST(Biquad, FollowsTheDirectFormOneRecursionBitForBit) {
    const std::vector<double> input = plumora::test::whiteNoise(4096, 7);
    std::vector<double> expected(input.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    const BiquadCoefficients& c = kResonant;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The grouping matters. Floating-point addition is not associative, so adding the same
        // terms in another order can change the last bit and fail the comparison.
        const double feedForward = (c.a0 * input[i] + c.a1 * x1) + c.a2 * x2;
        const double feedBack = c.b1 * y1 + c.b2 * y2;
        expected[i] = feedForward - feedBack;
        // The older values move first; if x1 were overwritten before x2 took it, a sample of
        // history would be lost.
        x2 = x1, x1 = input[i], y2 = y1, y1 = expected[i];
    }
    Biquad filter = withCoefficients(kResonant);
    expectBitIdentical(run(filter, input), expected);
    EXPECT_EQ(filter.getState(), (Biquad::State{x1, x2, y1, y2}));
}

// Splits 0 and 257 leave one of the two calls empty. The state is compared too, because an error
// in it would show only in a following block.
TEST(Biquad, SplittingABlockAtAnyPositionGivesTheSameOutput) {
    const std::vector<double> input = plumora::test::whiteNoise(257, 11);
    Biquad whole = withCoefficients(kResonant);
    const std::vector<double> expected = run(whole, input);
    for (std::size_t split = 0; split <= input.size(); ++split) {
        SCOPED_TRACE(split);
        Biquad parts = withCoefficients(kResonant);
        std::vector<double> output(input.size());
        parts.process(input.data(), output.data(), split);
        parts.process(input.data() + split, output.data() + split, input.size() - split);
        expectBitIdentical(output, expected);
        EXPECT_EQ(parts.getState(), whole.getState());
    }
}

TEST(Biquad, AnEmptyBlockLeavesStateAndOutputAlone) {
    Biquad filter = withCoefficients(kResonant);
    // Builds up a nonzero history, so an unwanted reset by the empty block would be seen.
    run(filter, plumora::test::whiteNoise(64, 3));
    const Biquad::State before = filter.getState();
    double untouched = 42.0;
    // With length 0 neither pointer may be touched: the input is null, and a write would replace
    // the 42.
    filter.process(nullptr, &untouched, 0);
    EXPECT_EQ(filter.getState(), before);
    EXPECT_EQ(untouched, 42.0);
}

// In place, each output overwrites the input at its position. Past inputs therefore have to come
// from the filter's state; read back from the buffer, they would already be outputs.
TEST(Biquad, FiltersInPlaceLikeOutOfPlace) {
    const std::vector<double> input = plumora::test::whiteNoise(512, 5);
    Biquad separate = withCoefficients(kResonant);
    const std::vector<double> expected = run(separate, input);
    Biquad inPlace = withCoefficients(kResonant);
    std::vector<double> buffer = input;
    inPlace.process(buffer.data(), buffer.data(), buffer.size());
    expectBitIdentical(buffer, expected);
}

// A filter without coefficients outputs exact zeros rather than passing its input on. The off
// design is a true identity, so its output can be compared bit for bit with the input.
TEST(Biquad, IsSilentUntilGivenCoefficientsAndOffPassesExactly) {
    const std::vector<double> input = plumora::test::whiteNoise(256, 9);
    Biquad fresh;
    for (double y : run(fresh, input)) EXPECT_EQ(y, 0.0);
    Biquad off = withCoefficients(*designFilter(FilterType::off, 1000, 1, 1, 48000));
    expectBitIdentical(run(off, input), input);
}

// The first setUp(false) clears because the filter was never set up, the second leaves the running
// state alone, and setUp(true) clears regardless. The noise in between makes the state nonzero;
// without it, clearing and keeping would look the same.
TEST(Biquad, SetUpClearsStateOnceOrWhenForcedAndKeepsCoefficients) {
    Biquad filter = withCoefficients(kResonant);
    EXPECT_FALSE(filter.isSetUp());
    run(filter, plumora::test::whiteNoise(32, 1));
    filter.setUp(false);
    EXPECT_TRUE(filter.isSetUp());
    EXPECT_EQ(filter.getState(), Biquad::State{});

    run(filter, plumora::test::whiteNoise(32, 2));
    const Biquad::State running = filter.getState();
    filter.setUp(false);
    EXPECT_EQ(filter.getState(), running) << "an already set-up biquad keeps its state";
    filter.setUp(true);
    EXPECT_EQ(filter.getState(), Biquad::State{});
    EXPECT_EQ(filter.coefficients(), kResonant);
}

TEST(Biquad, SteadyStateSineGainMatchesTheAnalyticResponse) {
    struct Case {
        FilterType type;
        double cutoffHz;
        // Turned into a linear factor for designFilter: -5 dB becomes about 0.56.
        double gainDb;
        double q;
        double probeHz;
        double sampleRate;
    };
    const Case cases[] = {
        {FilterType::lowpass, 1000, 0, 0.7, 250, 48000},
        {FilterType::lowpass, 1000, 0, 0.7, 4000, 48000},
        {FilterType::highpass, 200, 0, 1, 100, 44100},
        {FilterType::peaking, 500, -5, 1, 500, 48000},
        {FilterType::lowShelf, 150, 3, 1, 150, 96000},
        {FilterType::highShelf, 7500, 10, 1, 12000, 192000},
        {FilterType::notch, 1000, 0, 4, 1100, 44100},
        {FilterType::scaledBandpass, 3000, 6, 2, 3000, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        SCOPED_TRACE(c.probeHz);
        const BiquadCoefficients coefficients =
            *designFilter(c.type, c.cutoffHz, plumora::test::linearFromDb(c.gainDb), c.q, c.sampleRate);
        Biquad filter = withCoefficients(coefficients);
        // The start-up transient has to die away first, or it would be measured along with the
        // sine.
        const std::size_t settle = static_cast<std::size_t>(c.sampleRate);  // one second
        // A tenth of a second holds whole cycles of these probes, such as 15 of 150 Hz in 9600
        // samples. With part of a cycle left over, the sine and cosine sums would leak into each
        // other, so a new probe should be a multiple of 10 Hz.
        const std::size_t measure = static_cast<std::size_t>(c.sampleRate / 10);
        const std::vector<double> input = plumora::test::sine(settle + measure, c.probeHz, c.sampleRate);
        const std::vector<double> output = run(filter, input);
        // Project the settled output on sine and cosine at the probe frequency.
        double inPhase = 0, quadrature = 0;
        for (std::size_t n = settle; n < settle + measure; ++n) {
            const double phase = 2.0 * std::numbers::pi * c.probeHz * static_cast<double>(n) / c.sampleRate;
            inPhase += output[n] * std::sin(phase);
            quadrature += output[n] * std::cos(phase);
        }
        // sin^2 averages to 1/2, so an amplitude A sums to A * measure / 2, and the factor 2
        // undoes the half. hypot joins both parts, so the filter's phase shift does not affect the
        // result.
        const double amplitude = 2.0 * std::hypot(inPhase, quadrature) / static_cast<double>(measure);
        EXPECT_NEAR(plumora::test::decibels(amplitude), plumora::test::magnitudeDb(coefficients, c.probeHz, c.sampleRate),
                    0.01);
    }
}

TEST(Biquad, StaysFiniteForStableDesignsAtTheirLimits) {
    const std::vector<double> noise = plumora::test::whiteNoise(8192, 13);
    // Each of the 16 types meets four corners: 1 Hz and 24000 Hz, which is half the sample rate,
    // with q at 1e-9 and 40. The gain of 4 is linear, about 12 dB. Dereferencing relies on
    // designFilter giving a result for all 64.
    for (int type = 0; type <= 15; ++type) {
        for (double hz : {1.0, 24000.0}) {
            for (double q : {1e-9, 40.0}) {
                Biquad filter = withCoefficients(*designFilter(static_cast<FilterType>(type), hz, 4.0, q, 48000));
                for (double y : run(filter, noise)) ASSERT_TRUE(std::isfinite(y)) << type << " " << hz << " " << q;
            }
        }
    }
}

// The recursion would carry a NaN in y1 and y2 from sample to sample. The bad value sits at 10 of
// 64, so the block ends with a poisoned state, which is then cleared to zero. The coefficients
// stay, so the next block matches that of a fresh filter. Output within the poisoned block is not
// checked.
TEST(Biquad, ANonFiniteInputIsForgottenByTheNextBlock) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        Biquad filter = withCoefficients(kResonant);
        std::vector<double> poisoned = plumora::test::whiteNoise(64, 6);
        poisoned[10] = bad;
        run(filter, poisoned);
        EXPECT_EQ(filter.getState(), Biquad::State{});
        const std::vector<double> next = plumora::test::whiteNoise(64, 8);
        Biquad fresh = withCoefficients(kResonant);
        expectBitIdentical(run(filter, next), run(fresh, next));
    }
}

TEST(Biquad, TwoChannelsInOneLoopEachGiveTheirOwnOutputBitForBit) {
    // Each channel of the pair and of the series pair against its own filters run alone, with
    // different coefficients per channel and stage, and a NaN burst in one channel only.
    const BiquadCoefficients lowpass = *designFilter(FilterType::lowpass, 1200.0, 1.0, 0.9, 48000.0);
    const BiquadCoefficients peak = *designFilter(FilterType::peaking, 3000.0, 2.0, 1.4, 48000.0);
    const std::vector<BiquadCoefficients> designs{kResonant, lowpass, peak};
    std::vector<double> left = plumora::test::whiteNoise(1000, 11);
    const std::vector<double> right = plumora::test::whiteNoise(1000, 12);
    left[300] = std::numeric_limits<double>::quiet_NaN();
    // One whole block, then short ones: 1000 = 27 * 37 + 1, so the last holds a single sample. In
    // blocks of 37 the NaN at 300 falls into samples 296 to 332, and the left channel recovers
    // from 333 on.
    for (const std::size_t block : {std::size_t{1000}, std::size_t{37}}) {
        SCOPED_TRACE(block);
        Biquad a = withCoefficients(kResonant), b = withCoefficients(peak);
        // Copies start with the same coefficients and zero state, then run independently of the
        // pair.
        Biquad aAlone = a, bAlone = b;
        std::array<Biquad, 3> first, second, firstAlone, secondAlone;
        for (std::size_t k = 0; k < 3; ++k) {
            first[k] = firstAlone[k] = withCoefficients(designs[k]);
            // The second channel takes the designs in reverse, so mixing up the channels' first or
            // last stages would change the output.
            second[k] = secondAlone[k] = withCoefficients(designs[2 - k]);
        }
        std::vector<double> pairLeft(left.size()), pairRight(left.size()), seriesLeft(left.size()), seriesRight(left.size());
        std::vector<double> aloneLeft(left.size()), aloneRight(left.size()), expectLeft = left, expectRight = right;
        for (std::size_t start = 0; start < left.size(); start += block) {
            // A non-finite state is cleared at a block's end, so the filters alone get the same blocks.
            const std::size_t n = std::min(block, left.size() - start);
            Biquad::processPair(a, &left[start], &pairLeft[start], b, &right[start], &pairRight[start], n);
            Biquad::processSeriesPair({&first[0], &first[1], &first[2]}, &left[start], &seriesLeft[start],
                                      {&second[0], &second[1], &second[2]}, &right[start], &seriesRight[start], n);
            aAlone.process(&left[start], &aloneLeft[start], n);
            bAlone.process(&right[start], &aloneRight[start], n);
            for (std::size_t k = 0; k < 3; ++k) {
                // Runs the stages in place, one after another: what stage k puts out is what stage
                // k + 1 takes in. The series pair has to match this, although it handles both
                // channels in one call.
                firstAlone[k].process(&expectLeft[start], &expectLeft[start], n);
                secondAlone[k].process(&expectRight[start], &expectRight[start], n);
            }
        }
        // The left output contains NaN after the burst; these samples can match only because bits
        // are compared. The right channel must show no trace of them.
        expectBitIdentical(pairLeft, aloneLeft);
        expectBitIdentical(pairRight, aloneRight);
        EXPECT_EQ(a.getState(), aAlone.getState());
        EXPECT_EQ(b.getState(), bAlone.getState());
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(first[k].getState(), firstAlone[k].getState());
            EXPECT_EQ(second[k].getState(), secondAlone[k].getState());
        }
        expectBitIdentical(seriesLeft, expectLeft);
        expectBitIdentical(seriesRight, expectRight);
    }
}

TEST(Biquad, ProcessingAllocatesNothing) {
    Biquad filter = withCoefficients(kResonant);
    // Allocated before the guard begins to count. The buffer is then filtered in place eight
    // times, each pass taking the output of the one before.
    std::vector<double> buffer = plumora::test::whiteNoise(1024, 4);
    plumora::test::ExpectNoAllocations guard("Biquad::process");
    for (int block = 0; block < 8; ++block) filter.process(buffer.data(), buffer.data(), buffer.size());
}
