// The store list and the store-mode send through the whole patch: modes 1 (store and send),
// 2 (send only) and any other (drop) across all twenty-four tables, the one-value path of each
// kind of table into its module, and handlers that allocate nothing after initialisation.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "tests/patch/PatchRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::PatchRig;

namespace {

// Drives store lists, the store-mode box and parameter changes through a patch, then compares
// modes, slots and module settings. A table handles a list's second element under the mode it
// already has, and takes the first element as its mode afterwards. To get a value stored or sent,
// a test therefore sets the mode beforehand, through the box, setMode or an earlier list. Slots
// are read at the table's current key, which start-up and parameter changes set. Each test builds
// its own rig, so no mode or slot carries over.
struct StoreRig : PatchRig {
    explicit StoreRig(bool startUp = true) {
        // The parameter hides the inherited startUp(), so the call needs this->. With false, the
        // tables stay without a key.
        if (startUp) this->startUp();
    }
    /** The store-mode box "number_obj-266" (integer format), which writes every table's mode. */
    void modeBox(double v) { patch->processNumMessage("valin"_tag, "number_obj-266"_tag, engine.now, v); }
    /** A store list to "STORE" and then the four top-level tables, as the start-up sender sends it. */
    void storeList(const list& message) {
        patch->p_84_target_store_list_set(message);
        for (SlotTable* t : topTables()) t->handleStoreMessage(message, engine.now);
    }
    // The order is fixed, the store's tables by index and then the top-level four, so snapshots
    // taken in one pass can be matched by position in a later one.
    std::vector<SlotTable*> allTables() {
        std::vector<SlotTable*> tables;
        for (std::size_t t = 0; t < SettingsStore::tableCount; ++t) tables.push_back(&patch->store.table(t));
        for (SlotTable* t : topTables()) tables.push_back(t);
        return tables;
    }
    std::vector<SlotTable*> topTables() { return {&patch->tableS2, &patch->tableS1, &patch->tableS, &patch->tableC}; }
    // Copies slots 0 to 5 by value, so a snapshot stays as it was when the table changes later.
    std::vector<list> slotsOf(const SlotTable& t) const {
        std::vector<list> s;
        for (int k = 0; k < 6; ++k) s.push_back(t.slot(k));
        return s;
    }
    // Searches by band number, not by index, and falls back to band 0 when no band carries the
    // number.
    const EqBand& band(double number) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (patch->outputStage.eqChain().band(k).bandNumber() == number) return patch->outputStage.eqChain().band(k);
        }
        return patch->outputStage.eqChain().band(0);
    }
};

} // namespace

TEST(StoreListRouting, TheModeBoxTruncatesAndSetsAllTwentyFourTables) {
    StoreRig rig;
    // Truncation is towards zero, so -0.7 gives 0 and not -1. The box does not limit the result to
    // the known modes: 3.5 arrives as 3.
    const struct {
        double box, mode;
    } cases[] = {{1.9, 1}, {-0.7, 0}, {2, 2}, {3.5, 3}};
    for (const auto& c : cases) {
        rig.modeBox(c.box);
        for (const SlotTable* t : rig.allTables()) EXPECT_EQ(t->mode(), c.mode) << c.box;
    }
}

TEST(StoreListRouting, TheStartUpListRoutesNothingAndResetsEveryMode) {
    StoreRig rig;
    rig.setParameter(parameters::SphereStd, 2.0);
    std::vector<std::vector<list>> before;
    for (const SlotTable* t : rig.allTables()) before.push_back(rig.slotsOf(*t));
    const double delay = rig.patch->preB.settings(0).delayFactorMs;
    // Mode 2 would send any value the start-up list carried, and it makes the return to 0 visible.
    // The snapshots are taken before this.
    rig.modeBox(2);
    rig.patch->processBangMessage("startupbang"_tag, "loadmess_obj-199"_tag, rig.engine.now);
    std::size_t k = 0;
    for (const SlotTable* t : rig.allTables()) {
        EXPECT_EQ(t->mode(), 0.0);
        EXPECT_EQ(rig.slotsOf(*t), before[k++]);
    }
    EXPECT_EQ(rig.patch->preB.settings(0).delayFactorMs, delay);
}

