// The root's preset: what getPreset writes, the order and the skip rules of setPreset, and the
// whole-or-nothing check of malformed trees on the message thread and on the audio thread.

#include "patch/ParameterTable.h"
#include "patch/PresetTree.h"
#include "patch/reverbpatch.h"
#include "runtime/Log.h"
#include "runtime/PatcherState.h"
#include "runtime/PresetJson.h"
#include "tests/patch/StartedPatch.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

using namespace Patchkit;
namespace p = Patchkit::parameters;

namespace {

using PresetRig = plumora::test::StartedPatch;

// Parses preset text into a tree that the caller owns. Numbers keep their JSON kind, so a case may
// write 30 or 70.5 and the setters still have to accept it.
std::unique_ptr<PatcherState> fromJson(const std::string& text) { return convertJSONToPreset(text); }

// Two trees count as equal here when their compact JSON text is equal. Comparing text also works
// for a tree that holds NaN, which would never compare equal as a double.
std::string toJson(const PatcherState& tree) { return convertPresetToJSONObj(tree).dump(); }

// The order in which setPreset applies the parameters.
const std::vector<ParameterIndex> applyOrder{
    p::DSphere,   p::Bypass,     p::Azimuth,   p::LowcutStd,  p::HighcutStd, p::MidFreqStd, p::Elevation,
    p::MidGainStd, p::DRoom1to2, p::DSandrelC, p::DSandrelB,  p::DSandrelA,  p::DRoom2,     p::DRoom1,
    p::Volume,    p::Width,      p::DCrosstalk, p::DSandrel,  p::DCountour,  p::PredelayStd, p::SphereStd,
    p::SphereVode, p::ModStd,    p::SizeStd,   p::ContourStd, p::Decay,      p::StyleStd,   p::Amount};

// getPreset right after initialize, as the preset JSON code writes it (keys sorted, empty
// sub-states as null).
constexpr const char* goldenInitialPreset = R"({
"Amount":{"value":100.0},"Azimuth":{"value":0.0},"Bypass":{"value":0.0},"Contour_Std":{"value":1.0},
"D-Crosstalk_debug":{"value":0.0},"D-Sandrel-A_debug":{"value":1.0},"D-Sandrel-B_debug":{"value":1.0},
"D-Sandrel-C_debug":{"value":1.0},"D-Sandrel_debug":{"value":0.0},"D-Sphere_debug":{"value":0.0},
"D-countour_debug":{"value":0.0},"D-room1_debug":{"value":1.0},"D-room1to2_debug":{"value":1.0},
"D-room2_debug":{"value":1.0},"Decay":{"value":50.0},"Elevation":{"value":0.0},"Highcut_Std":{"value":20000.0},
"Lowcut_Std":{"value":20.0},"Mid-freq_Std":{"value":2550.0},"Mid-gain_Std":{"value":0.0},"Mod_Std":{"value":1.0},
"Predelay_Std":{"value":0.0},"Size_Std":{"value":50.0},"Sphere_Std":{"value":1.0},"Sphere_Vode":{"value":0.0},
"Style_Std":{"value":0.0},"Volume":{"value":0.0},"Width":{"value":100.0},
"__presetid":"patchkit",
"__sps":{
 "Blur~":null,"Damp~":null,"Damp~[1]":null,"Mix~":null,
 "OUT":{"__sps":{
  "EQ":{"__sps":{
   "EQ":{"__sps":{"MS":null,"ST":null,"p_obj-31":null,"p_obj-32":null}},
   "EQ[1]":{"__sps":{"MS":null,"ST":null,"p_obj-31":null,"p_obj-32":null}},
   "EQ[2]":{"__sps":{"MS":null,"ST":null,"p_obj-31":null,"p_obj-32":null}}}},
  "EXT":{"__sps":{"Blur~":null,"del":null}},
  "LIM":{"__sps":{"lim":null}},
  "p_obj-71":null,
  "p_obj-74":{"__sps":{"p_obj-29":null,"p_obj-6":null}}}},
 "STORE":{"__sps":{
  "c":null,"iter":null,"iter[1]":null,"iter[2]":null,"s":null,"s[10]":null,"s[11]":null,"s[12]":null,
  "s[1]":null,"s[2]":null,"s[3]":null,"s[4]":null,"s[5]":null,"s[6]":null,"s[7]":null,"s[8]":null,"s[9]":null,
  "t":null,"t[1]":null,"t[2]":null,"t[3]":null,"t[4]":null,"t[5]":null}},
 "Sandrel":null,"Sandrel-bypass":null,"c":null,"mtrx-A":null,"mtrx-B":null,"mtrx-C":null,
 "p_obj-108":null,"p_obj-110":null,"p_obj-119":null,"p_obj-120":null,"p_obj-122":null,"p_obj-123":null,
 "p_obj-145":null,
 "p_obj-226":[
  {"__sps":{"modulo":{"__sps":{"p_obj-60":null,"p_obj-61":null}}}},
  {"__sps":{"modulo":{"__sps":{"p_obj-60":null,"p_obj-61":null}}}},
  {"__sps":{"modulo":{"__sps":{"p_obj-60":null,"p_obj-61":null}}}},
  {"__sps":{"modulo":{"__sps":{"p_obj-60":null,"p_obj-61":null}}}},
  {"__sps":{"modulo":{"__sps":{"p_obj-60":null,"p_obj-61":null}}}},
  {"__sps":{"modulo":{"__sps":{"p_obj-60":null,"p_obj-61":null}}}}],
 "p_obj-293":{"__sps":{"CombL~":null,"CombR~":null,"Shuffle~":null,"p_obj-287":null,"p_obj-288":null,"p_obj-290":null}},
 "p_obj-47":{"__sps":{"p_obj-9":null}},"p_obj-65":{"__sps":{"p_obj-9":null}},"p_obj-73":{"__sps":{"p_obj-9":null}},
 "pre-A":null,"pre-B":null,"pre-C":null,"s":null,"s[1]":null,"s[2]":null}})";

} // namespace

