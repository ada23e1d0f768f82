// What every new instance's settings store holds from start-up: representative rows of the
// twenty tables, the layout of the matrix cell lists, the limiter settings and makeup gain the
// output stage gets at start-up, and what a Sphere, Contour or type key then does to the modules.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "tests/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

using namespace Patchkit;
using plumora::test::PatchRig;

namespace {

using T = SettingsStore::Table;

// The values expected in one slot, in the order in which the table sends them.
struct Row {
    T table;
    int slot;
    std::vector<double> values;  // empty: the slot is empty
};

// Rows as the product stores them; one or more from every table and every list kind.
const std::vector<Row> storedRows{
    {SettingsStore::TableS3, 0, {0, 0, 1}},
    {SettingsStore::TableS3, 3, {0, 0, 1}},
    {SettingsStore::TableS2, 0, {7, 0, 1}},
    {SettingsStore::TableS2, 1, {17, 0, 1}},
    {SettingsStore::TableS1, 2, {44, 0, 1}},
    {SettingsStore::TableS1, 3, {50, 0, 1}},
    {SettingsStore::TableS, 2, {1}},
    {SettingsStore::TableS9, 0, {0, 1000, 0.251189, 0.75}},
    {SettingsStore::TableS9, 3, {0, 5000, 0.668344, 0.75}},
    {SettingsStore::TableS8, 0, {0, 1000, 0.177828, 0.75}},
    {SettingsStore::TableS8, 1, {0, 1500, 0.281838, 0.75}},
    {SettingsStore::TableS7, 2, {0, 3000, 0.562341, 0.75}},
    {SettingsStore::TableS6, 0, {2, 2, 5, 150, 0, 1, 5, 150, 3, 1}},
    {SettingsStore::TableS6, 3, {2, 2, 5, 150, 0, 1, 5, 130, 7, 1}},
    {SettingsStore::TableS5, 0, {2, 2, 4, 500, -4.984252, 1, 4, 500, 0, 1}},
    {SettingsStore::TableS5, 2, {2, 2, 4, 500, -5, 1.5, 4, 500, 0, 1.5}},
    {SettingsStore::TableS4, 0, {2, 2, 6, 7500, 0, 1, 6, 7500, 10, 1}},
    {SettingsStore::TableS4, 1, {2, 2, 6, 7500, 0, 1, 6, 7500, 11, 1}},
    {SettingsStore::TableC, 0, {0, 1, 1000, 0.105925, 9, 0.15, 1000, 1}},
    {SettingsStore::TableC, 2, {0, 1, 9000, 0.668344, 9, 0.375, 5500, 0.891251}},
    {SettingsStore::TableC, 3, {0, 1, 10000, 0.966051, 9, 0.45, 7000, 0.860994}},
    {SettingsStore::TableT5, 0, {55, 0}},
    {SettingsStore::TableT5, 4, {0, 42}},
    {SettingsStore::TableT5, 5, {-100}},
    {SettingsStore::TableT4, 0, {0.75, 0.15, 1.3}},
    {SettingsStore::TableT4, 1, {0, 100}},
    {SettingsStore::TableT4, 2, {23, 44}},
    {SettingsStore::TableT1, 3, {-5, 5}},
    {SettingsStore::TableT1, 4, {2, -4}},
    {SettingsStore::TableT1, 5, {0.707946}},
    {SettingsStore::TableT3, 0, {100, 15}},
    {SettingsStore::TableT3, 1, {7, 88}},
    {SettingsStore::TableT, 0, {9, 0}},
    {SettingsStore::TableT, 4, {-10, -3}},
    {SettingsStore::TableT2, 0, {100, 0}},
    {SettingsStore::TableT2, 3, {3, 97}},
    {SettingsStore::TableT2, 5, {100}},
};

// Non-zero matrix cells (row, column, gain) per Sphere key, as the product stores them.
struct Cell {
    int row, column;
    double gain;
};
// Cells left out of the open list are expected to be zero, so a row also says which paths are
// closed. Sphere 2 of "s[12]" names two cells and thereby claims that the other fourteen are shut.
struct MatrixRow {
    T table;
    int sphere;
    std::vector<Cell> open;
};
const std::vector<MatrixRow> matrixRows{
    {SettingsStore::TableS12, 0, {{0, 1, 0.354813}, {1, 0, 0.891251}, {2, 1, 0.891251}, {4, 1, 0.891251}, {5, 0, 0.354813}, {6, 0, 0.891251}}},
    {SettingsStore::TableS12, 2, {{1, 0, 1}, {4, 1, 1}}},
    {SettingsStore::TableS12, 3, {{1, 0, 0.595662}, {5, 1, 0.595662}}},
    {SettingsStore::TableS10, 0, {{0, 0, 0.707946}, {1, 1, 0.251189}, {2, 0, 0.251189}, {3, 1, 0.354813}, {4, 0, 0.251189},
                                  {5, 1, 0.707946}, {6, 1, 0.251189}, {7, 0, 0.354813}}},
    {SettingsStore::TableS10, 3, {{0, 0, 0.707946}, {1, 0, 1}, {3, 1, 0.501187}, {4, 1, 1}, {5, 1, 0.707946}, {7, 0, 0.501187}}},
    {SettingsStore::TableS11, 0, {{3, 0, 0.595662}, {7, 1, 0.595662}}},
    {SettingsStore::TableS11, 1, {{2, 0, 0.251189}, {3, 0, 0.501187}, {6, 1, 0.251189}, {7, 1, 0.501187}}},
    {SettingsStore::TableS11, 3, {{0, 1, 0.530884}, {1, 1, 1}, {2, 0, 1}, {3, 0, 0.891251}, {4, 0, 0.530884}, {5, 0, 1},
                                  {6, 1, 1}, {7, 1, 0.891251}}},
};

// Copies a patch list into a vector, the form in which the expected rows are written.
std::vector<double> values(const list& l) { return {l.begin(), l.end()}; }

// Finds a band by the number it carries, because its index in the chain need not be the same. A
// reference cannot be empty, so band 0 comes back when no band has the number.
const EqBand& bandNumbered(OutputStage& out, double number) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (out.eqChain().band(k).bandNumber() == number) return out.eqChain().band(k);
    }
    return out.eqChain().band(0);
}

} // namespace

