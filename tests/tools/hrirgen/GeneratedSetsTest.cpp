// The compiled-in HRIR sets, read as the engine reads them: layout, symmetry, grid table,
// physical plausibility, diffuse-field equalisation, steady levels across elevation, equal
// loudness across rates, and reproducible generation. The sets the engine derives from them for
// other rates keep the same qualities in the band their rate carries.
#include "resources/BinaryData.h"
#include "sandrel/SetResampler.h"

#include <numkit/hrirtools>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What one compiled-in set must look like. The bytes are the size of the whole stored resource,
// which the layout test also rebuilds from the position and tap counts.
struct Layout {
    std::int32_t sampleRate;
    std::uint64_t taps;
    std::size_t bytes;
};

// The size follows from the taps: at 44100 Hz, 20 + 8 * 8766 + 8 * 8766 * 128 + 4 * 65160 =
// 9307172 bytes. A change of taps or of the grid therefore has to change the bytes here too.
constexpr std::array<Layout, 5> layouts{{{44100, 128, 9307172},
                                         {48000, 140, 10148708},
                                         {88200, 256, 18283556},
                                         {96000, 279, 19896500},
                                         {192000, 558, 39462212}}};
// Shared by every set, whatever its rate. Many loops below index rows up to this count without
// asking the set for its own size.
constexpr std::uint64_t positionCount = 8766;

/** Rates without a compiled-in set: the set they are resampled from, and their taps (the same
    2.9 ms, rounded up). */
struct DerivedLayout {
    std::int32_t sampleRate;
    std::int32_t sourceRate;
    std::uint64_t taps;
};

// The taps scale with the rate and are rounded up: 128 * 8000 / 44100 = 23.2 gives 24, and 558 *
// 176400 / 192000 = 512.7 gives 513. Rounding down would cut the response shorter than the one it
// comes from.
constexpr std::array<DerivedLayout, 5> derivedLayouts{{{8000, 44100, 24},
                                                       {22050, 44100, 64},
                                                       {32000, 44100, 93},
                                                       {176400, 192000, 513},
                                                       {384000, 192000, 1116}}};

/** The upper end of the band a set's rate carries as it was: below the resampling filter's
    transition, and within the audible band. */
double carriedBandTop(double sampleRate, double highestHz) {
    // For a wanted top of 16000 Hz, a rate of 8000 gives 3200 Hz, while 44100 would allow 17640 Hz
    // and so gives 16000 Hz.
    return std::min(highestHz, 0.4 * sampleRate);
}

// The name under which the set is looked up in the binary data. It differs from the generated
// file's name in one character, an underscore in place of the dot.
std::string resourceName(std::int32_t rate) {
    return "hrtf_music_hd_" + std::to_string(rate) + "_bino";
}

std::string fileName(std::int32_t rate) {
    return "hrtf_music_hd_" + std::to_string(rate) + ".bino";
}

// One stored set in two forms: the raw bytes, for checks of the stored format, and the set parsed
// from them. The data stays null when the resource is not found, and the set is then never read.
struct CompiledInSet {
    const char* data = nullptr;
    int size = 0;
    numkit::hrirtools set{""};
};

// Reading all five sets takes a moment in a debug build, so the suite reads them once, and
// derives the other rates' sets from them once.
class GeneratedSets : public ::testing::Test {
protected:
    // The order matters: the compiled-in sets are read first, because the derived ones are
    // resampled from them. Only rates whose bytes were found are offered as sources.
    static void SetUpTestSuite() {
        sets = new std::map<std::int32_t, CompiledInSet>();
        derived = new std::map<std::int32_t, numkit::hrirtools>();
        std::vector<std::int32_t> rates;
        for (const Layout& layout : layouts) {
            // The entry is created before the lookup, so a missing resource still has an entry
            // with null data. The layout test can then report it, where a missing key would make
            // at() throw.
            CompiledInSet& entry = (*sets)[layout.sampleRate];
            entry.data = BinaryData::getNamedResource(resourceName(layout.sampleRate).c_str(), entry.size);
            if (entry.data == nullptr)
                continue;
            // The buffer reads straight from the resource's bytes, so its size must be the one the
            // lookup has just written into the entry.
            numkit::membuf buffer(entry.data, static_cast<std::size_t>(entry.size));
            std::istream in(&buffer);
            entry.set.readstream(in, layout.sampleRate);
            rates.push_back(layout.sampleRate);
        }
        for (const DerivedLayout& layout : derivedLayouts) {
            // A result of 0 is taken to mean that there is no rate to start from. The derived map
            // then has no entry for this layout, and derivedAt throws std::out_of_range for it.
            const std::int32_t source = Sandrel::SetResampler::nearestRate(layout.sampleRate, rates);
            if (source != 0)
                derived->emplace(layout.sampleRate, Sandrel::SetResampler::resample(sets->at(source).set, layout.sampleRate));
        }
    }