TEST(StoreListRouting, StoreAndSendKeepsTheValueInTheCurrentSlotOfEveryKeyedTable) {
    StoreRig rig;  // after start-up every table has its key: Sphere 0 (default), Contour, type 0
    rig.setParameter(parameters::SphereStd, 1.0);
    rig.storeList(list{1, 5});  // mode 0 drops the 5, then mode 1
    for (const SlotTable* t : rig.allTables()) {
        EXPECT_EQ(t->mode(), 1.0);
        EXPECT_NE(t->slot(static_cast<int>(t->key())), (list{5}));
    }
    // Runs under the mode 1 left by the previous list, so 7 is both stored and sent. Only then
    // does the mode become 2.
    rig.storeList(list{2, 7});
    for (const SlotTable* t : rig.allTables()) {
        EXPECT_EQ(t->slot(static_cast<int>(t->key())), (list{7}));
        EXPECT_EQ(t->mode(), 2.0);
    }
    // What the value did on each table's one-value path.
    reverbpatch& p = *rig.patch;
    EXPECT_EQ(p.preA.settings(0).delayFactorMs, 7.0);
    EXPECT_EQ(p.preB.settings(1).delayFactorMs, 7.0);
    EXPECT_EQ(p.preB.settings(1).outputGain, 1.0) << "only the first setting";
    EXPECT_EQ(p.preC.getSourceSelector(), 7.0) << "\"s\" reaches all three stages after \"s[1]\"";
    EXPECT_TRUE(p.crossFeedA.isMuted());
    EXPECT_EQ(p.crossFeedA.getNetwork().getCutoffHz(), 1500.0);
    EXPECT_EQ(rig.band(1).outputSelector(0), 7.0);
    EXPECT_EQ(rig.band(3).outputSelector(1), 7.0);
    EXPECT_EQ(p.matrixA.cell(0, 1).target, 0.501187) << "a one-value cell sets nothing";
    EXPECT_NE(p.outputStage.contourStage().contourMute(), 0.0);
    EXPECT_EQ(p.store.scale(SettingsStore::FilterScale).outputLow, 7.0);
    EXPECT_EQ(p.store.scale(SettingsStore::FilterScale).outputHigh, 0.0);
    EXPECT_EQ(p.store.boxValue(SettingsStore::TypeLowBox), 7.0);
    EXPECT_EQ(p.routing().voiceLayout(), (list{7, 7, 7})) << "each position table's part became [7]";
}

TEST(StoreListRouting, SendOnlyChangesModulesButNoSlot) {
    StoreRig rig;
    rig.setParameter(parameters::SphereStd, 0.0);
    const SettingsStore& store = rig.patch->store;
    const auto before = rig.slotsOf(store.table(SettingsStore::TableS9));
    rig.modeBox(2);
    // The 3 is sent under mode 2, and the leading 0 then closes the tables again.
    rig.storeList(list{0, 3});
    EXPECT_EQ(rig.slotsOf(store.table(SettingsStore::TableS9)), before);
    EXPECT_EQ(rig.patch->preC.getSourceSelector(), 3.0) << "mode 3: zero control";
    EXPECT_TRUE(rig.patch->crossFeedC.isMuted());
    EXPECT_EQ(rig.band(2).outputSelector(0), 3.0);
    for (const SlotTable* t : rig.allTables()) EXPECT_EQ(t->mode(), 0.0);
    // A later recall brings the stored settings back.
    rig.setParameter(parameters::SphereStd, 0.0);
    EXPECT_EQ(rig.patch->preC.getSourceSelector(), 1.0);
    EXPECT_FALSE(rig.patch->crossFeedC.isMuted());
}