// The tables are read after start-up has run, which also shows that the start-up events recall
// rows without altering them.
TEST(SettingsTableContents, EveryInstanceStartsWithTheStoredRows) {
    PatchRig rig;
    rig.startUp();
    const SettingsStore& store = rig.patch->store;
    for (const Row& row : storedRows) {
        EXPECT_EQ(values(store.table(row.table).slot(row.slot)), row.values) << "table " << row.table << " slot " << row.slot;
    }
    // Slots 4 and 5 of the Sphere tables and of "c" are empty; every type table fills all six.
    for (std::size_t t = 0; t < SettingsStore::tableCount; ++t) {
        // Relies on the order of the Table enum, where the six type tables come last, from TableT5
        // on. The fourteen tables before them leave two slots empty each, 28 in all.
        const bool typeTable = t >= SettingsStore::TableT5;
        for (int slot = 0; slot < 6; ++slot) {
            EXPECT_EQ(store.table(t).slot(slot).empty(), !typeTable && slot >= 4) << "table " << t << " slot " << slot;
        }
    }
}

// No start-up is run here, so the lists must already be in place when the patch has been built.
TEST(SettingsTableContents, MatrixListsAreSixteenCellsColumnByColumnWithTheStoredGains) {
    PatchRig rig;
    const SettingsStore& store = rig.patch->store;
    for (const MatrixRow& m : matrixRows) {
        const list& cells = store.table(m.table).slot(m.sphere);
        // Sixteen cells of three values each. The check stops the test on a wrong size, since the
        // loop below indexes up to 47.
        ASSERT_EQ(cells.size(), 48u);
        for (int k = 0; k < 16; ++k) {
            // The row runs fastest: k = 10 is row 2 of column 1, and its three values sit at
            // positions 30 to 32.
            const int row = k % 8, column = k / 8;
            EXPECT_EQ(cells[3 * k], row);
            EXPECT_EQ(cells[3 * k + 1], column);
            // Stays zero unless the expected row names this cell, so a gain stored in a cell that
            // should be closed fails too.
            double gain = 0.0;
            for (const Cell& c : m.open) {
                if (c.row == row && c.column == column) gain = c.gain;
            }
            EXPECT_EQ(cells[3 * k + 2], gain) << "table " << m.table << " sphere " << m.sphere << " cell " << row << "/" << column;
        }
    }
}