    // The pointers are cleared as well as deleted, so nothing stale is left if the suite is set up
    // again in the same process, as happens with repeated runs.
    static void TearDownTestSuite() {
        delete sets;
        sets = nullptr;
        delete derived;
        derived = nullptr;
    }

    // Both lookups use map::at, so a rate that is not in the tables throws instead of quietly
    // adding an empty set.
    static const CompiledInSet& at(std::int32_t rate) { return sets->at(rate); }
    static const numkit::hrirtools& derivedAt(std::int32_t rate) { return derived->at(rate); }

    /** Every set the engine renders with: the compiled-in ones, then the derived ones. */
    static std::vector<const numkit::hrirtools*> everySet() {
        // The pointers refer to values inside the two static maps. Map nodes do not move, so they
        // stay valid until the suite is torn down.
        std::vector<const numkit::hrirtools*> all;
        for (const Layout& layout : layouts)
            all.push_back(&at(layout.sampleRate).set);
        for (const DerivedLayout& layout : derivedLayouts)
            all.push_back(&derivedAt(layout.sampleRate));
        return all;
    }

    // Raw pointers, because the fixture object is made anew for each test while these must live
    // for the whole suite. SetUpTestSuite and TearDownTestSuite own them.
    static std::map<std::int32_t, CompiledInSet>* sets;
    static std::map<std::int32_t, numkit::hrirtools>* derived;
};

std::map<std::int32_t, CompiledInSet>* GeneratedSets::sets = nullptr;
std::map<std::int32_t, numkit::hrirtools>* GeneratedSets::derived = nullptr;

constexpr double degree = std::numbers::pi / 180.0;

// Rounding rather than truncating matters: the stored angle is a float, and 29.999998 degrees has
// to count as 30. The sign is kept, so callers fold negative azimuths themselves.
int wholeDegrees(float radians) {
    return static_cast<int>(std::lround(radians / degree));
}

std::uint64_t positionAt(const numkit::hrirtools& set, int azimuthDegrees, int elevationDegrees) {
    for (std::uint64_t k = 0; k < set.azimuths.size(); ++k) {
        // Azimuths are compared around the circle, so -90 finds a position stored as 270: 270 + 90
        // + 720 = 1080, which 360 divides. The first match wins.
        if (wholeDegrees(set.elevations[k]) == elevationDegrees
            && (wholeDegrees(set.azimuths[k]) - azimuthDegrees + 720) % 360 == 0)
            return k;
    }
    // The failure is not fatal: the test is marked as failed but goes on with position 0, which is
    // a valid row.
    ADD_FAILURE() << "no position at " << azimuthDegrees << ", " << elevationDegrees;
    return 0;
}

// Mean power of the response over log-spaced frequencies in [lowHz, highHz].
double bandPower(const float* taps, std::uint64_t count, double sampleRate, double lowHz, double highHz) {
    constexpr int points = 48;
    double sum = 0.0;
    for (int i = 0; i < points; ++i) {
        // The points sit in the middle of equal steps on a log scale, so the band's edges
        // themselves are not sampled. From 4000 to 8000 Hz the first point is 4000 * 2^(0.5 / 48),
        // about 4029 Hz.
        const double frequency = lowHz * std::pow(highHz / lowHz, (i + 0.5) / points);
        std::complex<double> response = 0.0;
        for (std::uint64_t n = 0; n < count; ++n)
            response += static_cast<double>(taps[n]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(n) / sampleRate);
        sum += std::norm(response);
    }
    return sum / points;
}