TEST(StoreListRouting, OtherModesShortListsAndExtraElementsRouteNothingMore) {
    StoreRig rig;
    rig.setParameter(parameters::SphereStd, 2.0);
    const auto layout = rig.patch->routing().voiceLayout();
    const auto delay = rig.patch->preB.settings(0).delayFactorMs;
    for (const double mode : {1.5, -1.0, 0.0, 4.0}) {
        rig.modeBox(0);
        // Set directly because the box would truncate 1.5 to 1, which stores and sends.
        for (SlotTable* t : rig.allTables()) t->setMode(mode);
        rig.storeList(list{0, 9});
        EXPECT_EQ(rig.patch->preB.settings(0).delayFactorMs, delay) << mode;
    }
    EXPECT_EQ(rig.patch->routing().voiceLayout(), layout);
    // [1, 4, 9, 9] is [1, 4]; [] and [5] only set the mode.
    rig.storeList(list{1, 4, 9, 9});
    rig.storeList(list{0, 6, 9, 9});
    EXPECT_EQ(rig.patch->preB.settings(0).delayFactorMs, 6.0);
    EXPECT_EQ(rig.patch->store.table(SettingsStore::TableS2).slot(2), (list{6}));
    rig.storeList(list{});
    for (const SlotTable* t : rig.allTables()) EXPECT_EQ(t->mode(), 0.0);
    rig.storeList(list{5});
    for (const SlotTable* t : rig.allTables()) EXPECT_EQ(t->mode(), 5.0);
}

TEST(StoreListRouting, ATableWithoutAKeyNeitherSendsNorStores) {
    StoreRig rig(false);  // no start-up: no table has heard a key
    // Gives the store's sphere tables key 1 while the type, contour and top-level tables stay
    // without one. Of the tables checked below, only those with a key take the 4.
    rig.patch->p_84_target_sphere_number_set(1.0);  // only the store's sphere tables
    const auto typeSlots = rig.slotsOf(rig.patch->store.table(SettingsStore::TableT4));
    const auto contourSlots = rig.slotsOf(rig.patch->store.table(SettingsStore::TableC));
    const auto topSlots = rig.slotsOf(rig.patch->tableS1);
    rig.modeBox(1);
    rig.storeList(list{0, 4});
    EXPECT_EQ(rig.patch->store.table(SettingsStore::TableS3).slot(1), (list{4}));
    EXPECT_EQ(rig.patch->store.table(SettingsStore::TableS).slot(1), (list{4}));
    EXPECT_EQ(rig.slotsOf(rig.patch->store.table(SettingsStore::TableT4)), typeSlots);
    EXPECT_EQ(rig.slotsOf(rig.patch->store.table(SettingsStore::TableC)), contourSlots);
    EXPECT_EQ(rig.slotsOf(rig.patch->tableS1), topSlots);
    EXPECT_EQ(rig.patch->store.scale(SettingsStore::JitterScale).outputLow, 0.0);
}

TEST(StoreListRouting, AValueStoredUnderAnEmptySlotKeyReturnsWithThatKey) {
    StoreRig rig;
    reverbpatch& p = *rig.patch;
    p.processNumMessage("valin"_tag, "number_obj-18"_tag, rig.engine.now, 5.0);  // slot 5: gate output 6
    rig.modeBox(1);
    // Goes to the store's tables alone. The 1 lands in slot 5, the key just set, and mutes the
    // cross-feed at once; the mode then falls to 0.
    p.p_84_target_store_list_set(list{0, 1});
    EXPECT_TRUE(p.crossFeedA.isMuted());
    EXPECT_EQ(p.store.table(SettingsStore::TableS9).slot(5), (list{1}));
    rig.setParameter(parameters::SphereStd, 2.0);
    EXPECT_FALSE(p.crossFeedA.isMuted());
    p.processNumMessage("valin"_tag, "number_obj-18"_tag, rig.engine.now, 5.0);
    EXPECT_TRUE(p.crossFeedA.isMuted());
}

