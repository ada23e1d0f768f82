/*
 * Checks numkit's conversions between spherical and Cartesian coordinates and its mapping of
 * directions to cells of a 360 x 181 grid. The library takes radians, so the tests that think in
 * degrees multiply by a float constant first. A cell is azimuth + 360 * (elevation + 90), with the
 * azimuth wrapped to 0..359 and both angles rounded to whole degrees. Known directions and a full
 * sweep pin that formula, and the last test holds the single-direction form of sph2idx to the
 * matrix form while counting its allocations.
 */
#include "ExpectFailure.h"
#include "tests/support/AllocationCounter.h"

#include <numkit/matrix>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace {

using numkit::matrix;
using plumora::test::expectNumkitFailure;

// As a float this is only close to pi / 180, so converted whole degrees are slightly off and
// depend on rounding to the nearest cell.
constexpr float degree = 0.017453292f;

std::uint64_t cellOf(float azimuthDegrees, float elevationDegrees) {
    return numkit::sph2idx(matrix<float>(1, 1, azimuthDegrees * degree),
                           matrix<float>(1, 1, elevationDegrees * degree), 360, 181)[0];
}

TEST(NumkitSphericalGrid, CellsOfKnownDirections) {
    struct Case {
        float azimuth;
        float elevation;
        std::uint64_t cell;
    };
    // For (-90, 0) the azimuth wraps to 270, giving 270 + 360 * 90 = 32670; 359.6 rounds to 360
    // and wraps to 0. At 90 degrees the float angle lies just above pi / 2, so the poles already
    // count as passed and the azimuth turns by 180: (0, 90) gives 180 + 360 * 180 = 64980.
    const std::vector<Case> cases = {
        {0, 0, 32400},     {90, 0, 32490},    {-90, 0, 32670},    {180, 0, 32580},
        {-180, 0, 32580},  {370, 10, 36010},  {720, 0, 32400},    {359.6f, 0, 32400},
        {0, 90, 64980},    {0, -90, 180},     {45, 90, 65025},    {30, -30, 21630},
        {0, 45, 48600},
        // Elevations beyond a pole fold over it and turn the azimuth by half a turn.
        {0, 100, 180 + 360 * 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.azimuth << " deg, " << c.elevation << " deg");
        EXPECT_EQ(cellOf(c.azimuth, c.elevation), c.cell);
    }
}

// Rows run from elevation -89 to 89 and columns from azimuth -180 to 179. The poles are left out
// because rounding there turns the azimuth by half a turn, which the integer formula does not
// model.
TEST(NumkitSphericalGrid, EveryWholeDegreeOffThePolesMatchesTheIntegerFormula) {
    matrix<float> azimuths(179, 360);
    matrix<float> elevations(179, 360);
    for (int row = 0; row < 179; ++row)
        for (int column = 0; column < 360; ++column) {
            azimuths(row, column) = static_cast<float>(column - 180) * degree;
            elevations(row, column) = static_cast<float>(row - 89) * degree;
        }
    const matrix<std::uint64_t> cells = numkit::sph2idx(azimuths, elevations, 360, 181);
    ASSERT_EQ(cells.rows(), 179u);
    ASSERT_EQ(cells.cols(), 360u);
    int mismatches = 0;
    for (int row = 0; row < 179; ++row)
        for (int column = 0; column < 360; ++column) {
            const int azimuth = column - 180;
            const int elevation = row - 89;
            // % keeps the sign of a negative operand, so 360 is added first: azimuth -90 becomes
            // 270, and with elevation 10 the cell is 270 + 360 * 100 = 36270.
            const auto expected = static_cast<std::uint64_t>((azimuth + 360) % 360 + 360 * (elevation + 90));
            // Each mismatch is counted, but only the first five are printed, so a broken formula
            // does not flood the log with tens of thousands of lines.
            if (cells(row, column) != expected && ++mismatches <= 5)
                ADD_FAILURE() << azimuth << ", " << elevation << ": " << cells(row, column) << " != " << expected;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumkitSphericalGrid, NonFiniteDirectionsGiveNoCell) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, float>> cases = {{nan, 0}, {0, nan}, {inf, 0}, {0, -inf}, {-inf, inf}};
    for (const auto& [azimuth, elevation] : cases) {
        SCOPED_TRACE(::testing::Message() << azimuth << ", " << elevation);
        const std::uint64_t cell =
            numkit::sph2idx(matrix<float>(1, 1, azimuth), matrix<float>(1, 1, elevation), 360, 181)[0];
        // No particular value is required: a number at or above gridCells means no cell, so users
        // of the result must test the range.
        EXPECT_GE(cell, numkit::gridCells);
    }
}

// Such angles must be reduced to one turn before they become integers, since the direct conversion
// would overflow. Only the range is checked, because neighbouring floats of this size are many
// turns apart.
TEST(NumkitSphericalGrid, HugeFiniteAnglesStillLandInTheGrid) {
    for (const float angle : {1e30f, -1e30f, 3.0e38f}) {
        SCOPED_TRACE(angle);
        EXPECT_LT(cellOf(angle, 0.0f), numkit::gridCells);
        EXPECT_LT(cellOf(0.0f, angle), numkit::gridCells);
    }
}

