// The settings store inside the whole patch: what its start-up sends, Sphere keys, store route
// and Style values do to the real modules, the names its message boxes answer to, and blocks and
// handlers that allocate nothing.

#include "patch/reverbpatch.h"
#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::RecordingEngine;

namespace {

// Runs the whole patch on a recording engine in silence, one block at a time. The engine is
// declared before the patch because members are destroyed in reverse order, so the engine pointer
// handed to the patch stays valid until the patch is gone.
struct PatchRig {
    RecordingEngine engine;
    std::unique_ptr<reverbpatch> patch = std::make_unique<reverbpatch>();
    static constexpr double rate = 44100.0;
    static constexpr SampleIndex block = 256;
    std::vector<double> in = std::vector<double>(block, 0.0);
    std::vector<std::vector<double>> out = std::vector<std::vector<double>>(4, std::vector<double>(block, 0.0));

    // The engine is attached before initialize, and the sample rate and block size are set before
    // the first process call. The closing run means that a test begins with type key 0 already
    // recalled.
    PatchRig() {
        patch->setEngineAndPatcher(&engine, nullptr);
        patch->initialize();
        patch->prepareToProcess(rate, block, false);
        run();  // start-up events
    }
    // Delivers pending events before the block is processed, then moves the clock on by the
    // block's length, 256 * 1000 / 44100 or about 5.8 ms. Both inputs point at the same silent
    // buffer.
    void run() {
        engine.dispatchAll(*patch);
        const double* ins[] = {in.data(), in.data()};
        double* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        patch->process(ins, 2, outs, 4, block);
        engine.now += static_cast<double>(block) * 1000.0 / rate;
    }
    SettingsStore& store() { return patch->store; }
    /** The root's receives deliver at the root's event time; these stand in for them. */
    void sphere(double key) {
        store().alignEventTime(engine.now);
        store().receiveSphere(key);
    }
    void storeList(const list& message) {
        store().alignEventTime(engine.now);
        store().receiveStoreList(message);
    }
    void style(double v) {
        store().alignEventTime(engine.now);
        store().receiveStyle(v);
    }
};

// Compares exactly, since the expected numbers are stored literals that reach the stage without
// arithmetic.
void expectAllpass(const AllpassPair& stage, double delay, double gain, double output) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(stage.settings(ch).delayFactorMs, delay);
        EXPECT_EQ(stage.settings(ch).gainFactor, gain);
        EXPECT_EQ(stage.settings(ch).outputGain, output);
    }
}

} // namespace

TEST(SettingsStoreRetune, StartupSendsReachTheOutputStageAndTheTypeRangesAreSet) {
    PatchRig rig;
    OutputStage& out = rig.patch->outputStage;
    EXPECT_EQ(out.limiterStage().lastSettings(), (list{0, 0, 5, 0, 5, 1500, 1, 2}));
    EXPECT_EQ(out.makeupGain(), 3.758374);
    // The root's start-up type key 0 has recalled slot 0 of the type tables.
    EXPECT_EQ(rig.store().scale(SettingsStore::FilterScale).outputLow, 55.0);
    EXPECT_EQ(rig.store().powerExponent(), 1.3);
    EXPECT_EQ(rig.store().table(SettingsStore::TableS3).mode(), 0.0);
}

TEST(SettingsStoreRetune, AStyleValueSetsTheGainsAndTheControlSignals) {
    PatchRig rig;
    rig.style(0.5);
    // The type 0 row [9, 0] spans the style level, so 0.5 gives 4.5 dB, and 10^(4.5/20) =
    // 1.678804.
    EXPECT_NEAR(rig.patch->outputStage.styleGain(), 1.678804, 1e-6);
    EXPECT_NEAR(rig.patch->roomTwoStyleGain(0), 0.251189, 1e-6);
    EXPECT_NEAR(rig.patch->roomTwoStyleGain(1), 0.251189, 1e-6);
    for (int b = 0; b < 10; ++b) rig.run();  // past 50 ms
    // The style value is bent by the exponent: 0.5^1.3 = 0.406126, so the range from 0.75 to 0.15
    // gives 0.506324, which is then scaled by 100.
    EXPECT_NEAR(rig.store().ramp(0).currentValue(), 50.632428, 1e-6);
    EXPECT_NEAR(rig.store().ramp(1).currentValue(), 0.575, 1e-12);
    EXPECT_NEAR(rig.store().ramp(2).currentValue(), 4760.946380, 1e-5);
}