TEST(SettingsTableContents, StartUpGivesTheLimiterItsSettingsAndTheOutputItsMakeupGain) {
    PatchRig rig;
    rig.startUp();
    OutputStage& out = rig.patch->outputStage;
    EXPECT_EQ(values(out.limiterStage().lastSettings()), (std::vector<double>{0, 0, 5, 0, 5, 1500, 1, 2}));
    EXPECT_EQ(out.makeupGain(), 3.758374);
    // The stored factor is 11.5 dB, as 10^(11.5/20) = 3.758374. The tolerance covers the six
    // decimals to which it is kept.
    EXPECT_NEAR(20.0 * std::log10(out.makeupGain()), 11.5, 1e-6);
    // In mode 0 a table drops the values of store messages, so the stored rows stay as they are
    // until a mode is set.
    for (std::size_t t = 0; t < SettingsStore::tableCount; ++t) EXPECT_EQ(rig.patch->store.table(t).mode(), 0.0);
}

// Start-up recalls the type tables but the sphere rows wait for a key, so the parameter is set
// here. The stages are then read on differing channels, which shows that one list tunes both.
TEST(SettingsTableContents, SphereZeroTunesThePreStagesCrossFeedsAndEqBands) {
    PatchRig rig;
    rig.startUp();
    rig.setParameter(parameters::SphereStd, 0.0);
    reverbpatch& p = *rig.patch;
    EXPECT_EQ(p.preA.settings(0).delayFactorMs, 0.0);
    EXPECT_EQ(p.preB.settings(1).delayFactorMs, 7.0);
    EXPECT_EQ(p.preC.settings(0).delayFactorMs, 12.0);
    for (const AllpassPair* stage : {static_cast<const AllpassPair*>(&p.preA), static_cast<const AllpassPair*>(&p.preB),
                                     static_cast<const AllpassPair*>(&p.preC)}) {
        EXPECT_EQ(stage->getSourceSelector(), 1.0);
    }
    EXPECT_EQ(p.crossFeedB.getNetwork().getCutoffHz(), 1000.0);
    EXPECT_EQ(p.crossFeedB.getNetwork().getGain(), 0.177828);
    // A band row has two leading numbers, then four values for filter 0 and four for filter 1. In
    // [2, 2, 4, 500, -4.984252, 1, 4, 500, 0, 1] the cut belongs to filter 0, and its gain becomes
    // a factor of about 0.563.
    const EqBand& cut = bandNumbered(p.outputStage, 2);
    EXPECT_EQ(cut.filter(0).frequency(), 500.0);
    EXPECT_NEAR(cut.filter(0).gain(), std::pow(10.0, -4.984252 / 20.0), 1e-12);
    // Here the boost stands in the second group of four, so it is filter 1 that gets 10 dB, a
    // factor of about 3.162.
    const EqBand& air = bandNumbered(p.outputStage, 3);
    EXPECT_EQ(air.filter(1).frequency(), 7500.0);
    EXPECT_NEAR(air.filter(1).gain(), std::pow(10.0, 10.0 / 20.0), 1e-12);
}

