// The root's predelay lines: interpolated reads, the one-frame minimum, the 500 ms cap and the
// 100 ms crossfade when the requested delay changes.

#include "patch/PredelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Patchkit;

namespace {

struct Line {
    PredelayLine line;
    explicit Line(double sampleRate) {
        line.reset("delaytilde_03_del_bufferobj", 0);
        line.makeView();
        line.requestSize(sampleRate);
        line.allocate();
        line.prepare(sampleRate);
    }
    /** Output of the line for x[n] = n + 1 (so a read of frame n gives n + 1, 0 before the
     *  first frame), with the delay the callback gives for each frame. */
    template <typename Delay>
    std::vector<double> ramp(int frames, Delay delayAt) {
        std::vector<double> out;
        for (int n = 0; n < frames; ++n) out.push_back(line.tick(double(n + 1), delayAt(n)));
        return out;
    }
};

} // namespace

TEST(PredelayLine, ZeroDelayStillDelaysOneFrameAfterTheFirst) {
    Line l(44100);
    const auto out = l.ramp(6, [](int) { return 0.0; });
    EXPECT_EQ(out, (std::vector<double>{0, 1, 2, 3, 4, 5}));
}

TEST(PredelayLine, WholeAndFractionalDelays) {
    Line whole(44100);
    const auto out = whole.ramp(20, [](int) { return 7.0; });
    for (int n = 7; n < 20; ++n) EXPECT_EQ(out[std::size_t(n)], double(n - 7 + 1)) << n;
    Line fractional(44100);
    const auto half = fractional.ramp(20, [](int) { return 2.5; });
    for (int n = 3; n < 20; ++n) EXPECT_EQ(half[std::size_t(n)], double(n + 1) - 2.5) << n;
}

TEST(PredelayLine, LongerRequestsReadAtTheMaximum) {
    Line l(44100);
    ASSERT_EQ(l.line.maxDelay(), 22050u);
    const auto out = l.ramp(22100, [](int) { return 30000.0; });
    EXPECT_EQ(out[22049], 0.0);
    EXPECT_EQ(out[22050], 1.0);
    EXPECT_EQ(out[22099], 50.0);
}

TEST(PredelayLine, ADelayChangeCrossfadesOver100MillisecondsAndWaitsOutFurtherChanges) {
    Line l(44100);
    ASSERT_EQ(l.line.crossfadeFrames(), 4410u);
    constexpr int change = 200;
    const auto out = l.ramp(change + 4410 + 20, [](int n) {
        if (n < change) return 10.0;
        return n < change + 1000 ? 100.0 : 50.0;  // 50 arrives during the crossfade
    });
    const auto at = [&](int n) { return out[std::size_t(n)]; };
    EXPECT_EQ(at(change - 1), double(change - 1 + 1 - 10));
    EXPECT_EQ(at(change), double(change + 1 - 10));  // the first frame still reads the old delay
    for (int k = 1; k < 4410; k += 401) {
        const double f = double(4410 - k) / 4410.0;
        const int n = change + k;
        EXPECT_NEAR(at(n), double(n + 1 - 10) * f + double(n + 1 - 100) * (1.0 - f), 1e-9) << k;
    }
    // The crossfade ends on the delay of 100, then the waiting 50 starts the next one.
    const int end = change + 4410;
    EXPECT_EQ(at(end), double(end + 1 - 100));
    EXPECT_NEAR(at(end + 1), double(end + 2 - 100) * (4409.0 / 4410.0) + double(end + 2 - 50) / 4410.0, 1e-9);
}

TEST(PredelayLine, TwoLinesInOneLoopEachGiveWhatTheyGiveAlone) {
    // Delays that hold, jump (crossfades, one arriving during another), run past the maximum and
    // turn non-finite, in blocks of several sizes; then a pair that is out of step.
    std::vector<double> delays;
    for (int n = 0; n < 12000; ++n) {
        double d = n < 3000 ? 37.25 : (n < 3500 ? 800.5 : 12.0 + 0.01 * n);
        if (n == 7000) d = std::nan("");
        if (n > 9000) d = 1e9;
        delays.push_back(d);
    }
    std::vector<double> left(delays.size()), right(delays.size());
    for (std::size_t n = 0; n < delays.size(); ++n) {
        left[n] = std::sin(0.01 * double(n));
        right[n] = double(n % 97) - 48.0;
    }
    for (const bool inStep : {true, false}) {
        for (const std::size_t block : {std::size_t{512}, std::size_t{1}, std::size_t{700}}) {
            SCOPED_TRACE(::testing::Message() << "in step " << inStep << ", block " << block);
            Line a(48000), b(48000), aAlone(48000), bAlone(48000);
            if (!inStep) {
                b.line.tick(0.5, 3.0);  // one frame ahead of a
                bAlone.line.tick(0.5, 3.0);
            }
            std::vector<double> outA(delays.size()), outB(delays.size());
            for (std::size_t start = 0; start < delays.size(); start += block) {
                const std::size_t n = std::min(block, delays.size() - start);
                PredelayLine::processPair(a.line, &left[start], &outA[start], b.line, &right[start], &outB[start],
                                          &delays[start], n);
            }
            for (std::size_t n = 0; n < delays.size(); ++n) {
                ASSERT_EQ(outA[n], aAlone.line.tick(left[n], delays[n])) << n;
                ASSERT_EQ(outB[n], bAlone.line.tick(right[n], delays[n])) << n;
            }
        }
    }
}

