// The object tree of the reverb patch: construction, installation, member wiring, start values,
// the start-up replay order, forwarding and tag names.

#include "patch/reverbpatch.h"
#include "runtime/PatcherState.h"
#include "tests/patch/EventTrace.h"
#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::RecordingEngine;

namespace {

// The root installed on a recording engine and initialized, but neither prepared nor run, so the
// start-up events that initialize() schedules are still waiting in the engine when a test looks.
// The engine is declared before the patch because members are destroyed in reverse order: the
// patch holds a pointer to the engine and has to go first. The null second argument makes the
// patch the root, with no parent.
struct InstalledPatch {
    RecordingEngine engine;
    std::unique_ptr<reverbpatch> patch = std::make_unique<reverbpatch>();

    explicit InstalledPatch(double now = 0.0) {
        // Set first, so that the time is already in place while installation and initialize() run.
        engine.now = now;
        patch->setEngineAndPatcher(&engine, nullptr);
        patch->initialize();
    }
};

} // namespace

TEST(ReverbPatchTree, ConstructionAllocatesNothingAndDestructionBeforeInitializeIsClean) {
    // Placement new into static storage keeps the object's own memory out of the count, so an
    // allocation counted here could only come from a constructor.
    alignas(reverbpatch) static unsigned char storage[sizeof(reverbpatch)];
    reverbpatch* patch = nullptr;
    const auto counts = plumora::test::countAllocations([&] { patch = new (storage) reverbpatch(); });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(patch->getEngine(), nullptr);
    EXPECT_EQ(patch->voices[5].voiceNumber(), 0);
    // An object made by placement new is ended by calling its destructor; delete would try to free
    // the static storage.
    patch->~reverbpatch();

    // Through the owning pointer the engine uses.
    UniquePtr<PatcherInterface> owned(new reverbpatch());
    owned.reset();
}

TEST(ReverbPatchTree, InstallationLinksAll35InstancesWithOffset28) {
    InstalledPatch installed;
    reverbpatch& patch = *installed.patch;
    ASSERT_EQ(patch.children().size(), 35u);
    for (const ChildSlot& child : patch.children()) {
        SCOPED_TRACE(child.presetName);
        EXPECT_EQ(child.patcher->getEngine(), &installed.engine);
        EXPECT_EQ(child.patcher->getPatcher(), &patch);
        EXPECT_EQ(child.patcher->getParentPatcher(), static_cast<PatcherEventTarget*>(&patch));
        EXPECT_EQ(child.patcher->getParameterOffset(), 28u);
        // The parent finds the offset by looking up the instance. An entry that does not represent
        // its member gets 0 here, although the child itself still reports 28, the number of the
        // root's own parameters.
        EXPECT_EQ(patch.getParameterOffset(*child.patcher), child.representsMember ? 28u : 0u);
    }
    // Nested children are linked by their own container.
    EXPECT_EQ(patch.plateTank.coupler(1).getPatcher(), &patch.plateTank);
    EXPECT_EQ(patch.plateTank.coupler(1).getEngine(), &installed.engine);

    // Voice numbers start at 1 and are given during installation; before it they read 0.
    for (std::size_t v = 0; v < reverbpatch::voiceCount; ++v) EXPECT_EQ(patch.voices[v].voiceNumber(), int(v) + 1);
    reverbpatch other;
    // This preA has the same type and name as the installed one but belongs to another tree, so
    // the lookup must go by identity.
    EXPECT_EQ(patch.getParameterOffset(other.preA), 0u);
}

