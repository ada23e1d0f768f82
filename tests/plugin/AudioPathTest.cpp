// The product audio path: block sizes and latency, the rings against the core run straight,
// for constant and varying host blocks, host input the patch must not see (non-finite samples),
// and the wrapper's log rows.

#include "patch/PatcherBase.h"
#include "plugin/PlumoraAudioPath.h"
#include "tests/editor/services/TempDataFolder.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <climits>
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
    void prepareObjects(const Patchkit::PrepareChange&) override {
        state = 0;
        ++preparations;
    }

public:
    int preparations = 0;

private:
    double state = 0;
};

struct Rig {
    Patchkit::CoreObject core;
    PlumoraAudioPath path;
    IntegratorPatch* patch = new IntegratorPatch();
    Rig() {
        core.setPatcher(Patchkit::UniquePtr<Patchkit::PatcherInterface>(patch));
        path.setCore(&core);
    }
};

float signalAt(int t, int channel) { return static_cast<float>(std::sin(0.01 * t * (channel + 1)) + 0.001 * (t % 7)); }

// Renders frames samples through path in host blocks taken in turn from blocks; channel 0 and 1.
std::vector<std::vector<float>> render(PlumoraAudioPath& path, const std::vector<int>& blocks, int frames) {
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frames)));
    const int longest = *std::max_element(blocks.begin(), blocks.end());
    std::vector<float> l(static_cast<std::size_t>(longest)), r(static_cast<std::size_t>(longest));
    float* channels[] = {l.data(), r.data()};
    std::size_t next = 0;
    for (int at = 0; at < frames;) {
        const int block = blocks[next++ % blocks.size()];
        for (int i = 0; i < block; ++i) {
            l[static_cast<std::size_t>(i)] = signalAt(at + i, 0);
            r[static_cast<std::size_t>(i)] = signalAt(at + i, 1);
        }
        path.processBlock(channels, 2, block);
        for (int i = 0; i < block && at + i < frames; ++i) {
            out[0][static_cast<std::size_t>(at + i)] = l[static_cast<std::size_t>(i)];
            out[1][static_cast<std::size_t>(at + i)] = r[static_cast<std::size_t>(i)];
        }
        at += block;
    }
    return out;
}

// Records how arithmetic behaves inside the patch: whether a subnormal operand counts, how a sum
// that does not fit rounds, and it divides by zero (a trap a host enabled would end the process).
class FloatingPointProbe final : public Patchkit::PatcherBase {
public:
    FloatingPointProbe() : PatcherBase(Patchkit::PatcherShape{.audioInputs = 2, .audioOutputs = 4}) {}

    bool subnormalCounted = true;
    bool roundedToNearest = false;
    int blocks = 0;

protected:
    void processBlock(const Patchkit::BoundBlock& block) override {
        volatile double tiny = std::numeric_limits<double>::denorm_min();
        volatile double one = 1.0;
        volatile double zero = 0.0;
        volatile double small = 0x1p-60;
        subnormalCounted = tiny * one != 0.0;
        roundedToNearest = one + small == 1.0 && -one - small == -1.0;
        volatile double quotient = one / zero;
        static_cast<void>(quotient);
        for (double* out : block.out) std::fill_n(out, block.frames, 0.0);
        ++blocks;
    }
};

/** Restores the default floating-point mode when the test ends, however it ends. */
struct DefaultFloatingPointModeAfterwards {
    ~DefaultFloatingPointModeAfterwards() {
        std::fesetround(FE_TONEAREST);
        fedisableexcept(FE_ALL_EXCEPT);
    }
};

// The patch's own output for the same signal, run straight in processing blocks of dspBlock.
std::vector<std::vector<float>> straight(int dspBlock, int frames) {
    Rig rig;
    rig.core.prepareToProcess(48000, dspBlock, false);
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<float> in[2], sink[4];
    for (auto& c : in) c.resize(static_cast<std::size_t>(dspBlock));
    for (auto& c : sink) c.resize(static_cast<std::size_t>(dspBlock));
    const float* ins[] = {in[0].data(), in[1].data()};
    float* outs[] = {sink[0].data(), sink[1].data(), sink[2].data(), sink[3].data()};
    for (int at = 0; at < frames; at += dspBlock) {
        for (int i = 0; i < dspBlock; ++i)
            for (int ch = 0; ch < 2; ++ch) in[ch][static_cast<std::size_t>(i)] = signalAt(at + i, ch);
        rig.core.process(ins, 2, outs, 4, dspBlock);
        for (int i = 0; i < dspBlock && at + i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch) out[ch][static_cast<std::size_t>(at + i)] = sink[ch][static_cast<std::size_t>(i)];
    }
    return out;
}

} // namespace