// Pins the names, the nesting and the start values of the written tree in one comparison, so a
// renamed parameter or a lost sub-state shows as a difference in the text.
TEST(Preset, GetPresetAfterInitializeIsTheGoldenTree) {
    // No block has run: the start-up sends and bangs are still waiting.
    PresetRig rig(false);
    PatcherState tree;
    rig.patch->getPreset(tree);
    // Parsing the golden text and dumping it again removes its line breaks and puts its keys in
    // sorted order, so both sides have the same layout. The golden numbers need their decimal
    // point: 100 would be dumped as an integer and differ from 100.0.
    EXPECT_EQ(toJson(tree), nlohmann::json::parse(goldenInitialPreset).dump());
    EXPECT_EQ(rig.engine.touches, 0);
    EXPECT_TRUE(rig.engine.notifications.empty());
}

// Tells two signals apart: a report goes out for each parameter found in the tree, a touch only
// when a value changes. Writing back the values already held must therefore give 28 reports and no
// touch.
TEST(Preset, RoundTripChangesNothingTouchesNothingAndReportsAll28InTheApplyOrder) {
    PresetRig rig;
    // These three leave their start values (Decay 50 to 73, Contour_Std 1 to 3, D-Sphere_debug 0
    // to 1), so a round trip that fell back to the start values would be noticed.
    rig.patch->setParameterValue(p::Decay, 73.0, 0.0);
    rig.patch->setParameterValue(p::ContourStd, 3.0, 0.0);
    rig.patch->setParameterValue(p::DSphere, 1.0, 0.0);
    // The three setters above leave records of their own. They have to be cleared here, or they
    // would be counted with what setPreset does.
    rig.clearRecords();
    const auto before = rig.values();

    PatcherState tree;
    rig.patch->getPreset(tree);
    const std::string written = toJson(tree);
    rig.patch->setPreset(rig.engine.now, tree);

    EXPECT_EQ(rig.values(), before);
    EXPECT_EQ(rig.engine.touches, 0);
    // The tree written by getPreset holds the full set of parameters, so the reports give the
    // complete order, from D-Sphere_debug first to Amount last.
    EXPECT_EQ(rig.reported(), applyOrder);
    EXPECT_EQ(toJson(tree), written) << "setPreset changed the tree it was given";
}