// Lag of the right ear behind the left, in seconds: the peak of the interaural
// cross-correlation, refined by a parabola through its neighbours.
double interauralDelaySeconds(const float* left, const float* right, std::uint64_t taps, double sampleRate) {
    const auto count = static_cast<long>(taps);
    std::vector<double> correlation;
    // Covers every lag at which the two rows overlap, from -(count - 1) to count - 1. Index 0 of
    // the correlation is the most negative lag, and lag zero lands at index count - 1.
    for (long lag = -count + 1; lag < count; ++lag) {
        double sum = 0.0;
        for (long n = 0; n < count; ++n)
            if (n + lag >= 0 && n + lag < count)
                sum += static_cast<double>(left[n]) * right[n + lag];
        correlation.push_back(sum);
    }
    const auto peak = static_cast<long>(std::distance(correlation.begin(), std::max_element(correlation.begin(), correlation.end())));
    double refined = static_cast<double>(peak);
    // The parabola needs a neighbour on each side. A peak at either end of the range keeps its
    // whole-sample position.
    if (peak > 0 && peak + 1 < static_cast<long>(correlation.size())) {
        const double before = correlation[static_cast<std::size_t>(peak - 1)];
        const double centre = correlation[static_cast<std::size_t>(peak)];
        const double after = correlation[static_cast<std::size_t>(peak + 1)];
        // The vertex of the parabola through three points. With 0.8, 1.0 and 0.9 the shift is 0.5
        // * (0.8 - 0.9) / (0.8 - 2.0 + 0.9), about +0.17 samples, towards the larger neighbour.
        refined += 0.5 * (before - after) / (before - 2.0 * centre + after);
    }
    // Turns the index back into a lag. With 128 taps, a peak at index 158 is a lag of 158 - 127 =
    // 31 samples, which at 44100 Hz is 0.70 ms.
    return (refined - static_cast<double>(count - 1)) / sampleRate;
}

// Power responses of many rows at fixed frequencies, through a table of the transform's
// cosines and sines: cheap enough to look at every position of a set.
class PowerAtFrequencies {
public:
    // The order of the members matters here: frequencies is declared first and takes over the
    // argument, and the tables are sized from the member, since the argument has been moved from
    // by then.
    PowerAtFrequencies(std::vector<double> frequenciesHz, std::uint64_t taps, double sampleRate)
        : frequencies(std::move(frequenciesHz)), count(taps), cosines(frequencies.size() * taps), sines(cosines.size()) {
        for (std::size_t f = 0; f < frequencies.size(); ++f)
            for (std::uint64_t n = 0; n < taps; ++n) {
                const double phase = 2.0 * std::numbers::pi * frequencies[f] * static_cast<double>(n) / sampleRate;
                cosines[f * taps + n] = std::cos(phase);
                sines[f * taps + n] = std::sin(phase);
            }
    }

    std::size_t size() const { return frequencies.size(); }

    // Reads exactly as many samples as the table was built for, so the row must have at least that
    // many taps and f must be below size(). One object serves a single rate and length only.
    double operator()(const float* taps, std::size_t f) const {
        double re = 0.0;
        double im = 0.0;
        // Each frequency owns one run of count entries in the flat tables, so the inner loop walks
        // straight through memory.
        const double* c = &cosines[f * count];
        const double* s = &sines[f * count];
        for (std::uint64_t n = 0; n < count; ++n) {
            re += taps[n] * c[n];
            im -= taps[n] * s[n];
        }
        return re * re + im * im;
    }

private:
    std::vector<double> frequencies;
    std::uint64_t count;
    std::vector<double> cosines;
    std::vector<double> sines;
};

std::vector<double> logSpaced(double lowHz, double highHz, int pointsPerOctave) {
    std::vector<double> frequencies;
    // Counts the steps, not the points, and rounds up so that the spacing is never wider than
    // asked. From 150 to 16000 Hz at 12 per octave, 80.8 becomes 81 steps and 82 frequencies, both
    // ends included. The upper frequency must lie above the lower one, or the step count is zero
    // or negative.
    const int points = static_cast<int>(std::ceil(std::log2(highHz / lowHz) * pointsPerOctave));
    for (int i = 0; i <= points; ++i)
        frequencies.push_back(lowHz * std::pow(highHz / lowHz, static_cast<double>(i) / points));
    return frequencies;
}

