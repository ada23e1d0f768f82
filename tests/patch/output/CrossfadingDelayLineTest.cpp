// The random delay's line: a crossfade run through fade() gives what tick() gives sample by
// sample, for any delays offered meanwhile.

#include "patch/output/CrossfadingDelayLine.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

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
    std::vector<double> expected(x.size()), out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) expected[n] = bySample.line.tick(x[n], delays[n]);

    const std::array<std::size_t, 6> blockSizes{1, 3, 7, 64, 129, 333};
    std::size_t fadedSamples = 0;
    for (std::size_t start = 0, b = 0; start < x.size(); ++b) {
        const auto count = static_cast<std::int64_t>(std::min(blockSizes[b % blockSizes.size()], x.size() - start));
        CrossfadingDelayLine::Block block = byRun.line.block();
        for (std::int64_t n = 0; n < count;) {
            const auto at = start + static_cast<std::size_t>(n);
            if (const std::int64_t run = block.fadeAhead(count - n); run > 0) {
                block.fade(&x[at], &out[at], run);
                fadedSamples += static_cast<std::size_t>(run);
                n += run;
            } else {
                out[at] = block.tick(x[at], delays[at]);
                ++n;
            }
        }
        byRun.line.keep(block);
        start += static_cast<std::size_t>(count);
    }
    EXPECT_GT(fadedSamples, x.size() / 2);
    for (std::size_t n = 0; n < x.size(); ++n) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[n]), std::bit_cast<std::uint64_t>(expected[n])) << "sample " << n;
    }
    EXPECT_EQ(byRun.line.currentDelay(), bySample.line.currentDelay());
    EXPECT_EQ(byRun.line.memory().getHead(), bySample.line.memory().getHead());
    EXPECT_EQ(byRun.line.memory().getLastWrite(), bySample.line.memory().getLastWrite());
}