TEST(Preset, SevenKeyFactoryStylePresetChangesExactlyThoseSeven) {
    PresetRig rig;
    // Contour_Std and Amount are missing from the preset below and are moved off their start
    // values of 1 and 100. If setPreset reset what a preset leaves out, they would fall back and
    // the comparison would fail.
    rig.patch->setParameterValue(p::ContourStd, 3.0, 0.0);
    rig.patch->setParameterValue(p::Amount, 40.0, 0.0);
    rig.clearRecords();
    auto before = rig.values();

    const auto preset = fromJson(R"({"Azimuth":{"value":30},"Bypass":{"value":0},"D-Sphere_debug":{"value":1},
        "Decay":{"value":70.5},"Elevation":{"value":-12},"Sphere_Vode":{"value":1},"Width":{"value":80}})");
    rig.patch->setPreset(rig.engine.now, *preset);

    // Starts from the values held before and changes just the six that must move, so the
    // comparison also covers the parameters that the preset does not name.
    auto expected = before;
    expected[p::Azimuth] = 30;
    expected[p::DSphere] = 1;
    expected[p::Decay] = 70.5;
    expected[p::Elevation] = -12;
    expected[p::SphereVode] = 1;
    expected[p::Width] = 80;
    EXPECT_EQ(rig.values(), expected);
    // The order follows the apply order and not the tree: the text begins with Azimuth, yet
    // D-Sphere_debug is reported first. Bypass is reported although its value stays 0.
    EXPECT_EQ(rig.reported(), (std::vector<ParameterIndex>{p::DSphere, p::Bypass, p::Azimuth, p::Elevation, p::Width,
                                                            p::SphereVode, p::Decay}));
    // Bypass stayed 0: six values changed, six touches.
    EXPECT_EQ(rig.engine.touches, 6);
}

