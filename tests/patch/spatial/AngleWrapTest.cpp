// The angle wrap: azimuth wrap into -180 ... 180, elevation folds over the poles with the
// azimuth turned per fold, the order of its two results, and its safety on any input.

#include "patch/spatial/AngleWrap.h"
#include "runtime/PatcherState.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace Patchkit;

namespace {

// Records both results in the order they arrive, without allocating once reserved.
struct ResultRecorder final : AngleWrap::Outputs {
    struct Result {
        char which;  // 'a' azimuth, 'e' elevation
        double degrees;
    };
    std::vector<Result> results;
    double azimuth = std::numeric_limits<double>::quiet_NaN();
    double elevation = std::numeric_limits<double>::quiet_NaN();

    ResultRecorder() { results.reserve(4096); }
    void elevationResult(double degrees) override {
        results.push_back({'e', degrees});
        elevation = degrees;
    }
    void azimuthResult(double degrees) override {
        results.push_back({'a', degrees});
        azimuth = degrees;
    }
};

struct AngleWrapFixture : ::testing::Test {
    AngleWrap wrap;
    ResultRecorder out;

    void SetUp() override {
        wrap.initialize();
        wrap.setOutputs(&out);
    }
};

// The unit vector of a direction: the wrap may rename a direction but must not move it.
std::array<double, 3> unitVector(double azimuthDeg, double elevationDeg) {
    const double az = azimuthDeg * std::numbers::pi / 180.0;
    const double el = elevationDeg * std::numbers::pi / 180.0;
    return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
}

} // namespace