// The solid angle each position stands for: the band of the sphere between the midpoints to
// the neighbouring rings (the poles close the first and last band), shared evenly among the
// ring's positions.
std::vector<double> areaWeights(const numkit::hrirtools& set) {
    // Grouping by whole degrees makes one ring out of elevations that differ only by float
    // rounding. The map keeps the rings in rising order, which the midpoints below rely on.
    std::map<int, std::vector<std::uint64_t>> rings;
    for (std::uint64_t k = 0; k < set.elevations.size(); ++k)
        rings[wholeDegrees(set.elevations[k])].push_back(k);
    std::vector<int> elevations;
    for (const auto& [elevation, members] : rings)
        elevations.push_back(elevation);
    std::vector<double> weights(set.elevations.size(), 0.0);
    for (std::size_t r = 0; r < elevations.size(); ++r) {
        // For rings at -2, 0 and 2 degrees, the middle one gets the band from -1 to 1 degree.
        const double bottom = r == 0 ? -90.0 : 0.5 * (elevations[r - 1] + elevations[r]);
        const double top = r + 1 == elevations.size() ? 90.0 : 0.5 * (elevations[r] + elevations[r + 1]);
        const auto& members = rings[elevations[r]];
        // The area between two latitudes on a unit sphere. The band from -1 to 1 degree has 2π * 2
        // * sin(1°), about 0.219, and a ring of 152 positions gives each of them about 0.00144.
        const double area = 2.0 * std::numbers::pi * (std::sin(top * degree) - std::sin(bottom * degree));
        for (const std::uint64_t k : members)
            weights[k] = area / static_cast<double>(members.size());
    }
    return weights;
}

// The offset is in bytes but the count is in samples of four bytes. Each sample is copied out with
// memcpy because a char pointer plus an offset gives no promise of float alignment.
double peakOf(const char* data, std::size_t offset, std::size_t count) {
    double peak = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        float sample = 0.0f;
        std::memcpy(&sample, data + offset + 4 * k, sizeof sample);
        peak = std::max(peak, std::fabs(static_cast<double>(sample)));
    }
    return peak;
}

TEST_F(GeneratedSets, EveryRateHasItsLayoutAndReadsCleanly) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.sampleRate);
        const CompiledInSet& entry = at(layout.sampleRate);
        // This has to be fatal, since the flag is read through the pointer further down.
        ASSERT_NE(entry.data, nullptr);
        EXPECT_EQ(static_cast<std::size_t>(entry.size), layout.bytes);
        // The 20 bytes are the 16 ahead of the positions and the 4-byte flag at the end. Each
        // position has two 4-byte angles and two ears of 4-byte samples, and the table has 360 *
        // 181 = 65160 4-byte cells.
        EXPECT_EQ(layout.bytes, 20 + 8 * positionCount + 8 * positionCount * layout.taps + 4 * 65160);
        const numkit::hrirtools& set = entry.set;
        EXPECT_TRUE(set.loaded);
        EXPECT_EQ(set.sampleRate, layout.sampleRate);
        EXPECT_EQ(set.azimuths.cols(), positionCount);
        EXPECT_EQ(set.left.rows(), positionCount);
        EXPECT_EQ(set.left.cols(), layout.taps);
        EXPECT_EQ(set.table.size(), 65160u);
        // Starts at -1 so that the check for 0 can pass only if the stored bytes were really
        // copied in.
        std::int32_t flag = -1;
        std::memcpy(&flag, entry.data + entry.size - 4, sizeof flag);
        EXPECT_EQ(flag, 0) << "the sets are stored unscrambled";
        // Every rate describes the same directions.
        EXPECT_EQ(set.azimuths, at(44100).set.azimuths);
        EXPECT_EQ(set.elevations, at(44100).set.elevations);
        EXPECT_EQ(set.table, at(44100).set.table);
    }
}

