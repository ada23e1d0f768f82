/*
 * Holds designFilter to a separately written cookbook design, to fixed numbers and to the
 * frequency response its coefficients give, then tests the FilterCoefficients cache built on the
 * same design. The broad tests walk a shared grid of rates, frequencies, gains and Qs and compare
 * coefficients either within a relative tolerance or exactly. Gain reaches the code under test as
 * a linear factor, while the grid and the cookbook use decibels, so tests convert in between. The
 * cache tests depend on an order of calls: setters only store, evaluate designs if needed and
 * tells whether it did, and coefficients returns the last result.
 */
#include "patch/dsp/FilterCoefficients.h"

#include "tests/patch/dsp/FilterResponse.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using Patchkit::dsp::BiquadCoefficients;
using Patchkit::dsp::designFilter;
using Patchkit::dsp::FilterCoefficients;
using Patchkit::dsp::FilterType;
using Patchkit::dsp::filterTypeFromNumber;
using plumora::test::linearFromDb;
using plumora::test::magnitudeDb;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 1 Hz is the lower design limit itself. 30000 Hz lies above half of 44100 and 48000 but below
// half of 96000, so the same entry tests the upper limit at two rates and a plain design at the
// other two.
const std::vector<double> kFrequenciesHz{1, 20, 150, 1000, 7500, 20000, 30000};
// The shelves take Q as a slope, which bounds these gains: at slope 4 and 12 dB the cookbook's
// square root is taken of 2 - 0.75 * 2.496, about 0.13. Beyond roughly 13.8 dB either way that
// turns negative and the expected values become NaN.
const std::vector<double> kGainsDb{-12, -5, 0, 3, 10};
const std::vector<double> kQs{1e-9, 0.5, 0.7, 1, 4};
const std::vector<double> kSampleRates{44100, 48000, 96000, 192000};

FilterType typeAt(int t) { return static_cast<FilterType>(t); }

// 17 significant digits tell any two different doubles apart, so a mismatch in the last bit still
// shows in the failure text.
std::string describe(const BiquadCoefficients& c) {
    std::ostringstream out;
    out.precision(17);
    out << "{" << c.a0 << ", " << c.a1 << ", " << c.a2 << ", " << c.b1 << ", " << c.b2 << "}";
    return out.str();
}

bool allFinite(const BiquadCoefficients& c) {
    return std::isfinite(c.a0) && std::isfinite(c.a1) && std::isfinite(c.a2) && std::isfinite(c.b1)
           && std::isfinite(c.b2);
}