TEST(ReverbPatchTree, ParametersReadTheirStartValues) {
    InstalledPatch installed;
    reverbpatch& patch = *installed.patch;
    EXPECT_EQ(patch.getNumParameters(), 28u);
    const double expected[28] = {1, 0, 1, 50, 0, 50, 0, 100, 0, 0, 100, 0, 1, 20, 20000, 2550, 0,
                                 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    for (ParameterIndex i = 0; i < 28; ++i) {
        SCOPED_TRACE(patch.getParameterName(i));
        EXPECT_EQ(patch.getParameterValue(i), expected[i]);
    }
    EXPECT_STREQ(patch.getParameterName(27), "Bypass");
    EXPECT_STREQ(patch.getParameterName(28), "bogus");
    EXPECT_STREQ(patch.getParameterId(1000), "bogus");
    // Valid indices are 0 to 27. One past the end reads as 0.0 and is named "bogus" instead of
    // failing.
    EXPECT_EQ(patch.getParameterValue(28), 0.0);
}

TEST(ReverbPatchTree, StartupReplayOrderIsTheSortedOrder) {
    InstalledPatch installed;
    // Holds 27 entries: index 1 is not replayed. The order matters as well as the set, and it is
    // not plain index order: 12 comes after 27, and 26 comes last.
    const std::vector<ParameterIndex> expected{8,  9,  10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 27, 12, 5,  6,  0,  2,  4,  3,  7,  26};
    EXPECT_EQ(installed.engine.scheduledBangs(), expected);
}

TEST(ReverbPatchTree, ListQuicksortIsTheLomutoSortWithACompanion) {
    using Indices = listbase<std::uint64_t, 0>;
    Indices values{5, 1, 4, 1, 3};
    Indices companion{0, 1, 2, 3, 4};
    // Worked through with the last element as pivot: 3 splits the list into 1 1 | 3 | 5 4, with
    // companion 1 3 | 4 | 0 2. The right part then swaps to 4 5, with companion 2 0. Equal values
    // count as belonging to the lower side, which leaves the two 1s with companions 1 and 3.
    reverbpatch::listquicksort(values, companion, 0, 4, true);
    EXPECT_EQ(values, (Indices{1, 1, 3, 4, 5}));
    EXPECT_EQ(companion, (Indices{1, 3, 4, 2, 0}));

    Indices untouched{3, 2, 1};
    Indices untouchedCompanion{0, 1, 2};
    reverbpatch::listquicksort(untouched, untouchedCompanion, 2, 1, true);  // high < low
    reverbpatch::listquicksort(untouched, untouchedCompanion, 1, 1, true);  // low = high
    Indices empty, emptyCompanion;
    // The upper bound is inclusive, so an empty list is passed as 0 to -1 and the bound has to be
    // signed.
    reverbpatch::listquicksort(empty, emptyCompanion, 0, -1, true);
    EXPECT_EQ(untouched, (Indices{3, 2, 1}));

    Indices swapped{7, 8};
    reverbpatch::listswapelements(swapped, 1, 1);
    EXPECT_EQ(swapped, (Indices{7, 8}));
    reverbpatch::listswapelements(swapped, 0, 5);  // past the end: position 0 gets 0
    // The 7 is dropped and the list stays two long; the write past the end does not grow it.
    EXPECT_EQ(swapped, (Indices{0, 8}));
}

TEST(ReverbPatchTree, AMessageForANestedObjectReachesIt) {
    InstalledPatch installed;
    // A rate box of the output stage's modulated diffuser, three levels down.
    installed.patch->processNumMessage("valin"_tag, "OUT/EXT/Blur~/number_obj-57"_tag, 0.0, 0.5);
    // The payload 0.5 ends up as 0.05, so the check covers the object's own conversion as well as
    // the routing.
    EXPECT_EQ(installed.patch->outputStage.contourStage().diffuser().lfo(1).rateHz, 0.05);
    // A message for the voices' width box reaches each of the six voices once.
    installed.patch->processNumMessage("valin"_tag, "p_obj-226/number_obj-147"_tag, 0.0, 37.0);
    for (const VirtualSourceVoice& voice : installed.patch->voices) EXPECT_EQ(voice.width(), 37.0);
}

TEST(ReverbPatchTree, ResolveTagKnowsOwnNamesAndAsksEveryMemberOnce) {
    InstalledPatch installed;
    reverbpatch& patch = *installed.patch;
    EXPECT_STREQ(patch.resolveTag("number_obj-5"_tag), "number_obj-5");
    EXPECT_STREQ(patch.resolveTag("version"_tag), "version");
    EXPECT_STREQ(patch.resolveTag("meter~_obj-245"_tag), "meter~_obj-245");
    EXPECT_STREQ(patch.resolveTag(0), "");

    plumora::test::EventTrace trace;
    patch.setEventObserver(&trace);
    // A tag that nothing knows, so no match ends the search early and the trace shows the full
    // round of members.
    EXPECT_STREQ(patch.resolveTag("no such object"_tag), "");
    // Detached here because the trace is declared after the patch and is destroyed before it.
    patch.setEventObserver(nullptr);
    std::vector<std::string> asked;
    for (const auto& call : trace.calls) {
        // A seam that starts with a dot names a member; the dot is cut off to leave the bare name.
        if (call.seam.front() == '.') asked.push_back(call.seam.substr(1));
    }
    // There are 35 child instances, but the six voices share one name and are asked once: 35 - 5 =
    // 30.
    EXPECT_EQ(asked.size(), 30u);
    EXPECT_EQ(asked.front(), "pre-A");
    EXPECT_EQ(asked.back(), "c");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "p_obj-226"), 1);
}

