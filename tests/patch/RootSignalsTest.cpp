// The root's own signal helpers: the dry signal's compensation delay, which copies spans, and the
// Size smoothers, which ramp and then hold, each against a sample-by-sample model.

#include "patch/CompensationDelay.h"
#include "patch/SizeSmoother.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace Patchkit;
using namespace plumora::test;

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const std::vector<std::size_t> blockSizes{1, 2, 3, 7, 8, 9, 1, 31, 64, 127, 128, 129, 255, 256, 257, 511, 512, 513, 5, 1000};

// The Size smoother as it reads frame by frame: a changed input starts a ramp from where the
// value stands, rising or falling over its length (at least one frame); the ramp steps while its
// countdown is above zero, after which the value is the input.
struct SmootherModel {
    double input = 0.0, current = 0.0, increment = 0.0, lastInput = 0.0, countdown = 0.0;
    double rise = 0.0, fall = 0.0;
    double next() {
        const double x = input;
        if (x != lastInput && x != current) {
            const double length = std::max(x > current ? rise : fall, 1.0);
            increment = (x - current) / length;
            countdown = length;
        }
        lastInput = x;
        if (countdown > 0.0) {
            current += increment;
            countdown -= 1.0;
        } else {
            current = x;
        }
        return current;
    }
};

} // namespace

TEST(CompensationDelay, HoldsTheSignalBackByItsDelayInBlocksOfAnySize) {
    for (const std::int64_t delay : {0, 1, 3, 7, 8, 9, 100, 255, 256, 257, 300, 500, 511, 512, 700}) {
        for (const bool inPlace : {false, true}) {
            CompensationDelay line;
            line.prepare(delay);
            std::size_t total = 0;
            for (std::size_t s : blockSizes) total += s;
            const std::vector<double> input = whiteNoise(total, 40 + static_cast<std::uint64_t>(delay));
            std::size_t at = 0;
            for (std::size_t n : blockSizes) {
                std::vector<double> in(input.begin() + static_cast<std::ptrdiff_t>(at),
                                       input.begin() + static_cast<std::ptrdiff_t>(at + n));
                std::vector<double> apart(n, -1.0);
                double* out = inPlace ? in.data() : apart.data();
                line.process(in.data(), out, static_cast<SampleIndex>(n));
                for (std::size_t i = 0; i < n; ++i) {
                    const std::size_t t = at + i;
                    const double expected = t >= static_cast<std::size_t>(delay) ? input[t - static_cast<std::size_t>(delay)] : 0.0;
                    ASSERT_TRUE(sameBits(out[i], expected))
                        << "delay " << delay << (inPlace ? " in place" : " apart") << ", frame " << t;
                }
                at += n;
            }
        }
    }
}

TEST(SizeSmoother, RampsAndHoldsAsFrameByFrameWithTheInputChangingBetweenBlocks) {
    // Lengths whole and fractional, shorter and longer than the blocks; inputs up, down, equal to
    // the value mid-ramp, and the same input again.
    const std::vector<double> inputs{0.5, 0.5, 0.2, 0.9, 0.9, 0.9, 0.1, 0.1, 0.6, 0.3, 0.3, 0.3, 1.0, 0.0,
                                     0.0, 0.7, 0.7, 0.2, 0.2, 0.2};
    for (const auto& [rise, fall] : {std::pair{1102.5, 300.0}, std::pair{40.0, 0.5}, std::pair{0.0, 17.25}}) {
        SizeSmoother smoother;
        smoother.reset();
        smoother.setTimes(rise, fall);
        SmootherModel model;
        model.rise = rise;
        model.fall = fall;
        std::size_t frame = 0;
        for (std::size_t b = 0; b < blockSizes.size(); ++b) {
            const std::size_t n = blockSizes[b];
            smoother.input = model.input = inputs[b % inputs.size()];
            std::vector<double> out(n + 1, -7.0);
            smoother.render(out.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(out[i], model.next()))
                    << "rise " << rise << " fall " << fall << ", block " << b << ", frame " << frame + i;
            EXPECT_EQ(out[n], -7.0) << "wrote past the block";
            EXPECT_TRUE(sameBits(smoother.value(), model.current));
            frame += n;
        }
        // An empty block changes nothing, even with a new input.
        const double before = smoother.value();
        smoother.input = before + 1.0;
        smoother.render(nullptr, 0);
        EXPECT_TRUE(sameBits(smoother.value(), before));
    }
}