TEST_F(GeneratedSets, DerivedSetsKeepTheGridAndTheNormalisationOfTheNearestSet) {
    const numkit::hrirtools& reference = at(44100).set;
    for (const DerivedLayout& layout : derivedLayouts) {
        SCOPED_TRACE(layout.sampleRate);
        // The rates are written out here instead of taken from the loaded sets, so the choice of
        // source is tested even if a set failed to load. For 176400, for example, 192000 is closer
        // than 96000.
        EXPECT_EQ(Sandrel::SetResampler::nearestRate(layout.sampleRate, std::array<std::int32_t, 5>{44100, 48000, 88200, 96000, 192000}),
                  layout.sourceRate);
        const numkit::hrirtools& set = derivedAt(layout.sampleRate);
        EXPECT_TRUE(set.loaded);
        EXPECT_EQ(set.sampleRate, layout.sampleRate);
        EXPECT_EQ(set.scrambled, 0);
        EXPECT_EQ(set.left.rows(), positionCount);
        EXPECT_EQ(set.left.cols(), layout.taps);
        EXPECT_EQ(set.right.cols(), layout.taps);
        EXPECT_EQ(set.azimuths, reference.azimuths);
        EXPECT_EQ(set.elevations, reference.elevations);
        EXPECT_EQ(set.table, reference.table);
        // The level of the source, whose ears peak at 0.9: going up, the peaks stay near it; going
        // down, the band that goes leaves broader, lower peaks (the loudness test below shows
        // that the level is right). Both ears alike.
        const float peak = numkit::norm(set.left, "inf");
        // Exact equality is right here: each right-ear row is a copy of a left-ear row from the
        // mirror direction, so both matrices hold the same values in another order.
        EXPECT_EQ(numkit::norm(set.right, "inf"), peak);
        EXPECT_LE(peak, 0.9f);
        // Going up in rate the peak must stay within 0.85 to 0.9. Going down the lower bound only
        // catches a set that has nearly vanished.
        EXPECT_GT(peak, layout.sampleRate > layout.sourceRate ? 0.85f : 0.1f);
    }
}

TEST_F(GeneratedSets, PositionsAreDistinctWholeDegreeCellsInMirrorPairs) {
    const numkit::hrirtools& set = at(44100).set;
    // One cell per whole degree, 360 by 181. A set of cells as large as the position count means
    // no two positions share one, so each can own its cell in the table.
    const auto cells = numkit::sph2idx(set.azimuths, set.elevations, 360, 181);
    EXPECT_EQ(std::set<std::uint64_t>(cells.begin(), cells.end()).size(), positionCount);

    std::set<std::pair<int, int>> directions;
    for (std::uint64_t k = 0; k < positionCount; ++k) {
        // The tolerance is in radians, about 0.00006 degrees: enough for float rounding, far too
        // small for a position between whole degrees.
        EXPECT_NEAR(set.azimuths[k], wholeDegrees(set.azimuths[k]) * degree, 1e-6);
        EXPECT_NEAR(set.elevations[k], wholeDegrees(set.elevations[k]) * degree, 1e-6);
        // Folds azimuths into 0 to 359, so -90 and 270 count as the same direction and a duplicate
        // written in the other way would show up in the size.
        directions.insert({(wholeDegrees(set.azimuths[k]) + 360) % 360, wholeDegrees(set.elevations[k])});
    }
    ASSERT_EQ(directions.size(), positionCount);
    // The mirror of 90 is 270, while 0 and 180 are their own mirrors; the remainder turns 360 back
    // into 0.
    for (const auto& [azimuth, elevation] : directions)
        EXPECT_TRUE(directions.count({(360 - azimuth) % 360, elevation})) << azimuth << ", " << elevation;
}

TEST_F(GeneratedSets, RightEarIsTheLeftEarOfTheMirrorDirection) {
    for (const numkit::hrirtools* set : everySet()) {
        SCOPED_TRACE(set->sampleRate);
        // Built separately for each set, so the test does not assume that a direction has the same
        // row number everywhere.
        std::map<std::pair<int, int>, std::uint64_t> byDirection;
        for (std::uint64_t k = 0; k < positionCount; ++k)
            byDirection[{(wholeDegrees(set->azimuths[k]) + 360) % 360, wholeDegrees(set->elevations[k])}] = k;
        std::uint64_t mismatches = 0;
        for (const auto& [direction, k] : byDirection) {
            const std::uint64_t mirror = byDirection.at({(360 - direction.first) % 360, direction.second});
            // Compared sample for sample without tolerance. Mismatches are counted, not reported
            // one by one, so a general fault does not flood the log with thousands of lines.
            if (!std::equal(set->right.row(k), set->right.row(k) + set->right.cols(), set->left.row(mirror)))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
    }
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.sampleRate);
        const CompiledInSet& entry = at(layout.sampleRate);
        // Both ears peak alike in the stored data, so normalising each ear keeps their balance.
        const std::size_t left = 16 + 8 * positionCount;
        // The left ear's block of samples comes first and the right ear's follows directly, 4 *
        // samples bytes later.
        const std::size_t samples = positionCount * layout.taps;
        EXPECT_EQ(peakOf(entry.data, left, samples), peakOf(entry.data, left + 4 * samples, samples));
    }
}

