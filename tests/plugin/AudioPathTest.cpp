// The product audio path: block sizes and latency, the ring-buffered path against the direct
// one, host input the patch must not see (non-finite samples), and no allocation after
// preparation.

#include "patch/PatcherBase.h"
#include "plugin/PlumoraAudioPath.h"
#include "plugin/PlumoraPluginCore.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Orvale;

namespace {

// A deterministic stand-in for the reverb: a leaky integrator on the left (so every sample
// depends on all earlier ones), the right doubled, and outputs 3 and 4 the negated inputs.
class IntegratorPatch final : public Patchkit::PatcherBase {
public:
    IntegratorPatch() : PatcherBase(Patchkit::PatcherShape{.audioInputs = 2, .audioOutputs = 4}) {}

protected:
    void processBlock(const Patchkit::BoundBlock& block) override {
        for (Patchkit::SampleIndex i = 0; i < block.frames; ++i) {
            state = 0.5 * state + block.in[0][i];
            block.out[0][i] = state;
            block.out[1][i] = 2.0 * block.in[1][i];
            block.out[2][i] = -block.in[0][i];
            block.out[3][i] = -block.in[1][i];
        }
    }
    void prepareObjects(const Patchkit::PrepareChange&) override { state = 0; }

private:
    double state = 0;
};

struct Rig {
    Patchkit::CoreObject core;
    PlumoraAudioPath path;
    Rig() {
        core.setPatcher(Patchkit::UniquePtr<Patchkit::PatcherInterface>(new IntegratorPatch()));
        path.setCore(&core);
    }
};

float signalAt(int t, int channel) { return static_cast<float>(std::sin(0.01 * t * (channel + 1)) + 0.001 * (t % 7)); }

// Renders frames samples in host blocks of block through path; channel 0 and 1 of the result.
std::vector<std::vector<float>> render(PlumoraAudioPath& path, int block, int frames) {
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    float* channels[] = {l.data(), r.data()};
    for (int at = 0; at < frames; at += block) {
        for (int i = 0; i < block; ++i) {
            l[static_cast<std::size_t>(i)] = signalAt(at + i, 0);
            r[static_cast<std::size_t>(i)] = signalAt(at + i, 1);
        }
        path.processBlock(channels, 2, block);
        for (int i = 0; i < block && at + i < frames; ++i) {
            out[0][static_cast<std::size_t>(at + i)] = l[static_cast<std::size_t>(i)];
            out[1][static_cast<std::size_t>(at + i)] = r[static_cast<std::size_t>(i)];
        }
    }
    return out;
}

} // namespace

TEST(AudioPath, ProcessingBlockIsTheNextPowerOfTwo) {
    const int cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {128, 128}, {300, 512}, {512, 512}, {513, 1024}};
    for (const auto& c : cases) EXPECT_EQ(dspBlockSizeFor(c[0]), c[1]) << c[0];
}

TEST(AudioPath, LatencyFollowsSampleRateAndHostBlock) {
    struct Case {
        double rate;
        int block;
        int latency;
    };
    // Host blocks below the processing block add one processing block (the rings' delay).
    const Case cases[] = {{48000, 512, 443}, {44100, 512, 439}, {96000, 512, 487}, {192000, 1024, 834},
                          {44100, 1, 184},   {48000, 300, 337 + 512}, {48000, 128, 251}, {48000, 100, 237 + 128}};
    for (const Case& c : cases) EXPECT_EQ(PlumoraAudioPath::latencyFor(c.rate, c.block), c.latency) << c.rate << " " << c.block;
    EXPECT_EQ(PlumoraAudioPath::latencyFor(std::numeric_limits<double>::quiet_NaN(), 512), 0);
}

