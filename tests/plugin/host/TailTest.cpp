// The tail the processor reports holds what an impulse through it does: after the reported time
// the output's energy envelope stays 90 dB below its peak, and the report follows the settings.

#include "tests/plugin/host/HostFixture.h"
#include "tests/support/AllocationCounter.h"

#include "runtime/GlobalRandom.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
using plumora::test::settle;

constexpr Patchkit::ParameterIndex decayIndex = 3;
constexpr Patchkit::ParameterIndex sizeIndex = 5;
constexpr Patchkit::ParameterIndex predelayIndex = 6;
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;
// About 43 ms: short against any decay, long against the modulation's beating.
constexpr int window = 2048;

int editorProgramNamed(PlumoraAudioProcessor& processor, const juce::String& name) {
    for (int i = 0; i < 64; ++i)
        if (processor.getProgramName(i) == name) return i;
    return -1;
}

struct Envelope {
    std::vector<double> rms;  // both channels, per window
    bool finite = true;
    double peak() const { return *std::max_element(rms.begin(), rms.end()); }
    /** Seconds from the impulse to the end of the last window above peak − dB. */
    double lastAbove(double dB) const {
        const double threshold = peak() * std::pow(10.0, -dB / 20.0);
        for (std::size_t w = rms.size(); w-- > 0;)
            if (rms[w] > threshold) return static_cast<double>((w + 1) * window) / rate;
        return 0.0;
    }
};

// An impulse of −12 dBFS on both inputs at the first sample, then silence, seconds long; with
// stopBelowDb, the render stops early at the first window that far below the peak so far.
Envelope impulseEnvelope(PlumoraAudioProcessor& processor, double seconds, double stopBelowDb = 0.0) {
    Envelope envelope;
    juce::AudioBuffer<float> buffer(2, hostBlock);
    juce::MidiBuffer midi;
    const auto frames = static_cast<long>(std::ceil(seconds * rate / window)) * window;
    double energy = 0.0;
    int inWindow = 0;
    for (long at = 0; at < frames; at += hostBlock) {
        buffer.clear();
        if (at == 0) buffer.setSample(0, 0, 0.25f), buffer.setSample(1, 0, 0.25f);
        processor.processBlock(buffer, midi);
        for (int i = 0; i < hostBlock; ++i) {
            const double l = buffer.getSample(0, i), r = buffer.getSample(1, i);
            envelope.finite = envelope.finite && std::isfinite(l) && std::isfinite(r);
            energy += l * l + r * r;
            if (++inWindow == window) {
                envelope.rms.push_back(std::sqrt(energy / (2.0 * window)));
                energy = 0.0;
                inWindow = 0;
                if (stopBelowDb > 0.0 && envelope.rms.back() < envelope.peak() * std::pow(10.0, -stopBelowDb / 20.0))
                    return envelope;
            }
        }
    }
    return envelope;
}

struct ProgramTail {
    double reported = 0.0;
    Envelope envelope;
    double fall = 0.0;  // seconds to the last window above peak − 90 dB
};

// The factory program through a processor prepared at 48 kHz: its reported tail, and the
// envelope of an impulse rendered one second beyond it (or up to the first window stopBelowDb
// under the peak).
ProgramTail renderProgram(const char* name, double stopBelowDb = 0.0) {
    Patchkit::makeRandomSourcesRepeatable(19);
    auto processor = makeProcessor();
    dispatchPending();
    const int program = editorProgramNamed(*processor, name);
    EXPECT_GE(program, 0) << name;
    processor->setCurrentProgram(program);
    processor->prepareToPlay(rate, hostBlock);
    settle(*processor);
    ProgramTail run;
    run.reported = processor->getTailLengthSeconds();
    run.envelope = impulseEnvelope(*processor, run.reported + 1.0, stopBelowDb);
    run.fall = run.envelope.lastAbove(90.0);
    EXPECT_TRUE(run.envelope.finite);
    EXPECT_GT(run.envelope.peak(), 1e-4);
    ::testing::Test::RecordProperty("fall90", std::to_string(run.fall));
    return run;
}

// The factory settings that ring longest: the Decay 100 presets (every factory preset keeps Size
// at the default program's 50). Their lowest modes lose only about 0.2 dB per trip round the tank,
// so the bound is minutes long: about 340 s, where the output falls 90 dB after about 75 s.
// Rendering all of it takes minutes in a debug build, so this render stops once the envelope is
// 100 dB under its peak: a decay of modes that has fallen 10 dB past the mark does not climb back
// over it, and it got there well inside the reported tail. (The whole 340 s were rendered once
// while this was written: nothing after 75 s came within 90 dB of the peak.)
TEST(Tail, TheLongestRingingPresetFalls90dBWithinTheReportedTail) {
    const ProgramTail run = renderProgram("Factory/Special/Small Church Front", 100.0);
    EXPECT_GT(run.reported, 300.0);
    EXPECT_LT(run.reported, 400.0);
    const double rendered = static_cast<double>(run.envelope.rms.size() * window) / rate;
    EXPECT_LT(rendered, run.reported);  // it reached −100 dB
    EXPECT_LE(run.fall, rendered);
    // The render did measure a long decay: the output still sounded 60 dB down after 20 s.
    EXPECT_GT(run.envelope.lastAbove(60.0), 20.0);
}

// The shortest factory decay, where the stages in series with the tank weigh most in the bound.
TEST(Tail, TheShortestRingingPresetFalls90dBWithinTheReportedTail) {
    const ProgramTail run = renderProgram("Factory/Room/Small Room Front");
    EXPECT_GT(run.reported, 1.0);
    EXPECT_LT(run.reported, 20.0);
    EXPECT_LE(run.fall, run.reported);
    EXPECT_GT(run.fall, 0.15 * run.reported);  // and the bound is not far off: 1.7 s of 7 s
}

TEST(Tail, TheReportFollowsDecaySizePredelayAndLatency) {
    auto processor = makeProcessor();
    dispatchPending();
    processor->prepareToPlay(rate, hostBlock);
    auto reportWith = [&](double decay, double size, double predelay) {
        processor->getCore().setParameterValue(decayIndex, decay, 0.0);
        processor->getCore().setParameterValue(sizeIndex, size, 0.0);
        processor->getCore().setParameterValue(predelayIndex, predelay, 0.0);
        return processor->getTailLengthSeconds();
    };
    double previous = 0.0;
    for (const double decay : {0.0, 20.0, 44.0, 60.0, 82.0, 100.0}) {
        const double seconds = reportWith(decay, 50.0, 0.0);
        EXPECT_GT(seconds, previous) << "Decay " << decay;
        previous = seconds;
    }
    EXPECT_GT(reportWith(50.0, 100.0, 0.0), reportWith(50.0, 0.0, 0.0));
    // Predelay and latency add as they are.
    EXPECT_NEAR(reportWith(50.0, 50.0, 300.0) - reportWith(50.0, 50.0, 0.0), 0.3, 1e-9);
    const double atSmallBlocks = reportWith(50.0, 50.0, 0.0);
    const int latencyBefore = processor->getLatencySamples();
    processor->prepareToPlay(rate, 4096);
    EXPECT_NEAR(reportWith(50.0, 50.0, 0.0) - atSmallBlocks, (processor->getLatencySamples() - latencyBefore) / rate,
                1e-9);
    // Hosts ask from any thread, the audio thread included.
    plumora::test::ExpectNoAllocations guard("tail report");
    EXPECT_GT(processor->getTailLengthSeconds(), 0.0);
}

} // namespace
