// The generator's parts: the position grid, the band-limited kernel, arrival alignment, the
// sphere model and the interpolation between measured directions.
#include "AlignedResponse.h"
#include "BandlimitedKernel.h"
#include "LeftEarField.h"
#include "PositionGrid.h"
#include "SofaSet.h"
#include "SphereHeadModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <set>
#include <vector>

namespace {

using namespace plumora::hrirgen;

constexpr double pi = std::numbers::pi;

TEST(HrirGeneratorGrid, RingsOfWholeDegreesGiveTheSetsPositionCount) {
    const PositionGrid grid;
    const auto& positions = grid.positions();
    ASSERT_EQ(positions.size(), 8766u);

    std::map<int, int> perRing;
    std::set<std::pair<int, int>> distinct;
    for (const GridPosition& p : positions) {
        EXPECT_GE(p.azimuthDegrees, 0);
        EXPECT_LT(p.azimuthDegrees, 360);
        ++perRing[p.elevationDegrees];
        distinct.insert({p.azimuthDegrees, p.elevationDegrees});
    }
    EXPECT_EQ(distinct.size(), positions.size());
    EXPECT_EQ(perRing.size(), 91u);
    for (const auto& [elevation, count] : perRing) {
        SCOPED_TRACE(elevation);
        EXPECT_EQ(elevation % 2, 0);
        const long expected = std::abs(elevation) == 90
                                  ? 1
                                  : std::max(2L, 2 * std::lround(152.9 * std::cos(elevation * pi / 180.0) / 2.0));
        EXPECT_EQ(count, expected);
    }
    EXPECT_EQ(perRing.at(0), 152);
}

TEST(HrirGeneratorGrid, MirrorPairsNegateTheAzimuth) {
    const PositionGrid grid;
    const auto& positions = grid.positions();
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t mirror = grid.mirrorOf(k);
        ASSERT_EQ(grid.mirrorOf(mirror), k);
        EXPECT_EQ(positions[mirror].elevationDegrees, positions[k].elevationDegrees);
        EXPECT_EQ(positions[mirror].azimuthDegrees, (360 - positions[k].azimuthDegrees) % 360);
    }
}

TEST(HrirGeneratorKernel, ReconstructsASmoothSignalBetweenItsSamples) {
    const BandlimitedKernel kernel;
    EXPECT_DOUBLE_EQ(kernel(0.0), BandlimitedKernel::cutoffFractionOfNyquist);
    EXPECT_EQ(kernel(BandlimitedKernel::halfWidthSamples), 0.0);
    EXPECT_DOUBLE_EQ(kernel(3.3), kernel(-3.3));

    std::vector<double> signal(200);
    for (std::size_t n = 0; n < signal.size(); ++n)
        signal[n] = std::sin(2.0 * pi * 0.05 * static_cast<double>(n));
    for (double position = 40.0; position < 160.0; position += 0.37)
        EXPECT_NEAR(kernel.valueAt(signal, position), std::sin(2.0 * pi * 0.05 * position), 2e-3) << position;
}

std::vector<double> impulseAt(double delay, std::size_t length, const BandlimitedKernel& kernel) {
    std::vector<double> response(length);
    for (std::size_t n = 0; n < length; ++n)
        response[n] = kernel(static_cast<double>(n) - delay);
    return response;
}

TEST(HrirGeneratorAlignment, ArrivalFollowsTheDelayAndMovesToThePreRoll) {
    const BandlimitedKernel kernel;
    const double reference = onsetOf(impulseAt(30.0, 256, kernel), AlignedResponse::onsetThreshold, kernel);
    for (const double shift : {0.25, 0.5, 3.75, 11.0}) {
        SCOPED_TRACE(shift);
        const std::vector<double> delayed = impulseAt(30.0 + shift, 256, kernel);
        EXPECT_NEAR(onsetOf(delayed, AlignedResponse::onsetThreshold, kernel) - reference, shift, 0.1);
        const AlignedResponse aligned = AlignedResponse::fromResponse(delayed, kernel);
        EXPECT_NEAR(onsetOf(aligned.shape, AlignedResponse::onsetThreshold, kernel), AlignedResponse::preRollSamples, 0.1);
    }
    EXPECT_EQ(onsetOf(std::vector<double>(16, 0.0), AlignedResponse::onsetThreshold, kernel), 0.0);
}