TEST(ReverbPatchTree, MessagePortsAndFixedShape) {
    // Not installed on an engine: the shape can be read straight after construction.
    reverbpatch patch;
    EXPECT_EQ(patch.getNumMessages(), 1u);
    EXPECT_STREQ(patch.getMessageInfo(0).tag, "version");
    EXPECT_EQ(patch.getMessageInfo(0).type, 0);
    EXPECT_STREQ(patch.getMessageInfo(1).tag, "");
    // Past the end the type is 2 with an empty tag, which sets it apart from the real port's type
    // 0.
    EXPECT_EQ(patch.getMessageInfo(1).type, 2);
    EXPECT_STREQ(patch.preA.getMessageInfo(0).tag, "");
    EXPECT_EQ(patch.getNumInputChannels(), 2u);
    EXPECT_EQ(patch.getNumOutputChannels(), 4u);
    EXPECT_EQ(patch.getNumMidiInputPorts(), 1u);
    EXPECT_EQ(patch.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(patch.plateTank.getNumSignalInParameters(), 6u);
    EXPECT_EQ(patch.store.getNumSignalOutParameters(), 3u);
    EXPECT_EQ(patch.preB.getNumSignalInParameters(), 1u);
    EXPECT_EQ(patch.dampRoom2.getNumSignalInParameters(), 1u);
    EXPECT_EQ(patch.routeGates.getNumOutputChannels(), 12u);
    // The rate reported before prepareToProcess() has set one.
    EXPECT_EQ(patch.getSampleRate(), 44100.0);
}

TEST(ReverbPatchTree, ChildPresetsHaveTheNestedShape) {
    InstalledPatch installed;
    PatcherState preset;
    installed.patch->outputStage.getPreset(preset);
    // A container keeps its children's presets under "__sps", keyed by member name, so a path down
    // the tree alternates between "__sps" and a name.
    const PatcherStateInterface& children = preset.getSubState("__sps");
    EXPECT_TRUE(children.getSubState("LIM").getSubState("__sps").getSubState("lim").isEmpty());
    EXPECT_TRUE(children.getSubState("EQ").getSubState("__sps").getSubState("EQ[2]").getSubState("__sps")
                    .getSubState("p_obj-31").isEmpty());
    EXPECT_TRUE(children.getSubState("p_obj-71").isEmpty());

    PatcherState voice;
    installed.patch->voices[3].getPreset(voice);
    EXPECT_TRUE(voice.getSubState("__sps").getSubState("modulo").getSubState("__sps").containsValue("p_obj-61"));

    PatcherState leaf;
    installed.patch->preA.getPreset(leaf);
    // A leaf has no children and therefore writes no "__sps" entry either.
    EXPECT_TRUE(leaf.isEmpty());
}
