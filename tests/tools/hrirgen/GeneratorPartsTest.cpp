// The generator's parts: the position grid, the band-limited kernel, arrival alignment, the
// sphere model, the interpolation between measured directions, the transform, minimum-phase
// filters and the diffuse-field correction.
#include "AlignedResponse.h"
#include "BandlimitedKernel.h"
#include "DiffuseFieldEqualiser.h"
#include "Fft.h"
#include "LeftEarField.h"
#include "MinimumPhase.h"
#include "PositionGrid.h"
#include "SofaSet.h"
#include "SphereHeadModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <numeric>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using namespace plumora::hrirgen;

constexpr double pi = std::numbers::pi;

// Checks the grid ring by ring against a separate statement of its rule: even elevations from pole
// to pole, which makes 91 rings, with fewer positions as the rings shrink.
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
        // The set drops duplicates, so a size equal to the number of positions proves that no
        // direction occurs twice.
        distinct.insert({p.azimuthDegrees, p.elevationDegrees});
    }
    EXPECT_EQ(distinct.size(), positions.size());
    EXPECT_EQ(perRing.size(), 91u);
    for (const auto& [elevation, count] : perRing) {
        SCOPED_TRACE(elevation);
        EXPECT_EQ(elevation % 2, 0);
        // Half the count is rounded and then doubled, so rings away from the poles have an even
        // count. At 60 degrees, 152.9 * 0.5 / 2 = 38.2 gives 38 and so 76 positions; at 0, 76.45
        // gives 152.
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
        // Taking the mirror twice must lead back to the start, so the pairing is one to one.
        // Azimuths 0 and 180, and with them the poles, come out as their own mirrors.
        ASSERT_EQ(grid.mirrorOf(mirror), k);
        EXPECT_EQ(positions[mirror].elevationDegrees, positions[k].elevationDegrees);
        EXPECT_EQ(positions[mirror].azimuthDegrees, (360 - positions[k].azimuthDegrees) % 360);
    }
}

TEST(HrirGeneratorKernel, ReconstructsASmoothSignalBetweenItsSamples) {
    const BandlimitedKernel kernel;
    // At its centre an ideal low-pass kernel equals its cutoff as a fraction of Nyquist. It has to
    // be zero at its half width, so that cutting it off there makes no step, and even, so that it
    // shifts nothing in time.
    EXPECT_DOUBLE_EQ(kernel(0.0), BandlimitedKernel::cutoffFractionOfNyquist);
    EXPECT_EQ(kernel(BandlimitedKernel::halfWidthSamples), 0.0);
    EXPECT_DOUBLE_EQ(kernel(3.3), kernel(-3.3));

    std::vector<double> signal(200);
    for (std::size_t n = 0; n < signal.size(); ++n)
        signal[n] = std::sin(2.0 * pi * 0.05 * static_cast<double>(n));
    // The sine has a period of 20 samples. Positions stay 40 samples away from both ends, to keep
    // clear of missing neighbours, and the step of 0.37 tries many different fractions of a
    // sample.
    for (double position = 40.0; position < 160.0; position += 0.37)
        EXPECT_NEAR(kernel.valueAt(signal, position), std::sin(2.0 * pi * 0.05 * position), 2e-3) << position;
}

// An impulse that may arrive between two samples: the kernel, centred on the delay and read at
// whole samples. Rounding the delay instead would hide errors smaller than a sample from the tests
// that use this.
std::vector<double> impulseAt(double delay, std::size_t length, const BandlimitedKernel& kernel) {
    std::vector<double> response(length);
    for (std::size_t n = 0; n < length; ++n)
        response[n] = kernel(static_cast<double>(n) - delay);
    return response;
}

TEST(HrirGeneratorAlignment, ArrivalFollowsTheDelayAndMovesToThePreRoll) {
    const BandlimitedKernel kernel;
    // The onset is where a threshold is reached, not the centre of the impulse, so the tests
    // compare onsets with each other and not with the delay of 30.
    const double reference = onsetOf(impulseAt(30.0, 256, kernel), AlignedResponse::onsetThreshold, kernel);
    for (const double shift : {0.25, 0.5, 3.75, 11.0}) {
        SCOPED_TRACE(shift);
        const std::vector<double> delayed = impulseAt(30.0 + shift, 256, kernel);
        EXPECT_NEAR(onsetOf(delayed, AlignedResponse::onsetThreshold, kernel) - reference, shift, 0.1);
        const AlignedResponse aligned = AlignedResponse::fromResponse(delayed, kernel);
        // Whatever the delay was, the aligned shape must start at the same place. Only then can
        // shapes from different directions be averaged.
        EXPECT_NEAR(onsetOf(aligned.shape, AlignedResponse::onsetThreshold, kernel), AlignedResponse::preRollSamples, 0.1);
    }
    // Silence never reaches a threshold, and the onset is then defined as 0.
    EXPECT_EQ(onsetOf(std::vector<double>(16, 0.0), AlignedResponse::onsetThreshold, kernel), 0.0);
}

