// The 28-row parameter table: descriptions, the conversions to and from the normalised form,
// and the constraint, with the NaN and infinity rules.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Patchkit;

namespace {
// NaN never compares equal, not even to itself, so the rows that use it expect a plain number, the
// parameter's minimum or its normalised 0, and an exact comparison still works.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

// Each row sends one value through one of the three conversions, so a new rule needs only a new
// row. The patch is const and neither initialised nor prepared: these calls depend on the table
// alone.
TEST(ParameterTable, ConversionAndConstraintCases) {
    const reverbpatch patch;
    enum Op { ToNormalized, FromNormalized, Constrain };
    // Index 6 shows the curve: 125 of 500 is a share of 0.25 and its square root is 0.5; the way
    // back squares 0.5 and multiplies by 500. Index 0 has steps 0 to 3, so 2 normalises to 2/3,
    // and 0.5 gives 1.5, which rounds to 2. Index 2 at 0.16 gives 0.48, which rounds to 0.
    const struct {
        Op op;
        ParameterIndex index;
        double in;
        double expected;
    } cases[] = {
        {ToNormalized, 6, 125, 0.5},
        {FromNormalized, 6, 0.5, 125},
        {ToNormalized, 13, 10, 0},          // below the minimum
        {ToNormalized, 13, 1000, 1},
        {ToNormalized, 0, 2, 0.6666666666666666},
        {FromNormalized, 0, 0.5, 2},        // 0.5 / s rounds up
        {FromNormalized, 2, 0.16, 0},
        {ToNormalized, 27, 0.3, 1},         // Bypass normalises anything above 0 to 1 ...
        {Constrain, 27, 0.3, 0},            // ... while its constraint rounds
        {Constrain, 27, 0.5, 1},
        {FromNormalized, 3, 1.7, 100},
        {FromNormalized, 4, -0.2, -50},
        {Constrain, 0, 2.5, 3},
        {Constrain, 0, -7, 0},
        {Constrain, 11, 30, 18},
        {ToNormalized, 4, 0, 0.5},
        {ToNormalized, 8, 180, 1},
        {ToNormalized, 14, 20000, 1},
        {FromNormalized, 15, 1, 10000},
        {FromNormalized, 12, 0.5, 1},       // two steps round halves up
        {FromNormalized, 27, 0.01, 1},
        // NaN maps to the minimum; infinities clamp.
        {ToNormalized, 3, notANumber, 0},
        {FromNormalized, 4, notANumber, -50},
        {Constrain, 11, notANumber, -18},
        {Constrain, 3, inf, 100},
        {Constrain, 3, -inf, 0},
        {ToNormalized, 3, inf, 1},
        {ToNormalized, 3, -inf, 0},
        {FromNormalized, 14, inf, 20000},
    };
    // The trace prints the operation as its enum number: 0 to normalised, 1 from normalised, 2
    // constrain.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " index " << c.index << " value " << c.in);
        const double got = c.op == ToNormalized     ? patch.convertToNormalizedParameterValue(c.index, c.in)
                           : c.op == FromNormalized ? patch.convertFromNormalizedParameterValue(c.index, c.in)
                                                    : patch.constrainParameterValue(c.index, c.in);
        // The comparison is exact, with no tolerance, so a change in the order of the arithmetic
        // that moves the last bit of a result fails here.
        EXPECT_EQ(got, c.expected);
    }
    // The square root has a floor: any share below 1e-10 normalises to 1e-5.
    EXPECT_DOUBLE_EQ(patch.convertToNormalizedParameterValue(6, 1e-300), 1e-5);
    // Zero does not take the floor: the minimum must normalise to exactly 0, not to 1e-5.
    EXPECT_EQ(patch.convertToNormalizedParameterValue(6, 0), 0.0);
    // The four-step parameters land on exact thirds.
    EXPECT_EQ(patch.convertToNormalizedParameterValue(2, 1), 0.3333333333333333);
    // A third has no exact binary form, yet each k / 3.0 must come back as the whole step k,
    // because the result is rounded to a step.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(patch.convertFromNormalizedParameterValue(0, k / 3.0), double(k));
}

