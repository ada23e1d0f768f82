// The front object end to end over the product's patch.

#include <gtest/gtest.h>

#include <vector>

#include "RecordingHandler.h"
#include "patch/reverbpatch.h"
#include "runtime/CoreObject.h"

namespace Patchkit::test {
namespace {

constexpr ParameterIndex Volume = 11;

TEST(CoreObjectWithPatch, AParameterSetThroughTheFrontObjectReadsBackConstrainedAtOnce) {
    RecordingHandler processor;
    CoreObject core(&processor);
    EXPECT_TRUE(core.setPatcher(UniquePtr<PatcherInterface>(new reverbpatch())));
    EXPECT_EQ(core.getNumParameters(), 28u);
    EXPECT_EQ(core.getNumInputChannels(), 2u);
    EXPECT_EQ(core.getNumOutputChannels(), 4u);

    core.setParameterValue(Volume, 30.0, 0.0);
    EXPECT_EQ(core.getParameterValue(Volume), 18.0);  // before any block

    ASSERT_TRUE(core.prepareToProcess(48000.0, 64, false));
    std::vector<float> in(64, 0.0f), out(6 * 64, 1.0f);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {&out[0], &out[64], &out[128], &out[192], &out[256], &out[320]};
    core.process(ins, 2, outs, 6, 64);
    for (int n = 256; n < 384; ++n) {
        ASSERT_EQ(out[n], 0.0f) << n;  // host outputs beyond the patch's four
    }
    processor.drain();
    EXPECT_EQ(core.getParameterValue(Volume), 18.0);
}

} // namespace
} // namespace Patchkit::test