TEST_F(AngleWrapFixture, AzimuthWrapsIntoTheHalfOpenTurn) {
    const struct {
        double input, expected;
    } cases[] = {
        {0, 0},       {179, 179},       {180, -180}, {-180, -180}, {-181, 179}, {359.5, -0.5},
        {540, -180},  {-360, 0},        {-540, 180}, {720.25, 0.25}, {-719.75, 0.25}, {3.6e15 + 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        wrap.azimuthInput(c.input);
        // Beyond two turns the remainder comes from the quotient's fraction, within rounding.
        EXPECT_NEAR(out.azimuth, c.expected, 1e-9);
    }
    // The azimuth alone touches no elevation.
    for (const auto& r : out.results) EXPECT_EQ(r.which, 'a');
}

TEST_F(AngleWrapFixture, RemainderIsExactForWholeNumbersAndKeepsTheSign) {
    // fmod is exact, so it is the reference for every whole number that fits 64 bits.
    for (const double v : {0.0, 359.0, 360.0, 361.0, -1.0, -359.0, -360.0, -721.0, 123456789.0, -9.0e18, 4.5e15}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(anglewrap::remainder360(v), std::fmod(v, 360.0));
    }
    // Fractions: plain subtraction for one extra turn, the quotient's fraction beyond it.
    EXPECT_EQ(anglewrap::remainder360(400.5), 40.5);
    EXPECT_EQ(anglewrap::remainder360(-400.5), -40.5);
    EXPECT_NEAR(anglewrap::remainder360(1000.5), std::fmod(1000.5, 360.0), 1e-9);
    EXPECT_NEAR(anglewrap::remainder360(-1000.5), std::fmod(-1000.5, 360.0), 1e-9);
    EXPECT_EQ(anglewrap::wrap(-360.0), 180.0) << "a negative whole turn gives +180";
}

TEST_F(AngleWrapFixture, ElevationFoldsOverThePolesAndTurnsTheAzimuth) {
    const struct {
        double elevation, azimuth, expectedElevation, foldOffset;
    } cases[] = {
        {90, 30, 90, 0},       {90.5, -150, 89.5, -180}, {100, -150, 80, -180}, {-95, -150, -85, -180},
        {180, -150, 0, -180},  {270, -150, -90, -180},   {300, 30, -60, -360},  {450, 30, 90, -360},
        {451, 30, 91, -360},   {500, 30, 140, -360},     {-500, 30, -140, -360}, {540, 30, 180, -360},
        {1000, 30, 180, -360}, {-90, 30, -90, 0},        {0, 30, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elevation);
        wrap.azimuthInput(30.0);
        out.results.clear();
        wrap.elevationInput(c.elevation);
        ASSERT_EQ(out.results.size(), 2u);
        // The elevation is in place before the azimuth passes the direction on.
        EXPECT_EQ(out.results[0].which, 'e');
        EXPECT_EQ(out.results[1].which, 'a');
        EXPECT_DOUBLE_EQ(out.elevation, c.expectedElevation);
        EXPECT_DOUBLE_EQ(out.azimuth, c.azimuth);
        EXPECT_EQ(wrap.foldOffset(), c.foldOffset);
    }
}

TEST_F(AngleWrapFixture, TheFoldTurnPersistsUntilAnElevationComesBackInRange) {
    wrap.elevationInput(0.0);
    EXPECT_EQ(out.azimuth, -180.0) << "before any azimuth the sum is 0";
    wrap.elevationInput(100.0);
    wrap.azimuthInput(0.0);
    EXPECT_EQ(out.azimuth, -180.0);
    EXPECT_EQ(out.elevation, 80.0);
    wrap.azimuthInput(45.0);
    EXPECT_EQ(out.azimuth, -135.0);
    wrap.elevationInput(0.0);
    EXPECT_EQ(out.azimuth, 45.0);
    EXPECT_EQ(out.elevation, 0.0);
}

TEST_F(AngleWrapFixture, AnElevationAloneBeforeAnyAzimuthNamesMinus180ZeroOr180) {
    const struct {
        double elevation, azimuth;
    } cases[] = {{10, -180}, {120, 0}, {300, 180}};
    for (const auto& c : cases) {
        AngleWrap fresh;
        ResultRecorder rec;
        fresh.initialize();
        fresh.setOutputs(&rec);
        fresh.elevationInput(c.elevation);
        EXPECT_EQ(rec.azimuth, c.azimuth) << c.elevation;
    }
}

TEST_F(AngleWrapFixture, TheFoldsKeepTheirInputAndBranch) {
    wrap.elevationInput(300.0);  // 300 -> -120 over the north pole, then -60 over the south pole
    EXPECT_EQ(wrap.fold(0).lastInput(), 300.0);
    EXPECT_EQ(wrap.fold(0).lastBranch(), 2);
    EXPECT_EQ(wrap.fold(1).lastInput(), -120.0);
    EXPECT_EQ(wrap.fold(1).lastBranch(), 1);
}

TEST_F(AngleWrapFixture, EveryResultNamesTheDirectionOfItsInputs) {
    // Property over a wide grid and random inputs: results are finite, the azimuth lies in
    // [-180, 180], and the direction vector equals that of the (clamped) inputs.
    std::mt19937_64 rng(20240607);
    std::uniform_real_distribution<double> azimuths(-5000.0, 5000.0);
    std::uniform_real_distribution<double> elevations(-600.0, 600.0);
    for (int i = 0; i < 5000; ++i) {
        const double az = azimuths(rng);
        const double el = elevations(rng);
        wrap.azimuthInput(az);
        wrap.elevationInput(el);
        ASSERT_TRUE(std::isfinite(out.azimuth) && std::isfinite(out.elevation));
        ASSERT_GE(out.azimuth, -180.0);
        ASSERT_LE(out.azimuth, 180.0);
        ASSERT_LE(std::fabs(out.elevation), 180.0);
        const auto expected = unitVector(az, std::clamp(el, -540.0, 540.0));
        const auto actual = unitVector(out.azimuth, out.elevation);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(actual[k], expected[k], 1e-9) << az << ", " << el;
        // Within one pole fold of the equator the elevation is a normal one.
        if (std::fabs(el) <= 270.0) {
            ASSERT_LE(std::fabs(out.elevation), 90.0);
        }
    }
}

TEST_F(AngleWrapFixture, NonFiniteInputsAreSafe) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    wrap.azimuthInput(30.0);
    wrap.elevationInput(10.0);
    out.results.clear();

    // A non-finite azimuth names no direction and a NaN elevation no elevation: nothing moves.
    for (const double bad : {nan, inf, -inf}) wrap.azimuthInput(bad);
    wrap.elevationInput(nan);
    EXPECT_TRUE(out.results.empty());
    EXPECT_EQ(wrap.azimuthSum(), 210.0);
    EXPECT_EQ(wrap.foldOffset(), 0.0);

    // Infinite elevations are beyond +-540 and clamp like one.
    wrap.elevationInput(inf);
    EXPECT_EQ(out.elevation, 180.0);
    EXPECT_EQ(out.azimuth, 30.0);
    wrap.elevationInput(-inf);
    EXPECT_EQ(out.elevation, -180.0);

    // The largest finite inputs still give finite results.
    for (const double big : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min()}) {
        wrap.azimuthInput(big);
        wrap.elevationInput(big);
        EXPECT_TRUE(std::isfinite(out.azimuth) && std::isfinite(out.elevation)) << big;
    }
}

TEST_F(AngleWrapFixture, HandlersAndBlocksAllocateNothing) {
    wrap.prepareToProcess(48000.0, 64, false);
    plumora::test::ExpectNoAllocations guard("angle wrap");
    for (int i = 0; i < 100; ++i) {
        wrap.azimuthInput(7.5 * i);
        wrap.elevationInput(11.0 * i - 500.0);
        wrap.process(nullptr, 0, nullptr, 0, 64);
    }
}

TEST_F(AngleWrapFixture, ProtocolShapeAndPresetNesting) {
    EXPECT_EQ(wrap.getNumInputChannels(), 0u);
    EXPECT_EQ(wrap.getNumOutputChannels(), 0u);
    EXPECT_EQ(wrap.getNumParameters(), 0u);
    EXPECT_EQ(wrap.fold(1).getParameterOffset(), 0u);
    PatcherState preset;
    wrap.getPreset(preset);
    const PatcherStateInterface& children = preset.getSubState("__sps");
    EXPECT_TRUE(children.getSubState("p_obj-60").isEmpty());
    EXPECT_TRUE(children.getSubState("p_obj-61").isEmpty());
    EXPECT_EQ(wrap.resolveTag(messageTag("valin")), nullptr);

    wrap.prepareToProcess(44100.0, 32, false);
    wrap.process(nullptr, 0, nullptr, 0, 32);
    EXPECT_EQ(wrap.getSampleCount(), 32u);
    EXPECT_EQ(wrap.fold(0).getSampleCount(), 32u);
}
