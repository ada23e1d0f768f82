/*
 * Checks how an engine applies and reads whole presets, through synchronous calls and through
 * events scheduled on a channel. The fixture first brings the engine to a quiet state; a test then
 * makes its calls or runs blocks, drains the recording clients and compares the text they logged.
 * Clients log only while they are drained, and the log grows over a whole test, so later
 * expectations repeat the earlier entries. A helper that occupies the engine from a second thread
 * shows what preset calls answer when they cannot get in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ChannelTestSupport.h"
#include "runtime/DummyPreset.h"

namespace Patchkit::test {
namespace {

class Presets : public ChannelFixture {
protected:
    void SetUp() override {
        // One block lets the engine deliver what is still pending from the base fixture. The
        // drains move that into the logs, and only then can clear() wipe it; cleared first, the
        // old entries would turn up in the first text a test compares.
        block();
        processor.drain();
        editor.drain();
        processor.clear();
        editor.clear();
        patch->calls.clear();
    }

    /** Holds blocks off from another thread, as a block in progress does. */
    class HeldBlock {
    public:
        // Returns only once the patch's callback has reported that it is running, so the engine is
        // surely occupied from here on. The engine must already own a RecordingPatcher, because
        // the cast below is unchecked.
        explicit HeldBlock(Engine& engine) {
            // A synchronous preset read holds the same flag a block holds; keep it via a patch
            // whose preset read waits.
            thread = std::thread([this, &engine] {
                std::atomic<bool>& go = release;
                auto* holdingPatch = static_cast<RecordingPatcher*>(engine.getPatcher());
                holdingPatch->onGetPreset = [this, &go](PatcherStateInterface&) {
                    holding.store(true);
                    while (!go.load()) {
                        std::this_thread::yield();
                    }
                };
                engine.getPresetSync();
            });
            while (!holding.load()) {
                std::this_thread::yield();
            }
        }
        ~HeldBlock() {
            // The worker spins until this flag is set, so joining first would never return.
            release.store(true);
            thread.join();
        }

    private:
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        std::thread thread;
    };
};

TEST_F(Presets, TheSynchronousRoadBracketsTheChangesAndTellsEveryChannelAtOnce) {
    EXPECT_TRUE(engine.setPresetSync(presetOf({{2, 30.0}, {0, 10.0}})));
    EXPECT_EQ(patch->values[0], 10.0);
    EXPECT_EQ(patch->values[2], 30.0);
    // No block has run: the clients hear of it now, and reads answer it at once.
    EXPECT_EQ(processor.available, 1);
    // One wake-up stands for all four entries of the bracket; the client finds them together when
    // it drains.
    EXPECT_EQ(editor.available, 1);
    // Read before any drain: the channel's value does not depend on the client having collected
    // its notices.
    EXPECT_EQ(editorChannel->getParameterValue(0), 10.0);
    editor.drain();
    processor.drain();
    EXPECT_EQ(editor.text(), "begin preset, param 0=10, param 2=30, end preset");
    EXPECT_EQ(processor.text(), "begin preset, param 0=10, param 2=30, end preset");
    EXPECT_EQ(editorChannel->getParameterValue(2), 30.0);

    blocks(30);  // no touched notice for a preset
    editor.drain();
    EXPECT_EQ(editor.text(), "begin preset, param 0=10, param 2=30, end preset");
}

TEST_F(Presets, GetPresetSyncReturnsTheValuesJustApplied) {
    engine.setPresetSync(presetOf({{1, 42.0}}));
    const auto tree = engine.getPresetSync();
    ASSERT_NE(tree, nullptr);
    // A dummy is what a refused read returns, so this shows that the read reached the patch.
    EXPECT_FALSE(tree->isDummy());
    EXPECT_EQ(tree->getDouble("p1"), 42.0);
}