TEST_F(GeneratedSets, TableNamesTheNearestPosition) {
    const numkit::hrirtools& set = at(44100).set;
    // Looking up the cell a position lies in must give back that very position, not merely one
    // equally near.
    const auto ownCells = numkit::sph2idx(set.azimuths, set.elevations, 360, 181);
    for (std::uint64_t k = 0; k < positionCount; ++k)
        ASSERT_EQ(set.table[ownCells[k]], static_cast<std::int32_t>(k));

    std::vector<std::array<double, 3>> positions;
    for (std::uint64_t k = 0; k < positionCount; ++k) {
        const double a = set.azimuths[k];
        const double e = set.elevations[k];
        // As unit vectors, directions can be compared by their dot product, which is the cosine of
        // the angle between them: the larger it is, the nearer they are.
        positions.push_back({std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)});
    }
    // A spread of cells (every 37th) against a brute-force search.
    for (std::uint64_t cell = 0; cell < 65160; cell += 37) {
        // Cells run through azimuth first, one row of 360 for each degree of elevation from -90
        // up. Cell 32523 is 90 * 360 + 123, so azimuth 123 at elevation 0.
        const double a = static_cast<double>(cell % 360) * degree;
        const double e = (static_cast<double>(cell / 360) - 90.0) * degree;
        const std::array<double, 3> d{std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
        // Below the smallest possible dot product, -1, so the first position always replaces it.
        double best = -2.0;
        for (const auto& p : positions)
            best = std::max(best, d[0] * p[0] + d[1] * p[1] + d[2] * p[2]);
        const auto& chosen = positions[static_cast<std::size_t>(set.table[cell])];
        // Compares nearness, not index, because a cell can lie equally far from several positions
        // and any of them is a right answer.
        EXPECT_GE(d[0] * chosen[0] + d[1] * chosen[1] + d[2] * chosen[2], best - 1e-6) << "cell " << cell;
    }
}

TEST_F(GeneratedSets, SidesHaveHeadSizedTimeAndLevelDifferences) {
    for (const numkit::hrirtools* every : everySet()) {
        const numkit::hrirtools& set = *every;
        SCOPED_TRACE(set.sampleRate);
        const auto taps = set.left.cols();
        const double rate = set.sampleRate;
        struct Case {
            int azimuth;
            bool leftIsNear;
        };
        // Azimuth 90 is on the left and -90 on the right. Running both checks the sign of the
        // delay as well as its size.
        for (const Case c : {Case{90, true}, Case{-90, false}}) {
            SCOPED_TRACE(c.azimuth);
            const std::uint64_t k = positionAt(set, c.azimuth, 0);
            const float* left = set.left.row(k);
            const float* right = set.right.row(k);
            // A head of about 8.75 cm radius: (1 + π/2)·a/c is 0.66 ms.
            const double itd = interauralDelaySeconds(left, right, taps, rate);
            EXPECT_GE(std::fabs(itd), 0.65e-3);
            EXPECT_LE(std::fabs(itd), 0.75e-3);
            EXPECT_EQ(itd > 0.0, c.leftIsNear) << "the far ear hears it later";

            const float* nearEar = c.leftIsNear ? left : right;
            const float* farEar = c.leftIsNear ? right : left;
            // True when 0.4 times the rate reaches 8000 Hz, that is from 20000 Hz up. Of the rates
            // here only 8000 skips this check, as it carries no such band.
            if (carriedBandTop(rate, 8000.0) == 8000.0) {
                const double nearPower = bandPower(nearEar, taps, rate, 4000.0, 8000.0);
                const double farPower = bandPower(farEar, taps, rate, 4000.0, 8000.0);
                EXPECT_GT(10.0 * std::log10(nearPower / farPower), 10.0);
            }
            // The head shadows the far ear in every octave from 2 kHz up that the rate carries.
            for (const double centre : {2000.0, 4000.0, 8000.0, 16000.0}) {
                const double low = centre / std::numbers::sqrt2;
                const double high = centre * std::numbers::sqrt2;
                // Skips an octave whose upper edge lies above the carried band. At 8000 Hz the
                // limit is 3200 Hz, so the octave around 2000 (up to 2828) is tested and the one
                // around 4000 (up to 5657) is not.
                if (high > carriedBandTop(rate, high))
                    continue;
                EXPECT_GT(bandPower(nearEar, taps, rate, low, high), bandPower(farEar, taps, rate, low, high)) << centre;
            }
        }

        // Straight ahead is its own mirror direction, so both ears must hold the same samples
        // there.
        const std::uint64_t front = positionAt(set, 0, 0);
        EXPECT_TRUE(std::equal(set.left.row(front), set.left.row(front) + taps, set.right.row(front)));
    }
}