// Separates a parameter that is absent from one that is malformed. A missing key, an empty
// sub-state or a bare number in place of a sub-state is skipped without an error, while a
// sub-state that has entries but no usable "value" is refused, as the malformed presets further
// down show.
TEST(Preset, AbsentParametersAreSkippedAndTheTreeIsOnlyRead) {
    struct Case {
        const char* name;
        const char* json;
        ParameterIndex index;  // the parameter to look at
        double expected;
        // Number of notifications expected from setPreset: 0 when the parameter was skipped, 1
        // when it was applied, also if its value was clamped or rounded on the way.
        int reports;
    };
    // Clamping and rounding happen on the way in and are no error: Azimuth 400 ends at its limit
    // of 180, and Contour_Std 1.5 goes to the next step, 2. An unknown key is ignored even if its
    // own value is text.
    const Case cases[] = {
        {"empty tree", "{}", p::Decay, 50.0, 0},
        {"empty sub-state", R"({"Decay":{}})", p::Decay, 50.0, 0},
        {"bare number instead of a sub-state", R"({"Bypass":1})", p::Bypass, 0.0, 0},
        {"another preset id", R"({"__presetid":"other","Azimuth":{"value":20}})", p::Azimuth, 20.0, 1},
        {"no preset id", R"({"Azimuth":{"value":-20}})", p::Azimuth, -20.0, 1},
        {"out of range is clamped", R"({"Azimuth":{"value":400}})", p::Azimuth, 180.0, 1},
        {"stepped value is rounded", R"({"Contour_Std":{"value":1.5}})", p::ContourStd, 2.0, 1},
        {"unknown keys are ignored", R"({"Azimuth":{"value":5},"Nonsense":{"value":"x"},"Other":3})", p::Azimuth, 5.0,
         1},
        {"extra entries beside value", R"({"Azimuth":{"value":6,"note":"x"}})", p::Azimuth, 6.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new patch for each case keeps the notification count and the start values independent
        // of the cases before it.
        PresetRig rig;
        const auto preset = fromJson(c.json);
        const std::string before = toJson(*preset);
        // getSubState creates a sub-state that is missing, as the trees built in these tests rely
        // on. A look-up made that way would add entries to the caller's tree, so the size is
        // compared as well as the text.
        const std::size_t entries = preset->size();
        rig.patch->setPreset(rig.engine.now, *preset);
        EXPECT_EQ(rig.patch->getParameterValue(c.index), c.expected);
        EXPECT_EQ(static_cast<int>(rig.engine.notifications.size()), c.reports);
        EXPECT_EQ(preset->size(), entries);
        EXPECT_EQ(toJson(*preset), before);
        // No case has an "__sps" entry, so finding one here would mean that the look-up of the
        // sub-states had created it.
        EXPECT_FALSE(preset->containsValue("__sps"));
    }
}

// A tree built in code can hold integers and floats beside doubles. The chosen numbers are exact
// in each of these types, so the results can be compared without a tolerance.
TEST(Preset, NumbersOfEveryNumericKindAreApplied) {
    PresetRig rig;
    PatcherState tree;
    tree.getSubState("Azimuth").add("value", std::int64_t{-30});
    tree.getSubState("Width").add("value", 25.0f);
    tree.getSubState("Decay").add("value", std::uint32_t{10});
    rig.patch->setPreset(0.0, tree);
    EXPECT_EQ(rig.patch->getParameterValue(p::Azimuth), -30.0);
    EXPECT_EQ(rig.patch->getParameterValue(p::Width), 25.0);
    EXPECT_EQ(rig.patch->getParameterValue(p::Decay), 10.0);
}

namespace {

// Malformed parameter sub-states, each placed after a valid "Azimuth" (applied third) so that a
// half-applied preset would show.
std::vector<std::pair<const char*, std::unique_ptr<PatcherState>>> malformedPresets() {
    std::vector<std::pair<const char*, std::unique_ptr<PatcherState>>> presets;
    // Adds the valid entries first and then lets fill plant the fault. Azimuth 90 and Width 10
    // differ from the start values 0 and 100, so applying either of them changes the patch
    // visibly.
    const auto make = [&](const char* name, auto fill) {
        auto tree = std::make_unique<PatcherState>();
        tree->getSubState("Azimuth").add("value", 90.0);
        tree->getSubState("Width").add("value", 10.0);
        fill(*tree);
        presets.emplace_back(name, std::move(tree));
    };
    make("text value", [](PatcherState& t) { t.getSubState("Decay").add("value", "loud"); });
    // The sub-state is not empty, so it does not count as absent; lacking "value" makes it
    // malformed. Compare the empty sub-state above, which is skipped.
    make("no value entry", [](PatcherState& t) { t.getSubState("Decay").add("valeur", 3.0); });
    // NaN and infinity have no notation in JSON, which is one reason why these trees are built in
    // code and not parsed from text.
    make("NaN", [](PatcherState& t) { t.getSubState("Decay").add("value", std::nan("")); });
    // Amount comes last in the apply order. A setPreset that checked each parameter just before
    // applying it would already have set Azimuth and Width when it got here.
    make("infinity", [](PatcherState& t) {
        t.getSubState("Amount").add("value", std::numeric_limits<double>::infinity());
    });
    make("sub-state value", [](PatcherState& t) { t.getSubState("Decay").getSubState("value").add("x", 1.0); });
    make("list value", [](PatcherState& t) { t.getSubState("Decay").add("value", list{1.0, 2.0}); });
    // The opposite end: the fault comes before the valid entries in the apply order. Skipping the
    // bad parameter and going on would still set Azimuth and Width.
    make("first in the apply order", [](PatcherState& t) {
        t.getSubState("D-Sphere_debug").add("value", -std::numeric_limits<double>::infinity());
    });
    return presets;
}

} // namespace

TEST(Preset, AMalformedTreeAppliesNothingAndTellsTheCaller) {
    for (auto& [name, preset] : malformedPresets()) {
        SCOPED_TRACE(name);
        PresetRig rig;
        const auto before = rig.values();
        const std::string written = toJson(*preset);
        // On this thread the caller can handle the error, so it gets an exception. The drop
        // counter checked below stays at 0, because it counts presets refused without a caller to
        // tell.
        EXPECT_THROW(rig.patch->setPreset(0.0, *preset), InvalidPresetError);
        EXPECT_EQ(rig.values(), before);
        EXPECT_TRUE(rig.engine.notifications.empty());
        EXPECT_EQ(rig.engine.touches, 0);
        EXPECT_EQ(toJson(*preset), written);
        EXPECT_EQ(rig.patch->droppedPresetCount(), 0u);
    }
}

TEST(Preset, OnTheAudioThreadAMalformedTreeIsDroppedWithoutThrowingOrAllocating) {
    for (auto& [name, preset] : malformedPresets()) {
        SCOPED_TRACE(name);
        PresetRig rig;
        const auto before = rig.values();
        {
            // Marks the current thread as the audio thread until the block ends, which makes
            // setPreset take its non-throwing path. The checks after the block run as the message
            // thread again.
            const Orvale::AudioThreadScope audio;
            // Lives just as long as the call under test. The rig and the tree are built before it
            // and the comparisons come after it, so their allocations do not count.
            plumora::test::ExpectNoAllocations guard("dropping a malformed preset");
            EXPECT_NO_THROW(rig.patch->setPreset(0.0, *preset));
        }
        EXPECT_EQ(rig.values(), before);
        EXPECT_TRUE(rig.engine.notifications.empty());
        // The counter is the one trace of a dropped preset, as nothing is thrown and nothing is
        // reported.
        EXPECT_EQ(rig.patch->droppedPresetCount(), 1u);
    }
}

TEST(Preset, ReadingTheTreeAllocatesNothing) {
    PresetRig rig;
    // The full shape with no parameter in it: every look-up runs, no setter does.
    PatcherState full;
    rig.patch->getPreset(full);
    PatcherState shapeOnly;
    shapeOnly.getSubState("__sps");
    // Copies the nested member states without the parameters beside them. Both trees are finished
    // before the guard starts, since building them allocates.
    copyPreset(full.getSubState("__sps"), shapeOnly.getSubState("__sps"));
    rig.engine.recording = false;
    // Declared last, so the guard ends before the trees and the rig are destroyed and covers
    // setPreset alone.
    plumora::test::ExpectNoAllocations guard("setPreset of a tree without parameters");
    rig.patch->setPreset(0.0, shapeOnly);
}

// The same fault on two routes. setPresetSync throws to its caller, while a preset sent as an
// event is processed inside a block, where it can only be dropped and counted.
TEST(Preset, ThroughTheEngineAMalformedPresetFailsSynchronouslyAndIsDroppedAsAnEvent) {
    plumora::test::PatchBehindCore rig;
    CoreObject& core = rig.core;
    reverbpatch& patch = rig.patch();

    auto bad = std::make_unique<PatcherState>();
    bad->getSubState("Azimuth").add("value", 45.0);
    bad->getSubState("Decay").add("value", "x");
    EXPECT_THROW(core.setPresetSync(std::move(bad)), InvalidPresetError);
    EXPECT_EQ(patch.getParameterValue(p::Azimuth), 0.0);

    auto eventTree = std::make_shared<PatcherState>();
    eventTree->getSubState("Azimuth").add("value", 45.0);
    eventTree->getSubState("Decay").add("value", std::nan(""));
    // The event is due at the current time, so the next run takes it. The count of 1 afterwards
    // shows that the synchronous failure above was not counted as a drop.
    core.getEngine().scheduleEvent(PresetEvent(core.getEngine().getCurrentTime(), PresetEvent::Set, eventTree));
    rig.run();
    EXPECT_EQ(patch.getParameterValue(p::Azimuth), 0.0);
    EXPECT_EQ(patch.droppedPresetCount(), 1u);

    // A whole preset still goes through both roads.
    auto good = std::make_unique<PatcherState>();
    good->getSubState("Azimuth").add("value", 45.0);
    EXPECT_TRUE(core.setPresetSync(std::move(good)));
    // Read through the core, the new value is there before another block has run. The patch's own
    // value is checked after the run.
    EXPECT_EQ(core.getParameterValue(p::Azimuth), 45.0);
    rig.run();
    EXPECT_EQ(patch.getParameterValue(p::Azimuth), 45.0);
}

TEST(Preset, WrittenFromValuesItIsTheTreeGetPresetWritesAndMovesNoTime) {
    PresetRig rig;
    rig.patch->setParameterValue(p::Decay, 73.0, 0.0);
    rig.patch->setParameterValue(p::Azimuth, -45.0, 0.0);
    const auto values = rig.values();
    PatcherState fromPatch;
    // Has to be taken before the clock is moved below, because getPreset brings the patch's time
    // up to date and would spoil the check that writing from values leaves it alone.
    rig.patch->getPreset(fromPatch);

    rig.engine.now += 500.0;  // getPreset would bring the containers' times here; this must not
    const MillisecondTime before = rig.patch->getPatcherTime();
    PatcherState fromValues;
    ASSERT_TRUE(rig.patch->writePresetOfValues(fromValues, values.data(), values.size()));
    EXPECT_EQ(toJson(fromValues), toJson(fromPatch));
    EXPECT_EQ(rig.patch->getPatcherTime(), before);

    // The values given are the ones written, whatever the patch holds.
    auto other = values;
    other[p::Decay] = 12.5;
    PatcherState written;
    ASSERT_TRUE(rig.patch->writePresetOfValues(written, other.data(), other.size()));
    EXPECT_EQ(written.getSubState("Decay").getDouble("value"), 12.5);
    EXPECT_EQ(rig.patch->getParameterValue(p::Decay), 73.0);

    PatcherState tooFew;
    // One value too few is refused before anything is written: the result is false and the tree is
    // still empty.
    EXPECT_FALSE(rig.patch->writePresetOfValues(tooFew, values.data(), values.size() - 1));
    EXPECT_TRUE(tooFew.isEmpty());
}

// checkPreset gives the same verdict as setPreset without the effect. The good tree at the end
// asks for Decay 12 and Azimuth 90, both different from the start values, so applying it would
// show.
TEST(Preset, CheckingATreeAppliesNothingAndRefusesWhatSetPresetRefuses) {
    for (auto& [name, preset] : malformedPresets()) {
        SCOPED_TRACE(name);
        PresetRig rig;
        const auto before = rig.values();
        EXPECT_THROW(rig.patch->checkPreset(*preset), InvalidPresetError);
        EXPECT_EQ(rig.values(), before);
        EXPECT_TRUE(rig.engine.notifications.empty());
    }
    PresetRig rig;
    const auto before = rig.values();
    auto good = fromJson(R"({"Decay": {"value": 12}, "Azimuth": {"value": 90}})");
    EXPECT_TRUE(rig.patch->checkPreset(*good));
    EXPECT_EQ(rig.values(), before);
    EXPECT_TRUE(rig.engine.notifications.empty());
}

// One thread runs blocks without pause while this one restores and saves. A block that gave way to
// the other thread would show up as silence, and one that allocated would trip the guard.
TEST(PresetConcurrency, SavesAndRestoresWhileBlocksRunNeverSkipABlockNorAllocateOnTheAudioThread) {
    plumora::test::PatchBehindCore rig;
    CoreObject& core = rig.core;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> skipped{0};
    std::thread audio([&] {
        rig.in.assign(64, 0.25f);  // a steady input keeps the wet output away from zero
        // Lets the start-up work finish and the output rise above zero before anything is
        // measured. Without it, the first blocks could count as skipped or as allocating.
        for (int warmUp = 0; warmUp < 200; ++warmUp) rig.run();
        // Created inside the audio thread, because the test's main thread keeps allocating trees
        // during the same time.
        plumora::test::ExpectNoAllocations guard("blocks that apply parked presets");
        while (!stop.load()) {
            rig.run();
            // A block counts as skipped when its whole output is exactly 0.0; a single other
            // sample is enough to clear it.
            bool silent = true;
            for (const float sample : rig.out) silent = silent && sample == 0.0f;
            skipped.fetch_add(silent ? 1 : 0);
            // Counted after the warm-up only, so the main thread, which waits for the first count,
            // starts its restores when the measurement is already running.
            blocks.fetch_add(1);
        }
    });
    while (blocks.load() == 0) std::this_thread::yield();

    // Decay alternates between 20 and 80, so a save that returned the previous restore would be
    // caught. Round 199 is odd, which makes 80 the last value and the one checked at the end.
    for (int round = 0; round < 200; ++round) {
        const double decay = round % 2 == 0 ? 20.0 : 80.0;
        // A whole tree, as a host's restore brings: every parameter and every member's sub-state.
        // (A tree keeps the first value written under a name: the new Decay goes in first.)
        auto tree = std::make_unique<PatcherState>();
        tree->getSubState("Decay").add("value", decay);
        copyPreset(*core.getPresetSync(), *tree);
        ASSERT_TRUE(core.setPresetSync(std::move(tree)));
        // These reads may come before any block has taken the restore, and they must give the new
        // Decay all the same.
        for (int save = 0; save < 10; ++save) {
            const auto saved = core.getPresetSync();
            ASSERT_FALSE(saved->isDummy());
            ASSERT_EQ(saved->getSubState("Decay").getDouble("value"), decay);
        }
    }
    stop.store(true);
    // The audio thread has to be finished before this thread reads the totals, runs a block itself
    // and looks into the patch.
    audio.join();
    EXPECT_EQ(skipped.load(), 0);
    EXPECT_EQ(core.getEngine().getProcessErrorCount(), 0u);
    // The last restore wins, whether a block took it already or the next one does.
    rig.run();
    EXPECT_EQ(rig.patch().getParameterValue(p::Decay), 80.0);
}

TEST(PresetConcurrency, ARestoreRightAfterTheAudioThreadStoppedReturnsAtOnceAndTheNextBlockAppliesIt) {
    plumora::test::PatchBehindCore rig;
    // Blocks ran on another thread a moment ago and then stopped, as when a host holds them out
    // to restore: the restore waits for no block; reads answer the restored values at once.
    // However slow the machine, the blocks count as held out, not stopped.
    std::thread([&] { rig.run(); }).join();
    const double decayBefore = rig.patch().getParameterValue(p::Decay);
    // If the patch already held 33, the checks below could not tell a waiting restore from an
    // applied one.
    ASSERT_NE(decayBefore, 33.0);
    auto tree = std::make_unique<PatcherState>();
    tree->getSubState("Decay").add("value", 33.0);
    tree->getSubState("Azimuth").add("value", 400.0);
    ASSERT_TRUE(rig.core.setPresetSync(std::move(tree)));
    EXPECT_EQ(rig.patch().getParameterValue(p::Decay), decayBefore) << "the restore waits for the next block";
    EXPECT_EQ(rig.core.getPresetSync()->getSubState("Decay").getDouble("value"), 33.0);
    // The waiting preset is read as it will be once applied: Azimuth 400 already appears as 180
    // although no block has run since the restore.
    EXPECT_EQ(rig.core.getPresetSync()->getSubState("Azimuth").getDouble("value"), 180.0);
    EXPECT_EQ(rig.core.getParameterValue(p::Decay), 33.0);
    std::thread([&] { rig.run(); }).join();
    EXPECT_EQ(rig.patch().getParameterValue(p::Decay), 33.0);
    EXPECT_EQ(rig.patch().getParameterValue(p::Azimuth), 180.0);

    // A tree the patch refuses fails here, before any block could see it.
    auto bad = std::make_unique<PatcherState>();
    bad->getSubState("Decay").add("value", "x");
    std::thread([&] { rig.run(); }).join();
    EXPECT_THROW(rig.core.setPresetSync(std::move(bad)), InvalidPresetError);
    // Another block after the refusal shows that nothing was left waiting: Decay keeps the 33 of
    // the earlier restore.
    std::thread([&] { rig.run(); }).join();
    EXPECT_EQ(rig.patch().getParameterValue(p::Decay), 33.0);
    EXPECT_EQ(rig.core.getEngine().getProcessErrorCount(), 0u);
}

// valuesAfterPreset works out the result on an array and leaves the patch alone. setPreset serves
// as the reference, so inputs such as Width 1e9 or Sphere_Std 2.4 need no expected number written
// here.
TEST(Preset, TheValuesATreeLeavesAreTheOnesSetPresetLeaves) {
    const char* trees[] = {
        R"({"Decay": {"value": 12}, "Azimuth": {"value": 90}})",
        R"({"Decay": {"value": -5}, "Width": {"value": 1e9}, "Bypass": {"value": 0.5}})",
        R"({"D-Sphere_debug": {"value": 1}, "Sphere_Std": {"value": 2.4}, "Volume": {"value": -3}})",
        R"({"Azimuth": {}, "Elevation": {"value": -90.5}, "Mod_Std": {"value": 2}})",
    };
    for (const char* text : trees) {
        SCOPED_TRACE(text);
        PresetRig rig;
        // Not every tree names Decay. Where it is missing, the array must keep 73 and not return
        // to the start value of 50.
        rig.patch->setParameterValue(p::Decay, 73.0, 0.0);
        // The array is both input and output: it goes in with the current values and comes back
        // with those the preset would leave.
        auto values = rig.values();
        auto tree = fromJson(text);
        ASSERT_TRUE(rig.patch->valuesAfterPreset(*tree, values.data(), values.size()));
        // Checked before setPreset runs: the array has moved and the patch has not. This also
        // rules out a tree that changes nothing, for which the last comparison would pass without
        // proving anything.
        EXPECT_NE(values, rig.values());
        rig.patch->setPreset(0.0, *tree);
        EXPECT_EQ(values, rig.values());
    }
    PresetRig rig;
    auto values = rig.values();
    EXPECT_FALSE(rig.patch->valuesAfterPreset(*fromJson(R"({"Decay": {"value": 1}})"), values.data(), values.size() - 1));
}