TEST_F(Presets, DuringASwapReadsGiveADummyAndWritesNothing) {
    engine.setExclusionTimeout(std::chrono::milliseconds(2000));
    std::thread swapper;
    {
        HeldBlock held(engine);
        swapper = std::thread([this] { engine.setPatcher(UniquePtr<PatcherInterface>(new RecordingPatcher())); });
        // The swap waits for the held block; until it ends, presets see the swap.
        std::shared_ptr<PatcherState> read;
        // The swapper thread may not have reached the engine yet, so the read is repeated until it
        // gives a dummy. The sleeps alone allow 2000 × 100 µs = 200 ms.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            read = engine.getPresetSync();
            if (read->isDummy()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_TRUE(read->isDummy());
        EXPECT_TRUE(read->isEmpty());
        EXPECT_FALSE(engine.setPresetSync(presetOf({{0, 5.0}})));
    }
    // The hold ended with the scope above, which lets the swap finish and this join return.
    swapper.join();
    editor.drain();
    // Both bracket entries contain this word, so one search rules out either, while other notices
    // from the swap are still allowed.
    EXPECT_EQ(editor.text().find("preset"), std::string::npos);
}

TEST_F(Presets, APresetCallGivesUpWhenABlockDoesNotEnd) {
    // The hold lasts until the end of the test, so the calls below can return only by giving up,
    // and this short limit keeps the wait small.
    engine.setExclusionTimeout(std::chrono::milliseconds(30));
    HeldBlock held(engine);
    EXPECT_FALSE(engine.setPresetSync(presetOf({{0, 5.0}})));
    EXPECT_TRUE(engine.getPresetSync()->isDummy());
}

TEST_F(Presets, NoTreeIsNothingToApply) {
    EXPECT_FALSE(engine.setPresetSync(nullptr));
    EXPECT_TRUE(patch->callsOf(Call::SetPreset).empty());
}

TEST_F(Presets, APatchThatCannotReadTheTreeStillClosesTheBracket) {
    patch->onSetPreset = [](MillisecondTime, PatcherStateInterface& tree) {
        tree.getDouble("missing");  // a read of a missing name throws
    };
    // On the synchronous road the patch's exception reaches the caller, after the closing notice
    // has been sent. A scheduled event that fails is caught and counted instead.
    EXPECT_ANY_THROW(engine.setPresetSync(presetOf({{0, 1.0}})));
    editor.drain();
    EXPECT_EQ(editor.text(), "begin preset, end preset");

    // Change reporting is back to normal and blocks run.
    givePresets(*patch);
    processorChannel->setParameterValue(3, 8.0, 0.0);
    block();
    editor.drain();
    EXPECT_EQ(editor.text(), "begin preset, end preset, touched");
}

TEST_F(Presets, AHostChangeThatChangedAValueEndsItsBlockWithATouchedNoticeInEveryChannel) {
    processorChannel->setParameterValue(1, 12.0, 0.0);
    block();
    processor.drain();
    editor.drain();
    EXPECT_EQ(processor.text(), "touched");
    EXPECT_EQ(editor.text(), "touched");

    // The patch compares the new 12 with the stored 12 and does not call presetTouched().
    processorChannel->setParameterValue(1, 12.0, 0.0);  // unchanged: no notice
    block();
    editor.drain();
    EXPECT_EQ(editor.text(), "touched");
}

TEST_F(Presets, ASetEventAtTimeZeroIsAppliedAtTheNextBlockStart) {
    std::shared_ptr<PatcherState> tree = presetOf({{3, 77.0}});
    processorChannel->scheduleEvent(PresetEvent(0.0, PresetEvent::Set, tree));
    std::weak_ptr<PatcherState> watch = tree;
    // With the test's own reference gone, the weak pointer tells whether the engine or a channel
    // still keeps the tree alive.
    tree.reset();
    // Has to be read before the block, which moves the engine's time on.
    const MillisecondTime start = engine.getCurrentTime();
    block();
    // The stream prints six significant digits and number() six decimals, hence the cut to seven
    // characters: 1.333333 becomes 1.33333 on both sides.
    EXPECT_EQ(describe(patch->callsOf(Call::SetPreset)), "setpreset 0 0 @" + RecordingHandler::number(start).substr(0, 7));
    EXPECT_EQ(patch->values[3], 77.0);
    EXPECT_EQ(editor.available, 1);
    EXPECT_FALSE(watch.expired());  // the end notices carry it to the clients
    editor.drain();
    processor.drain();
    EXPECT_EQ(editor.text(), "begin preset, param 3=77, end preset");
    EXPECT_TRUE(watch.expired());  // released on the clients' thread
    blocks(30);
    editor.drain();
    EXPECT_EQ(editor.text(), "begin preset, param 3=77, end preset");  // no touched notice
}

TEST_F(Presets, WithoutChannelsAnAppliedTreeIsReleasedOffTheAudioThread) {
    Engine bare;
    // The engine takes ownership below; the raw pointer stays usable because the engine lives to
    // the end of the test.
    auto* quiet = new RecordingPatcher();
    givePresets(*quiet);
    bare.setPatcher(UniquePtr<PatcherInterface>(quiet));
    bare.prepareToProcess(48000.0, 64, false);
    std::shared_ptr<PatcherState> tree = presetOf({{0, 3.0}});
    std::weak_ptr<PatcherState> watch = tree;
    bare.scheduleEvent(PresetEvent(0.0, PresetEvent::Set, std::move(tree)));
    std::vector<double> out(64);
    double* outs[] = {out.data()};
    bare.process(nullptr, 0, outs, 1, 64, nullptr, nullptr);
    EXPECT_EQ(quiet->values[0], 3.0);
    EXPECT_FALSE(watch.expired());
    // Called for its side effect: a preset call from outside the audio thread lets the engine drop
    // the tree it has finished with.
    bare.getPresetSync();
    EXPECT_TRUE(watch.expired());
}

TEST_F(Presets, AGetEventHandsTheTreeToItsCallbackOnTheAudioThread) {
    patch->values[2] = 6.0;
    std::shared_ptr<PatcherState> received;
    processorChannel->scheduleEvent(
        PresetEvent(0.0, PresetEvent::Get, nullptr, [&received](std::shared_ptr<PatcherState> t) { received = t; }));
    block();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->getDouble("p2"), 6.0);
}

TEST_F(Presets, IncompleteRequestsAreIgnored) {
    processorChannel->scheduleEvent(PresetEvent(0.0, PresetEvent::Get));
    processorChannel->scheduleEvent(PresetEvent(0.0, PresetEvent::Set));
    block();
    // No error is counted, so the requests were skipped and not tried and caught.
    EXPECT_EQ(engine.getProcessErrorCount(), 0u);
    EXPECT_TRUE(patch->callsOf(Call::SetPreset).empty());
    EXPECT_TRUE(patch->callsOf(Call::GetPreset).empty());
    editor.drain();
    EXPECT_EQ(editor.text(), "");
}

TEST_F(Presets, AFailingSetEventIsCaughtAndTheBracketCloses) {
    patch->onSetPreset = [](MillisecondTime, PatcherStateInterface& tree) { tree.getDouble("missing"); };
    processorChannel->scheduleEvent(PresetEvent(0.0, PresetEvent::Set, presetOf({{0, 1.0}})));
    block();
    EXPECT_EQ(engine.getProcessErrorCount(), 1u);
    editor.drain();
    EXPECT_EQ(editor.text(), "begin preset, end preset");
    block();
    // The log was emptied in SetUp(), so two entries mean that the block with the failing event
    // was still processed, and the next one too.
    EXPECT_EQ(patch->callsOf(Call::Process).size(), 2u);
}

} // namespace
} // namespace Patchkit::test
