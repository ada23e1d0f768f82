// The top level's position tables "s[2]", "s[1]" and "s": the directions each Sphere gives the
// six sources, the voice layout lists the join hands on (with what the parts held before), their
// message boxes and store route, the silent table "c", and the version relay that sends nothing.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "runtime/PatcherState.h"
#include "tests/patch/PatchRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::EventTrace;
using plumora::test::PatchRig;

namespace {

using Layouts = std::vector<std::vector<double>>;

/** A rig whose trace records every voice layout list the root hands to the voices. */
struct LayoutRig : PatchRig {
    EventTrace trace;
    explicit LayoutRig(bool startUp = true) {
        if (startUp) this->startUp();
        patch->setEventObserver(&trace);
    }
    ~LayoutRig() { patch->setEventObserver(nullptr); }
    LayoutRig(const LayoutRig&) = delete;
    LayoutRig& operator=(const LayoutRig&) = delete;

    Layouts layouts() const {
        Layouts found;
        for (const auto& call : trace.of("p_obj-226.layout")) found.push_back(call.values);
        return found;
    }
    /** A value for the sphere key box, which sends it to "STORE", "s[2]", "s[1]" and "s". */
    void sphereBox(double key) { patch->processNumMessage("valin"_tag, "number_obj-18"_tag, engine.now, key); }
};

// [azimuth, elevation] of sources 1 to 6 for Sphere keys 0 to 3.
const std::vector<std::vector<double>> directions{
    {-11, -3, 11, -3, -20, 0, 20, 0, -30, 5, 30, 5},
    {-15, -5, 15, -5, -35, 0, 35, 0, -65, 7, 65, 7},
    {-25, -5, 25, -5, -52, 0, 52, 0, -115, 5, 115, 5},
    {-35, -7, 35, -7, -95, 0, 95, 0, -135, 7, 135, 7},
};

} // namespace

TEST(PositionTables, EachSphereMovesTheSixSourcesToItsDirections) {
    for (int sphere = 3; sphere >= 0; --sphere) {
        LayoutRig rig;
        rig.setParameter(parameters::SphereStd, sphere);
        const std::vector<double>& expected = directions[static_cast<std::size_t>(sphere)];
        ASSERT_FALSE(rig.layouts().empty());
        EXPECT_EQ(rig.layouts().back(), expected) << "Sphere " << sphere + 1;
        for (std::size_t v = 0; v < reverbpatch::voiceCount; ++v) {
            const VirtualSourceVoice& voice = rig.patch->voices[v];
            EXPECT_EQ(voice.rawAzimuthLayoutOffset(), expected[2 * v]) << "voice " << v + 1;
            EXPECT_EQ(voice.rawElevationLayoutOffset(), expected[2 * v + 1]) << "voice " << v + 1;
        }
    }
}

TEST(PositionTables, TheFirstKeyAfterStartUpJoinsTheLayoutPartsInTableOrder) {
    LayoutRig rig(false);  // the join parts still hold [0]
    rig.sphereBox(1);
    EXPECT_EQ(rig.layouts(), (Layouts{{-15, -5, 15, -5, 0, 0},
                                      {-15, -5, 15, -5, -35, 0, 35, 0, 0},
                                      {-15, -5, 15, -5, -35, 0, 35, 0, -65, 7, 65, 7}}));
}

TEST(PositionTables, EveryKeyChangeSendsThreeFullListsWithTheOldPartsBehindTheNewOnes) {
    LayoutRig rig;
    rig.sphereBox(1);
    rig.trace.clear();
    rig.sphereBox(2);
    EXPECT_EQ(rig.layouts(), (Layouts{{-25, -5, 25, -5, -35, 0, 35, 0, -65, 7, 65, 7},
                                      {-25, -5, 25, -5, -52, 0, 52, 0, -65, 7, 65, 7},
                                      {-25, -5, 25, -5, -52, 0, 52, 0, -115, 5, 115, 5}}));
    // The same key again sends the same lists again.
    rig.trace.clear();
    rig.sphereBox(2);
    ASSERT_EQ(rig.layouts().size(), 3u);
    EXPECT_EQ(rig.layouts()[0], directions[2]);
    EXPECT_EQ(rig.layouts()[2], directions[2]);
}

