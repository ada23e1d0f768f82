/*
 * Checks the front object that hosts call with float or double buffers. The fixture installs a
 * recording patch with two inputs, four outputs and four parameters, and run() sends one float
 * block through it. Tests then compare the host buffers with what the patch recorded. Processing
 * needs a preparation first, and the tests that count allocations also run a start-up block before
 * the guard.
 */
#include "runtime/CoreObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RecordingHandler.h"
#include "RecordingTarget.h"
#include "tests/support/AllocationCounter.h"

namespace Patchkit::test {
namespace {

// The core owns the patch, so the raw pointer is good only until core is reset.
class CoreObjectTest : public ::testing::Test {
protected:
    CoreObjectTest() {
        patch = new RecordingPatcher(2, 4, 4);
        patch->destroyedFlag = &patchDestroyed;
        core->setPatcher(UniquePtr<PatcherInterface>(patch));
        for (auto& channel : outputs) {
            // The patch's four channels give 1 to 4 by default, so a 9 left in a buffer marks a
            // sample that nothing wrote. The 1024 samples cover the longest run here, 1000 frames.
            channel.assign(1024, 9.0f);
        }
        for (auto& channel : inputs) {
            channel.assign(1024, 0.1f);
        }
    }

    // Six output pointers are passed whatever numOutputs says, so it may be 1 to 6; above 4 the
    // host has more channels than the patch.
    void run(SampleIndex frames, SampleIndex numOutputs = 4) {
        const float* ins[] = {inputs[0].data(), inputs[1].data()};
        float* outs[] = {outputs[0].data(), outputs[1].data(), outputs[2].data(),
                         outputs[3].data(), outputs[4].data(), outputs[5].data()};
        core->process(ins, 2, outs, numOutputs, frames);
    }

