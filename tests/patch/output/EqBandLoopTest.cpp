// The loops that run EQ stages in series over a block: the AVX loop, which runs two stages side
// by side a frame apart, against the baseline loop, stage after stage per frame, bit for bit.

#include "patch/output/EqBandLoop.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace Patchkit;
using namespace plumora::test;
using Signal = std::vector<double>;

namespace {

using Path = EqBand::Path;
using Lanes = dsp::Biquad::Lanes;
using LanePair = dsp::Biquad::LanePair;

// Short names, so that each stage list in the tests below reads as one order of paths.
constexpr Path ms = Path::midSide;
constexpr Path lr = Path::leftRight;

// Compares the bytes, since == takes 0.0 and -0.0 as equal and a NaN as different from itself.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A stable biquad per lane: poles of radius below one, random zeros, random state.
LanePair randomPair(std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Braces evaluate left to right, so lane 0 takes the first draw and lane 1 the second.
    const auto pick = [&](double scale) { return Lanes{scale * unit(random), scale * unit(random)}; };
    const dsp::Biquad zero;
    LanePair p{zero, zero};
    // Radii run from 0.05 to 0.95 and angles from 0.1 to 3.1, just inside 0 to pi, so the feedback
    // decays in both lanes.
    const Lanes radius = Lanes{0.5, 0.5} + pick(0.45);
    const Lanes angle = Lanes{1.6, 1.6} + pick(1.5);
    for (std::size_t lane = 0; lane < 2; ++lane) {
        // Poles at radius r and angle w give b1 = -2r cos(w) and b2 = r * r: radius 0.5 at angle
        // 1.6 makes b1 about 0.029 and b2 0.25.
        p.b1[lane] = -2.0 * radius[lane] * std::cos(angle[lane]);
        p.b2[lane] = radius[lane] * radius[lane];
    }
    p.a0 = pick(1.2);
    p.a1 = pick(1.2);
    p.a2 = pick(1.2);
    p.x1 = pick(0.3);
    p.x2 = pick(0.3);
    p.y1 = pick(0.3);
    p.y2 = pick(0.3);
    return p;
}

// Compares the filter memory only, as the coefficients are handed to both loops alike. EXPECT
// keeps going, so one failure lists every field that differs.
void expectSamePair(const LanePair& a, const LanePair& b, const char* what) {
    for (std::size_t lane = 0; lane < 2; ++lane) {
        EXPECT_TRUE(sameBits(a.x1[lane], b.x1[lane])) << what << " x1 lane " << lane;
        EXPECT_TRUE(sameBits(a.x2[lane], b.x2[lane])) << what << " x2 lane " << lane;
        EXPECT_TRUE(sameBits(a.y1[lane], b.y1[lane])) << what << " y1 lane " << lane;
        EXPECT_TRUE(sameBits(a.y2[lane], b.y2[lane])) << what << " y2 lane " << lane;
    }
}

// Runs both loops over the same blocks of noise, with new coefficients and gains at every block
// start (as the owners hand them over), and compares every output and the final states.
template <bool Scaled, Path... Paths>
void compareLoops(std::uint64_t seed, bool inPlace) {
    // The skip returns from this call alone, before the AVX loop is reached; later calls in the
    // same test skip here in turn.
    if (!dsp::processorHasAvx()) GTEST_SKIP() << "no AVX on this processor";
    constexpr std::size_t stages = sizeof...(Paths);
    std::mt19937_64 random(seed);
    std::vector<LanePair> plain, paired;
    for (std::size_t k = 0; k < stages; ++k) {
        plain.push_back(randomPair(random));
        // Both loops start from copies of the same stage, so a later difference comes from the
        // loops themselves.
        paired.push_back(plain.back());
    }

    // Odd and even lengths, single frames, and one frame to either side of 128 and 256. State
    // carries over from each block to the next.
    const std::vector<std::size_t> sizes{1, 2, 3, 5, 7, 1, 127, 128, 129, 255, 256, 257, 300, 513, 1, 64, 9};
    std::size_t total = 0;
    for (std::size_t s : sizes) total += s;
    // Different seeds per channel, so that swapped channels would show.
    const Signal left = whiteNoise(total, seed + 1), right = whiteNoise(total, seed + 2);

    std::size_t at = 0;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        const std::size_t n = sizes[b];
        // Blocks 2, 5, 8, 11 and 14 get new coefficients; the others go on with the old ones.
        if (b % 3 == 2) {
            // Controls move between blocks: new coefficients, the state carried on.
            for (std::size_t k = 0; k < stages; ++k) {
                // The pair comes with a random state too, which is left behind: only the five
                // coefficients are copied below.
                const LanePair fresh = randomPair(random);
                for (LanePair* p : {&plain[k], &paired[k]}) {
                    p->a0 = fresh.a0, p->a1 = fresh.a1, p->a2 = fresh.a2, p->b1 = fresh.b1, p->b2 = fresh.b2;
                }
            }
        }
        std::uniform_real_distribution<double> gain(0.2, 1.7);
        const std::array<Lanes, 3> gains{Lanes{gain(random), gain(random)}, Lanes{gain(random), gain(random)},
                                         Lanes{gain(random), gain(random)}};

        Signal plainOut[2] = {Signal(n), Signal(n)}, pairedOut[2] = {Signal(n), Signal(n)};
        // The paired loop gets its own copy of the input, because an in-place run overwrites it
        // while left and right must stay whole.
        Signal pairedIn[2] = {Signal(left.begin() + at, left.begin() + at + n),
                              Signal(right.begin() + at, right.begin() + at + n)};
        const double* plainIns[] = {left.data() + at, right.data() + at};
        double* plainOuts[] = {plainOut[0].data(), plainOut[1].data()};
        output::bandsBaseline<Scaled, Paths...>(plain.data(), gains.data(), plainIns, plainOuts, n);

        const double* pairedIns[] = {pairedIn[0].data(), pairedIn[1].data()};
        // In place, each output is the buffer of the same channel's input, so the comparison below
        // reads through pairedOuts, not pairedOut.
        double* pairedOuts[] = {inPlace ? pairedIn[0].data() : pairedOut[0].data(),
                                inPlace ? pairedIn[1].data() : pairedOut[1].data()};
        output::bandsPairedAvx<Scaled, Paths...>(paired.data(), gains.data(), pairedIns, pairedOuts, n);

        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(plainOut[ch][i], pairedOuts[ch][i]))
                    << "block " << b << " (" << n << " frames) channel " << ch << " frame " << i << ": "
                    << plainOut[ch][i] << " vs " << pairedOuts[ch][i];
        // Checked after each block, so a wrong state is caught where it arises, even if the
        // outputs still agree.
        for (std::size_t k = 0; k < stages; ++k) expectSamePair(plain[k], paired[k], "stage state");
        at += n;
    }
}

} // namespace