TEST(AudioPath, ProcessingBlockIsTheNextPowerOfTwoWithin64To512) {
    const int cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {128, 128}, {300, 512}, {512, 512}, {513, 1024}};
    for (const auto& c : cases) EXPECT_EQ(dspBlockSizeFor(c[0]), c[1]) << c[0];
    // The patch never runs blocks shorter than 64 samples, nor longer than 512, whatever the
    // host's maximum.
    const int processing[][2] = {{0, 0},      {1, 64},      {17, 64},     {64, 64},       {65, 128},
                                 {300, 512},  {512, 512},   {513, 512},   {1024, 512},    {4096, 512},
                                 {8192, 512}, {16384, 512}, {1 << 30, 512}, {INT_MAX, 512}};
    for (const auto& c : processing) EXPECT_EQ(processingBlockSizeFor(c[0]), c[1]) << c[0];
}

TEST(AudioPath, LatencyFollowsSampleRateAndHostBlock) {
    struct Case {
        double rate;
        int block;
        int latency;
    };
    // Half a processing block (binaural hop) + the limiter's 5 ms look-ahead + the rings'
    // processing block less one sample. Above 512 the processing block stays 512, so a host that
    // offers a large maximum has the latency of one that offers 512.
    const Case cases[] = {{48000, 512, 256 + 240 + 511},   {44100, 512, 256 + 221 + 511},
                          {96000, 512, 256 + 480 + 511},   {192000, 1024, 256 + 960 + 511},
                          {44100, 1, 32 + 221 + 63},       {48000, 300, 256 + 240 + 511},
                          {48000, 128, 64 + 240 + 127},    {48000, 100, 64 + 240 + 127},
                          {88200, 4096, 256 + 441 + 511},  {48000, 8192, 256 + 240 + 511},
                          {48000, 16384, 256 + 240 + 511}, {768000, 512, 256 + 3840 + 511}};
    for (const Case& c : cases) EXPECT_EQ(PlumoraAudioPath::latencyFor(c.rate, c.block), c.latency) << c.rate << " " << c.block;
    for (double unusable : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), -48000.0, 0.0, 768000.5, 1e9})
        EXPECT_EQ(PlumoraAudioPath::latencyFor(unusable, 512), 0) << unusable;
    EXPECT_EQ(PlumoraAudioPath::latencyFor(48000, 0), 0);
}

TEST(AudioPath, EveryHostBlockSequenceGivesThePatchOutputOneProcessingBlockLessASampleLate) {
    struct Case {
        int prepared;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {128, {128}}, {100, {100}}, {1, {1}}, {17, {17}}, {300, {300}}, {512, {512}},
        {512, {100, 512, 37, 512, 1, 300}},  // a short block after full ones keeps the delay
        {1000, {1000, 999, 480, 1, 64, 1000, 513}},
        // Host blocks longer than the processing block go through the rings in several.
        {8192, {512}}, {8192, {8192, 1, 4000, 512, 8191, 300}}, {16384, {16384}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prepared);
        Rig rig;
        const auto prepared = rig.path.prepareToPlay(48000, c.prepared);
        const int N = prepared.dspBlockSize;
        const int delay = N - 1;
        EXPECT_EQ(rig.path.getWrapper().getDelay(), delay);
        const int longest = *std::max_element(c.blocks.begin(), c.blocks.end());
        const int frames = std::max({N * 12, 2000, 3 * longest});
        const auto reference = straight(N, frames);
        const auto wrapped = render(rig.path, c.blocks, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < frames; ++t) {
                const float expected = t < delay ? 0.0f : reference[ch][static_cast<std::size_t>(t - delay)];
                ASSERT_EQ(wrapped[ch][static_cast<std::size_t>(t)], expected) << "channel " << ch << " sample " << t;
            }
    }
}