    // Declared before core, as is handler, so that both outlive it: the patch sets this flag while
    // core is being destroyed.
    bool patchDestroyed = false;
    RecordingHandler handler;
    std::unique_ptr<CoreObject> core = std::make_unique<CoreObject>(&handler);
    RecordingPatcher* patch = nullptr;
    std::vector<float> inputs[2];
    std::vector<float> outputs[6];
};

TEST_F(CoreObjectTest, DescribesThePatchAndHandsTheHandlerItsChannel) {
    EXPECT_EQ(handler.parameterInterface, &core->getParameterInterface());
    EXPECT_EQ(core->getNumParameters(), 4u);
    EXPECT_EQ(core->getNumInputChannels(), 2u);
    EXPECT_EQ(core->getNumOutputChannels(), 4u);
    EXPECT_EQ(core->getNumMidiInputPorts(), 1u);
    EXPECT_EQ(core->getNumMidiOutputPorts(), 0u);
    EXPECT_STREQ(core->getParameterName(0), "param");
    EXPECT_EQ(core->getProbingChannels(0), nullptr);
}

TEST_F(CoreObjectTest, ConvertsEveryChannelBothWaysAndZeroesExtraOutputs) {
    ASSERT_TRUE(core->prepareToProcess(48000.0, 512, false));
    // The values test the narrowing to float: 1e-50 is below the smallest float and becomes 0,
    // 1e40 is above the largest (about 3.4e38) and becomes infinity, -0.25 is exact and 0.3 rounds
    // to 0.3f.
    patch->outputValues = {1e-50, 1e40, -0.25, 0.3};
    run(256, 6);
    ASSERT_FALSE(patch->firstInputSamples.empty());
    EXPECT_EQ(patch->firstInputSamples.back(), static_cast<double>(0.1f));  // not 0.1
    EXPECT_EQ(outputs[0][0], 0.0f);
    EXPECT_TRUE(std::isinf(outputs[1][255]));
    EXPECT_EQ(outputs[2][100], -0.25f);
    EXPECT_EQ(outputs[3][255], 0.3f);
    EXPECT_EQ(outputs[4][0], 0.0f);
    EXPECT_EQ(outputs[5][255], 0.0f);
    EXPECT_EQ(outputs[5][256], 9.0f);  // beyond the block: untouched
}

TEST_F(CoreObjectTest, ParameterWritesAreConstrainedAndReadBackAtOnce) {
    core->setParameterValue(1, 130.0, 0.0);
    EXPECT_EQ(core->getParameterValue(1), 100.0);
    // Parameters span 0 to 100, so a normalized 0.25 reads back as 25.
    core->setParameterValueNormalized(2, 0.25, 0.0);
    EXPECT_EQ(core->getParameterValue(2), 25.0);
    EXPECT_EQ(core->getParameterNormalized(2), 0.25);
    EXPECT_EQ(core->constrainParameterValue(0, -3.0), 0.0);
    core->setParameterValue(1, std::numeric_limits<double>::quiet_NaN(), 0.0);
    EXPECT_EQ(core->getParameterValue(1), 100.0);

    // The writes above were made before preparation; the first block still has to bring them to
    // the patch.
    ASSERT_TRUE(core->prepareToProcess(48000.0, 64, false));
    run(64);
    EXPECT_EQ(patch->values[1], 100.0);
    EXPECT_EQ(patch->values[2], 25.0);
}

TEST_F(CoreObjectTest, BlocksAfterPreparationNeverReallocateTheConversionBuffers) {
    ASSERT_TRUE(core->prepareToProcess(48000.0, 512, false));
    run(64);  // start-up
    plumora::test::ExpectNoAllocations guard("front object blocks");
    // Sizes and channel counts vary, but no block exceeds the 512 frames prepared for.
    run(256);
    run(256);
    run(512);
    run(512, 6);
    run(100, 1);
}

TEST_F(CoreObjectTest, ALongerBlockThanPreparedStillFillsEveryFrame) {
    ASSERT_TRUE(core->prepareToProcess(48000.0, 128, false));
    // With at most 128 frames per patch block, 1000 frames take at least eight: seven full ones
    // make 896, leaving 104. Frame 999 therefore shows that the remainder is filled too.
    run(1000);
    for (SampleIndex ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(outputs[ch][999], static_cast<float>(ch + 1)) << ch;
    }
    EXPECT_EQ(patch->largestBlockSeen, 128u);
}

TEST(CoreObjectDoubleRoad, SlicesAnOverLongBlockWithoutAllocatingForEveryPatchAndHostChannel) {
    // More channels than the engine keeps room for by default, on both sides of the patch.
    constexpr SampleIndex patchOutputs = 20;
    constexpr SampleIndex hostOutputs = 24;
    constexpr SampleIndex frames = 1000;
    CoreObject core;
    auto* patch = new RecordingPatcher(18, patchOutputs, 4);
    core.setPatcher(UniquePtr<PatcherInterface>(patch));
    ASSERT_TRUE(core.prepareToProcess(48000.0, 128, false));

    std::vector<std::vector<double>> ins(18, std::vector<double>(frames, 0.5));
    // One sample more than the block, to show a write past its end.
    std::vector<std::vector<double>> outs(hostOutputs, std::vector<double>(frames + 1, 9.0));
    std::vector<const double*> inPointers;
    std::vector<double*> outPointers;
    for (auto& channel : ins) inPointers.push_back(channel.data());
    for (auto& channel : outs) outPointers.push_back(channel.data());
    core.process(inPointers.data(), 18, outPointers.data(), hostOutputs, 64);  // start-up

    {
        plumora::test::ExpectNoAllocations guard("slicing a double block longer than prepared");
        core.process(inPointers.data(), 18, outPointers.data(), hostOutputs, frames);
    }
    EXPECT_EQ(patch->largestBlockSeen, 128u);
    for (SampleIndex ch = 0; ch < hostOutputs; ++ch) {
        const double expected = ch < patchOutputs ? static_cast<double>(ch + 1) : 0.0;
        // Both ends of the block and the two frames either side of the first slice boundary, where
        // a wrong offset would show. Channels 20 to 23 have no patch output and must be zero.
        for (SampleIndex n : {SampleIndex{0}, SampleIndex{127}, SampleIndex{128}, frames - 1}) {
            ASSERT_EQ(outs[ch][n], expected) << "channel " << ch << " frame " << n;
        }
        EXPECT_EQ(outs[ch][frames], 9.0) << ch;  // beyond the block: untouched
    }
}

TEST_F(CoreObjectTest, UnpreparedOrSkippedBlocksGiveSilence) {
    run(64);
    EXPECT_EQ(outputs[0][0], 0.0f);
    EXPECT_EQ(outputs[3][63], 0.0f);

    ASSERT_TRUE(core->prepareToProcess(48000.0, 64, false));
    // Runs the block from inside the patch's own preset read. Had the patch rendered it, channel 0
    // would hold 1 and channel 3 would hold 4.
    patch->onGetPreset = [this](PatcherStateInterface&) { run(64); };  // a block during a preset read
    core->getPresetSync();
    EXPECT_EQ(outputs[0][0], 0.0f);
    EXPECT_EQ(outputs[3][63], 0.0f);
}

TEST_F(CoreObjectTest, DestructionReleasesTheChannelThenTheEngineAndThePatch) {
    ASSERT_TRUE(core->prepareToProcess(48000.0, 64, false));
    run(64);
    EXPECT_FALSE(patchDestroyed);
    // The patch is destroyed inside the engine's destruction; by then the channel must be gone.
    bool channelGoneBeforePatch = false;
    // The order can only be seen from within the patch's destruction, since after the reset both
    // are gone. The handler's pointer being null at that moment shows the channel was released
    // first.
    patch->onDestroy = [&] { channelGoneBeforePatch = handler.parameterInterface == nullptr; };
    core.reset();
    EXPECT_TRUE(patchDestroyed);
    EXPECT_TRUE(channelGoneBeforePatch);
    EXPECT_EQ(handler.parameterInterface, nullptr);
    EXPECT_EQ(handler.available, 1);  // nothing reached the handler during destruction
}

} // namespace
} // namespace Patchkit::test