// Robert Bristow-Johnson, "Cookbook formulae for audio EQ biquad filter coefficients", written
// out in its own notation (b = numerator, a = denominator, A = 10^(dB/40), shelf slope S) and
// normalised by its a0 at the end. Only the frequency and Q limits are added. w0 is formed as
// (2 pi / Fs) * f so both sides take the sine of the same double at the Nyquist limit, where
// sin(w0) is pure rounding noise.
BiquadCoefficients cookbook(int type, double f0, double dBgain, double Q, double Fs) {
    // The upper limit is applied last, so it wins if the two cross. 30000 Hz at a rate of 44100
    // becomes 22050 Hz.
    f0 = std::fmin(std::fmax(f0, 1.0), Fs / 2.0);
    Q = std::fmax(Q, 1e-9);
    // A is the square root of the linear gain, since dB / 40 is half of dB / 20. Where a formula
    // multiplies above and divides below by A, the full gain comes out.
    const double A = std::pow(10.0, dBgain / 40.0);
    const double w0 = (2.0 * std::numbers::pi / Fs) * f0;
    const double cosw = std::cos(w0);
    const double sinw = std::sin(w0);
    const double alpha = sinw / (2.0 * Q);
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
    switch (type) {
    case 0: // LPF
        b0 = (1 - cosw) / 2, b1 = 1 - cosw, b2 = (1 - cosw) / 2, a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
        break;
    case 1: // HPF
        b0 = (1 + cosw) / 2, b1 = -(1 + cosw), b2 = (1 + cosw) / 2, a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
        break;
    case 2: // BPF, constant 0 dB peak gain
        b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
        break;
    case 3: // notch
        b0 = 1, b1 = -2 * cosw, b2 = 1, a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
        break;
    case 4: // peakingEQ
        // At the centre frequency only the alpha terms remain, and their ratio is (alpha * A) /
        // (alpha / A) = A * A, the linear gain. At 0 Hz and at half the rate they cancel, leaving
        // a gain of 1.
        b0 = 1 + alpha * A, b1 = -2 * cosw, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * cosw, a2 = 1 - alpha / A;
        break;
    case 5: { // lowShelf
        // The Q argument serves as the shelf slope here. With S = 1 the term (1 / S - 1) vanishes
        // and the root is sqrt(2) whatever the gain.
        const double S = Q;
        const double shelfAlpha = sinw / 2 * std::sqrt((A + 1 / A) * (1 / S - 1) + 2);
        const double r = 2 * std::sqrt(A) * shelfAlpha;
        b0 = A * ((A + 1) - (A - 1) * cosw + r), b1 = 2 * A * ((A - 1) - (A + 1) * cosw);
        b2 = A * ((A + 1) - (A - 1) * cosw - r);
        a0 = (A + 1) + (A - 1) * cosw + r, a1 = -2 * ((A - 1) + (A + 1) * cosw), a2 = (A + 1) + (A - 1) * cosw - r;
        break;
    }
    // This is the low shelf mirrored about a quarter of the sample rate: cosw changes sign
    // throughout, and so do b1 and a1. A change to one shelf needs its mirror image in the other.
    case 6: { // highShelf
        const double S = Q;
        const double shelfAlpha = sinw / 2 * std::sqrt((A + 1 / A) * (1 / S - 1) + 2);
        const double r = 2 * std::sqrt(A) * shelfAlpha;
        b0 = A * ((A + 1) + (A - 1) * cosw + r), b1 = -2 * A * ((A - 1) + (A + 1) * cosw);
        b2 = A * ((A + 1) + (A - 1) * cosw - r);
        a0 = (A + 1) - (A - 1) * cosw + r, a1 = 2 * ((A - 1) - (A + 1) * cosw), a2 = (A + 1) - (A - 1) * cosw - r;
        break;
    }
    // sinw / 2 equals Q * alpha, so this is case 2 with its numerator multiplied by Q.
    case 7: // BPF, constant skirt gain, peak gain = Q
        b0 = sinw / 2, b1 = 0, b2 = -sinw / 2, a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
        break;
    // The numerator holds the denominator's coefficients in reverse order, which gives a magnitude
    // of 1 at every frequency and changes only the phase.
    case 8: // APF
        b0 = 1 - alpha, b1 = -2 * cosw, b2 = 1 + alpha, a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
        break;
    // a0 is still 0 here, so the return divides 0 by 0 and the NaN results fail the comparison as
    // well.
    default:
        ADD_FAILURE() << "no cookbook design for type " << type;
    }
    // The letters swap on the way out: BiquadCoefficients calls the feed-forward part a and the
    // feedback part b, the reverse of the cookbook. The cookbook's b0 / a0 thus lands in a0, and
    // its a1 / a0 in b1.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

::testing::AssertionResult relativelyEqual(const BiquadCoefficients& actual, const BiquadCoefficients& expected,
                                           double relative) {
    const double pairs[5][2] = {{actual.a0, expected.a0},
                                {actual.a1, expected.a1},
                                {actual.a2, expected.a2},
                                {actual.b1, expected.b1},
                                {actual.b2, expected.b2}};
    for (const auto& p : pairs) {
        // Written as a negated <= so that a NaN on either side fails, since a comparison with NaN
        // is false. The bound scales with the expected value: where that is 0, as for a1 of the
        // band-pass types, only an exact zero passes.
        if (!(std::fabs(p[0] - p[1]) <= relative * std::fabs(p[1]))) {
            return ::testing::AssertionFailure() << describe(actual) << " vs " << describe(expected);
        }
    }
    return ::testing::AssertionSuccess();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. When there is no
// design, the test is marked failed and goes on with default coefficients instead of reading an
// empty optional.
BiquadCoefficients design(FilterType type, double hz, double gain, double q, double rate) {
    const auto designed = designFilter(type, hz, gain, q, rate);
    EXPECT_TRUE(designed.has_value());
    return designed.value_or(BiquadCoefficients{});
}

// Calls check 700 times, for 4 rates, 7 frequencies, 5 gains and 5 Qs. The rate comes first and
// the gain is in dB, unlike the argument order and the linear gain of design.
template <typename F>
void forEachGridPoint(F&& check) {
    for (double rate : kSampleRates)
        for (double hz : kFrequenciesHz)
            for (double gainDb : kGainsDb)
                for (double q : kQs) check(rate, hz, gainDb, q);
}

std::string point(int type, double rate, double hz, double gainDb, double q) {
    std::ostringstream out;
    out << "type " << type << ", " << hz << " Hz, " << gainDb << " dB, Q " << q << ", " << rate << " Hz rate";
    return out.str();
}

} // namespace

// The cookbook ignores the gain for types 0 to 3, 7 and 8, so agreement at five gains also shows
// that designFilter leaves it out there. Only types 4 to 6 build it into their shape.
TEST(FilterDesign, CookbookTypesMatchAnIndependentCookbookDesignAcrossTheGrid) {
    for (int type = 0; type <= 8; ++type) {
        forEachGridPoint([&](double rate, double hz, double gainDb, double q) {
            const BiquadCoefficients actual = design(typeAt(type), hz, linearFromDb(gainDb), q, rate);
            EXPECT_TRUE(relativelyEqual(actual, cookbook(type, hz, gainDb, q, rate), 1e-12))
                << point(type, rate, hz, gainDb, q);
        });
    }
}

TEST(FilterDesign, GainScaledTypesScaleOnlyTheFeedForwardPartOfTheirBaseType) {
    // Indexed by the scaled type minus 9, so type 13 scales type 7. Types 4, 5 and 6 are absent
    // because gain is already part of their design.
    const int base[] = {0, 1, 2, 3, 7, 8};
    for (int i = 0; i < 6; ++i) {
        const int scaledType = 9 + i;
        forEachGridPoint([&](double rate, double hz, double gainDb, double q) {
            const double gain = linearFromDb(gainDb);
            const BiquadCoefficients plain = design(typeAt(base[i]), hz, gain, q, rate);
            const BiquadCoefficients scaled = design(typeAt(scaledType), hz, gain, q, rate);
            const BiquadCoefficients expected{gain * plain.a0, gain * plain.a1, gain * plain.a2, plain.b1, plain.b2};
            // The feed-forward values get a tolerance because the gain may be multiplied in at
            // another step and round differently. The feedback values must not be touched by the
            // gain at all, so they are compared exactly.
            EXPECT_TRUE(relativelyEqual(scaled, expected, 1e-12)) << point(scaledType, rate, hz, gainDb, q);
            EXPECT_EQ(scaled.b1, plain.b1);
            EXPECT_EQ(scaled.b2, plain.b2);
        });
    }
}

TEST(FilterDesign, GainScaledTypesWithGainZeroOrBelowHaveZeroFeedForward) {
    const int base[] = {0, 1, 2, 3, 7, 8};
    for (int type = 9; type <= 14; ++type) {
        // A negative gain counts as 0 and does not invert the signal. The checks for 0.0 accept
        // -0.0 too, as the two compare equal.
        for (double gain : {0.0, -0.0, -1.0, -1e300}) {
            for (double hz : {1.0, 1000.0, 24000.0}) {
                const BiquadCoefficients scaled = design(typeAt(type), hz, gain, 0.7, 48000);
                // Gain 1 will do for the base type, since its feedback part does not depend on
                // gain.
                const BiquadCoefficients plain = design(typeAt(base[type - 9]), hz, 1.0, 0.7, 48000);
                SCOPED_TRACE(point(type, 48000, hz, gain, 0.7));
                EXPECT_EQ(scaled.a0, 0.0);
                EXPECT_EQ(scaled.a1, 0.0);
                EXPECT_EQ(scaled.a2, 0.0);
                EXPECT_EQ(scaled.b1, plain.b1);
                EXPECT_EQ(scaled.b2, plain.b2);
            }
        }
    }
}

TEST(FilterDesign, OffPassesTheInputWhateverTheSettings) {
    forEachGridPoint([](double rate, double hz, double gainDb, double q) {
        EXPECT_EQ(design(FilterType::off, hz, linearFromDb(gainDb), q, rate), BiquadCoefficients::identity());
    });
    // Frequency, gain and Q are each below their usual range here, yet the result is still the
    // identity. The rate stays valid, because even this type gets no design without a usable one.
    EXPECT_EQ(design(FilterType::off, 0.0, -3.0, 0.0, 44100), BiquadCoefficients::identity());
}

TEST(FilterDesign, LowShelfGoldenValuesAndTheResponseTheyImply) {
    const BiquadCoefficients c = design(FilterType::lowShelf, 150, 1.4125375446227544, 1, 48000);
    EXPECT_NEAR(c.a0, 1.002403394, 1e-9);
    EXPECT_NEAR(c.a1, -1.974464218, 1e-9);
    EXPECT_NEAR(c.a2, 0.9725132598, 1e-10);
    EXPECT_NEAR(c.b1, -1.974530286, 1e-9);
    EXPECT_NEAR(c.b2, 0.9748505861, 1e-10);
    // At 0 Hz the gain is (a0 + a1 + a2) / (1 + b1 + b2), here about 0.00045244 / 0.00032030 =
    // 1.4125, which is 3 dB. At the shelf frequency half of the decibels are reached, and at half
    // the rate none.
    EXPECT_NEAR(magnitudeDb(c, 0, 48000), 3.0, 5e-4);
    EXPECT_NEAR(magnitudeDb(c, 150, 48000), 1.5, 5e-4);
    EXPECT_NEAR(magnitudeDb(c, 24000, 48000), 0.0, 5e-4);
}

TEST(FilterDesign, PeakingAndHighShelfResponsesAtTheirKeyFrequencies) {
    const BiquadCoefficients peak = design(FilterType::peaking, 500, 0.5623413251903491, 1, 48000);
    // a1 and b1 agree because a peaking filter has -2 * cosw both above and below, divided by the
    // same a0.
    EXPECT_NEAR(peak.a1, -1.912324736, 1e-9);
    EXPECT_NEAR(peak.b1, -1.912324736, 1e-9);
    EXPECT_NEAR(magnitudeDb(peak, 500, 48000), -5.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(peak, 0, 48000), 0.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(peak, 24000, 48000), 0.0, 1e-9);

    for (double rate : kSampleRates) {
        SCOPED_TRACE(rate);
        const BiquadCoefficients shelf = design(FilterType::highShelf, 7500, 3.1622776601683795, 1, rate);
        EXPECT_NEAR(magnitudeDb(shelf, 0, rate), 0.0, 1e-9);
        EXPECT_NEAR(magnitudeDb(shelf, rate / 2, rate), 10.0, 1e-9);
    }
}

// With a gain of 1, A is 1 and the numerator equals the denominator, so they cancel and leave a
// factor of 1. The coefficients themselves are not those of the identity: a1 and b1 match without
// being 0.
TEST(FilterDesign, PeakAndShelvesAtUnityGainAreTransparent) {
    for (FilterType type : {FilterType::peaking, FilterType::lowShelf, FilterType::highShelf}) {
        for (double hz : {20.0, 1000.0, 15000.0}) {
            const BiquadCoefficients c = design(type, hz, 1.0, 0.7, 44100);
            SCOPED_TRACE(point(static_cast<int>(type), 44100, hz, 0, 0.7));
            EXPECT_NEAR(c.a0, 1.0, 1e-15);
            EXPECT_NEAR(c.a1, c.b1, 1e-15);
            EXPECT_NEAR(c.a2, c.b2, 1e-15);
            for (double probeHz : {0.0, 100.0, 5000.0, 22050.0}) EXPECT_NEAR(magnitudeDb(c, probeHz, 44100), 0.0, 1e-12);
        }
    }
}

// Exact equality shows that an input outside the range is replaced by the limit before anything is
// computed. The grid reaches past the upper frequency limit only, so values below 1 Hz and below
// the smallest Q are covered here.
TEST(FilterDesign, FrequencyAndQAreLimitedToTheirDesignRange) {
    for (int type = 0; type <= 15; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(design(typeAt(type), 0, 2, 1, 48000), design(typeAt(type), 1, 2, 1, 48000));
        EXPECT_EQ(design(typeAt(type), -500, 2, 1, 48000), design(typeAt(type), 1, 2, 1, 48000));
        EXPECT_EQ(design(typeAt(type), 30000, 2, 1, 48000), design(typeAt(type), 24000, 2, 1, 48000));
        EXPECT_EQ(design(typeAt(type), 1000, 2, 0, 48000), design(typeAt(type), 1000, 2, 1e-9, 48000));
        EXPECT_EQ(design(typeAt(type), 1000, 2, -4, 48000), design(typeAt(type), 1000, 2, 1e-9, 48000));
    }
}

// An infinite setting is refused, not moved to the nearest limit as a finite one would be. This
// holds for types that do not use the setting too, such as gain for a low-pass.
TEST(FilterDesign, NonFiniteSettingsOrRateGiveNoDesign) {
    for (int type = 0; type <= 15; ++type) {
        SCOPED_TRACE(type);
        for (double bad : {kNaN, kInf, -kInf}) {
            EXPECT_FALSE(designFilter(typeAt(type), bad, 1, 1, 48000));
            EXPECT_FALSE(designFilter(typeAt(type), 1000, bad, 1, 48000));
            EXPECT_FALSE(designFilter(typeAt(type), 1000, 1, bad, 48000));
            EXPECT_FALSE(designFilter(typeAt(type), 1000, 1, 1, bad));
        }
        EXPECT_FALSE(designFilter(typeAt(type), 1000, 1, 1, 0));
        EXPECT_FALSE(designFilter(typeAt(type), 1000, 1, 1, -48000));
    }
}

TEST(FilterDesign, ExtremeFiniteSettingsNeverGiveANonFiniteCoefficient) {
    // Includes the high shelf with gain 0 at the Nyquist limit, whose exact design divides by 0.
    for (int type = 0; type <= 15; ++type) {
        // At a rate of 1 the upper frequency limit is 0.5 Hz, below the lower limit of 1 Hz, so
        // the two limits cross.
        for (double rate : {1.0, 44100.0, 192000.0}) {
            for (double hz : {0.0, 1.0, rate / 4, rate / 2, 1e300}) {
                for (double gain : {0.0, -1.0, 1e-300, 1.0, 1e12}) {
                    for (double q : {0.0, 1e-9, 1.0, 1e12}) {
                        const auto designed = designFilter(typeAt(type), hz, gain, q, rate);
                        // Refusing to design is an allowed answer for these extremes; handing out
                        // a non-finite coefficient is not.
                        if (designed) {
                            EXPECT_TRUE(allFinite(*designed))
                                << point(type, rate, hz, gain, q) << ": " << describe(*designed);
                        }
                    }
                }
            }
        }
    }
    // Unlike in the loop, a design is required here, and its feed-forward part must be exactly
    // zero.
    const auto shelf = designFilter(FilterType::highShelf, 24000, 0.0, 1.0, 48000);
    ASSERT_TRUE(shelf);
    EXPECT_TRUE(allFinite(*shelf));
    EXPECT_EQ(shelf->a0, 0.0);
    EXPECT_EQ(shelf->a1, 0.0);
    EXPECT_EQ(shelf->a2, 0.0);
}

TEST(FilterDesign, DesigningAllocatesNothing) {
    plumora::test::ExpectNoAllocations guard("designFilter");
    for (int type = 0; type <= 15; ++type) (void)designFilter(typeAt(type), 1000, 2, 0.7, 48000);
}

// The fraction is dropped towards zero, then the number is limited to 0 to 15: -0.9 gives 0 and 16
// gives 15. A number too large for a 64-bit integer gives type 0 instead of the upper limit, which
// is why 9.2e18 is off but 1e19 is lowpass, like NaN and the infinities.
TEST(FilterTypeFromNumber, TruncatesAndLimitsLikeTheOwners) {
    struct Case {
        double number;
        FilterType expected;
    };
    const Case cases[] = {
        {0, FilterType::lowpass},         {3.7, FilterType::notch},     {4.999, FilterType::peaking},
        {-0.9, FilterType::lowpass},      {-1, FilterType::lowpass},    {-1e6, FilterType::lowpass},
        {15, FilterType::off},            {15.9, FilterType::off},      {16, FilterType::off},
        {9.2e18, FilterType::off},        {1e19, FilterType::lowpass},  {-1e19, FilterType::lowpass},
        {kNaN, FilterType::lowpass},      {kInf, FilterType::lowpass},  {-kInf, FilterType::lowpass},
    };
    for (const Case& c : cases) EXPECT_EQ(filterTypeFromNumber(c.number), c.expected) << c.number;
}

// The constructor only stores settings and never evaluates. A test that needs a filled cache must
// call evaluate first.
class FilterCoefficientsCache : public ::testing::Test {
protected:
    FilterCoefficientsCache() {
        filter.setFilterType(FilterType::peaking);
        filter.setFrequency(500);
        filter.setGain(2);
        filter.setQ(0.7);
    }
    FilterCoefficients filter;
};

TEST_F(FilterCoefficientsCache, StartsSilentAndTheFirstEvaluationDesigns) {
    FilterCoefficients fresh;
    EXPECT_EQ(fresh.coefficients(), BiquadCoefficients{});
    EXPECT_EQ(fresh.getFilterType(), FilterType::off);
    EXPECT_EQ(fresh.getFrequency(), 1000);
    EXPECT_EQ(fresh.getGain(), 1);
    EXPECT_EQ(fresh.getQ(), 1);
    // The first evaluation reports a design although no setting was changed, because nothing had
    // been computed yet.
    EXPECT_TRUE(fresh.evaluate(48000));
    EXPECT_EQ(fresh.coefficients(), BiquadCoefficients::identity());
}

TEST_F(FilterCoefficientsCache, SettersComputeNothingUntilEvaluated) {
    ASSERT_TRUE(filter.evaluate(48000));
    const BiquadCoefficients before = filter.coefficients();
    filter.setFrequency(2000);
    filter.setGain(4);
    // Until evaluate runs, a reader gets the coefficients of the old settings, never a mixture of
    // old and new.
    EXPECT_EQ(filter.coefficients(), before);
    EXPECT_TRUE(filter.evaluate(48000));
    EXPECT_EQ(filter.coefficients(), design(FilterType::peaking, 2000, 4, 0.7, 48000));
}

TEST_F(FilterCoefficientsCache, UnchangedSettingsKeepTheCache) {
    ASSERT_TRUE(filter.evaluate(48000));
    const BiquadCoefficients before = filter.coefficients();
    // Storing the value already held does not count as a change.
    filter.setFrequency(500);
    EXPECT_FALSE(filter.evaluate(48000));
    EXPECT_EQ(filter.coefficients(), before);
}

TEST_F(FilterCoefficientsCache, EachSettingAloneTriggersARedesign) {
    struct Change {
        const char* what;
        void (*apply)(FilterCoefficients&);
    };
    const Change changes[] = {
        {"frequency", [](FilterCoefficients& f) { f.setFrequency(501); }},
        {"gain", [](FilterCoefficients& f) { f.setGain(2.5); }},
        {"Q", [](FilterCoefficients& f) { f.setQ(1.0); }},
        {"type", [](FilterCoefficients& f) { f.setFilterType(FilterType::lowShelf); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Each change starts from a fresh copy that is evaluated first, so the second evaluate can
        // return true only because of that one setting.
        FilterCoefficients f = filter;
        ASSERT_TRUE(f.evaluate(48000));
        change.apply(f);
        EXPECT_TRUE(f.evaluate(48000));
        EXPECT_EQ(f.coefficients(),
                  design(f.getFilterType(), f.getFrequency(), f.getGain(), f.getQ(), 48000));
    }
}

TEST(FilterCoefficientsRate, ANewSampleRateRedesignsEvenWithUnchangedSettings) {
    // A 7.5 kHz shelf designed at 44.1 kHz would act near 16.3 kHz if reused at 96 kHz.
    FilterCoefficients shelf(FilterType::highShelf);
    shelf.setFrequency(7500);
    shelf.setGain(linearFromDb(6));
    ASSERT_TRUE(shelf.evaluate(44100));
    EXPECT_TRUE(shelf.evaluate(96000));
    EXPECT_EQ(shelf.coefficients(), design(FilterType::highShelf, 7500, linearFromDb(6), 1, 96000));
    // At its own frequency a shelf reaches half its decibels, so 3 of the 6 dB at 7500 Hz shows
    // that the design used the new rate.
    EXPECT_NEAR(magnitudeDb(shelf.coefficients(), 7500, 96000), 3.0, 0.01);
    EXPECT_FALSE(shelf.evaluate(96000));
}

TEST_F(FilterCoefficientsCache, NonFiniteSettingsKeepThePreviousCoefficients) {
    // The copies made below take over this filled cache, which gives them good coefficients to
    // fall back on.
    ASSERT_TRUE(filter.evaluate(48000));
    const BiquadCoefficients good = filter.coefficients();
    struct Setting {
        const char* what;
        double goodValue;
        void (*apply)(FilterCoefficients&, double);
    };
    const Setting settings[] = {
        {"frequency", 500, [](FilterCoefficients& f, double v) { f.setFrequency(v); }},
        {"gain", 2, [](FilterCoefficients& f, double v) { f.setGain(v); }},
        {"Q", 0.7, [](FilterCoefficients& f, double v) { f.setQ(v); }},
    };
    for (const Setting& setting : settings) {
        for (double bad : {kNaN, kInf, -kInf}) {
            SCOPED_TRACE(std::string(setting.what) + " " + std::to_string(bad));
            FilterCoefficients f = filter;
            setting.apply(f, bad);
            EXPECT_FALSE(f.evaluate(48000));
            EXPECT_EQ(f.coefficients(), good);
            // The cache still describes the last good settings, so returning to them designs nothing.
            setting.apply(f, setting.goodValue);
            EXPECT_FALSE(f.evaluate(48000));
            EXPECT_EQ(f.coefficients(), good);
        }
    }
    FilterCoefficients f = filter;
    EXPECT_FALSE(f.evaluate(0));
    EXPECT_FALSE(f.evaluate(kNaN));
    EXPECT_EQ(f.coefficients(), good);
    // A refused setting does not block the cache: the next finite value that differs from the last
    // designed one gives a new design.
    f.setFrequency(kNaN);
    EXPECT_FALSE(f.evaluate(48000));
    f.setFrequency(700);
    EXPECT_TRUE(f.evaluate(48000));
    EXPECT_EQ(f.coefficients(), design(FilterType::peaking, 700, 2, 0.7, 48000));
}

TEST_F(FilterCoefficientsCache, EvaluatingAllocatesNothing) {
    plumora::test::ExpectNoAllocations guard("evaluate");
    for (int i = 0; i < 100; ++i) {
        // The frequency differs on every pass, so each evaluate really designs and does not just
        // return the cached result.
        filter.setFrequency(100.0 + i);
        filter.evaluate(48000);
    }
}