// A rate no host can mean is a rate of 0: preparation returns at once (an infinite rate used to
// make the dry run endless), prepares neither the patch nor a dry run, allocates what a rate of 0
// allocates and no more, reports no latency and says why in the log; a real rate afterwards
// prepares as usual.
TEST(AudioPath, ANonFiniteOrAbsurdSampleRateIsPreparedAsNoRate) {
    const double unusable[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), -48000.0, 768000.5, 1e300};
    std::uint64_t allocationsForNoRate = 0;
    {
        const plumora::test::TempDataFolder quiet(false);
        Rig rig;
        allocationsForNoRate = plumora::test::countAllocations([&] { rig.path.prepareToPlay(0.0, 512); }).allocations;
    }
    for (double rate : unusable) {
        SCOPED_TRACE(rate);
        {
            plumora::test::TempDataFolder folder(true);
            Rig logged;
            logged.path.prepareToPlay(rate, 512);
            EXPECT_NE(folder.log().find("not usable"), std::string::npos) << folder.log();
        }
        const plumora::test::TempDataFolder quiet(false);
        Rig rig;
        const int preparedBefore = rig.patch->preparations;
        PlumoraAudioPath::Preparation prepared;
        const auto counts = plumora::test::countAllocations([&] { prepared = rig.path.prepareToPlay(rate, 512); });
        EXPECT_EQ(counts.allocations, allocationsForNoRate);
        EXPECT_EQ(prepared.dryRunCalls, 0);
        EXPECT_EQ(prepared.sampleRate, 0.0);
        EXPECT_EQ(prepared.latency, 0);
        EXPECT_EQ(rig.patch->preparations, preparedBefore);
        EXPECT_EQ(rig.path.getWrapper().sampleRate, 0.0);

        // Blocks still pass without harm, and a real rate then prepares everything.
        std::vector<float> l(512, 0.5f), r(512, 0.5f);
        float* channels[] = {l.data(), r.data()};
        rig.path.processBlock(channels, 2, 512);
        for (float v : l) ASSERT_TRUE(std::isfinite(v));
        const auto real = rig.path.prepareToPlay(48000.0, 512);
        EXPECT_TRUE(real.reprepared);
        EXPECT_EQ(real.dryRunCalls, 94);
        EXPECT_EQ(real.latency, 256 + 240 + 511);
        EXPECT_EQ(rig.patch->preparations, preparedBefore + 1);
    }
}

TEST(AudioPath, APreparationWithTheSameSizesKeepsTheRings) {
    Rig rig;
    EXPECT_TRUE(rig.path.prepareToPlay(48000, 512).reprepared);
    std::vector<float> l(512, 1.0f), r(512, 1.0f);
    float* channels[] = {l.data(), r.data()};
    rig.path.processBlock(channels, 2, 100);
    EXPECT_EQ(rig.path.getWrapper().input.count, 100);
    const auto again = rig.path.prepareToPlay(48000, 512);
    EXPECT_FALSE(again.reprepared);
    EXPECT_EQ(again.dryRunCalls, 0);
    EXPECT_EQ(rig.path.getWrapper().input.count, 100);
    EXPECT_TRUE(rig.path.prepareToPlay(44100, 512).reprepared);
    EXPECT_EQ(rig.path.getWrapper().input.count, 0);
    EXPECT_EQ(rig.path.getWrapper().output.count, 511);
}