TEST(HrirGeneratorSphereModel, TravelTimeAndShadowOfARigidHead) {
    // The time sound takes to cross one head radius, the unit in which the delays below are
    // expressed.
    const double radiusSeconds = SphereHeadModel::headRadiusMetres / SphereHeadModel::speedOfSoundMetresPerSecond;
    EXPECT_DOUBLE_EQ(SphereHeadModel::travelDelaySeconds(0.0), 0.0);
    EXPECT_DOUBLE_EQ(SphereHeadModel::travelDelaySeconds(pi / 2.0), radiusSeconds);
    // Up to 90 degrees the path is a straight line and one radius longer; beyond that it follows
    // the surface for another quarter turn, π/2 radii. The far ear therefore hears the sound 1 +
    // π/2 radii later.
    const double itd = SphereHeadModel::travelDelaySeconds(pi) - SphereHeadModel::travelDelaySeconds(0.0);
    EXPECT_NEAR(itd, radiusSeconds * (1.0 + pi / 2.0), 1e-15);
    EXPECT_GT(itd, 0.60e-3);
    EXPECT_LT(itd, 0.75e-3);
    EXPECT_DOUBLE_EQ(SphereHeadModel::shadowGain(0.0), 2.0);
    // The shadow is deepest at 150 degrees, not straight behind, so the minimum gain is expected
    // there.
    EXPECT_NEAR(SphereHeadModel::shadowGain(150.0 * pi / 180.0), SphereHeadModel::minimumShadowGain, 1e-12);

    // The ear facing the source hears high frequencies far louder, and earlier.
    const BandlimitedKernel kernel;
    const SphereHeadModel model;
    const auto facing = model.leftEarResponse(90.0, 0.0, 48000.0, 256, 24.0, kernel);
    const auto away = model.leftEarResponse(-90.0, 0.0, 48000.0, 256, 24.0, kernel);
    const double facingOnset = onsetOf(facing, AlignedResponse::onsetThreshold, kernel);
    const double awayOnset = onsetOf(away, AlignedResponse::onsetThreshold, kernel);
    // The allowed error of 0.05 ms is 2.4 samples at 48000 Hz, since the ears' different filtering
    // also moves the point where the threshold is reached.
    EXPECT_NEAR((awayOnset - facingOnset) / 48000.0, itd, 0.05e-3);
    // The last samples carry the filters' high-frequency content: compare differences.
    double facingEdge = 0.0;
    double awayEdge = 0.0;
    // The difference between neighbouring samples is small for slow changes and large for fast
    // ones, so its energy mainly reflects the high frequencies. The loop starts at 1 because the
    // first sample has no predecessor.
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
    // The field has to be built after both directions are in place, with the sample rate set, as
    // the constructor is given the finished set.
    const LeftEarField field(measured, kernel);

    const AlignedResponse atFirst = field.at(0.0, 0.0);
    const AlignedResponse halfway = field.at(45.0, 0.0);
    const AlignedResponse atSecond = field.at(90.0, 0.0);
    EXPECT_NEAR(atSecond.onsetSamples - atFirst.onsetSamples, 10.0, 0.1);
    EXPECT_NEAR(halfway.onsetSamples - atFirst.onsetSamples, 5.0, 0.1);
    // The height of the aligned shape shows whether two impulses were averaged on top of each
    // other: side by side they would reach only about half of it.
    const auto peak = [](const AlignedResponse& r) {
        double largest = 0.0;
        for (const double x : r.shape)
            largest = std::max(largest, std::fabs(x));
        return largest;
    };
    EXPECT_NEAR(peak(halfway), peak(atFirst), 0.02 * peak(atFirst));
}