TEST(PredelayLine, APairAtAHeldDelayGivesWhatTickingGivesBitForBit) {
    // A delay that holds for whole blocks runs in chunks; at 1 kHz the memory has 512 frames, so
    // the heads wrap every 512 frames. Short delays (the chunk mixes frames it stores itself),
    // long ones, the maximum, outputs apart from and in place of the inputs.
    const double rate = 1000.0;
    const std::size_t frames = 5000;
    std::vector<double> left(frames), right(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        left[n] = std::sin(0.37 * double(n)) * 1e-3 * double(n % 11);
        right[n] = double(n % 97) - 48.25;
    }
    left[1200] = std::nan("");
    right[1300] = -0.0;
    for (const double delay : {0.0, 1.0, 2.5, 9.0, 100.3, 257.75, 499.99, 1e9}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "delay " << delay << (inPlace ? ", in place" : ", apart"));
            Line a(rate), b(rate), aAlone(rate), bAlone(rate);
            std::vector<double> outA = left, outB = right;
            const std::vector<double> delays(frames, delay);
            std::size_t start = 0;
            for (std::size_t k = 0; start < frames; ++k) {
                const std::size_t n = std::min<std::size_t>(k % 2 == 0 ? 64 : 333, frames - start);
                const double* inA = inPlace ? &outA[start] : &left[start];
                const double* inB = inPlace ? &outB[start] : &right[start];
                PredelayLine::processPair(a.line, inA, &outA[start], b.line, inB, &outB[start], &delays[start], n);
                start += n;
            }
            for (std::size_t n = 0; n < frames; ++n) {
                const double expectedA = aAlone.line.tick(left[n], delay);
                const double expectedB = bAlone.line.tick(right[n], delay);
                ASSERT_EQ(std::memcmp(&outA[n], &expectedA, sizeof(double)), 0) << n << ": " << outA[n] << " " << expectedA;
                ASSERT_EQ(std::memcmp(&outB[n], &expectedB, sizeof(double)), 0) << n << ": " << outB[n] << " " << expectedB;
            }
        }
    }
}

TEST(PredelayLine, APairAtAShortHeldDelayGivesWhatTickingGivesBitForBitInAnyBlocks) {
    // Delays of a few frames, where each read mixes frames the block stored itself: blocks of 1,
    // of fewer frames than the delay and of many, outputs apart, infinities and NaN among the
    // inputs (a read with no fraction still mixes its next frame, so a NaN there must show).
    const double rate = 1000.0;
    const std::size_t frames = 3000;
    std::vector<double> left(frames), right(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        left[n] = std::cos(0.21 * double(n)) * double(n % 13);
        right[n] = double(n % 89) - 44.5;
    }
    left[700] = std::numeric_limits<double>::infinity();
    right[900] = std::nan("");
    left[1501] = -0.0;
    for (const double delay : {0.0, 0.5, 1.0, 1.5, 2.0, 3.25, 6.0, 7.0, 7.5, 8.0, 8.75, 10.0}) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{9}, std::size_t{10},
                                        std::size_t{17}, std::size_t{64}, std::size_t{511}}) {
            SCOPED_TRACE(::testing::Message() << "delay " << delay << ", block " << block);
            Line a(rate), b(rate), aAlone(rate), bAlone(rate);
            std::vector<double> outA(frames), outB(frames);
            const std::vector<double> delays(frames, delay);
            for (std::size_t start = 0; start < frames; start += block) {
                const std::size_t n = std::min(block, frames - start);
                PredelayLine::processPair(a.line, &left[start], &outA[start], b.line, &right[start], &outB[start],
                                          &delays[start], n);
            }
            for (std::size_t n = 0; n < frames; ++n) {
                const double expectedA = aAlone.line.tick(left[n], delay);
                const double expectedB = bAlone.line.tick(right[n], delay);
                ASSERT_EQ(std::memcmp(&outA[n], &expectedA, sizeof(double)), 0) << n << ": " << outA[n] << " " << expectedA;
                ASSERT_EQ(std::memcmp(&outB[n], &expectedB, sizeof(double)), 0) << n << ": " << outB[n] << " " << expectedB;
            }
        }
    }
}