TEST(AudioPath, ThePatchComputesInOneFloatingPointModeAndTheHostGetsItsOwnBack) {
    struct HostMode {
        const char* name;
        int rounding;
        int traps;
    };
    const HostMode modes[] = {{"default", FE_TONEAREST, 0},
                              {"rounding up, division by zero trapped", FE_UPWARD, FE_DIVBYZERO},
                              {"rounding down, invalid and overflow trapped", FE_DOWNWARD, FE_INVALID | FE_OVERFLOW}};
    const DefaultFloatingPointModeAfterwards restore;
    for (const HostMode& mode : modes) {
        SCOPED_TRACE(mode.name);
        auto* probe = new FloatingPointProbe();
        Patchkit::CoreObject core;
        core.setPatcher(Patchkit::UniquePtr<Patchkit::PatcherInterface>(probe));
        PlumoraAudioPath path;
        path.setCore(&core);
        path.prepareToPlay(48000, 64);
        path.openEditors = 1; // the meters run inside the block too

        std::fesetround(mode.rounding);
        feenableexcept(mode.traps);
        std::vector<float> l(64, 0.25f), r(64, -0.25f);
        float* channels[] = {l.data(), r.data()};
        const int before = probe->blocks;
        path.processBlock(channels, 2, 64);
        const int rounding = std::fegetround();
        const int traps = fegetexcept();
        volatile double tiny = std::numeric_limits<double>::denorm_min();
        volatile double one = 1.0;
        const bool hostSubnormalCounted = tiny * one != 0.0;
        std::fesetround(FE_TONEAREST);
        fedisableexcept(FE_ALL_EXCEPT);

        ASSERT_EQ(probe->blocks, before + 1);
        EXPECT_FALSE(probe->subnormalCounted);
        EXPECT_TRUE(probe->roundedToNearest);
        EXPECT_EQ(rounding, mode.rounding);
        EXPECT_EQ(traps, mode.traps);
        EXPECT_TRUE(hostSubnormalCounted);
    }
}

TEST(AudioPath, MonoInputIsPlayedOnBothSides) {
    Rig rig;
    rig.path.prepareToPlay(48000, 64);
    std::vector<float> l(64, 0.25f), r(64, 0.0f);
    float* channels[] = {l.data(), r.data()};
    rig.path.processBlock(channels, 2, 64, 1);
    std::fill(l.begin(), l.end(), 0.25f);
    std::fill(r.begin(), r.end(), 0.0f);
    rig.path.processBlock(channels, 2, 64, 1);
    EXPECT_EQ(r[10], 0.5f); // the right side doubled, 63 samples late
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

TEST(AudioPath, TheWrapperLogsItsProcessingRowsAndBufferSummariesWhenLoggingIsOn) {
    struct Case {
        int prepared;
        int block;
        const char* processing;
        const char* path;
        const char* coreInput; // the summary of what the core was given
    };
    const Case cases[] = {
        {64, 64, "Processing 4 channels to 4 (64/64 samples)", "Buffered processing", "2 channels of 64 samples<"},
        {100, 100, "Processing 4 channels to 4 (100/100 samples)", "Buffered processing", "2 channels of 128 samples<"},
        {1, 1, "Processing 4 channels to 4 (1/1 samples)", "Buffered processing", "2 channels of 64 samples<"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prepared);
        plumora::test::TempDataFolder folder(true);
        Rig rig;
        rig.path.prepareToPlay(48000, c.prepared);
        std::vector<float> l(static_cast<std::size_t>(c.block), 0.5f), r(static_cast<std::size_t>(c.block), 0.5f);
        float* channels[] = {l.data(), r.data()};
        const std::uint64_t opensBefore = LogFileOpensOnThisThread();
        {
            const AudioThreadScope audioThread; // rows are queued, never written here
            plumora::test::ExpectNoAllocations guard("wrapper rows on the audio thread");
            for (int done = 0; done < 2 * processingBlockSizeFor(c.prepared); done += c.block)
                rig.path.processBlock(channels, 2, c.block);
        }
        EXPECT_EQ(LogFileOpensOnThisThread(), opensBefore);
        const std::string log = folder.log();
        EXPECT_NE(log.find(c.processing), std::string::npos);
        EXPECT_NE(log.find(c.path), std::string::npos);
        // The core's input and output, each summarised by its size and its first channel's levels.
        EXPECT_NE(log.find(c.coreInput), std::string::npos);
        EXPECT_NE(log.find("4 channels of " + std::to_string(processingBlockSizeFor(c.prepared)) + " samples<"),
                  std::string::npos);
        EXPECT_NE(log.find("Ch. 1 "), std::string::npos);
    }
    // With logging off, nothing is written and nothing is allocated for rows.
    plumora::test::TempDataFolder folder(false);
    Rig rig;
    rig.path.prepareToPlay(48000, 64);
    std::vector<float> l(64), r(64);
    float* channels[] = {l.data(), r.data()};
    {
        plumora::test::ExpectNoAllocations guard("wrapper with logging off");
        rig.path.processBlock(channels, 2, 64);
    }
    EXPECT_EQ(folder.log(), "");
}