TEST(SettingsStoreRetune, ASphereKeyRetunesTheChainsOfTheReverbNetwork) {
    PatchRig rig;
    rig.sphere(2);
    expectAllpass(rig.patch->preA, 0, 0, 1);
    expectAllpass(rig.patch->preB, 28, 0, 1);
    expectAllpass(rig.patch->preC, 44, 0, 1);
    // The casts give the braced list a single element type, without which the loop could not
    // deduce it.
    for (const AllpassPair* stage : {static_cast<AllpassPair*>(&rig.patch->preA), static_cast<AllpassPair*>(&rig.patch->preB),
                                     static_cast<AllpassPair*>(&rig.patch->preC)}) {
        EXPECT_EQ(stage->getSourceSelector(), 1.0);
    }
    // One row of four sets all of this: its leading 0 lets the network run, then come cutoff, gain
    // and loop time.
    const CrossFeedNetwork& network = rig.patch->crossFeedA.getNetwork();
    EXPECT_EQ(network.getCutoffHz(), 3000.0);
    EXPECT_EQ(network.getGain(), 0.446684);
    EXPECT_EQ(network.getLoopTimeMs(), 0.75);  // the network holds it at 1 ms when it uses it
    EXPECT_FALSE(rig.patch->crossFeedA.isMuted());
    // Sphere 2 of "mtrx-A": only row 1 to column 0 and row 4 to column 1, at full gain.
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t column = 0; column < 2; ++column) {
            const bool open = (row == 1 && column == 0) || (row == 4 && column == 1);
            EXPECT_EQ(rig.patch->matrixA.cell(row, column).target, open ? 1.0 : 0.0) << row << "," << column;
        }
    }
    // Sphere 2 of band "EQ[2]": a 150 Hz low shelf lifting the side signal by 5 dB.
    const EqBand& lowBand = rig.patch->outputStage.eqChain().band(2);
    EXPECT_EQ(lowBand.filter(1).frequency(), 150.0);
    EXPECT_NEAR(lowBand.filter(1).gain(), std::pow(10.0, 5.0 / 20.0), 1e-12);  // kept linear
}

TEST(SettingsStoreRetune, AnotherSphereKeyReplacesEveryValueAndAnEmptySlotChangesNothing) {
    PatchRig rig;
    rig.sphere(0);
    EXPECT_EQ(rig.patch->matrixA.cell(1, 0).target, 0.891251);
    EXPECT_EQ(rig.patch->matrixA.cell(0, 1).target, 0.354813);
    EXPECT_EQ(rig.patch->matrixC.cell(3, 0).target, 0.595662);
    rig.sphere(3);
    expectAllpass(rig.patch->preA, 0, 0, 1);
    expectAllpass(rig.patch->preB, 35, 0, 1);
    expectAllpass(rig.patch->preC, 50, 0, 1);
    EXPECT_EQ(rig.patch->crossFeedB.getNetwork().getGain(), 0.668344);
    EXPECT_EQ(rig.patch->matrixA.cell(1, 0).target, 0.595662);
    // The cell lists carry their zeros too, so sphere 3 closes a cell that sphere 0 had opened.
    EXPECT_EQ(rig.patch->matrixA.cell(0, 1).target, 0.0);
    EXPECT_EQ(rig.patch->outputStage.eqChain().band(2).filter(1).frequency(), 130.0);
    EXPECT_NEAR(rig.patch->outputStage.eqChain().band(2).filter(1).gain(), std::pow(10.0, 7.0 / 20.0), 1e-12);

    // Slots 4 and 5 exist but hold nothing, while 1.5 and -1 match no slot. Nothing is sent in
    // either case, so the modules keep the values of sphere 3.
    for (const double key : {4.0, 5.0, 1.5, -1.0}) {
        rig.sphere(key);
        expectAllpass(rig.patch->preB, 35, 0, 1);
        EXPECT_EQ(rig.patch->matrixA.cell(1, 0).target, 0.595662) << key;
        EXPECT_EQ(rig.patch->outputStage.eqChain().band(2).filter(1).frequency(), 130.0) << key;
    }
}

