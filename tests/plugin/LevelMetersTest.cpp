// The editor's level meters: non-overlapping RMS windows whatever the block sizes, peaks with
// their floor, and the take that resets what it hands over.

#include "plugin/LevelMeters.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orvale;

namespace {

// Feeds the meters signals whose RMS and peak are known in advance and reads the results back
// through the takes. The rate and channel count are set before resizeBuffer, and only then are
// samples copied in. Samples gather per channel until a window is full, and a take returns the
// largest result since the previous one. Most sample counts below are chosen around the
// 1920-sample window at 48 kHz.
RMSMeasurement<float>& prepared(RMSMeasurement<float>& meter, float rate) {
    meter.sampleRate = rate;
    meter.numChannels = 2.0f;
    meter.resizeBuffer();
    return meter;
}

// Every sample has the same magnitude, so the RMS equals the level wherever a window starts or
// ends.
std::vector<float> square(int n, float level = 1.0f) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = (i % 2 == 0) ? level : -level;
    return x;
}

} // namespace

TEST(LevelMeters, WindowLengthFollowsTheSampleRate) {
    // Each pair is a rate and 40 ms of it in samples: 44100 * 0.04 = 1764.
    const float rates[][2] = {{44100, 1764}, {48000, 1920}, {88200, 3528}, {96000, 3840}, {192000, 7680}};
    for (const auto& r : rates) {
        RMSMeasurement<float> meter;
        meter.sampleRate = r[0];
        EXPECT_EQ(meter.windowLength(), static_cast<int>(r[1])) << r[0];
    }
}

TEST(LevelMeters, OnlyCompletedWindowsReportAnRms) {
    RMSMeasurement<float> meter;
    prepared(meter, 48000);
    const auto x = square(1920);
    meter.copyFrom(0, x.data(), 1919);
    EXPECT_EQ(meter.takeLargestRMS(0), 0.0f);
    meter.copyFrom(0, x.data(), 1);
    EXPECT_FLOAT_EQ(meter.takeLargestRMS(0), 1.0f);
    EXPECT_EQ(meter.takeLargestRMS(0), 0.0f); // taken
    EXPECT_EQ(meter.takeLargestRMS(1), 0.0f); // the other channel saw nothing
}

TEST(LevelMeters, WindowsSpanBlocksAndTheTakeKeepsTheLargest) {
    RMSMeasurement<float> meter;
    prepared(meter, 48000);
    const auto loud = square(512, 0.5f);
    const auto quiet = square(512, 0.25f);
    // Three blocks make 1536 samples, still short of 1920, so nothing can be reported yet.
    for (int block = 0; block < 3; ++block) meter.copyFrom(1, loud.data(), 512);
    EXPECT_EQ(meter.takeLargestRMS(1), 0.0f);
    {
        plumora::test::ExpectNoAllocations guard("meter feed");
        meter.copyFrom(1, loud.data(), 512); // completes the first window, 128 samples into the next
        // With the 128 loud samples carried over, these 2048 complete a second window: 128 at 0.5
        // and 1792 at 0.25 give an RMS of about 0.27, which must not replace the 0.5.
        for (int block = 0; block < 4; ++block) meter.copyFrom(1, quiet.data(), 512);
    }
    EXPECT_FLOAT_EQ(meter.takeLargestRMS(1), 0.5f);
}

TEST(LevelMeters, AResizeToAnotherRateDropsPendingResults) {
    RMSMeasurement<float> meter;
    prepared(meter, 48000);
    const auto x = square(1920);
    meter.copyFrom(0, x.data(), 1920);
    // The finished window is deliberately not taken before this, so a result of 1.0 left over from
    // the old rate would show up in the next check.
    prepared(meter, 44100);
    EXPECT_EQ(meter.takeLargestRMS(0), 0.0f);
    meter.copyFrom(0, x.data(), 1764);
    EXPECT_FLOAT_EQ(meter.takeLargestRMS(0), 1.0f);
}

TEST(LevelMeters, PeaksHaveAFloorAndTheTakeResetsThem) {
    MeterData meters;
    MeterData::Frame frame{};
    EXPECT_FALSE(meters.take(frame));
    const std::vector<float> silence(64, 0.0f);
    meters.feedPeak(meters.dryPeak[0], silence.data(), 64);
    ASSERT_TRUE(meters.take(frame));
    // A channel fed with silence reports the floor, while one that was never fed stays at zero.
    EXPECT_EQ(frame.dryPeak[0], 1e-9f);
    EXPECT_EQ(frame.wetPeak[0], 0.0f);
    EXPECT_FALSE(meters.take(frame)); // nothing fed since

    const std::vector<float> block{0.1f, -0.7f, 0.3f};
    // The largest magnitude is the negative sample, so the peak must come from absolute values.
    meters.feedPeak(meters.wetPeak[1], block.data(), 3);
    meters.feedPeak(meters.wetPeak[1], silence.data(), 64); // lower: no change
    ASSERT_TRUE(meters.take(frame));
    EXPECT_EQ(frame.wetPeak[1], 0.7f);
}