// Level of a response in a third of an octave around centreHz, by a plain DFT.
double thirdOctaveLevelDb(const std::vector<double>& response, double sampleRate, double centreHz) {
    double sum = 0.0;
    constexpr int points = 8;
    for (int i = 0; i < points; ++i) {
        // Eight points spread evenly in octaves over the third, none on its edges. Around 1000 Hz
        // they run from about 904 to 1106 Hz. Averaging them keeps one sharp notch from deciding
        // the level.
        const double frequency = centreHz * std::pow(2.0, ((i + 0.5) / points - 0.5) / 3.0);
        std::complex<double> value = 0.0;
        for (std::size_t n = 0; n < response.size(); ++n)
            value += response[n] * std::polar(1.0, -2.0 * pi * frequency * static_cast<double>(n) / sampleRate);
        sum += std::norm(value);
    }
    return 10.0 * std::log10(sum / points);
}

TEST(HrirGeneratorField, MeasuredDirectionsComeBackWithTheirArrivalAndLevels) {
    const SofaSet measured = loadSofa(PLUMORA_HRIR_SOFA);
    ASSERT_EQ(measured.directions.size(), 710u);
    EXPECT_EQ(measured.sampleRateHz, 44100.0);
    const BandlimitedKernel kernel;
    const LeftEarField field(measured, kernel);
    // Every 37th of the 710 directions, which makes 20, keeps the test quick while still covering
    // different parts of the sphere.
    for (std::size_t i = 0; i < measured.directions.size(); i += 37) {
        const MeasuredDirection& direction = measured.directions[i];
        SCOPED_TRACE(::testing::Message() << direction.azimuthDegrees << ", " << direction.elevationDegrees);
        const AlignedResponse expected = AlignedResponse::fromResponse(direction.left, kernel);
        const AlignedResponse actual = field.at(direction.azimuthDegrees, direction.elevationDegrees);
        // At a measured direction interpolation has nothing to blend, so the arrival must come
        // back practically unchanged. Levels get a wider margin of 1 dB because the shape is
        // rebuilt from its magnitude and not copied.
        EXPECT_NEAR(actual.onsetSamples, expected.onsetSamples, 1e-9);
        // The same levels, band by band, rebuilt as minimum phase: nothing before the pre-roll.
        for (double centre = 250.0; centre <= 16000.0; centre *= 2.0)
            EXPECT_NEAR(thirdOctaveLevelDb(actual.shape, 44100.0, centre), thirdOctaveLevelDb(expected.shape, 44100.0, centre), 1.0)
                << centre;
        // Exact zeros are expected: a minimum-phase shape starts at the pre-roll, and any sample
        // before it would mean that energy has leaked ahead of the arrival.
        for (int m = 0; m < AlignedResponse::preRollSamples; ++m)
            EXPECT_EQ(actual.shape[static_cast<std::size_t>(m)], 0.0);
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
        // The rings at -88 and -90 are left out: near the pole, left and right are almost the same
        // direction, and at the pole itself they are one, so neither arrives earlier.
        if (elevation > -88.0) {
            EXPECT_LT(field.at(90.0, elevation).onsetSamples, field.at(-90.0, elevation).onsetSamples) << elevation;
        }
    }
}

TEST(HrirGeneratorFft, MatchesTheDefiningSumAndInvertsExactly) {
    // A fixed seed, so the same signal is tested on every run and a failure can be repeated.
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::complex<double>> signal(64);
    for (auto& x : signal)
        x = {uniform(generator), uniform(generator)};
    // The transform works in place, so a copy is used and the original stays for the comparison
    // with the sum and with the inverse.
    std::vector<std::complex<double>> spectrum = signal;
    fft(spectrum);
    for (std::size_t b = 0; b < signal.size(); ++b) {
        std::complex<double> expected = 0.0;
        for (std::size_t n = 0; n < signal.size(); ++n)
            expected += signal[n] * std::polar(1.0, -2.0 * pi * static_cast<double>(b * n) / static_cast<double>(signal.size()));
        EXPECT_NEAR(std::abs(spectrum[b] - expected), 0.0, 1e-12) << b;
    }
    // Getting the signal itself back, and not 64 times it, shows that the inverse includes the
    // division by the length.
    fft(spectrum, true);
    for (std::size_t n = 0; n < signal.size(); ++n)
        EXPECT_NEAR(std::abs(spectrum[n] - signal[n]), 0.0, 1e-14) << n;
    // A length of 12 is not a power of two and must be refused with an exception rather than give
    // a wrong spectrum.
    std::vector<std::complex<double>> odd(12);
    EXPECT_THROW(fft(odd), std::invalid_argument);
}

