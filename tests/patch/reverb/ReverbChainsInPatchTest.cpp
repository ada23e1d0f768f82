// The chain modules as members of the root: the starting state the root's object initialisation
// gives them, the first block's start-up send to the cross-feed diffusers, messages and tags that
// reach them through the root, and their preset entries.

#include "patch/reverbpatch.h"

#include "patch/MessageTag.h"
#include "runtime/PatcherState.h"
#include "tests/patch/RecordingEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::RecordingEngine;

namespace {

// Builds the whole reverbpatch on a recording engine and inspects its member modules directly. The
// constructor attaches the engine, initializes and then prepares for 48 kHz and blocks of 64,
// which leaves the patch just before its first block. firstBlock has the engine dispatch into the
// patch and then processes one silent block. The tests read member state before or after that
// block, send messages by tag through the root, or collect a preset and walk its nested entries.
struct InstalledPatch {
    RecordingEngine engine;
    // Declared after the engine and so destroyed before it, because the patch has been given the
    // engine's address.
    std::unique_ptr<reverbpatch> patch = std::make_unique<reverbpatch>();

    InstalledPatch() {
        patch->setEngineAndPatcher(&engine, nullptr);
        patch->initialize();
        patch->prepareToProcess(48000.0, 64, false);
    }
    void firstBlock() {
        engine.dispatchAll(*patch);
        // One buffer of 256 samples serves all four outputs, each taking 64 from offsets 0, 64,
        // 128 and 192; both inputs share the same silence.
        std::vector<double> silence(64, 0.0), out(64 * 4, 0.0);
        const double* ins[] = {silence.data(), silence.data()};
        double* outs[] = {out.data(), out.data() + 64, out.data() + 128, out.data() + 192};
        patch->process(ins, 2, outs, 4, 64);
    }
    // The pointers lead into the patch, so they are valid only as long as this InstalledPatch
    // lives.
    std::array<CrossFeedDiffuser*, 3> diffusers() {
        return {&patch->crossFeedA, &patch->crossFeedB, &patch->crossFeedC};
    }
};

} // namespace

TEST(ReverbChainsInPatch, ObjectInitialisationGivesTheChainsTheirStartingState) {
    InstalledPatch installed;
    reverbpatch& p = *installed.patch;
    // The casts bring the three members to one pointer type, since a braced list in a range-for
    // must have a single element type.
    for (const AllpassPair* pair : {static_cast<AllpassPair*>(&p.preA), static_cast<AllpassPair*>(&p.preB),
                                    static_cast<AllpassPair*>(&p.preC)}) {
        EXPECT_EQ(pair->getConstantControl(), 1.0);
        EXPECT_EQ(pair->getSourceSelector(), 1.0);
        // The longest delay factor, 50 ms, at the largest size control, 1.6: 3840 samples at 48 kHz.
        EXPECT_EQ(pair->section(0).feedForward.frameCount(), 4096);
    }
    EXPECT_TRUE(p.preA.monitor().copiesSignal());
    // 4800 samples are 100 ms at 48 kHz, so this value depends on the rate the fixture prepares
    // with.
    EXPECT_EQ(p.preA.monitor().getIntervalSamples(), 4800);
    EXPECT_STREQ(p.preB.getDataRef(2)->getName(), "allpass_tilde_19_feedForward_bufferobj");

    EXPECT_EQ(p.crossFeedA.messageDisplay(), (list{1500, 0.354813, 0.75}));
    EXPECT_EQ(p.crossFeedB.messageDisplay(), (list{1500, 0.281838, 0.75}));
    // This display has four elements, with a leading 0, where the other two have three.
    EXPECT_EQ(p.crossFeedC.messageDisplay(), (list{0, 1500, 0.446684, 0.75}));
    for (CrossFeedDiffuser* d : installed.diffusers()) {
        EXPECT_TRUE(d->isMuted());
        EXPECT_EQ(d->getNetwork().line(2).frameCount(), 2048);
    }
    for (const RampedMatrix* m : {&p.matrixA, &p.matrixB, &p.matrixC}) {
        EXPECT_EQ(m->getRampLengthSamples(), 0.0);
        // Cell (7, 1) is the last of the grid, and stands here for cells no list has reached yet.
        EXPECT_EQ(m->cell(7, 1).target, 0.0);
    }
    for (const RampedGain* gate : {&p.gainA1, &p.gainA2, &p.gainB1, &p.gainB2, &p.gainC1, &p.gainC2}) {
        EXPECT_EQ(gate->getTarget(), 0.0);
    }
    EXPECT_EQ(p.routeGates.getSwitch(0), 0.0);
    EXPECT_EQ(p.dampRoom2.getCutoffDivisor(), 1.8);
}