// The first value of a cross-feed row is the mute switch and is 0 in the sphere rows, so recalling
// one overrides what the debug switch did. The network must be seen muted first, or the later
// checks would prove nothing.
TEST(SettingsTableContents, ASphereChangeRunsCrossFeedNetworksTheDebugSwitchMuted) {
    PatchRig rig;
    rig.startUp();
    rig.setParameter(parameters::DCrosstalk, 1.0);
    ASSERT_TRUE(rig.patch->crossFeedA.isMuted());
    rig.setParameter(parameters::SphereStd, 3.0);
    EXPECT_FALSE(rig.patch->crossFeedA.isMuted());
    EXPECT_FALSE(rig.patch->crossFeedB.isMuted());
    EXPECT_FALSE(rig.patch->crossFeedC.isMuted());
}

TEST(SettingsTableContents, ContourValuesSetTheContourStagesGains) {
    // The expected gains come from the rows of the store's "c": path is the fourth value and
    // output the last. For contour 0, [0, 1, 1000, 0.105925, 9, 0.15, 1000, 1] gives 0.105925 and
    // 1.
    const struct {
        double contour, path, output, cutoff;
    } cases[] = {{0, 0.105925, 1, 1000}, {1, 0.354813, 0.966051, 3000}, {3, 0.966051, 0.860994, 10000}};
    PatchRig rig;
    rig.startUp();
    const ContourStage& stage = rig.patch->outputStage.contourStage();
    for (const auto& c : cases) {
        rig.setParameter(parameters::ContourStd, c.contour);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(stage.delayFactor(ch), c.path) << c.contour;
            EXPECT_EQ(stage.wetFactor(ch), c.output) << c.contour;
            EXPECT_EQ(stage.directFactor(ch), 1.0) << c.contour;
        }
        // The row's first value, 0, leaves the stage unmuted, and its second is the direct factor
        // of 1 checked above.
        EXPECT_EQ(stage.contourMute(), 0.0);
    }
}

// Type 1 goes first to fill both ends of each range with known numbers. Type 5 follows with rows
// of one value, which replace the low end and leave the high end alone.
TEST(SettingsTableContents, TypeKeysSetTheStyleRangesAndTypeFiveOnlyTheLows) {
    PatchRig rig;
    rig.startUp();
    reverbpatch& p = *rig.patch;
    // Sends the key through the top level's number box, so the route from the box to the store's
    // type tables is tested as well.
    const auto type = [&](double key) { p.processNumMessage(messageTag("valin"), messageTag("number_obj-34"), rig.engine.now, key); };
    type(1);
    const SettingsStore& store = p.store;
    EXPECT_EQ(store.scale(SettingsStore::JitterScale).outputLow, 0.0);
    EXPECT_EQ(store.scale(SettingsStore::JitterScale).outputHigh, 100.0);
    // The exponent is the third value of the row [0.75, 0.15, 1.3] that start-up recalled. Type 1
    // sends [0, 100], which has no third value to replace it.
    EXPECT_EQ(store.powerExponent(), 1.3) << "a two-value row keeps the exponent";
    type(5);
    // The three arrays share one index. For k = 0 the filter range had 100 as its high end from
    // type 1, and the row [-100] of type 5 makes it -100 to 100.
    const double lows[] = {-100, 100, 0.707946, 0.707946, 100, 100};
    const double highs[] = {100, 100, 0, 0, 88, 97};  // type 1's highs stay
    const SettingsStore::Scale scales[] = {SettingsStore::FilterScale,     SettingsStore::JitterScale,
                                           SettingsStore::RoomLevelScale,  SettingsStore::StyleLevelScale,
                                           SettingsStore::Ramp05Scale,     SettingsStore::CutoffRangeScale};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(store.scale(scales[k]).outputLow, lows[k]) << k;
        EXPECT_EQ(store.scale(scales[k]).outputHigh, highs[k]) << k;
    }
}
