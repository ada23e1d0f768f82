// Presets restored while blocks run, or while the host holds them out, on another thread: the
// call returns without waiting for a block, every read before the next block answers the values
// the tree leaves, and that block applies it without being skipped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ChannelTestSupport.h"

namespace Patchkit::test {
namespace {

using namespace std::chrono_literals;

/** Bounds every wait here: only a hang comes near it. */
constexpr auto hangBound = 60s;

template <typename Done>
bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + hangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class RestoreBesideBlocksThreads : public ChannelFixture {
protected:
    void SetUp() override {
        patch->predictsPresets = true;
        block();
        processor.drain();
        editor.drain();
        processor.clear();
        editor.clear();
    }

    /** A block in progress on another thread until release(): blocks cannot come meanwhile. */
    class BlockInProgress {
    public:
        explicit BlockInProgress(RestoreBesideBlocksThreads& fixture) : fixture(fixture) {
            fixture.patch->onProcess = [this](RecordingPatcher&) {
                inside.store(true);
                while (!go.load()) {
                    std::this_thread::yield();
                }
            };
            thread = std::thread([this] { this->fixture.block(); });
            while (!inside.load()) {
                std::this_thread::yield();
            }
        }
        ~BlockInProgress() { release(); }
        void release() {
            go.store(true);
            if (thread.joinable()) {
                thread.join();
            }
            fixture.patch->onProcess = nullptr;
        }

    private:
        RestoreBesideBlocksThreads& fixture;
        std::atomic<bool> inside{false};
        std::atomic<bool> go{false};
        std::thread thread;
    };

    /** setPresetSync on a thread of its own; false when it did not return while the block was held. */
    bool applyBesideTheHeldBlock(std::unique_ptr<PatcherState> tree) {
        std::atomic<bool> returned{false};
        bool applied = false;
        std::thread caller([&] {
            applied = engine.setPresetSync(std::move(tree));
            returned.store(true);
        });
        const bool inTime = waitFor([&] { return returned.load(); });
        held->release();  // lets a caller that waits for a block end too, so the test can fail
        caller.join();
        return inTime && applied;
    }

    double readValue(int index) { return engine.getPresetSync()->getDouble(("p" + std::to_string(index)).c_str()); }

    std::unique_ptr<BlockInProgress> held;
};

TEST_F(RestoreBesideBlocksThreads, APresetReturnsWhileABlockIsInProgressAndEveryReadAnswersItsValues) {
    held = std::make_unique<BlockInProgress>(*this);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        EXPECT_TRUE(engine.setPresetSync(presetOf({{0, 40.0}, {2, 250.0}})));
        returned.store(true);
    });
    ASSERT_TRUE(waitFor([&] { return returned.load(); })) << "the preset waited for the held block";
    caller.join();

    // Before any block applied it: the preset read, both channels' values, nothing in the patch.
    EXPECT_EQ(readValue(0), 40.0);
    EXPECT_EQ(readValue(2), 100.0);  // constrained as the patch stores it
    EXPECT_EQ(processorChannel->getParameterValue(0), 40.0);
    EXPECT_EQ(editorChannel->getParameterValue(2), 100.0);
    EXPECT_EQ(patch->values[0], 0.0);
    EXPECT_TRUE(patch->callsOf(Call::Parameter).empty());

    held->release();
    block();
    EXPECT_EQ(patch->values[0], 40.0);
    EXPECT_EQ(patch->values[2], 100.0);
    EXPECT_EQ(engine.getProcessErrorCount(), 0u);
    // The block that applied it wrote the patch's output, not silence.
    EXPECT_EQ(outputs[0][0], 1.0);
    processor.drain();
    EXPECT_EQ(processor.text(), "begin preset, param 0=40, param 2=100, end preset");
    EXPECT_EQ(readValue(0), 40.0);
}

