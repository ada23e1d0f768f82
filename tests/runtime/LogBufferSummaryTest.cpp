/*
 * Checks how a view of audio samples becomes two pieces of log text: a headline with the channel
 * and sample counts, and eight level bars for the first channel. The bars come from the peaks of
 * eight equal segments, so several cases place a known sample in a chosen segment and work out its
 * bar by hand. A view only points at the samples, so the TestBuffer behind it must outlive it.
 */
#include "runtime/LogBufferSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Orvale::LogBufferSummary;
using Orvale::LogBufferView;

const std::string blank = "&#12288;";
const std::string full = "&#9608;";

std::string repeated(const std::string& bar, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += bar;
    return text;
}

// Owns the channels a view points at.
struct TestBuffer {
    TestBuffer(int channelCount, int sampleCount)
        : channels(static_cast<std::size_t>(channelCount), std::vector<float>(static_cast<std::size_t>(sampleCount))) {
        // The pointers refer to the storage of the inner vectors; resizing a channel after this
        // would leave its pointer dangling.
        for (auto& channel : channels)
            pointers.push_back(channel.data());
    }

    // With no channels there is no channels[0] to ask for a length, so the sample count is then 0.
    LogBufferView view(bool cleared = false) const {
        return {static_cast<int>(channels.size()), channels.empty() ? 0 : static_cast<int>(channels[0].size()),
                pointers.data(), cleared};
    }

    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers;
};

TEST(LogBufferSummary, HeadlineSingularAndPlural) {
    struct Case {
        int channels;
        int samples;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, "1 channel of 1 sample"},
        {2, 512, "2 channels of 512 samples"},
        {1, 2, "1 channel of 2 samples"},
        {2, 1, "2 channels of 1 sample"},
        {0, 0, "0 channels of 0 samples"},
    };
    for (const Case& c : cases) {
        const TestBuffer buffer(c.channels, c.samples);
        EXPECT_EQ(LogBufferSummary(buffer.view()).headline(), c.text);
    }
}

// 1 / 8 in whole numbers is 0 samples per segment, so even a full-scale sample shows no bar.
TEST(LogBufferSummary, OneSampleHasNoWholeSegment) {
    TestBuffer buffer(1, 1);
    buffer.channels[0][0] = 1.0f;
    EXPECT_EQ(LogBufferSummary(buffer.view()).levels(), "Ch. 1 " + repeated(blank, 8));
}

// The bar number b is 7 plus a tenth of the level in decibels, with the fraction dropped: 0.5 is
// about -6 dB, 7 - 0.6 = 6.4, so b = 6. Steps 1 to 8 are the characters 9601 to 9608; a higher b
// stays at step 8, and b = -1 gives the blank 12288.
TEST(LogBufferSummary, BarPerTenDecibels) {
    struct Case {
        float peak;
        const char* bar;
    };
    const Case cases[] = {
        {1.0f, "&#9607;"},   // 0 dB: b = 7
        {0.5f, "&#9606;"},   // -6 dB: b = 6
        {0.01f, "&#9603;"},  // -40 dB: b = 3
        {0.001f, "&#9601;"}, // -60 dB: b = 1
        {1e-4f, "&#12288;"}, // -80 dB: b = -1
        {3.0f, "&#9607;"},   // +9.5 dB: b = 7
        {3.2f, "&#9608;"},   // +10.1 dB: b = 8
        {10.0f, "&#9608;"},  // +20 dB: b = 9
        {1e30f, "&#9608;"},
        {0.0f, "&#12288;"},
        {std::numeric_limits<float>::denorm_min(), "&#12288;"},
        {std::numeric_limits<float>::infinity(), "&#9608;"},
        {std::numeric_limits<float>::quiet_NaN(), "&#9608;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogBufferSummary::barFor(c.peak), c.bar) << c.peak;
}

TEST(LogBufferSummary, FullScaleSineGivesTheSeventhStepEverywhere) {
    TestBuffer buffer(2, 512);
    // Period 64 = one segment, so every segment holds the exact peak 1.0 at its 16th sample.
    for (int i = 0; i < 512; ++i)
        buffer.channels[0][static_cast<std::size_t>(i)] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 64.0));
    EXPECT_EQ(LogBufferSummary(buffer.view()).levels(), "Ch. 1 " + repeated("&#9607;", 8));
}

// The sign does not matter: -0.5 and -1.0 give the bars of 0.5 and 1.0. A peak on the last sample
// of a segment must count there and not spill into the next bar.
TEST(LogBufferSummary, EachBarCoversItsOwnSegment) {
    TestBuffer buffer(1, 80); // segments of 10 samples
    const float peaks[8] = {0.0f, 1.0f, -0.5f, 10.0f, 0.001f, -1.0f, 0.01f, 0.0f};
    for (int bar = 0; bar < 8; ++bar)
        buffer.channels[0][static_cast<std::size_t>(bar * 10 + 9)] = peaks[bar]; // last sample of each
    EXPECT_EQ(LogBufferSummary(buffer.view()).levels(),
              "Ch. 1 &#12288;&#9607;&#9606;&#9608;&#9601;&#9607;&#9603;&#12288;");
}

TEST(LogBufferSummary, SamplesPastTheLastWholeSegmentAreNotShown) {
    TestBuffer buffer(1, 12); // s = 1: bars cover samples 0 to 7 only
    buffer.channels[0][10] = 1.0f;
    EXPECT_EQ(LogBufferSummary(buffer.view()).levels(), "Ch. 1 " + repeated(blank, 8));
}

TEST(LogBufferSummary, OnlyTheFirstChannelIsBarred) {
    TestBuffer buffer(2, 64);
    for (auto& sample : buffer.channels[1])
        sample = 1.0f;
    EXPECT_EQ(LogBufferSummary(buffer.view()).levels(), "Ch. 1 " + repeated(blank, 8));
}

TEST(LogBufferSummary, ClearedBufferIsSilentWhateverItHolds) {
    TestBuffer buffer(1, 64);
    for (auto& sample : buffer.channels[0])
        sample = 1.0f;
    EXPECT_EQ(LogBufferSummary(buffer.view(true)).levels(), "Ch. 1 " + repeated(blank, 8));
}

// Segment 2 covers samples 16 to 23, so the finite 0.5 after the infinity must not replace it.
// Comparisons with NaN are false, so a plain maximum could pass over the one in segment 0.
TEST(LogBufferSummary, NonFiniteSamplesShowAsFullBar) {
    TestBuffer buffer(1, 64); // segments of 8 samples
    buffer.channels[0][3] = std::numeric_limits<float>::quiet_NaN();
    buffer.channels[0][9] = 0.001f; // segment 1 is finite
    buffer.channels[0][20] = -std::numeric_limits<float>::infinity();
    buffer.channels[0][21] = 0.5f;
    EXPECT_EQ(LogBufferSummary(buffer.view()).levels(), "Ch. 1 " + full + "&#9601;" + full + repeated(blank, 5));
}

// A null channel array reads as silence although the counts claim 512 samples, and negative counts
// are shown as 0.
TEST(LogBufferSummary, MalformedViewsAreSummarisedSafely) {
    EXPECT_EQ(LogBufferSummary(LogBufferView{2, 512, nullptr, false}).levels(), "Ch. 1 " + repeated(blank, 8));
    const LogBufferSummary negative(LogBufferView{-3, -7, nullptr, false});
    EXPECT_EQ(negative.headline(), "0 channels of 0 samples");
    EXPECT_EQ(negative.levels(), "Ch. 1 " + repeated(blank, 8));
}

} // namespace