// A store message is [next mode, value]. The value is handled by the mode already in force and the
// first number then becomes the mode, so [0, 5] is stored once and the route closes behind it.
// Gain 0 and output 1 remain from the old row [17, 0, 1].
TEST(SettingsStoreRetune, AStoredDelayFactorChangesOnlyTheDelayOfItsStage) {
    PatchRig rig;
    rig.sphere(1);
    rig.store().table(SettingsStore::TableS2).setMode(1);  // only "s[2]" stores
    rig.storeList({0, 5});
    expectAllpass(rig.patch->preB, 5, 0, 1);
    EXPECT_EQ(rig.store().table(SettingsStore::TableS2).slot(1), (list{5}));
    // Moves the delay to 28, so the 5 checked below has to come from the recall.
    rig.sphere(2);
    rig.sphere(1);  // recalls [5]: the delay factor alone
    expectAllpass(rig.patch->preB, 5, 0, 1);
    expectAllpass(rig.patch->preC, 25, 0, 1);
}

TEST(SettingsStoreRetune, AStoredNumberMutesACrossFeedNetworkUntilZeroArrives) {
    PatchRig rig;
    rig.sphere(1);
    SlotTable& table = rig.store().table(SettingsStore::TableS9);
    table.setMode(1);
    // The leading 1 keeps mode 1 for the next message. The second 1 goes to the network as its
    // mute switch and replaces the row in slot 1.
    rig.storeList({1, 1});
    CrossFeedDiffuser& diffuser = rig.patch->crossFeedA;
    EXPECT_TRUE(diffuser.isMuted());
    EXPECT_TRUE(diffuser.messageDisplay().empty());
    EXPECT_EQ(diffuser.getNetwork().getCutoffHz(), 1500.0);  // the network's settings stay
    // Slot 1 now holds [1] alone, so recalling it mutes again instead of restoring the four
    // settings.
    rig.sphere(1);
    EXPECT_TRUE(diffuser.isMuted());
    rig.storeList({0, 0});
    EXPECT_FALSE(diffuser.isMuted());

    // "D-Crosstalk_debug" mutes all three; the next Sphere key runs them again.
    rig.patch->send_37_input_number_set(1.0);
    EXPECT_TRUE(rig.patch->crossFeedC.isMuted());
    // The stores above wrote to slot 1. The row in slot 2 is intact and begins with the 0 that
    // unmutes.
    rig.sphere(2);
    EXPECT_FALSE(rig.patch->crossFeedA.isMuted());
    EXPECT_FALSE(rig.patch->crossFeedC.isMuted());
}

TEST(SettingsStoreRetune, AStoredSelectorReachesAllThreeStagesAndAStoredCellNone) {
    PatchRig rig;
    rig.sphere(0);
    // Mode 2 sends a value without storing it, while mode 1 does both. The same message therefore
    // moves the selector and leaves slot 0 of "s" alone, but overwrites slot 0 of "s[12]".
    rig.store().table(SettingsStore::TableS).setMode(2);
    rig.store().table(SettingsStore::TableS12).setMode(1);
    rig.storeList({0, 2});
    EXPECT_EQ(rig.patch->preA.getSourceSelector(), 2.0);
    EXPECT_EQ(rig.patch->preB.getSourceSelector(), 2.0);
    EXPECT_EQ(rig.patch->preC.getSourceSelector(), 2.0);
    EXPECT_EQ(rig.patch->matrixA.cell(1, 0).target, 0.891251);
    EXPECT_EQ(rig.store().table(SettingsStore::TableS12).slot(0), (list{2}));
    rig.sphere(0);  // the one-value cell list sets no cell either
    EXPECT_EQ(rig.patch->matrixA.cell(1, 0).target, 0.891251);
}