// The input 0.5 is the telling one: rounding halves to even would give 0 there, while 1.5 gives 2
// under either rule.
TEST(ParameterTable, SteppedParametersRoundHalvesAwayFromZero) {
    const reverbpatch patch;
    EXPECT_EQ(patch.constrainParameterValue(0, 0.5), 1.0);
    EXPECT_EQ(patch.constrainParameterValue(0, 1.5), 2.0);
    EXPECT_EQ(patch.constrainParameterValue(0, 1.49), 1.0);
    EXPECT_EQ(patch.constrainParameterValue(24, 0.49), 0.0);
    EXPECT_EQ(patch.constrainParameterValue(24, 0.5), 1.0);
    EXPECT_EQ(patch.constrainParameterValue(12, 0.6), 1.0);
    EXPECT_EQ(patch.constrainParameterValue(12, 0.4), 0.0);
    // Continuous parameters keep their decimals.
    EXPECT_EQ(patch.constrainParameterValue(3, 12.5), 12.5);
}

// All 28 rows go through both conversions at the minimum, the maximum, the initial value and one
// random point between, so an inverse that does not match its forward curve shows up whichever row
// it is in.
TEST(ParameterTable, RoundTripThroughTheNormalisedForm) {
    const reverbpatch patch;
    // The fixed seed repeats the same points on every run with a given standard library. One
    // generator serves all the rows, so each row draws a different share of its range.
    std::mt19937_64 random(20240611);
    for (ParameterIndex i = 0; i < 28; ++i) {
        const parameters::Description& d = parameters::describe(i);
        SCOPED_TRACE(d.id);
        // The constraint first moves the random point onto a step where the row has steps; without
        // it a stepped row could not return the value unchanged. The shares 0.05 to 0.95 keep the
        // draw away from the two ends, which are tested on their own.
        const double interior = patch.constrainParameterValue(
            i, d.minimum + std::uniform_real_distribution<double>(0.05, 0.95)(random) * (d.maximum - d.minimum));
        for (const double value : {d.minimum, d.maximum, d.initialValue, interior}) {
            const double back = patch.convertFromNormalizedParameterValue(
                i, patch.convertToNormalizedParameterValue(i, value));
            if (d.steps > 0) {
                EXPECT_EQ(back, value);
            } else {
                // The tolerance grows with the range: for a range of 360 it is 3.6e-10. Squaring a
                // square root may lose the last bits, so equality would be too strict here.
                EXPECT_NEAR(back, value, 1e-12 * (d.maximum - d.minimum)) << value;
            }
        }
    }
}

TEST(ParameterTable, InfoRecordsComeFromTheTable) {
    const reverbpatch patch;
    ParameterInfo lowcut;
    patch.getParameterInfo(13, &lowcut);
    EXPECT_STREQ(lowcut.displayName, "\"Low cut\"");
    // The quotation marks belong to the name: seven characters of text and two quotes make 9.
    EXPECT_EQ(std::strlen(lowcut.displayName), 9u);
    EXPECT_STREQ(lowcut.unit, "Hz");
    EXPECT_EQ(lowcut.minimum, 20.0);
    EXPECT_EQ(lowcut.maximum, 1000.0);
    EXPECT_EQ(lowcut.initialValue, 20.0);
    EXPECT_EQ(lowcut.exponent, 2.0);
    EXPECT_EQ(lowcut.steps, 0);
    EXPECT_EQ(lowcut.enumValues, nullptr);
    EXPECT_TRUE(lowcut.visible);
    EXPECT_FALSE(lowcut.debug);

    ParameterInfo bypass;
    patch.getParameterInfo(27, &bypass);
    // One step means two values, 0 and 1. Having steps does not imply having texts: this row
    // leaves enumValues null, so a reader must check the pointer before using it.
    EXPECT_EQ(bypass.steps, 1);
    EXPECT_EQ(bypass.enumValues, nullptr);
    EXPECT_STREQ(bypass.displayName, "");

    // A non-enumerated parameter leaves no texts behind, even in a reused record.
    ParameterInfo reused;
    // The same record is filled twice, first from a row with texts and then from one without, so a
    // pointer left over from the first call would be seen.
    patch.getParameterInfo(20, &reused);
    ASSERT_NE(reused.enumValues, nullptr);
    EXPECT_STREQ(reused.enumValues[0], "off");
    EXPECT_STREQ(reused.enumValues[1], "ON");
    patch.getParameterInfo(3, &reused);
    EXPECT_EQ(reused.enumValues, nullptr);

    ParameterInfo azimuth;
    patch.getParameterInfo(8, &azimuth);
    EXPECT_STREQ(azimuth.displayName, "Orientation");
    // The unit is the HTML entity spelled out, not a degree character.
    EXPECT_STREQ(azimuth.unit, "&deg;");

    // Index 28 is one past the last row. The marker value -123 must survive, which shows that an
    // index out of range leaves the caller's record alone.
    ParameterInfo untouched;
    untouched.minimum = -123.0;
    patch.getParameterInfo(28, &untouched);
    EXPECT_EQ(untouched.minimum, -123.0);
}