TEST_F(RestoreBesideBlocksThreads, PresetsBackToBackApplyAsOneAfterTheOtherInOneBlock) {
    held = std::make_unique<BlockInProgress>(*this);
    std::atomic<int> returned{0};
    std::thread caller([&] {
        EXPECT_TRUE(engine.setPresetSync(presetOf({{0, 10.0}, {1, 20.0}})));
        returned.fetch_add(1);
        EXPECT_TRUE(engine.setPresetSync(presetOf({{1, 30.0}})));
        returned.fetch_add(1);
        EXPECT_TRUE(engine.setPresetSync(presetOf({{3, 5.0}})));
        returned.fetch_add(1);
    });
    ASSERT_TRUE(waitFor([&] { return returned.load() == 3; })) << "a preset waited for the held block";
    caller.join();
    EXPECT_EQ(readValue(0), 10.0);
    EXPECT_EQ(readValue(1), 30.0);
    EXPECT_EQ(readValue(3), 5.0);

    held->release();
    block();
    // One application, the newest value of each parameter, none of the older trees lost.
    EXPECT_EQ(patch->values, (std::vector<double>{10.0, 30.0, 0.0, 5.0}));
    processor.drain();
    EXPECT_EQ(processor.text(), "begin preset, param 0=10, param 1=30, param 3=5, end preset");
}

TEST_F(RestoreBesideBlocksThreads, APresetCheckedByOnePatchIsNeverAppliedToTheNextOne) {
    held = std::make_unique<BlockInProgress>(*this);
    ASSERT_TRUE(applyBesideTheHeldBlock(presetOf({{0, 60.0}})));
    installPatch();  // no block came between
    block();
    EXPECT_TRUE(patch->callsOf(Call::Parameter).empty()) << "the new patch starts from its own values";
    EXPECT_EQ(patch->values[0], 0.0);
    EXPECT_EQ(readValue(0), 0.0);
}

TEST_F(RestoreBesideBlocksThreads, APresetRestoredWhenBlocksStopForGoodIsWhatReadsAnswerAndTheNextBlockPlays) {
    held = std::make_unique<BlockInProgress>(*this);
    ASSERT_TRUE(applyBesideTheHeldBlock(presetOf({{1, 70.0}})));
    EXPECT_EQ(readValue(1), 70.0);
    // The host stops and prepares again: no block applied the tree yet, reads still answer it.
    ASSERT_TRUE(engine.prepareToProcess(48000.0, Frames, true));
    EXPECT_EQ(readValue(1), 70.0);
    block();
    EXPECT_EQ(patch->values[1], 70.0);

    held = std::make_unique<BlockInProgress>(*this);
    ASSERT_TRUE(applyBesideTheHeldBlock(presetOf({{1, 80.0}})));
    // A second preset before the next block: that block applies both.
    ASSERT_TRUE(engine.setPresetSync(presetOf({{2, 1.0}})));
    block();
    EXPECT_EQ(patch->values[1], 80.0);
    EXPECT_EQ(patch->values[2], 1.0);
}

// A host that stopped restores on the thread that ran its blocks and starts again at once: the
// block that comes while the restore is being made plays the patch's audio, and the restore is
// what plays after it. A restore that held the engine while applying the tree silenced it.
TEST_F(RestoreBesideBlocksThreads, ABlockThatComesDuringARestoreOfAStoppedHostIsNotSilenced) {
    std::atomic<bool> inside{false};
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
    patch->onSetPreset = [&](MillisecondTime, PatcherStateInterface&) {
        inside.store(true);
        while (!go.load()) {
            std::this_thread::yield();
        }
    };
    std::thread restorer([&] {
        EXPECT_TRUE(engine.setPresetSync(presetOf({{0, 30.0}})));
        returned.store(true);
    });
    ASSERT_TRUE(waitFor([&] { return inside.load() || returned.load(); }));
    outputs[0][0] = 0.0;
    std::thread([this] { block(); }).join();
    EXPECT_EQ(outputs[0][0], 1.0) << "the block came out silent";
    go.store(true);
    restorer.join();
    block();
    EXPECT_EQ(patch->values[0], 30.0);
    EXPECT_EQ(readValue(0), 30.0);
}

TEST_F(RestoreBesideBlocksThreads, APatchThatCannotCheckTreesHasThemAppliedBetweenBlocks) {
    patch->predictsPresets = false;
    held = std::make_unique<BlockInProgress>(*this);
    held->release();
    // Without the patch's check, the tree is applied between blocks as before.
    ASSERT_TRUE(engine.setPresetSync(presetOf({{0, 12.0}})));
    EXPECT_EQ(patch->values[0], 12.0);
}

} // namespace
} // namespace Patchkit::test