TEST(NumkitSphericalGrid, Sph2cartKeepsTheRadiusAndRoundTrips) {
    std::mt19937 random(7);
    // The ranges stay inside pi and pi / 2, and the radius stays away from zero, so each point has
    // one set of angles and the way back must return it.
    std::uniform_real_distribution<float> azimuth(-3.1f, 3.1f);
    std::uniform_real_distribution<float> elevation(-1.5f, 1.5f);
    std::uniform_real_distribution<float> radius(0.1f, 10.0f);
    matrix<float> a(20, 50), e(20, 50), r(20, 50);
    for (std::uint64_t k = 0; k < a.size(); ++k) {
        a[k] = azimuth(random);
        e[k] = elevation(random);
        r[k] = radius(random);
    }
    const auto [x, y, z] = numkit::sph2cart(a, e, r);
    const auto [a2, e2, r2] = numkit::cart2sph(x, y, z);
    for (std::uint64_t k = 0; k < a.size(); ++k) {
        // Squares are summed in double to keep this check's own rounding well below the 1e-6
        // tolerance.
        const double length = std::sqrt(double(x[k]) * x[k] + double(y[k]) * y[k] + double(z[k]) * z[k]);
        EXPECT_NEAR(length, r[k], 1e-6 * r[k]) << k;
        EXPECT_NEAR(r2[k], r[k], 1e-6 * r[k]) << k;
        EXPECT_NEAR(a2[k], a[k], 1e-5) << k;
        EXPECT_NEAR(e2[k], e[k], 1e-5) << k;
    }
}

TEST(NumkitSphericalGrid, ConversionDetails) {
    // The float for 90 degrees is slightly more than pi / 2, so its cosine is a tiny negative
    // number. It must come through as it is, not be snapped to zero.
    const auto [x, y, z] = numkit::sph2cart(matrix<float>(1, 1, 90 * degree), matrix<float>(1, 1),
                                            matrix<float>(1, 1, 1.0f));
    EXPECT_NEAR(x[0], -4.37e-8f, 1e-9f);
    EXPECT_NE(x[0], 0.0f);
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_EQ(z[0], 0.0f);

    // At the origin the radius is 0 and the elevation is NaN, as 0 / 0 gives, while the azimuth is
    // 0. Users of cart2sph have to expect that NaN.
    const auto [a, e, r] = numkit::cart2sph(matrix<float>(1, 1), matrix<float>(1, 1), matrix<float>(1, 1));
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_TRUE(std::isnan(e[0]));
    EXPECT_EQ(a[0], 0.0f);
}

TEST(NumkitSphericalGrid, OperandsOfDifferentShapesFail) {
    // Both shapes hold three elements, so comparing element counts alone would let these calls
    // through.
    const matrix<float> row(1, 3);
    const matrix<float> column(3, 1);
    const std::string message = "Matrix dimensions must agree.";
    expectNumkitFailure([&] { (void)numkit::sph2cart(row, column, row); }, "numkit/matrix", "sph2cart", message);
    expectNumkitFailure([&] { (void)numkit::sph2cart(row, row, column); }, "numkit/matrix", "sph2cart", message);
    expectNumkitFailure([&] { (void)numkit::cart2sph(row, column, row); }, "numkit/matrix", "cart2sph", message);
    expectNumkitFailure([&] { (void)numkit::cart2sph(row, row, column); }, "numkit/matrix", "cart2sph", message);
    expectNumkitFailure([&] { (void)numkit::sph2idx(row, column, 360, 181); }, "numkit/matrix", "sph2idx",
                        message);
}

} // namespace

TEST(NumkitSphericalGrid, OneDirectionGivesTheMatrixFormsCellWithoutAllocating) {
    std::mt19937 generator(21);
    // The range reaches past a full turn of about 6.28 both ways, so wrapping and folding over the
    // poles are covered too.
    std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
    matrix<float> azimuths(1, 2000);
    matrix<float> elevations(1, 2000);
    for (std::uint64_t k = 0; k < azimuths.size(); ++k) {
        azimuths[k] = angle(generator);
        elevations[k] = angle(generator);
    }
    // The poles and the seam, where rounding decides the cell.
    const float edges[][2] = {{0.0f, 1.5707964f}, {0.0f, -1.5707964f}, {6.2831855f, 0.0f}, {-3.1415927f, 0.0f},
                              {0.7853982f, 1.5707964f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    // The special directions overwrite the first six random ones.
    for (std::uint64_t k = 0; k < std::size(edges); ++k) {
        azimuths[k] = edges[k][0];
        elevations[k] = edges[k][1];
    }
    const matrix<std::uint64_t> cells = numkit::sph2idx(azimuths, elevations, 360, 181);
    std::uint64_t allocations = 0;
    for (std::uint64_t k = 0; k < cells.size(); ++k) {
        std::uint64_t cell = 0;
        // Only the call itself is measured; the assertion below stays outside the lambda because
        // building its message may allocate.
        allocations += plumora::test::countAllocations([&] { cell = numkit::sph2idx(azimuths[k], elevations[k]); }).allocations;
        ASSERT_EQ(cell, cells[k]) << azimuths[k] << ", " << elevations[k];
    }
    EXPECT_EQ(allocations, 0u);
}