TEST(HrirGeneratorMinimumPhase, HasTheAskedMagnitudeWithItsEnergyFirst) {
    // A bass shelf of +12 dB below 200 Hz and a -6 dB bell at 3 kHz, at 44.1 kHz.
    constexpr std::size_t size = 1024;
    constexpr double rate = 44100.0;
    // The asked curve, also used as the expected value below. At 200 Hz the shelf gives 12 / (1 +
    // 1) = 6 dB, and at 3000 Hz the bell reaches its full -6 dB.
    const auto gainDb = [](double frequency) {
        const double shelf = 12.0 / (1.0 + std::pow(frequency / 200.0, 2.0));
        const double bell = -6.0 * std::exp(-std::pow(std::log2(frequency / 3000.0) / 0.5, 2.0));
        return shelf + bell;
    };
    // One value per bin from zero up to Nyquist, 513 for a size of 1024. The upper half of a real
    // filter's spectrum follows by symmetry. The first bin is taken at 1 Hz, as the bell's
    // logarithm has no finite value at zero.
    std::vector<double> magnitude(size / 2 + 1);
    for (std::size_t b = 0; b < magnitude.size(); ++b)
        magnitude[b] = std::pow(10.0, gainDb(std::max(1.0, static_cast<double>(b) * rate / size)) / 20.0);
    const std::vector<double> filter = minimumPhaseFilter(magnitude, size, 512);
    ASSERT_EQ(filter.size(), 512u);
    for (const double frequency : {100.0, 200.0, 1000.0, 3000.0, 8000.0, 16000.0}) {
        std::complex<double> response = 0.0;
        for (std::size_t n = 0; n < filter.size(); ++n)
            response += filter[n] * std::polar(1.0, -2.0 * pi * frequency * static_cast<double>(n) / rate);
        // The 0.2 dB allow for cutting the filter to 512 taps and for reading it between the bins,
        // which lie about 43 Hz apart.
        EXPECT_NEAR(20.0 * std::log10(std::abs(response)), gainDb(frequency), 0.2) << frequency;
    }
    // The same magnitude reversed in time (maximum phase) gathers its energy last: the minimum
    // phase filter has at least as much energy as it in every leading stretch.
    std::vector<double> reversed(filter.rbegin(), filter.rend());
    double minimumEnergy = 0.0;
    double reversedEnergy = 0.0;
    for (std::size_t n = 0; n < filter.size(); ++n) {
        minimumEnergy += filter[n] * filter[n];
        reversedEnergy += reversed[n] * reversed[n];
        ASSERT_GE(minimumEnergy, reversedEnergy - 1e-12) << n;
    }
    // By now minimumEnergy is the total, so the first sample alone has to hold more than an eighth
    // of it.
    EXPECT_GT(filter[0] * filter[0], 0.5 * minimumEnergy / 4.0) << "most of the energy sits at the start";
}