// The tables inside the store and those at the top level use the same box names, so the "STORE/"
// path is what keeps them apart.
TEST(SettingsStoreRetune, MessageBoxesAnswerToTheirFullNames) {
    PatchRig rig;
    reverbpatch& patch = *rig.patch;
    for (const char* name : {"STORE/s[3]/message_obj-38", "STORE/t[2]/message_obj-9", "STORE/c/message_obj-5",
                             "STORE/number_obj-98", "STORE/loadbang_obj-34", "STORE/message_obj-207",
                             "s[2]/message_obj-6", "c/message_obj-10"}) {
        EXPECT_STREQ(patch.resolveTag(messageTag(name)), name);
    }
    // Box numbers do not follow slot order: box 38 fills slot 0, box 6 slot 2 and box 11 slot 3.
    patch.processListMessage("listin"_tag, "STORE/c/message_obj-38"_tag, rig.engine.now, list{1, 1, 500});
    EXPECT_EQ(rig.store().table(SettingsStore::TableC).slot(0), (list{1, 1, 500}));
    EXPECT_EQ(patch.tableC.slot(0), list{});  // the top level's "c" is another table
    patch.processNumMessage("listin"_tag, "s[1]/message_obj-6"_tag, rig.engine.now, 7.0);
    EXPECT_EQ(patch.tableS1.slot(2), (list{7}));
    // Writing to a box stores without sending, so the band hears of the list when the key below
    // recalls it.
    patch.processListMessage("listin"_tag, "STORE/s[6]/message_obj-11"_tag, rig.engine.now, list{1, 1});
    rig.sphere(3);  // "s[6]" now sends [1, 1, 1]: band "EQ[2]" switched to 1
    EXPECT_EQ(rig.store().table(SettingsStore::TableS6).slot(3), (list{1, 1}));
}

TEST(SettingsStoreRetune, KeysStyleValuesMessagesAndBlocksAllocateNothing) {
    PatchRig rig;
    rig.sphere(0);
    rig.style(0.2);
    for (int b = 0; b < 4; ++b) rig.run();
    // Recording would make the engine's own log grow inside the guard and be counted.
    rig.engine.recording = false;
    // The lists are built ahead because making one inside the guard could itself allocate.
    const list storeMode{1};
    const list storeValue{0, 3};
    list eighty;
    // Longer than the 48 values of a matrix cell list, to press on the room reserved for a slot.
    for (int k = 0; k < 80; ++k) eighty.push(0.5);
    plumora::test::ExpectNoAllocations guard("settings store");
    for (const double key : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0}) rig.sphere(key);
    rig.store().alignEventTime(rig.engine.now);
    rig.store().receiveType(1);
    rig.store().receiveType(0);
    rig.style(0.7);
    rig.store().receiveJitterFactor(0.3);
    rig.store().receiveContourKey(2, rig.engine.now);
    // A one-value list just sets the mode, here to 1, so the pair after it is stored and puts the
    // mode back to 0.
    rig.storeList(storeMode);
    rig.storeList(storeValue);
    rig.store().setStoreMode(0);
    reverbpatch& patch = *rig.patch;
    patch.processListMessage("listin"_tag, "STORE/s[12]/message_obj-9"_tag, rig.engine.now, eighty);
    patch.processNumMessage("valin"_tag, "STORE/number_obj-24"_tag, rig.engine.now, 900.0);
    patch.processBangMessage("listin"_tag, "STORE/message_obj-207"_tag, rig.engine.now);
    for (int b = 0; b < 20; ++b) rig.run();
}

TEST(SettingsStoreRetune, TheSphereStyleModAndContourParametersRetuneThroughTheStore) {
    PatchRig rig;
    const auto set = [&rig](ParameterIndex index, double value) { rig.patch->setParameterValue(index, value, rig.engine.now); };
    set(0, 3.0);  // Sphere_Std
    expectAllpass(rig.patch->preB, 35, 0, 1);
    EXPECT_EQ(rig.patch->matrixA.cell(1, 0).target, 0.595662);
    set(4, -50.0);  // Style_Std: v = 0
    // Style 0 takes the low end of [9, 0], and 9 dB is a factor of 2.818383. The room gain below
    // is -24 dB.
    EXPECT_NEAR(rig.patch->outputStage.styleGain(), 2.818383, 1e-6);
    EXPECT_NEAR(rig.patch->roomTwoStyleGain(0), 0.0630957, 1e-7);
    // This is 0.75 times 100. The segment list itself is read, so no blocks have to run first.
    EXPECT_NEAR(rig.store().ramp(0).lastSegments()[0], 75.0, 1e-9);
    set(12, 0.0);  // Mod_Std off: factor 0.3
    // 0.3 * 75 = 22.5, worked out again from the style value already held, as no new one is sent.
    EXPECT_NEAR(rig.store().ramp(0).lastSegments()[0], 22.5, 1e-9);
    set(2, 2.0);  // Contour_Std
    EXPECT_EQ(rig.store().table(SettingsStore::TableC).key(), 2.0);
}