// All eight orders of two paths over three stages. The odd count leaves one stage without a
// partner, and the last order also runs in place.
TEST(EqBandLoop, PairedStagesMatchTheBaselineForThreeBandsOfEveryPath) {
    compareLoops<false, lr, lr, lr>(11, false);
    compareLoops<false, lr, lr, ms>(12, false);
    compareLoops<false, lr, ms, lr>(13, false);
    compareLoops<false, lr, ms, ms>(14, false);
    compareLoops<false, ms, lr, lr>(15, false);
    compareLoops<false, ms, lr, ms>(16, false);
    compareLoops<false, ms, ms, lr>(17, false);
    compareLoops<false, ms, ms, ms>(18, true);
}

// Six stages divide evenly into pairs. The last three are left/right in each list, while the first
// three vary.
TEST(EqBandLoop, PairedStagesMatchTheBaselineForBandsThenBiquadsAndGains) {
    compareLoops<true, lr, lr, lr, lr, lr, lr>(21, false);
    compareLoops<true, ms, ms, ms, lr, lr, lr>(22, false);
    compareLoops<true, ms, lr, ms, lr, lr, lr>(23, true);
    compareLoops<true, lr, ms, lr, lr, lr, lr>(24, false);
    compareLoops<true, ms, ms, lr, lr, lr, lr>(25, true);
}

// The last call has a single stage, so there is nothing to pair it with.
TEST(EqBandLoop, PairedStagesMatchTheBaselineForTwoAndFourStages) {
    compareLoops<true, ms, lr>(31, false);
    compareLoops<false, lr, ms, ms, lr>(32, true);
    compareLoops<true, ms>(33, false);
}
