// How the Sphere parameters and the type key reach the tables: the order in which the sixteen
// sphere-keyed tables hear a key within one event, the key each parameter value forms, the
// D-Sphere_debug switch between the two Sphere parameters, and the type key of start-up.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "tests/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::EventTrace;
using plumora::test::PatchRig;

namespace {

// The receive "sphere" of "STORE" in member order, then the top level's three position tables.
const std::vector<std::string> sphereOrder{
    "STORE/s[3]", "STORE/s[9]", "STORE/s[12]", "STORE/s[6]", "STORE/s[2]", "STORE/s[8]", "STORE/s[10]", "STORE/s[5]",
    "STORE/s[1]", "STORE/s[7]", "STORE/s[11]", "STORE/s[4]", "STORE/s", "s[2]", "s[1]", "s"};
const std::vector<std::string> typeOrder{"STORE/t[5]", "STORE/t[4]", "STORE/t[1]", "STORE/t[3]", "STORE/t", "STORE/t[2]"};

/** A rig that traces what its tables hear, from before start-up when asked. */
struct KeyRig : PatchRig {
    EventTrace trace;
    explicit KeyRig(bool traceStartUp = false) {
        if (!traceStartUp) startUp();
        patch->setEventObserver(&trace);
        if (traceStartUp) startUp();
    }
    ~KeyRig() { patch->setEventObserver(nullptr); }
    KeyRig(const KeyRig&) = delete;
    KeyRig& operator=(const KeyRig&) = delete;

    /** The tables that heard a key, in order, with the key each heard. */
    std::vector<std::pair<std::string, double>> keys() const {
        std::vector<std::pair<std::string, double>> heard;
        for (const auto& call : trace.calls) {
            const auto dot = call.seam.rfind('.');
            if (call.seam.substr(dot + 1) == "key") heard.emplace_back(call.seam.substr(0, dot), call.values.at(0));
        }
        return heard;
    }
    std::vector<std::string> tablesHearing(double key) const {
        std::vector<std::string> names;
        for (const auto& [table, heard] : keys()) {
            if (heard == key && table.find("/t") == std::string::npos && table != "c" && table != "STORE/c") {
                names.push_back(table);
            }
        }
        return names;
    }
};

} // namespace

TEST(SphereSelection, OneKeyReachesTheStoreTablesThenThePositionTablesWithinOneEvent) {
    KeyRig rig;
    rig.setParameter(parameters::SphereStd, 2.0);
    EXPECT_EQ(rig.tablesHearing(2.0), sphereOrder);
    // Every store table's list has reached its module before the voices hear of the layout.
    std::size_t lastStoreKey = 0, firstLayout = rig.trace.calls.size();
    for (std::size_t k = 0; k < rig.trace.calls.size(); ++k) {
        const std::string& seam = rig.trace.calls[k].seam;
        if (seam.rfind("STORE/", 0) == 0 && seam.ends_with(".key")) lastStoreKey = k;
        if (seam == "p_obj-226.layout" && k < firstLayout) firstLayout = k;
    }
    EXPECT_LT(lastStoreKey, firstLayout);
    EXPECT_EQ(rig.patch->preC.settings(0).delayFactorMs, 44.0);
    EXPECT_EQ(rig.patch->voices[4].rawAzimuthLayoutOffset(), -115.0);
}

TEST(SphereSelection, SphereStdRoundsHalvesAwayFromZeroAndClampsToTheFourSpheres) {
    const struct {
        double value;
        double key;
    } cases[] = {{3.4, 3}, {2.5, 3}, {0.5, 1}, {0.49, 0}, {7, 3}, {-1, 0}, {1, 1}};
    for (const auto& c : cases) {
        KeyRig rig;
        rig.setParameter(parameters::SphereStd, c.value);
        EXPECT_EQ(rig.tablesHearing(c.key), sphereOrder) << c.value;
        EXPECT_EQ(rig.patch->store.table(SettingsStore::TableS).key(), c.key) << c.value;
    }
}

TEST(SphereSelection, TheSameSphereTwiceSendsEveryListAgain) {
    KeyRig rig;
    rig.setParameter(parameters::SphereStd, 1.0);
    rig.trace.clear();
    rig.setParameter(parameters::SphereStd, 1.0);
    EXPECT_EQ(rig.tablesHearing(1.0), sphereOrder);
    EXPECT_EQ(rig.trace.of("p_obj-226.layout").size(), 3u);
}