TEST_F(GeneratedSets, DiffuseFieldAverageOfEachEarIsFlat) {
    // A diffuse sound reaches the ear from all directions with equal power: the area-weighted
    // power average over the set is what it hears, and it must be free of the common colour.
    for (const numkit::hrirtools* every : everySet()) {
        const numkit::hrirtools& set = *every;
        SCOPED_TRACE(set.sampleRate);
        const std::vector<double> weights = areaWeights(set);
        // The table is built once per set and used for both ears and all positions; working out
        // the sines anew for each row would be far slower.
        const PowerAtFrequencies power(logSpaced(150.0, carriedBandTop(set.sampleRate, 16000.0), 12), set.left.cols(),
                                       set.sampleRate);
        for (const bool leftEar : {true, false}) {
            SCOPED_TRACE(leftEar ? "left" : "right");
            const numkit::matrix<float>& responses = leftEar ? set.left : set.right;
            std::vector<double> average(power.size(), 0.0);
            double totalWeight = 0.0;
            for (std::uint64_t k = 0; k < positionCount; ++k) {
                // Powers are added, not amplitudes or decibels, because sounds from unrelated
                // directions add by power. Without the weights, densely filled rings would count
                // for more than their share of the sphere.
                for (std::size_t f = 0; f < power.size(); ++f)
                    average[f] += weights[k] * power(responses.row(k), f);
                totalWeight += weights[k];
            }
            // The bands meet at their midpoints and end at the poles, so together they must cover
            // the whole sphere, 4π.
            EXPECT_NEAR(totalWeight, 4.0 * std::numbers::pi, 1e-9);
            std::vector<double> levelsDb;
            for (const double p : average)
                levelsDb.push_back(10.0 * std::log10(p / totalWeight));
            // Flatness is judged around the set's own mean level, so an overall gain does not
            // matter here; the loudness test covers that.
            const double meanDb = std::accumulate(levelsDb.begin(), levelsDb.end(), 0.0) / static_cast<double>(levelsDb.size());
            const auto [lowest, highest] = std::minmax_element(levelsDb.begin(), levelsDb.end());
            EXPECT_GE(*lowest, meanDb - 2.0) << "at point " << std::distance(levelsDb.begin(), lowest);
            EXPECT_LE(*highest, meanDb + 2.0) << "at point " << std::distance(levelsDb.begin(), highest);
        }
    }
}

