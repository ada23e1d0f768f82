// The front object end to end over the product's patch.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

TEST(CoreObjectWithPatch, ANonFiniteNormalisedValueChangesNoParameter) {
    RecordingHandler processor;
    CoreObject core(&processor);
    ASSERT_TRUE(core.setPatcher(UniquePtr<PatcherInterface>(new reverbpatch())));
    ASSERT_TRUE(core.prepareToProcess(48000.0, 64, false));
    const ParameterIndex count = core.getNumParameters();
    ASSERT_EQ(count, 28u);
    // Away from both range ends, so a NaN mapped to either end would show.
    for (ParameterIndex i = 0; i < count; ++i) core.setParameterValueNormalized(i, 0.5, 0.0);
    std::vector<float> in(64, 0.0f), out(4 * 64, 0.0f);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {&out[0], &out[64], &out[128], &out[192]};
    core.process(ins, 2, outs, 4, 64);
    std::vector<double> before;
    for (ParameterIndex i = 0; i < count; ++i) before.push_back(core.getParameterValue(i));

    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (ParameterIndex i = 0; i < count; ++i)
        for (double value : bad) core.setParameterValueNormalized(i, value, 0.0);
    core.process(ins, 2, outs, 4, 64);
    processor.drain();
    for (ParameterIndex i = 0; i < count; ++i) EXPECT_EQ(core.getParameterValue(i), before[i]) << core.getParameterId(i);
}

TEST(CoreObjectWithPatch, NullChannelArraysGiveSilenceNotACrash) {
    RecordingHandler processor;
    CoreObject core(&processor);
    ASSERT_TRUE(core.setPatcher(UniquePtr<PatcherInterface>(new reverbpatch())));
    ASSERT_TRUE(core.prepareToProcess(48000.0, 64, false));
    std::vector<float> in(64, 0.0f), out(4 * 64, 1.0f);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {&out[0], &out[64], &out[128], &out[192]};
    const float* const* noInputs = nullptr;
    float* const* noOutputs = nullptr;
    for (int block = 0; block < 4; ++block) {
        core.process(noInputs, 2, outs, 4, 64);  // no input array: silence in
        core.process(ins, 2, noOutputs, 4, 64);  // no output array: nothing written
        core.process(noInputs, 2, noOutputs, 4, 64);
    }
    // Only the null-input blocks wrote; they read silence, and silence in gives silence out.
    for (std::size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], 0.0f) << n;
}

TEST(CoreObjectWithPatch, DoubleRoadTakesNullChannelArraysInBlocksUpToLongerThanPrepared) {
    // A null input array reads as silence and a null output array still lets the block run, at
    // every block length: shorter than prepared, prepared, and longer (processed in slices).
    constexpr SampleIndex prepared = 64;
    for (const SampleIndex frames : {SampleIndex{48}, prepared, SampleIndex{1000}}) {
        SCOPED_TRACE(frames);
        RecordingHandler handler;
        CoreObject core(&handler);
        ASSERT_TRUE(core.setPatcher(UniquePtr<PatcherInterface>(new reverbpatch())));
        ASSERT_TRUE(core.prepareToProcess(48000.0, prepared, false));
        std::vector<double> impulse(frames, 0.0);
        impulse[0] = 1.0;
        std::vector<double> out(4 * frames, 7.0);
        const double* impulseIns[] = {impulse.data(), impulse.data()};
        double* outs[] = {&out[0], &out[frames], &out[2 * frames], &out[3 * frames]};
        const double* const* noInputs = nullptr;
        double* const* noOutputs = nullptr;
        auto energy = [&out] {
            double sum = 0.0;
            for (const double s : out) sum += s * s;
            return sum;
        };

        for (int block = 0; block < 8; ++block) {
            core.process(noInputs, 2, outs, 4, frames);
            ASSERT_EQ(energy(), 0.0) << "block " << block;  // silence in, silence out
        }
        core.process(impulseIns, 2, noOutputs, 4, frames);  // heard, not written
        core.process(noInputs, 2, noOutputs, 4, frames);
        double tail = 0.0;
        for (int block = 0; tail == 0.0 && block < 400; ++block) {
            core.process(noInputs, 2, outs, 4, frames);
            tail = energy();
        }
        EXPECT_GT(tail, 0.0);  // the impulse given with no output array went into the tail
        EXPECT_TRUE(std::isfinite(tail));
    }
}
} // namespace
} // namespace Patchkit::test
