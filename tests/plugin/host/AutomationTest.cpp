// Automation in host blocks much smaller than the processing block: every processing block
// collects one change per host block, all at its first sample, and plays the last of them. A
// render with a new value before every host block is the render that sets, once per processing
// block, the value last set before it: its ramp takes the same path, it is not the render without
// changes, its ramp lands on the end value, and at rest it has the level of the render held at
// the end value from the start.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "runtime/GlobalRandom.h"
#include "tests/plugin/host/HostFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
namespace p = Patchkit::parameters;

constexpr double rate = 48000.0;
constexpr int moving = 24000;  // frames over which the automation moves
constexpr int resting = 19200; // frames after it, at the end value
constexpr int frames = moving + resting;
// The last 100 ms: after the ramps have landed and long after the changes stopped.
constexpr int finalWindow = 4800;

struct Automated {
    const char* name;
    Patchkit::ParameterIndex index;
    double from, to;  // plain values
    bool published;   // a host parameter; otherwise set through the core's channel
    int ramp;         // the patch's ramp it drives
    double landing;   // that ramp's target for `to`
};

// Decay 100 % is the tank's decay control 0.8, Amount 0 the wet share 0, and Predelay 250 ms
// 12000 frames at 48 kHz. Predelay is not a host parameter: it is reached through the channel
// the host parameters use.
const Automated automations[] = {
    {"Decay", p::Decay, 0.0, 100.0, true, 10, 0.8},
    {"Amount", p::Amount, 100.0, 0.0, true, 9, 0.0},
    {"Predelay", p::PredelayStd, 0.0, 250.0, false, 8, 12000.0},
};

std::string nameOf(const testing::TestParamInfo<Automated>& info) { return info.param.name; }

/** How a render sets the parameter before a host block starting at frame `at`. */
enum class Setting { EveryBlock, OncePerProcessingBlock, Never };

void setPlain(PlumoraAudioProcessor& processor, const Automated& a, double value) {
    if (a.published) {
        const auto hostIndex = processor.getParameterFactory().getIndexFromPatchkitIndex(a.index);
        ASSERT_TRUE(hostIndex.has_value());
        processor.getParameters()[*hostIndex]->setValue(
            static_cast<float>(processor.getCore().convertToNormalizedParameterValue(a.index, value)));
    } else {
        processor.getCore().setParameterValue(a.index, value, 0.0);
    }
}

/** The automation's value before the host block starting at `at`: a line from `from` to `to`
    over `moving` frames, then `to`. */
double automationAt(const Automated& a, int at) {
    return at >= moving ? a.to : a.from + (a.to - a.from) * static_cast<double>(at) / moving;
}

struct Render {
    std::vector<float> out;    // left and right interleaved
    std::vector<double> ramp;  // the parameter's ramp after each host block
};

/** Stereo pink noise through a fresh processor prepared for maxBlock, in host blocks of
    `block` frames. With `held`, the parameter is set to that value before the first block and
    never again. */
Render render(const Automated& a, int maxBlock, int block, Setting setting, const double* held = nullptr) {
    Patchkit::makeRandomSourcesRepeatable(0xa070);
    auto processor = makeProcessor();
    dispatchPending();
    processor->prepareToPlay(rate, maxBlock);
    const std::vector<double> left = plumora::test::pinkNoise(frames, 11, 0.25);
    const std::vector<double> right = plumora::test::pinkNoise(frames, 12, 0.25);
    if (held != nullptr) setPlain(*processor, a, *held);
    const auto& patch = dynamic_cast<const Patchkit::reverbpatch&>(*processor->getCore().getEngine().getPatcher());
    Render result;
    std::vector<float>& out = result.out;
    out.resize(static_cast<std::size_t>(frames) * 2);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    double lastSent = held != nullptr ? *held : std::nan("");
    // The processing block: the host's maximum as a power of two, within 64 .. 512.
    const int N = std::clamp(maxBlock, 64, 512);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        // A host block that completes a processing block is the last whose change that block hears.
        const bool completes = (at + n) / N > at / N;
        // A value equal to the last one sent is not sent again, as a host parameter does not pass
        // it on (a ramp restarted toward its own target would only approach it).
        if ((setting == Setting::EveryBlock || (setting == Setting::OncePerProcessingBlock && completes)) &&
            automationAt(a, at) != lastSent) {
            lastSent = automationAt(a, at);
            setPlain(*processor, a, lastSent);
        }
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i) {
            buffer.setSample(0, i, static_cast<float>(left[static_cast<std::size_t>(at + i)]));
            buffer.setSample(1, i, static_cast<float>(right[static_cast<std::size_t>(at + i)]));
        }
        processor->processBlock(buffer, midi);
        for (int i = 0; i < n; ++i) {
            out[static_cast<std::size_t>(at + i) * 2] = buffer.getSample(0, i);
            out[static_cast<std::size_t>(at + i) * 2 + 1] = buffer.getSample(1, i);
        }
        result.ramp.push_back(patch.ramp(a.ramp).currentValue());
    }
    return result;
}

