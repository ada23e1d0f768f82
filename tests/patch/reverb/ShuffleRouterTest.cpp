// The tank's shuffle router: fourteen plain copies of eight inputs.

#include "patch/reverb/ShuffleRouter.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

using namespace Patchkit;
using namespace plumora::test;

namespace {

// Output k (1-based) takes input sourceOf[k - 1]: the left bank (outputs 1 to 7) gets inputs
// 1, 1, 3, 4, 6, 7, 8 and the right bank (8 to 14) inputs 5, 5, 7, 8, 2, 3, 4.
constexpr int sourceOf[14] = {1, 1, 3, 4, 6, 7, 8, 5, 5, 7, 8, 2, 3, 4};

Signals distinctInputs(std::size_t count, std::size_t frames) {
    Signals inputs;
    // A different seed per input, so that an output copying the wrong source cannot match by
    // chance.
    for (std::size_t k = 0; k < count; ++k) inputs.push_back(whiteNoise(frames, 100 + k));
    return inputs;
}

} // namespace

TEST(ShuffleRouter, EveryOutputIsAnExactCopyOfItsInput) {
    ModuleHarness<ShuffleRouter> harness;
    harness.install(48000, 64);
    const Signals in = distinctInputs(8, 200);
    const Signals out = harness.render(in, 14, 64);
    for (int k = 0; k < 14; ++k) {
        SCOPED_TRACE(k + 1);
        // sourceOf counts inputs from 1, hence the - 1. A copy involves no arithmetic, so equality
        // is exact.
        EXPECT_EQ(out[k], in[sourceOf[k] - 1]);
    }
}

TEST(ShuffleRouter, MissingInputsReadSilenceAndMissingOutputsLeaveTheOthersAlone) {
    ModuleHarness<ShuffleRouter> harness;
    harness.install(44100, 32);
    Signals in = distinctInputs(5, 32);
    std::vector<const double*> ins;
    for (const Signal& s : in) ins.push_back(s.data());
    const Signals out = harness.block(ins, 14, 32);
    for (int k = 0; k < 14; ++k) {
        SCOPED_TRACE(k + 1);
        // With inputs 1 to 5 given, the outputs fed from 6, 7 or 8 must be silent: outputs 5, 6,
        // 7, 10 and 11. The other nine still carry their copies.
        if (sourceOf[k] > 5) {
            EXPECT_EQ(out[k], Signal(32, 0.0));
        } else {
            EXPECT_EQ(out[k], in[sourceOf[k] - 1]);
        }
    }
    // Only ten outputs given: the first ten are still right.
    in = distinctInputs(8, 32);
    // The assignment above replaced the channel vectors, so the pointers collected earlier no
    // longer lead to valid samples and must be gathered again.
    ins.clear();
    for (const Signal& s : in) ins.push_back(s.data());
    const Signals fewer = harness.block(ins, 10, 32);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(fewer[k], in[sourceOf[k] - 1]);
}

TEST(ShuffleRouter, AnEmptyBlockCopiesNothingAndCountsNothing) {
    ModuleHarness<ShuffleRouter> harness;
    harness.install(44100, 32);
    const Signals in = distinctInputs(8, 1);
    std::vector<const double*> ins;
    for (const Signal& s : in) ins.push_back(s.data());
    // Each output is a single sample preset to 7, a value that neither a copy of the noise nor a
    // cleared output would leave behind.
    std::vector<double> sentinel(14, 7.0);
    std::vector<double*> outs;
    for (double& v : sentinel) outs.push_back(&v);
    // The channels are all there but the frame count is 0, so nothing may be written and the
    // sample count must not move.
    harness.module->process(ins.data(), 8, outs.data(), 14, 0);
    EXPECT_EQ(sentinel, std::vector<double>(14, 7.0));
    EXPECT_EQ(harness.module->getSampleCount(), 0u);
}

TEST(ShuffleRouter, ProtocolAnswers) {
    // Used bare, without the harness: these answers must not depend on an engine or on
    // preparation.
    ShuffleRouter router;
    EXPECT_EQ(router.getNumInputChannels(), 8u);
    EXPECT_EQ(router.getNumOutputChannels(), 14u);
    EXPECT_EQ(router.getNumSignalInParameters(), 0u);
    EXPECT_EQ(router.getNumParameters(), 0u);
    EXPECT_EQ(router.getNumDataRefs(), 0);
    // There are no parameters, so even index 0 is out of range and gets the fallback name.
    EXPECT_STREQ(router.getParameterName(0), "bogus");
}

TEST(ShuffleRouter, ProcessingAllocatesNothing) {
    ModuleHarness<ShuffleRouter> harness;
    harness.install(44100, 256);
    // The inputs are created as an argument, before the harness method starts, so making the noise
    // falls outside its check.
    harness.expectNoAllocations(distinctInputs(8, 256), 14, 4, "ShuffleRouter::process");
}