TEST(StoreListRouting, OneValuePathsOfTheContourAndEqTables) {
    StoreRig rig;
    reverbpatch& p = *rig.patch;
    SettingsStore& store = p.store;
    const ContourStage& contour = p.outputStage.contourStage();
    // Only the integer part decides: 0.7 counts as 0 and leaves the children unmuted, while -1.5
    // counts as -1 and mutes them.
    const struct {
        double v;
        bool muted;
    } contourCases[] = {{0.7, false}, {-1.5, true}, {1, true}, {0, false}};
    const double pathGain = contour.delayFactor(0);
    for (const auto& c : contourCases) {
        // Needed on every pass, because the list below ends by setting mode 0. The other tables
        // stay at 0 and drop the value, so the effect comes from this table alone.
        store.table(SettingsStore::TableC).setMode(2);
        p.p_84_target_store_list_set(list{0, c.v});
        EXPECT_EQ(contour.childrenMuted(), c.muted) << c.v;
        EXPECT_EQ(contour.delayFactor(0), pathGain) << "the rest of the list stays";
    }
    // Table and band numbers run in opposite directions: S6 feeds band 1, S5 band 2 and S4 band 3.
    for (const auto& [table, number] : {std::pair{SettingsStore::TableS6, 1.0}, std::pair{SettingsStore::TableS5, 2.0},
                                        std::pair{SettingsStore::TableS4, 3.0}}) {
        store.table(table).setMode(2);
        p.p_84_target_store_list_set(list{0, 2});
        EXPECT_EQ(rig.band(number).outputSelector(0), 2.0) << number;
    }
    store.table(SettingsStore::TableT4).setMode(2);
    // The value reaches the scale's low output unrounded, unlike the contour's mute value.
    p.p_84_target_store_list_set(list{0, 2.5});
    EXPECT_EQ(store.scale(SettingsStore::JitterScale).outputLow, 2.5);
}

TEST(StoreListRouting, StoreHandlersAllocateNothingAfterInitialisation) {
    StoreRig rig;
    // Warm-up blocks run before the guard exists, so allocations made in them are not counted.
    for (int b = 0; b < 4; ++b) rig.run();
    rig.engine.recording = false;
    reverbpatch& p = *rig.patch;
    // Built ahead of the guard, so constructing them is not counted. From mode 0 they cover each
    // path in turn: [1] sets mode 1, the 3 and the 7 are stored and sent, the 2 is only sent under
    // mode 2, [] carries no value, and the 4 is dropped under mode 0.
    const list lists[] = {list{1}, list{1, 3}, list{2, 7}, list{0, 2}, list{}, list{1, 4, 9, 9}};
    // Watches until the end of the test, so the recalls and the rendered block below are covered
    // too.
    plumora::test::ExpectNoAllocations guard("store list and store mode");
    for (const double mode : {1.0, 2.0, 0.0}) p.processNumMessage("valin"_tag, "number_obj-266"_tag, rig.engine.now, mode);
    for (const list& l : lists) {
        p.p_84_target_store_list_set(l);
        // The tables are listed in braces because topTables() returns a vector, whose own
        // allocation would trip the guard.
        for (SlotTable* t : {&p.tableS2, &p.tableS1, &p.tableS, &p.tableC}) t->handleStoreMessage(l, rig.engine.now);
    }
    p.processBangMessage("startupbang"_tag, "loadmess_obj-199"_tag, rig.engine.now);
    p.setParameterValue(parameters::SphereStd, 3.0, rig.engine.now);
    p.setParameterValue(parameters::StyleStd, 20.0, rig.engine.now);
    p.setParameterValue(parameters::ModStd, 0.0, rig.engine.now);
    p.processNumMessage("valin"_tag, "number_obj-34"_tag, rig.engine.now, 4.0);
    // Renders a block after the changes, so work that the handlers leave to the next block is also
    // checked.
    rig.run();
}
