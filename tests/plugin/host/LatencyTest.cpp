// Every path through the product leaves at the latency it reports: an impulse through the wet
// signal, the dry signal (Amount 0) and the bypassed signal (Bypass 1), for constant host blocks
// from 1 to 8192 samples and for blocks that vary from one call to the next, also when the host
// offers a maximum far above the blocks it sends.

#include "tests/plugin/host/HostFixture.h"

#include "runtime/GlobalRandom.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;

constexpr Patchkit::ParameterIndex amountIndex = 7;
constexpr Patchkit::ParameterIndex bypassIndex = 27;
constexpr double rate = 48000.0;

struct HostRun {
    int prepared;
    std::vector<int> blocks; // taken in turn
};

std::string nameOf(const ::testing::TestParamInfo<HostRun>& info) {
    return "Max" + std::to_string(info.param.prepared) + (info.param.blocks.size() > 1 ? "Varying" : "");
}

// Left output of an impulse at the first sample, frames long, in the run's host blocks.
std::vector<float> impulseResponse(PlumoraAudioProcessor& processor, const HostRun& run, int frames) {
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, run.prepared);
    juce::MidiBuffer midi;
    std::size_t next = 0;
    for (int at = 0; at < frames;) {
        const int block = run.blocks[next++ % run.blocks.size()];
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, block);
        view.clear();
        if (at == 0) view.setSample(0, 0, 1.0f), view.setSample(1, 0, 1.0f);
        processor.processBlock(view, midi);
        for (int i = 0; i < block; ++i) out.push_back(view.getSample(0, i));
        at += block;
    }
    out.resize(static_cast<std::size_t>(frames));
    return out;
}

void renderSilence(PlumoraAudioProcessor& processor, const HostRun& run, int frames) {
    juce::AudioBuffer<float> buffer(2, run.prepared);
    juce::MidiBuffer midi;
    for (int at = 0; at < frames; at += run.prepared) {
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
}

class Latency : public ::testing::TestWithParam<HostRun> {};

TEST_P(Latency, WetDryAndBypassedAudioLeaveAtTheReportedLatency) {
    const HostRun& run = GetParam();
    Patchkit::makeRandomSourcesRepeatable(19);
    auto processor = makeProcessor();
    dispatchPending();
    // Wet only first, on a processor whose patch has heard nothing but the preparation's silence.
    processor->getCore().setParameterValue(amountIndex, 100.0, 0.0);
    processor->prepareToPlay(rate, run.prepared);
    const int latency = processor->getLatencySamples();
    ASSERT_GT(latency, 0);
    const int frames = latency + 256;

    // The wet signal: nothing before the latency (the binaural transform's rounding noise aside),
    // then the reverberation's first arrival a few samples later, at the same offset for every
    // host block (the room's own shortest path and the equalised HRIRs' onset, not processing).
    const auto wet = impulseResponse(*processor, run, frames);
    int onset = -1;
    for (int t = 0; t < frames; ++t) {
        if (t < latency) {
            ASSERT_LT(std::fabs(wet[static_cast<std::size_t>(t)]), 1e-6f) << "sample " << t;
        }
        if (onset < 0 && std::fabs(wet[static_cast<std::size_t>(t)]) > 1e-5f) onset = t;
    }
    EXPECT_EQ(onset - latency, 13) << "wet onset " << onset << ", reported " << latency;

    // The dry signal alone (Amount 0) and the bypassed signal: the impulse itself, exactly at the
    // latency.
    for (const auto& [index, value] : {std::pair{amountIndex, 0.0}, std::pair{bypassIndex, 1.0}}) {
        SCOPED_TRACE(index == amountIndex ? "Amount 0" : "Bypass 1");
        processor->getCore().setParameterValue(index, value, 0.0);
        renderSilence(*processor, run, 24000); // the parameter's ramp and the earlier tail
        const auto dry = impulseResponse(*processor, run, frames);
        for (int t = 0; t < frames; ++t) {
            const float expected = t == latency ? 1.0f : 0.0f;
            ASSERT_NEAR(dry[static_cast<std::size_t>(t)], expected, 1e-6f) << "sample " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, Latency,
                         ::testing::Values(HostRun{1, {1}}, HostRun{17, {17}}, HostRun{64, {64}}, HostRun{300, {300}},
                                           HostRun{480, {480}}, HostRun{512, {512}}, HostRun{1000, {1000}},
                                           HostRun{4096, {4096}}, HostRun{512, {512, 100, 512, 37, 1, 300, 511}},
                                           HostRun{1000, {1000, 999, 480, 1, 64, 1000, 513, 17}},
                                           HostRun{8192, {512}}, HostRun{8192, {8192, 512, 1, 4000, 300, 8191}}),
                         nameOf);

TEST(LatencyReport, ANewLatencyReachesTheHost) {
    struct Listener : juce::AudioProcessorListener {
        int latencyChanges = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
    } host;
    auto processor = makeProcessor();
    dispatchPending();
    processor->addListener(&host);
    processor->prepareToPlay(rate, 512);
    EXPECT_EQ(host.latencyChanges, 1);
    processor->prepareToPlay(rate, 512); // the same again: nothing new to tell
    EXPECT_EQ(host.latencyChanges, 1);
    processor->prepareToPlay(rate, 8192); // a larger maximum, the same processing block
    EXPECT_EQ(host.latencyChanges, 1);
    processor->prepareToPlay(rate, 128);
    EXPECT_EQ(host.latencyChanges, 2);
    EXPECT_EQ(processor->getLatencySamples(), 64 + 240 + 127);
    processor->removeListener(&host);
}

} // namespace