TEST_F(GeneratedSets, BandLevelsChangeSteadilyBetweenNeighbouringElevationRings) {
    // Every octave band of every azimuth, followed from ring to ring over the whole sphere,
    // including the change from measured to modelled directions below -40 degrees.
    const numkit::hrirtools& set = at(48000).set;
    const std::vector<double> centres{125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};
    constexpr int pointsPerBand = 9;
    // A flat list of nine points for each band, spaced evenly in octaves and kept off the edges.
    // For 125 Hz they run from about 92 to 170 Hz. The points of band b start at index 9 * b.
    std::vector<double> frequencies;
    for (const double centre : centres)
        for (int i = 0; i < pointsPerBand; ++i)
            frequencies.push_back(centre * std::pow(2.0, (i + 0.5) / pointsPerBand - 0.5));
    const PowerAtFrequencies power(frequencies, set.left.cols(), 48000.0);

    std::map<int, std::vector<std::uint64_t>> rings;
    for (std::uint64_t k = 0; k < positionCount; ++k)
        rings[wholeDegrees(set.elevations[k])].push_back(k);
    const auto nearestOnRing = [&](const std::vector<std::uint64_t>& ring, int azimuth) {
        std::uint64_t best = ring.front();
        int bestDistance = 360;
        for (const std::uint64_t k : ring) {
            // The distance around the circle. For 350 against 0, (350 + 540) % 360 - 180 = -10, so
            // 10 degrees and not 350. The 540 also keeps the remainder from going negative for
            // stored azimuths down to -180.
            const int distance = std::abs((wholeDegrees(set.azimuths[k]) - azimuth + 540) % 360 - 180);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = k;
            }
        }
        return best;
    };
    const auto bandLevelsDb = [&](const float* taps) {
        std::vector<double> levels;
        for (std::size_t band = 0; band < centres.size(); ++band) {
            double sum = 0.0;
            for (int i = 0; i < pointsPerBand; ++i)
                sum += power(taps, band * pointsPerBand + static_cast<std::size_t>(i));
            // The power is averaged before the logarithm, so a narrow notch at one point does not
            // dominate the level of its band.
            levels.push_back(10.0 * std::log10(sum / pointsPerBand));
        }
        return levels;
    };

    // Only the largest step is kept, with its place, so a failure gives one line that says where
    // to look.
    double largestStepDb = 0.0;
    std::string where;
    for (const bool leftEar : {true, false}) {
        const numkit::matrix<float>& responses = leftEar ? set.left : set.right;
        for (int azimuth = 0; azimuth < 360; azimuth += 5) {
            // Empty at the lowest ring, so the loop over bands does nothing there and comparing
            // starts with the second ring.
            std::vector<double> previous;
            int previousElevation = 0;
            for (const auto& [elevation, ring] : rings) {
                // Rings have different numbers of positions, so the same azimuth rarely exists on
                // all of them; the nearest one stands in. At a pole this is its single position.
                const std::vector<double> levels = bandLevelsDb(responses.row(nearestOnRing(ring, azimuth)));
                for (std::size_t band = 0; band < previous.size(); ++band) {
                    const double step = std::fabs(levels[band] - previous[band]);
                    if (step > largestStepDb) {
                        largestStepDb = step;
                        where = (leftEar ? "left ear, azimuth " : "right ear, azimuth ") + std::to_string(azimuth)
                                + ", elevation " + std::to_string(previousElevation) + " to " + std::to_string(elevation)
                                + ", band " + std::to_string(static_cast<int>(centres[band])) + " Hz";
                    }
                }
                previous = levels;
                previousElevation = elevation;
            }
        }
    }
    EXPECT_LE(largestStepDb, 3.0) << where;
}

TEST_F(GeneratedSets, LoudnessAgreesAcrossRatesThroughTheOutputFactor) {
    // What the engine hears: the normalised responses times 44100 / rate, compared as the
    // power response over the audible band, per direction and ear.
    // A derived set is compared over the band its rate carries.
    const numkit::hrirtools& reference = at(44100).set;
    // Every 197th position, 45 of them, keeps the plain transform affordable. Since 197 is not a
    // round step, the picks fall at varying azimuths and elevations.
    for (std::uint64_t k = 0; k < positionCount; k += 197) {
        SCOPED_TRACE(::testing::Message() << "position " << k);
        for (const bool leftEar : {true, false}) {
            const auto levelDb = [&](const numkit::hrirtools& set, double highestHz) {
                // With equal peaks, twice the rate means about twice as many samples adding up to
                // the response. At 88200 the factor is 0.5, applied twice because this is a power:
                // about 6 dB less.
                const double factor = 44100.0 / set.sampleRate;
                const float* taps = leftEar ? set.left.row(k) : set.right.row(k);
                return 10.0 * std::log10(bandPower(taps, set.left.cols(), set.sampleRate, 200.0, highestHz) * factor * factor);
            };
            for (const numkit::hrirtools* set : everySet()) {
                // The reference is measured up to the same top frequency as the set. At 8000 Hz
                // both stop at 3200 Hz, as the reference's higher band would otherwise count as a
                // loss of level.
                const double top = carriedBandTop(set->sampleRate, 16000.0);
                EXPECT_NEAR(levelDb(*set, top), levelDb(reference, top), 1.0) << set->sampleRate;
            }
        }
    }
}

TEST_F(GeneratedSets, GeneratingAgainGivesTheSameBytes) {
    // The process number keeps test runs going on at the same time out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("plumora-hrirgen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The tool takes the measurements first and the output folder second. The quotes keep a path
    // with spaces together as one argument in the shell.
    const std::string command = std::string("\"") + PLUMORA_HRIRGEN + "\" \"" + PLUMORA_HRIR_SOFA + "\" \"" + folder.string() + "\"";
    // Fatal, because without a successful run there are no files to measure and file_size would
    // throw.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.sampleRate);
        const std::filesystem::path path = folder / fileName(layout.sampleRate);
        std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
        std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const CompiledInSet& entry = at(layout.sampleRate);
        // Must hold before the comparison below, which reads this many bytes from both sides.
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(entry.size));
        EXPECT_EQ(std::memcmp(bytes.data(), entry.data, bytes.size()), 0);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