template <typename T>
double largestDifference(const std::vector<T>& x, const std::vector<T>& y) {
    double largest = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) largest = std::max(largest, std::fabs(double(x[i]) - double(y[i])));
    return largest;
}

/** Root mean square of x - y from frame `from` on. */
double rmsOfDifference(const std::vector<float>& x, const std::vector<float>& y, int from = 0) {
    double sum = 0.0;
    for (std::size_t i = static_cast<std::size_t>(from) * 2; i < x.size(); ++i) sum += std::pow(double(x[i]) - double(y[i]), 2);
    return std::sqrt(sum / static_cast<double>(x.size() - static_cast<std::size_t>(from) * 2));
}

/** Root mean square of x over the final window. */
double finalLevel(const std::vector<float>& x) {
    return rmsOfDifference(x, std::vector<float>(x.size(), 0.0f), frames - finalWindow);
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

class SmallBlockAutomation : public testing::TestWithParam<Automated> {};

TEST_P(SmallBlockAutomation, EveryProcessingBlockPlaysTheLastValueSetBeforeIt) {
    const Automated& a = GetParam();
    const double start = a.from, end = a.to;
    const struct {
        int maxBlock, block;
    } runs[] = {{512, 1}, {512, 8}, {512, 15}, {128, 1}, {128, 3}, {128, 8}, {128, 15}, {64, 1}, {64, 8}, {64, 15}};
    for (const int maxBlock : {512, 128, 64}) {
        const Render unchanged = render(a, maxBlock, 64, Setting::Never);
        const double startLevel = finalLevel(render(a, maxBlock, 64, Setting::Never, &start).out);
        const double endLevel = finalLevel(render(a, maxBlock, 64, Setting::Never, &end).out);
        for (const auto& run : runs) {
            if (run.maxBlock != maxBlock) continue;
            SCOPED_TRACE("maximum " + std::to_string(run.maxBlock) + ", host blocks of " + std::to_string(run.block));
            const Render automated = render(a, run.maxBlock, run.block, Setting::EveryBlock);
            const Render stepped = render(a, run.maxBlock, run.block, Setting::OncePerProcessingBlock);
            // The ramp's path, block by block, to the rounding of values reached.
            EXPECT_LT(largestDifference(automated.ramp, stepped.ramp), 1e-9 * std::max(1.0, a.landing));
            EXPECT_NEAR(automated.ramp.back(), a.landing, 1e-12 * std::max(1.0, a.landing));
            EXPECT_GT(largestDifference(automated.out, unchanged.out), 1e-2);
            if (a.index == p::PredelayStd) {
                // The predelay lines crossfade to each new delay they meet, so a value off in its
                // last bits moves a crossfade: the output follows the once-per-block render
                // closely, not to the bit.
                EXPECT_LT(rmsOfDifference(automated.out, stepped.out), 0.15 * rmsOfDifference(stepped.out, unchanged.out));
            } else {
                EXPECT_LT(largestDifference(automated.out, stepped.out), 1e-5);
                // Held at either end the level differs by 4 to 6 dB; at rest the automated render
                // has the end's.
                ASSERT_GT(std::fabs(dB(endLevel / startLevel)), 4.0);
                EXPECT_NEAR(dB(finalLevel(automated.out) / endLevel), 0.0, 1.5);
                EXPECT_GT(std::fabs(dB(finalLevel(automated.out) / startLevel)), 3.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parameters, SmallBlockAutomation, testing::ValuesIn(automations), nameOf);

// Crowded processing blocks cost the audio thread no allocation: the ramps make their room in
// what they reserved. Four processing blocks of the same load run first: the parameter channel's
// queue grows its room to a load once.
TEST(SmallBlockAutomationLoad, AllocatesNothing) {
    auto processor = makeProcessor();
    dispatchPending();
    processor->prepareToPlay(rate, 512);
    juce::AudioBuffer<float> buffer(2, 8);
    juce::MidiBuffer midi;
    const auto hostBlocks = [&](int count, int first) {
        for (int b = first; b < first + count; ++b) {
            for (const Automated& a : automations)
                setPlain(*processor, a, a.from + (a.to - a.from) * static_cast<double>(b % 100) / 100.0);
            for (int i = 0; i < 8; ++i) buffer.setSample(0, i, std::sin(0.01f * static_cast<float>(8 * b + i)));
            processor->processBlock(buffer, midi);
        }
    };
    hostBlocks(64 * 4, 0);
    plumora::test::ExpectNoAllocations guard("host blocks of 8 frames, three parameters changed before each");
    hostBlocks(64 * 8, 64 * 4);
}

} // namespace