TEST(PositionTables, KeysWithoutADirectionListLeaveTheSourcesWhereTheyAre) {
    LayoutRig rig;
    rig.sphereBox(3);
    for (const double key : {4.0, 5.0, 1.5, -1.0, 6.0}) {
        rig.trace.clear();
        rig.patch->p_86_target_sphere_number_set(key);
        rig.patch->p_87_target_sphere_number_set(key);
        rig.patch->p_88_target_sphere_number_set(key);
        EXPECT_TRUE(rig.layouts().empty()) << key;
        // The key is kept all the same, and the store route now serves its slot (or none).
        EXPECT_EQ(rig.patch->tableS1.key(), key);
        EXPECT_EQ(rig.patch->tableS1.gateControl(), key + 1.0);
        EXPECT_EQ(rig.patch->voices[5].rawAzimuthLayoutOffset(), 135.0);
    }
}

TEST(PositionTables, MessageBoxesRewriteASlotSilentlyAndABangSendsIt) {
    LayoutRig rig;
    rig.sphereBox(0);
    rig.trace.clear();
    rig.patch->processNumMessage("listin"_tag, "s[1]/message_obj-6"_tag, rig.engine.now, 7.0);
    EXPECT_TRUE(rig.layouts().empty());
    rig.sphereBox(2);
    ASSERT_EQ(rig.layouts().size(), 3u);
    EXPECT_EQ(rig.layouts().back(), (std::vector<double>{-25, -5, 25, -5, 7, -115, 5, 115, 5}));

    // A bang sends a slot through the join as a key would; an empty slot sends nothing.
    rig.trace.clear();
    rig.patch->processBangMessage("listin"_tag, "s/message_obj-9"_tag, rig.engine.now);
    EXPECT_TRUE(rig.layouts().empty());
    rig.patch->processListMessage("listin"_tag, "s[2]/message_obj-9"_tag, rig.engine.now, list{-90, 10, 90, 10});
    rig.patch->processBangMessage("listin"_tag, "s[2]/message_obj-9"_tag, rig.engine.now);
    EXPECT_EQ(rig.layouts(), (Layouts{{-90, 10, 90, 10, 7, -115, 5, 115, 5}}));
}

TEST(PositionTables, TheStoreRouteSendsAValueAsTheTablesWholePartThenKeepsIt) {
    LayoutRig rig;
    rig.sphereBox(2);
    rig.trace.clear();
    SlotTable& table = rig.patch->tableS2;
    // The mode a list carries applies to the next list's value.
    table.handleStoreMessage(list{1, 3}, rig.engine.now);
    EXPECT_TRUE(rig.layouts().empty());
    EXPECT_EQ(table.slot(2), (list{-25, -5, 25, -5}));
    table.handleStoreMessage(list{0, 9}, rig.engine.now);
    EXPECT_EQ(rig.layouts(), (Layouts{{9, -52, 0, 52, 0, -115, 5, 115, 5}}));
    EXPECT_EQ(table.slot(2), (list{9}));
    EXPECT_EQ(table.mode(), 0.0);

    // Send only: the value goes out and the slot stays; an empty list only resets the mode.
    rig.trace.clear();
    table.setMode(2);
    table.handleStoreMessage(list{0, -40}, rig.engine.now);
    EXPECT_EQ(rig.layouts(), (Layouts{{-40, -52, 0, 52, 0, -115, 5, 115, 5}}));
    EXPECT_EQ(table.slot(2), (list{9}));
    table.setMode(2);
    table.handleStoreMessage(list{}, rig.engine.now);
    EXPECT_EQ(table.mode(), 0.0);
    EXPECT_EQ(rig.layouts().size(), 1u);

    // The stored value comes back with its key.
    rig.trace.clear();
    rig.sphereBox(2);
    ASSERT_EQ(rig.layouts().size(), 3u);
    EXPECT_EQ(rig.layouts()[0], (std::vector<double>{9, -52, 0, 52, 0, -115, 5, 115, 5}));
}