TEST(HrirGeneratorEqualiser, FlattensACommonColourWithinItsLimits) {
    // Every direction shares a resonance of +15 dB at 3 kHz and a bass loss of 30 dB at 50 Hz;
    // half of them also carry a notch of their own, weighted by area like any direction.
    constexpr double rate = 44100.0;
    constexpr std::size_t size = DiffuseFieldEqualiser::fftSize;
    std::vector<double> colour(size / 2 + 1);
    for (std::size_t b = 0; b < colour.size(); ++b) {
        const double frequency = std::max(1.0, static_cast<double>(b) * rate / size);
        const double resonance = 15.0 * std::exp(-std::pow(std::log2(frequency / 3000.0) / 0.7, 2.0));
        const double bass = -30.0 / (1.0 + std::pow(frequency / 50.0, 2.0));
        colour[b] = std::pow(10.0, (resonance + bass) / 20.0);
    }
    const std::vector<double> shared = minimumPhaseFilter(colour, size, 128);
    std::vector<double> notched(size / 2 + 1);
    for (std::size_t b = 0; b < notched.size(); ++b) {
        // Bin 0 is at 0 Hz here, so 1 Hz is added inside the logarithm to keep its argument above
        // zero. The notch takes up to 10 dB from the shared colour around 9000 Hz.
        const double frequency = static_cast<double>(b) * rate / size;
        notched[b] = colour[b] * std::pow(10.0, -10.0 * std::exp(-std::pow(std::log2((frequency + 1.0) / 9000.0) / 0.3, 2.0)) / 20.0);
    }
    const std::vector<double> withNotch = minimumPhaseFilter(notched, size, 128);

    // As the generator does: the correction is measured on the responses cut to their stored
    // length after filtering.
    const auto equalised = [](const std::vector<double>& response, const std::vector<double>& correction) {
        std::vector<double> padded(response);
        padded.resize(192, 0.0);
        std::vector<double> out = convolveTruncated(padded, correction);
        out.resize(128);
        return out;
    };
    // The equaliser carries its correction from pass to pass. In each pass the current filter is
    // fetched first, both responses are measured through it, and refine then updates the
    // correction from what was added.
    DiffuseFieldEqualiser equaliser(rate);
    for (int pass = 0; pass < 4; ++pass) {
        const std::vector<double> correction = equaliser.filter(192);
        equaliser.add(equalised(shared, correction), 1.0);
        // The notched response stands for three times the area of the other, so its notch weighs
        // heavily in the average. The check below uses the same weights, 1 and 3 out of 4.
        equaliser.add(equalised(withNotch, correction), 3.0);
        equaliser.refine();
    }
    // Fetched once more after the last refine; the copy inside the loop dates from before it.
    const std::vector<double> correction = equaliser.filter(192);
    const std::vector<double> responses[2] = {equalised(shared, correction), equalised(withNotch, correction)};
    const auto levelDb = [&](double frequency) {
        std::complex<double> a = 0.0;
        std::complex<double> b = 0.0;
        for (std::size_t n = 0; n < 128; ++n) {
            a += responses[0][n] * std::polar(1.0, -2.0 * pi * frequency * static_cast<double>(n) / rate);
            b += responses[1][n] * std::polar(1.0, -2.0 * pi * frequency * static_cast<double>(n) / rate);
        }
        return 10.0 * std::log10((1.0 * std::norm(a) + 3.0 * std::norm(b)) / 4.0);
    };
    // Flatness is measured against the level at 1000 Hz, so the correction may settle at any
    // overall gain.
    const double reference = levelDb(1000.0);
    for (const double frequency : {300.0, 500.0, 2000.0, 3000.0, 5000.0, 9000.0, 12000.0, 16000.0})
        EXPECT_NEAR(levelDb(frequency), reference, 1.0) << frequency;
    // The bass loss is deeper than the correction may boost: held, not chased.
    const std::vector<double>& gains = equaliser.correctionDb();
    for (const double gain : gains) {
        EXPECT_LE(gain, DiffuseFieldEqualiser::maximumBoostDb);
        EXPECT_GE(gain, -DiffuseFieldEqualiser::maximumCutDb);
    }
    // Below the lowest corrected frequency the gain keeps the value it has there. That frequency
    // is turned into a bin number by multiplying by size / rate, and the gain at bin 0 must be the
    // same.
    EXPECT_EQ(gains.front(), gains[static_cast<std::size_t>(std::lround(DiffuseFieldEqualiser::lowestCorrectedHz * size / rate))]);
}

TEST(HrirGeneratorGrid, SolidAnglesCoverTheSphereByRingArea) {
    const PositionGrid grid;
    const std::vector<double> weights = grid.solidAngles();
    ASSERT_EQ(weights.size(), grid.positions().size());
    // The weights have to add up to the full sphere, 4π, or every average that uses them would be
    // off by a constant factor.
    EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 4.0 * pi, 1e-9);
    std::map<int, double> perRing;
    for (std::size_t k = 0; k < weights.size(); ++k)
        perRing[grid.positions()[k].elevationDegrees] += weights[k];
    // A 2-degree band at the equator against the cap around a pole.
    EXPECT_NEAR(perRing.at(0), 2.0 * pi * 2.0 * std::sin(pi / 180.0), 1e-12);
    // The cap reaches 1 degree from the pole, halfway to the next ring. Its area is about 0.00096,
    // against about 0.219 for the whole equator ring, so a single pole position must not count
    // like a full ring.
    EXPECT_NEAR(perRing.at(90), 2.0 * pi * (1.0 - std::cos(pi / 180.0)), 1e-12);
}

} // namespace