TEST(HrirGeneratorSphereModel, TravelTimeAndShadowOfARigidHead) {
    const double radiusSeconds = SphereHeadModel::headRadiusMetres / SphereHeadModel::speedOfSoundMetresPerSecond;
    EXPECT_DOUBLE_EQ(SphereHeadModel::travelDelaySeconds(0.0), 0.0);
    EXPECT_DOUBLE_EQ(SphereHeadModel::travelDelaySeconds(pi / 2.0), radiusSeconds);
    const double itd = SphereHeadModel::travelDelaySeconds(pi) - SphereHeadModel::travelDelaySeconds(0.0);
    EXPECT_NEAR(itd, radiusSeconds * (1.0 + pi / 2.0), 1e-15);
    EXPECT_GT(itd, 0.60e-3);
    EXPECT_LT(itd, 0.75e-3);
    EXPECT_DOUBLE_EQ(SphereHeadModel::shadowGain(0.0), 2.0);
    EXPECT_NEAR(SphereHeadModel::shadowGain(150.0 * pi / 180.0), SphereHeadModel::minimumShadowGain, 1e-12);

    // The ear facing the source hears high frequencies far louder, and earlier.
    const BandlimitedKernel kernel;
    const SphereHeadModel model;
    const auto facing = model.leftEarResponse(90.0, 0.0, 48000.0, 256, 24.0, kernel);
    const auto away = model.leftEarResponse(-90.0, 0.0, 48000.0, 256, 24.0, kernel);
    const double facingOnset = onsetOf(facing, AlignedResponse::onsetThreshold, kernel);
    const double awayOnset = onsetOf(away, AlignedResponse::onsetThreshold, kernel);
    EXPECT_NEAR((awayOnset - facingOnset) / 48000.0, itd, 0.05e-3);
    // The last samples carry the filters' high-frequency content: compare differences.
    double facingEdge = 0.0;
    double awayEdge = 0.0;
    for (std::size_t n = 1; n < facing.size(); ++n) {
        facingEdge += std::pow(facing[n] - facing[n - 1], 2.0);
        awayEdge += std::pow(away[n] - away[n - 1], 2.0);
    }
    EXPECT_GT(10.0 * std::log10(facingEdge / awayEdge), 10.0);
}

TEST(HrirGeneratorField, InterpolatesArrivalAndShapeSeparately) {
    // Two measured directions whose responses are one impulse arriving 10 samples apart.
    // Halfway between them a plain average would give two half-height impulses (a comb
    // filter); aligned interpolation gives one full impulse arriving halfway.
    const BandlimitedKernel kernel;
    SofaSet measured;
    measured.sampleRateHz = 44100.0;
    measured.directions.push_back({0.0, 0.0, impulseAt(30.0, 512, kernel), impulseAt(30.0, 512, kernel)});
    measured.directions.push_back({90.0, 0.0, impulseAt(40.0, 512, kernel), impulseAt(40.0, 512, kernel)});
    const LeftEarField field(measured, kernel);

    const AlignedResponse atFirst = field.at(0.0, 0.0);
    const AlignedResponse halfway = field.at(45.0, 0.0);
    const AlignedResponse atSecond = field.at(90.0, 0.0);
    EXPECT_NEAR(atSecond.onsetSamples - atFirst.onsetSamples, 10.0, 0.1);
    EXPECT_NEAR(halfway.onsetSamples - atFirst.onsetSamples, 5.0, 0.1);
    const auto peak = [](const AlignedResponse& r) {
        double largest = 0.0;
        for (const double x : r.shape)
            largest = std::max(largest, std::fabs(x));
        return largest;
    };
    EXPECT_NEAR(peak(halfway), peak(atFirst), 0.02 * peak(atFirst));
}

TEST(HrirGeneratorField, MeasuredDirectionsComeBackAsMeasured) {
    const SofaSet measured = loadSofa(PLUMORA_HRIR_SOFA);
    ASSERT_EQ(measured.directions.size(), 710u);
    EXPECT_EQ(measured.sampleRateHz, 44100.0);
    const BandlimitedKernel kernel;
    const LeftEarField field(measured, kernel);
    for (std::size_t i = 0; i < measured.directions.size(); i += 37) {
        const MeasuredDirection& direction = measured.directions[i];
        SCOPED_TRACE(::testing::Message() << direction.azimuthDegrees << ", " << direction.elevationDegrees);
        const AlignedResponse expected = AlignedResponse::fromResponse(direction.left, kernel);
        const AlignedResponse actual = field.at(direction.azimuthDegrees, direction.elevationDegrees);
        EXPECT_NEAR(actual.onsetSamples, expected.onsetSamples, 1e-9);
        for (std::size_t m = 0; m < expected.shape.size(); ++m)
            ASSERT_NEAR(actual.shape[m], expected.shape[m], 1e-9) << m;
    }
}

TEST(HrirGeneratorField, BelowTheMeasurementsTheModelTakesOverSmoothly) {
    const SofaSet measured = loadSofa(PLUMORA_HRIR_SOFA);
    const BandlimitedKernel kernel;
    const LeftEarField field(measured, kernel);
    // Arrival times change gradually from the lowest measured ring down to the pole, and the
    // left ear still hears a source on the left earlier than one on the right.
    double previous = field.at(90.0, -40.0).onsetSamples;
    for (double elevation = -42.0; elevation >= -90.0; elevation -= 2.0) {
        const double onset = field.at(90.0, elevation).onsetSamples;
        EXPECT_LT(std::fabs(onset - previous), 2.0) << elevation;
        previous = onset;
        if (elevation > -88.0) {
            EXPECT_LT(field.at(90.0, elevation).onsetSamples, field.at(-90.0, elevation).onsetSamples) << elevation;
        }
    }
}

} // namespace