TEST(PositionTables, TheStartUpStoreListLeavesEveryTopLevelTableAsBuilt) {
    PatchRig rig;
    rig.startUp();
    const reverbpatch& patch = *rig.patch;
    for (const SlotTable* table : {&patch.tableS2, &patch.tableS1, &patch.tableS, &patch.tableC}) {
        EXPECT_EQ(table->mode(), 0.0);
        EXPECT_TRUE(table->slot(4).empty());
        EXPECT_TRUE(table->slot(5).empty());
    }
    for (int key = 0; key < 4; ++key) {
        const std::vector<double>& d = directions[static_cast<std::size_t>(key)];
        EXPECT_EQ(patch.tableS2.slot(key), (list{d[0], d[1], d[2], d[3]}));
        EXPECT_EQ(patch.tableS1.slot(key), (list{d[4], d[5], d[6], d[7]}));
        EXPECT_EQ(patch.tableS.slot(key), (list{d[8], d[9], d[10], d[11]}));
        EXPECT_TRUE(patch.tableC.slot(key).empty());
    }
}

TEST(PositionTables, NothingLeavesTheContourTableOrTheVersionRelay) {
    LayoutRig rig;
    rig.setParameter(parameters::ContourStd, 2.0);
    EXPECT_EQ(rig.patch->tableC.key(), 2.0);
    // A value stored into "c" is kept, and goes nowhere.
    rig.patch->tableC.setMode(1);
    rig.patch->tableC.handleStoreMessage(list{0, 5}, rig.engine.now);
    EXPECT_EQ(rig.patch->tableC.slot(2), (list{5}));
    rig.patch->processBangMessage("listin"_tag, "c/message_obj-6"_tag, rig.engine.now);

    const std::vector<double> before(rig.patch->routing().voiceLayout().begin(), rig.patch->routing().voiceLayout().end());
    const std::size_t notifications = rig.engine.notifications.size();
    for (const double v : {1.0, 0.5, 1.9, -3.2}) {
        rig.patch->processNumMessage("version"_tag, 0, rig.engine.now, v);
        EXPECT_EQ(rig.patch->versionRelay.lastSum(), v + 1.0);
    }
    EXPECT_EQ(rig.patch->versionRelay.lastValue(), -2);  // -2.2 truncated toward zero
    EXPECT_TRUE(rig.layouts().empty());
    EXPECT_EQ(rig.engine.notifications.size(), notifications);
    EXPECT_EQ(std::vector<double>(rig.patch->routing().voiceLayout().begin(), rig.patch->routing().voiceLayout().end()),
              before);
}

TEST(PositionTables, PresetsNeitherHoldNorChangeTheTables) {
    PatchRig rig;
    rig.startUp();
    reverbpatch& patch = *rig.patch;
    patch.processNumMessage("listin"_tag, "s/message_obj-5"_tag, rig.engine.now, 4.0);
    PatcherState preset;
    patch.getPreset(preset);
    for (const char* member : {"s[2]", "s[1]", "s", "p_obj-145", "c"}) {
        EXPECT_TRUE(preset.getSubState("__sps").getSubState(member).isEmpty()) << member;
    }
    patch.setPreset(rig.engine.now, preset);
    EXPECT_EQ(patch.tableS.slot(1), (list{4}));
    EXPECT_EQ(patch.tableS2.slot(1), (list{-15, -5, 15, -5}));
}

TEST(PositionTables, KeysMessagesAndStoredValuesAllocateNothing) {
    PatchRig rig;
    rig.startUp();
    for (int b = 0; b < 4; ++b) rig.run();
    rig.engine.recording = false;
    reverbpatch& patch = *rig.patch;
    const list storeMode{1};
    const list storeValue{0, 12};
    const list slotList{-60, 0, 60, 0};
    plumora::test::ExpectNoAllocations guard("position tables");
    for (const double sphere : {0.0, 1.0, 2.0, 3.0, 2.0}) patch.setParameterValue(parameters::SphereStd, sphere, rig.engine.now);
    for (const double key : {4.0, 1.5}) patch.processNumMessage("valin"_tag, "number_obj-18"_tag, rig.engine.now, key);
    patch.processListMessage("listin"_tag, "s[1]/message_obj-11"_tag, rig.engine.now, slotList);
    patch.processBangMessage("listin"_tag, "s[1]/message_obj-11"_tag, rig.engine.now);
    patch.p_86_target_sphere_number_set(3.0);
    patch.tableS2.handleStoreMessage(storeMode, rig.engine.now);
    patch.tableS2.handleStoreMessage(storeValue, rig.engine.now);
    patch.setParameterValue(parameters::ContourStd, 1.0, rig.engine.now);
    patch.processNumMessage("version"_tag, 0, rig.engine.now, 1.0);
}
