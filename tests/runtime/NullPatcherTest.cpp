/*
 * Checks three things: what NullPatcher answers when it has nothing to run, what a default
 * ParameterInfo contains, and what PatcherInterface does by default for a class derived from it.
 * The NullPatcher tests ask a fresh object directly. The PatcherInterface tests go through
 * RecordingPatcher, whose stored values and recorded calls show where a default operation ended
 * up. The tests share no objects, so they can run in any order.
 */
#include "runtime/NullPatcher.h"

#include <gtest/gtest.h>

#include <vector>

#include "RecordingTarget.h"
#include "runtime/ParameterInfo.h"
#include "runtime/PatcherState.h"

namespace Patchkit {
namespace {

TEST(NullPatcher, DescribesAnEmptyPatchWithTwoOutputs) {
    NullPatcher patch;
    EXPECT_EQ(patch.getNumParameters(), 0u);
    EXPECT_EQ(patch.getNumInputChannels(), 0u);
    EXPECT_EQ(patch.getNumOutputChannels(), 2u);
    EXPECT_EQ(patch.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(patch.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(patch.getNumMessages(), 0u);
    EXPECT_EQ(patch.getNumDataRefs(), 0);
    EXPECT_EQ(patch.getDataRef(0), nullptr);
    EXPECT_STREQ(patch.getParameterName(0), "");
    EXPECT_STREQ(patch.resolveTag(42), "");
    EXPECT_FALSE(patch.hasFixedVectorSize());
    EXPECT_EQ(patch.getProbingChannels(0), nullptr);
    EXPECT_EQ(patch.getEngine(), nullptr);
    EXPECT_EQ(patch.getParentPatcher(), nullptr);
}

TEST(NullPatcher, ConstrainKeepsTheValueWhileConversionsGiveZero) {
    NullPatcher patch;
    // With no parameters, index 0 is already out of range, so these calls also show that such an
    // index gets a fixed answer and not an error.
    EXPECT_EQ(patch.constrainParameterValue(0, 5.5), 5.5);
    EXPECT_EQ(patch.convertToNormalizedParameterValue(0, 5.5), 0.0);
    EXPECT_EQ(patch.convertFromNormalizedParameterValue(0, 0.5), 0.0);
    EXPECT_EQ(patch.getParameterNormalized(3), 0.0);
}

TEST(NullPatcher, LeavesAParameterInfoRecordUntouched) {
    NullPatcher patch;
    ParameterInfo info;
    // 7.0 differs from the default maximum of 1.0, so a call that merely reset the record to its
    // defaults would be caught too.
    info.maximum = 7.0;
    patch.getParameterInfo(0, &info);
    EXPECT_EQ(info.maximum, 7.0);
}

TEST(NullPatcher, StoresPreparationExactlyAndIgnoresForce) {
    NullPatcher patch;
    EXPECT_EQ(patch.getSampleRate(), 0.0);
    EXPECT_EQ(patch.getMaxBlockSize(), 0u);
    patch.prepareToProcess(48000.0, 512, true);
    EXPECT_EQ(patch.getSampleRate(), 48000.0);
    EXPECT_EQ(patch.getMaxBlockSize(), 512u);
    // Both numbers go down and the flag changes, so keeping the largest block size (512) or
    // obeying only forced calls would fail here.
    patch.prepareToProcess(44100.0, 64, false);
    EXPECT_EQ(patch.getSampleRate(), 44100.0);
    EXPECT_EQ(patch.getMaxBlockSize(), 64u);
}

TEST(NullPatcher, WritesSilenceIntoEveryGivenOutput) {
    NullPatcher patch;
    // The channels start at 1.0, so zeros can only come from process. Three channels are one more
    // than the patch reports, so the count passed in has to decide how many are cleared.
    std::vector<double> left(16, 1.0), right(16, 1.0), third(16, 1.0);
    double* outs[] = {left.data(), right.data(), third.data()};
    patch.process(nullptr, 0, outs, 3, 16);
    for (auto* channel : outs) {
        for (int n = 0; n < 16; ++n) {
            EXPECT_EQ(channel[n], 0.0);
        }
    }
    patch.process(nullptr, 0, nullptr, 0, 16);  // no outputs: nothing to touch
}

TEST(ParameterInfo, DefaultsDescribeAVisibleLinearUnitParameter) {
    const ParameterInfo info;
    EXPECT_EQ(info.type, ParameterTypeNumber);
    EXPECT_EQ(info.ioType, IOTypeUndefined);
    EXPECT_EQ(info.minimum, 0.0);
    EXPECT_EQ(info.maximum, 1.0);
    EXPECT_EQ(info.initialValue, 0.0);
    EXPECT_EQ(info.exponent, 1.0);
    EXPECT_EQ(info.steps, 0);
    EXPECT_FALSE(info.debug);
    EXPECT_TRUE(info.visible);
    EXPECT_EQ(info.enumValues, nullptr);
    EXPECT_STREQ(info.displayName, "");
    EXPECT_STREQ(info.unit, "");
    EXPECT_EQ(info.signalIndex, ~ParameterIndex{0});
}

TEST(PatcherInterface, DefaultsRouteThroughTheClassOwnOperations) {
    test::RecordingPatcher patch(2, 4, 4);
    // Written straight into the field, so the check compares the getter with the class's own
    // conversion of 40.0 and involves no setter.
    patch.values[1] = 40.0;
    EXPECT_EQ(patch.getParameterNormalized(1), patch.convertToNormalizedParameterValue(1, 40.0));

    // Normalised values outside 0..1 pass on unclamped; the class's setter decides.
    patch.setParameterValueNormalized(2, 0.5, 0.0);
    // 0.5 gives 50.0; on that scale 3.0 would be 300, and the 100.0 below shows that it was
    // limited after conversion.
    EXPECT_EQ(patch.values[2], 50.0);
    patch.setParameterValueNormalized(2, 3.0, 0.0);
    EXPECT_EQ(patch.values[2], 100.0);

    EXPECT_EQ(patch.getNumMessages(), 0u);
    // The result is a reference, so even with no messages the index must lead to a real object.
    const MessageInfo& info = patch.getMessageInfo(0);
    EXPECT_STREQ(info.tag, "");
    EXPECT_EQ(info.type, 2);
}

TEST(PatcherInterface, InitializeWithStateRunsInitializeOnceAndIgnoresTheTree) {
    test::RecordingPatcher patch;
    PatcherState tree;
    tree.add("value", 3.0);
    // A class that declares its own initialize hides the base overloads of that name, so the call
    // goes through a base reference.
    static_cast<PatcherInterface&>(patch).initialize(tree);
    EXPECT_EQ(patch.callsOf(test::Call::Initialize).size(), 1u);
    EXPECT_EQ(patch.getParameterValue(0), 0.0);
}

TEST(PatcherInterface, DestroyDeletesThroughTheMostDerivedDestructorOnce) {
    bool destroyed = false;
    {
        UniquePtr<PatcherInterface> owner(new test::RecordingPatcher());
        // The flag is declared outside the inner block because the destructor writes to it when
        // the owner goes out of scope.
        static_cast<test::RecordingPatcher*>(owner.get())->destroyedFlag = &destroyed;
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

} // namespace
} // namespace Patchkit