TEST(SphereSelection, SphereVodeGivesKeysOneAndTwoOnlyWhileDSphereSelectsIt) {
    KeyRig rig;  // start-up leaves D-Sphere_debug at 0: Sphere_Std drives
    rig.setParameter(parameters::SphereStd, 3.0);
    rig.trace.clear();
    rig.setParameter(parameters::SphereVode, 1.0);
    EXPECT_TRUE(rig.keys().empty()) << "kept, not sent";

    rig.setParameter(parameters::DSphere, 1.0);  // now the kept Vode key goes out
    EXPECT_EQ(rig.tablesHearing(2.0), sphereOrder);
    EXPECT_TRUE(rig.tablesHearing(3.0).empty());
    rig.trace.clear();
    rig.setParameter(parameters::SphereVode, 0.0);
    EXPECT_EQ(rig.tablesHearing(1.0), sphereOrder);
    rig.trace.clear();
    rig.setParameter(parameters::SphereStd, 2.0);
    EXPECT_TRUE(rig.keys().empty());

    // Back to Sphere_Std: only its kept key goes out (the Vode key is offered and blocked).
    rig.trace.clear();
    rig.setParameter(parameters::DSphere, 0.0);
    EXPECT_EQ(rig.tablesHearing(2.0), sphereOrder);
    EXPECT_EQ(rig.keys().size(), sphereOrder.size());
}

TEST(SphereSelection, BeforeDSphereIsAppliedNoSphereParameterReachesATable) {
    PatchRig rig;  // no start-up: the sphere gate is still closed
    EventTrace trace;
    rig.patch->setEventObserver(&trace);
    rig.setParameter(parameters::SphereStd, 2.0);
    rig.setParameter(parameters::SphereVode, 1.0);
    rig.patch->setEventObserver(nullptr);
    EXPECT_TRUE(trace.of("STORE/s[3].key").empty());
    EXPECT_TRUE(trace.of("s.key").empty());
}

TEST(SphereSelection, AKeyBoxValueWithoutSlotsIsKeptByEveryTableAndChangesNoModule) {
    KeyRig rig;
    rig.setParameter(parameters::SphereStd, 1.0);
    const AllpassPair::ChannelSettings before = rig.patch->preB.settings(0);
    const double cell = rig.patch->matrixB.cell(0, 0).target;
    rig.trace.clear();
    rig.patch->processNumMessage("valin"_tag, "number_obj-18"_tag, rig.engine.now, 4.0);
    EXPECT_EQ(rig.tablesHearing(4.0), sphereOrder);
    EXPECT_TRUE(rig.trace.of("p_obj-226.layout").empty());
    EXPECT_EQ(rig.patch->preB.settings(0).delayFactorMs, before.delayFactorMs);
    EXPECT_EQ(rig.patch->matrixB.cell(0, 0).target, cell);
    EXPECT_EQ(rig.patch->store.table(SettingsStore::TableS12).gateControl(), 5.0);

    // A fraction reaches the tables only through a decimal key box; it selects nothing either.
    rig.trace.clear();
    rig.patch->processNumMessage("format"_tag, "number_obj-18"_tag, rig.engine.now, 6.0);
    rig.patch->processNumMessage("valin"_tag, "number_obj-18"_tag, rig.engine.now, 1.5);
    EXPECT_EQ(rig.tablesHearing(1.5), sphereOrder);
    EXPECT_TRUE(rig.trace.of("p_obj-226.layout").empty());
    EXPECT_EQ(rig.patch->tableS.key(), 1.5);
}

TEST(TypeSelection, StartUpSendsTypeZeroOnceToTheSixTypeTablesInOrder) {
    KeyRig rig(true);
    std::vector<std::string> heard;
    for (const auto& [table, key] : rig.keys()) {
        if (table.rfind("STORE/t", 0) == 0) {
            heard.push_back(table);
            EXPECT_EQ(key, 0.0) << table;
        }
    }
    EXPECT_EQ(heard, typeOrder);
    const SettingsStore& store = rig.patch->store;
    EXPECT_EQ(store.scale(SettingsStore::FilterScale).outputLow, 55.0);
    EXPECT_EQ(store.scale(SettingsStore::FilterScale).outputHigh, 0.0);
    EXPECT_EQ(store.scale(SettingsStore::JitterScale).outputLow, 0.75);
    EXPECT_EQ(store.scale(SettingsStore::JitterScale).outputHigh, 0.15);
    EXPECT_EQ(store.powerExponent(), 1.3);
}

TEST(TypeSelection, TheTypeBoxSendsAnotherKeyToTheTypeTablesOnly) {
    KeyRig rig;
    rig.patch->processNumMessage("valin"_tag, "number_obj-34"_tag, rig.engine.now, 3.0);
    std::vector<std::string> heard;
    for (const auto& [table, key] : rig.keys()) {
        heard.push_back(table);
        EXPECT_EQ(key, 3.0);
    }
    EXPECT_EQ(heard, typeOrder);
    EXPECT_EQ(rig.patch->store.scale(SettingsStore::RoomLevelScale).outputLow, -5.0);
    EXPECT_EQ(rig.patch->store.scale(SettingsStore::RoomLevelScale).outputHigh, 5.0);
}
