// The random delay's line: a crossfade run through fade() gives what tick() gives sample by
// sample, for any delays offered meanwhile.

#include "patch/output/CrossfadingDelayLine.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

using Patchkit::output::CrossfadingDelayLine;
using namespace plumora::test;

namespace {

constexpr double rate = 48000.0;

struct Line {
    CrossfadingDelayLine line;
    Line() {
        line.describe("line", 0);
        line.makeView();
        line.request(rate);
        line.allocate(nullptr);
        line.prepare(nullptr, rate);
    }
};

/** The line over x in blocks of the given sizes (cycled): a running crossfade through fade(), a
 *  held tap through hold() where holds is set, every other sample through tick() at
 *  delays[n] x toSamples. */
struct Runs {
    std::vector<double> out;
    std::size_t faded = 0, held = 0;
};
template <std::size_t N>
Runs runInBlocks(CrossfadingDelayLine& line, const std::vector<double>& x, const std::vector<double>& delays,
                 double toSamples, const std::array<std::size_t, N>& blockSizes, bool holds) {
    Runs r;
    r.out.resize(x.size());
    for (std::size_t start = 0, b = 0; start < x.size(); ++b) {
        const auto count = static_cast<std::int64_t>(std::min(blockSizes[b % N], x.size() - start));
        CrossfadingDelayLine::Block block = line.block();
        for (std::int64_t n = 0; n < count;) {
            const auto at = start + static_cast<std::size_t>(n);
            if (const std::int64_t run = block.fadeAhead(count - n); run > 0) {
                block.fade(&x[at], &r.out[at], run);
                r.faded += static_cast<std::size_t>(run);
                n += run;
            } else if (const std::int64_t held = holds ? block.holdAhead(&delays[at], toSamples, count - n) : 0; held > 0) {
                block.hold(&x[at], &r.out[at], held);
                r.held += static_cast<std::size_t>(held);
                n += held;
            } else {
                r.out[at] = block.tick(x[at], delays[at] * toSamples);
                ++n;
            }
        }
        line.keep(block);
        start += static_cast<std::size_t>(count);
    }
    return r;
}

/** Bit for bit the same output, and the lines left in the same state. */
void expectSameRun(const std::vector<double>& out, const std::vector<double>& expected, const CrossfadingDelayLine& byRun,
                   const CrossfadingDelayLine& bySample) {
    for (std::size_t n = 0; n < out.size(); ++n) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[n]), std::bit_cast<std::uint64_t>(expected[n])) << "sample " << n;
    }
    EXPECT_EQ(byRun.currentDelay(), bySample.currentDelay());
    EXPECT_EQ(byRun.crossfading(), bySample.crossfading());
    EXPECT_EQ(byRun.memory().getHead(), bySample.memory().getHead());
    EXPECT_EQ(byRun.memory().getLastWrite(), bySample.memory().getLastWrite());
}

} // namespace

TEST(CrossfadingDelayLine, ACrossfadeRunGivesWhatItsTicksGive) {
    // The delay jumps every 700 samples (a NaN among them), so crossfades of 2400 samples start
    // and end inside the runs handed to fade().
    const std::vector<double> x = whiteNoise(12000, 3);
    std::vector<double> delays(x.size());
    for (std::size_t n = 0; n < delays.size(); ++n) delays[n] = 40.0 + 13.7 * static_cast<double>((n / 700) % 5);
    delays[3000] = std::nan("");

    Line bySample, byRun;
    std::vector<double> expected(x.size()), out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) expected[n] = bySample.line.tick(x[n], delays[n]);

    for (std::size_t start = 0; start < x.size(); start += 512) {
        const auto count = static_cast<std::int64_t>(std::min<std::size_t>(512, x.size() - start));
        CrossfadingDelayLine::Block block = byRun.line.block();
        for (std::int64_t n = 0; n < count;) {
            const auto at = start + static_cast<std::size_t>(n);
            if (const std::int64_t run = block.fadeAhead(count - n); run > 0) {
                block.fade(&x[at], &out[at], run);
                n += run;
            } else {
                out[at] = block.tick(x[at], delays[at]);
                ++n;
            }
        }
        byRun.line.keep(block);
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(byRun.line.currentDelay(), bySample.line.currentDelay());
    EXPECT_EQ(byRun.line.crossfading(), bySample.line.crossfading());
}

TEST(CrossfadingDelayLine, RunsOfEverySizeOverShortAndLongTapsGiveWhatTicksGive) {
    // Once the line is written, a run reads both taps a span at a time where both are at least
    // two samples long; a tap below that goes sample by sample. The delays step between taps of
    // 0.5 (never a span), 1.5, 2.5 (spans of one), 37.25, 300 and the line's maximum, so
    // crossfades between long and short taps start inside runs of 1, 3, 7, 64, 129 and 333
    // samples, and a crossfade ends inside a run.
    const std::vector<double> x = whiteNoise(30000, 11);
    const std::array<double, 7> taps{0.5, 1.5, 2.5, 37.25, 300.0, 5000.0, 130.75};
    std::vector<double> delays(x.size());
    for (std::size_t n = 0; n < delays.size(); ++n) delays[n] = taps[(n / 1900) % taps.size()];

    Line bySample, byRun;
    std::vector<double> expected(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) expected[n] = bySample.line.tick(x[n], delays[n]);

    const std::array<std::size_t, 6> blockSizes{1, 3, 7, 64, 129, 333};
    const Runs r = runInBlocks(byRun.line, x, delays, 1.0, blockSizes, false);
    EXPECT_GT(r.faded, x.size() / 2);
    expectSameRun(r.out, expected, byRun.line, bySample.line);
}

TEST(CrossfadingDelayLine, HeldTapsRunAsTheirTicksInRunsOfEverySize) {
    // Between crossfades the delay holds for long stretches, so runs read the tap alone: taps of
    // 0.25 and 1.5 samples (sample by sample), 2.5 (spans of one), 37.25, 300, beyond the maximum,
    // a negative one, with NaN and infinite delays inside held stretches (they keep the tap, or
    // after a negative tap move to 0), before and after the line is first written through.
    const std::vector<double> x = whiteNoise(40000, 17);
    const double toSamples = rate * 0.001;
    const std::array<double, 8> tapsMs{37.25 / toSamples, 0.25 / toSamples, 1.5 / toSamples, 2.5 / toSamples,
                                       300.0 / toSamples, 130.0, -3.0, 6.0};
    std::vector<double> delaysMs(x.size());
    for (std::size_t n = 0; n < delaysMs.size(); ++n) delaysMs[n] = tapsMs[(n / 4100) % tapsMs.size()];
    for (const std::size_t n : {500u, 501u, 9000u, 26000u, 26001u, 29000u, 33100u}) delaysMs[n] = std::nan("");
    delaysMs[9100] = INFINITY;
    delaysMs[27000] = -INFINITY;

    Line bySample, byRun;
    std::vector<double> expected(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) expected[n] = bySample.line.tick(x[n], delaysMs[n] * toSamples);

    const std::array<std::size_t, 7> blockSizes{1, 3, 7, 64, 129, 333, 512};
    const Runs r = runInBlocks(byRun.line, x, delaysMs, toSamples, blockSizes, true);
    EXPECT_GT(r.held, x.size() / 3);
    expectSameRun(r.out, expected, byRun.line, bySample.line);
}