TEST(ReverbChainsInPatch, TheStartUpSendUnmutesTheCrossFeedNetworksInTheFirstBlock) {
    InstalledPatch installed;
    installed.firstBlock();
    for (CrossFeedDiffuser* d : installed.diffusers()) {
        // The previous test finds these networks muted after preparation, so it is the first block
        // that changes them.
        EXPECT_FALSE(d->isMuted());
        // The toggle still reads 0, so the unmuting does not show as a toggle change.
        EXPECT_EQ(d->getToggle(), 0.0);
    }
}

TEST(ReverbChainsInPatch, MessagesAndTagsReachTheirOwnModuleOnly) {
    InstalledPatch installed;
    reverbpatch& p = *installed.patch;
    for (const char* name : {"p_obj-47/message_obj-3", "p_obj-65/toggle_obj-2", "pre-A/number~_obj-21"}) {
        // Each tag must resolve back to its text, compared by characters, before the messages
        // below rely on it.
        EXPECT_STREQ(p.resolveTag(messageTag(name)), name);
    }
    p.processListMessage("listin"_tag, "p_obj-47/message_obj-3"_tag, 0.0, list{4, 5});
    // The two elements replace all four of the starting display, and the message takes effect
    // without a block being run.
    EXPECT_EQ(p.crossFeedC.messageDisplay(), (list{4, 5}));
    EXPECT_EQ(p.crossFeedA.messageDisplay(), (list{1500, 0.354813, 0.75}));
    p.processNumMessage("valin"_tag, "p_obj-65/toggle_obj-2"_tag, 0.0, 1.0);
    EXPECT_EQ(p.crossFeedB.getToggle(), 1.0);
    // Both diffusers have a toggle, so the one that was not addressed is checked to have stayed at
    // 0.
    EXPECT_EQ(p.crossFeedA.getToggle(), 0.0);
    p.processNumMessage("sig"_tag, "pre-A/number~_obj-21"_tag, 0.0, 0.6);
    EXPECT_EQ(p.preA.monitor().getValue(), 0.6);
}

TEST(ReverbChainsInPatch, PresetEntriesAreEmptyButForTheNetworkNesting) {
    InstalledPatch installed;
    PatcherState preset;
    installed.patch->getPreset(preset);
    const PatcherState& members = preset.getSubState("__sps");
    for (const char* name : {"pre-A", "pre-B", "pre-C", "mtrx-A", "mtrx-B", "mtrx-C", "Damp~", "Damp~[1]", "Mix~",
                             "Sandrel-bypass", "p_obj-123", "p_obj-108"}) {
        SCOPED_TRACE(name);
        // A missing entry and an empty one are different results; find tells them apart before
        // isEmpty is asked, and ASSERT ends the test at the first one missing.
        ASSERT_NE(members.find(name), nullptr);
        EXPECT_TRUE(members.getSubState(name).isEmpty());
    }
    for (const char* name : {"p_obj-73", "p_obj-65", "p_obj-47"}) {
        SCOPED_TRACE(name);
        const PatcherState& diffuser = members.getSubState(name);
        // Diffusers nest one level deeper than the modules above: the member holds "__sps", that
        // holds "p_obj-9", and only this innermost entry is empty.
        ASSERT_NE(diffuser.find("__sps"), nullptr);
        ASSERT_NE(diffuser.getSubState("__sps").find("p_obj-9"), nullptr);
        EXPECT_TRUE(diffuser.getSubState("__sps").getSubState("p_obj-9").isEmpty());
    }
}