TEST(AudioPath, RingBufferedOutputIsTheDirectOutputDelayedByTheAddedLatency) {
    Rig direct, buffered;
    const auto d = direct.path.prepareToPlay(48000, 128);
    const auto b = buffered.path.prepareToPlay(48000, 100);
    EXPECT_EQ(d.dspBlockSize, 128);
    EXPECT_EQ(b.dspBlockSize, 128);
    EXPECT_EQ(b.dryRunCalls, 480);
    EXPECT_FALSE(direct.path.getWrapper().usesRings());

    const int frames = 128 * 40;
    const auto reference = render(direct.path, 128, frames);
    const auto delayed = render(buffered.path, 100, frames);
    const int delay = 128;
    EXPECT_EQ(b.latency, 237 + delay);
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < frames; ++t) {
            const float expected = t < delay ? 0.0f : reference[ch][static_cast<std::size_t>(t - delay)];
            ASSERT_EQ(delayed[ch][static_cast<std::size_t>(t)], expected) << "channel " << ch << " sample " << t;
        }
}

TEST(AudioPath, AShortBlockMovesADirectPathOntoTheRingsUntilTheNextPreparation) {
    Rig rig;
    rig.path.prepareToPlay(48000, 512);
    std::vector<float> l(512, 1.0f), r(512, 1.0f);
    float* channels[] = {l.data(), r.data()};
    rig.path.processBlock(channels, 2, 100);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(l[99], 0.0f);
    // Blocks of any size after it come back whole: one full block late, without gaps.
    for (int n : {100, 512, 37, 512, 1, 300}) {
        std::fill(l.begin(), l.end(), 1.0f);
        rig.path.processBlock(channels, 2, n);
    }
    EXPECT_NE(l[0], 0.0f);
    EXPECT_NE(l[299], 0.0f);
    EXPECT_TRUE(rig.path.getWrapper().usesRings());
    const auto again = rig.path.prepareToPlay(48000, 512);
    EXPECT_FALSE(again.reprepared);
    EXPECT_TRUE(rig.path.getWrapper().usesRings());
    EXPECT_TRUE(rig.path.prepareToPlay(44100, 512).reprepared);
    EXPECT_FALSE(rig.path.getWrapper().usesRings());
}

TEST(AudioPath, MonoInputIsPlayedOnBothSides) {
    Rig rig;
    rig.path.prepareToPlay(48000, 64);
    std::vector<float> l(64, 0.25f), r(64, 0.0f);
    float* channels[] = {l.data(), r.data()};
    rig.path.processBlock(channels, 2, 64, 1);
    EXPECT_EQ(r[10], 0.5f); // the right side doubled
    std::vector<float> bl(64, 0.25f), br(64, 0.0f);
    float* bypassed[] = {bl.data(), br.data()};
    rig.path.processBlockBypassed(bypassed, 2, 64, 1);
    EXPECT_EQ(br, bl);
}

TEST(AudioPath, NonFiniteHostSamplesEnterThePatchAsSilence) {
    Rig rig;
    rig.path.prepareToPlay(48000, 64);
    rig.path.openEditors = 1;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float value : bad) {
        std::vector<float> l(64, value), r(64, value);
        float* channels[] = {l.data(), r.data()};
        rig.path.processBlock(channels, 2, 64);
        for (float v : l) ASSERT_TRUE(std::isfinite(v));
        for (float v : r) ASSERT_TRUE(std::isfinite(v));
    }
    MeterData::Frame frame{};
    ASSERT_TRUE(rig.path.meters.take(frame));
    EXPECT_EQ(frame.dryPeak[0], 1.0f);
    EXPECT_TRUE(std::isfinite(frame.wetPeak[0]));
}

TEST(AudioPath, TheReverbPatchRunsWithoutAllocatingAfterPreparation) {
    PlumoraPluginCore plugin;
    plugin.getAudioPath().openEditors = 1;
    for (int block : {512, 100}) {
        SCOPED_TRACE(block);
        plugin.getAudioPath().prepareToPlay(48000, block);
        std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
        float* channels[] = {l.data(), r.data()};
        {
            plumora::test::ExpectNoAllocations guard("audio path blocks");
            for (int i = 0; i < 20; ++i) {
                l[0] = r[0] = (i == 0) ? 1.0f : 0.0f;
                plugin.getAudioPath().processBlock(channels, 2, block);
                plugin.getAudioPath().processBlock(channels, 2, block / 2);
            }
        }
        for (float v : l) EXPECT_TRUE(std::isfinite(v));
    }
}
