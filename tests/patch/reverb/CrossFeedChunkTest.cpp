// The cross-feed network's chunk lowpass: the processor's widest build against the baseline build
// and against two smoothers ticked sample by sample, bit for bit.

#include "patch/reverb/CrossFeedChunk.h"
#include "patch/dsp/OnePoleSmoother.h"

#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

using namespace Patchkit;

namespace {

// Feeds one set of taps to three implementations of the stereo lowpass and demands identical
// results. awkwardTaps builds the input, run sends it through one of the two block functions, and
// ticked steps a pair of smoothers over it. Both return a Rendered with the outputs and the final
// filter states, which expectSameBits compares. run and ticked must draw their chain inputs from
// the same seeds, 5 and 6, or the results would differ for reasons outside the lowpass.
constexpr double inf = std::numeric_limits<double>::infinity();

/** Taps with values around the snap threshold, signed zeros, infinities and NaN among noise. */
std::vector<double> awkwardTaps(std::size_t n, std::uint64_t seed, double sign) {
    std::vector<double> taps = plumora::test::whiteNoise(n, seed);
    for (std::size_t k = 0; k < n; ++k) {
        // A period of 11 shares no factor with 8, so the special values move through the slots of
        // a power-of-two chunk: indices 2 and 13 fall in slots 2 and 5 of 8. It also alternates
        // parity, so case 4 gives 0.0 at index 4 and -0.0 at index 15.
        switch (k % 11) {
            case 2: taps[k] *= sign * 3e-30; break;
            case 4: taps[k] = k % 2 ? -0.0 : 0.0; break;
            case 6: taps[k] *= 6e-29; break;
            default: break;
        }
    }
    if (n > 40) {
        // Twelve taps of size 1e-31 follow the infinity, so a state that was reset there meets
        // only tiny values until noise returns at index 36, just before the NaN.
        taps[23] = sign * inf;
        taps[37] = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t k = 24; k < 36; ++k) taps[k] = 1e-31 * sign;
    }
    if (n > 60) {
        // Two huge taps of opposite signs overflow the state to infinity, which must not stay.
        taps[50] = 1.7e308 * sign;
        taps[51] = -1.7e308 * sign;
    }
    return taps;
}

struct Rendered {
    std::vector<double> out1, out2;
    double left = 0.0, right = 0.0;
};

enum class Inputs { None, Apart, InPlace };

Rendered run(bool baseline, const std::vector<double>& leftTaps, const std::vector<double>& rightTaps, Inputs inputs,
        double pole, double gain, double left, double right) {
    const std::size_t n = leftTaps.size();
    Rendered r;
    // The extra element holds 7.0 as a sentinel. No implementation may touch index n, so a block
    // function that writes one sample too many differs from ticked there. It also keeps the
    // buffers non-empty when n is 0.
    r.out1.assign(n + 1, 7.0);
    r.out2.assign(n + 1, 7.0);
    std::vector<double> in1 = plumora::test::whiteNoise(n, 5), in2 = plumora::test::whiteNoise(n, 6);
    const double* x1 = nullptr;
    const double* x2 = nullptr;
    if (inputs == Inputs::Apart) {
        x1 = in1.data();
        x2 = in2.data();
    } else if (inputs == Inputs::InPlace) {
        // Only n samples are copied, which leaves the sentinel intact while the outputs double as
        // inputs.
        std::copy(in1.begin(), in1.end(), r.out1.begin());
        std::copy(in2.begin(), in2.end(), r.out2.begin());
        x1 = r.out1.data();
        x2 = r.out2.data();
    }
    CrossFeedLowpass states{pole, gain, left, right};
    if (baseline) {
        runCrossFeedLowpassBaseline(states, leftTaps.data(), rightTaps.data(), x1, x2, r.out1.data(), r.out2.data(), n);
    } else {
        runCrossFeedLowpass(states, leftTaps.data(), rightTaps.data(), x1, x2, r.out1.data(), r.out2.data(), n);
    }
    r.left = states.left;
    r.right = states.right;
    return r;
}

/** Two smoothers ticked one sample at a time, as the network's sample loop does. */
Rendered ticked(const std::vector<double>& leftTaps, const std::vector<double>& rightTaps, Inputs inputs, double pole,
           double gain, double left, double right) {
    const std::size_t n = leftTaps.size();
    const std::vector<double> in1 = plumora::test::whiteNoise(n, 5), in2 = plumora::test::whiteNoise(n, 6);
    dsp::OnePoleSmoother a, b;
    a.reset(left);
    b.reset(right);
    Rendered r;
    r.out1.assign(n + 1, 7.0);
    r.out2.assign(n + 1, 7.0);
    for (std::size_t k = 0; k < n; ++k) {
        const double crossedLeft = gain * a.tickWithPole(leftTaps[k], pole);
        const double crossedRight = gain * b.tickWithPole(rightTaps[k], pole);
        // Without inputs the crossed value is stored as it is. Adding 0.0 instead would turn -0.0
        // into +0.0 and break the bit comparison. Apart and InPlace share a branch because
        // aliasing must not affect the result.
        r.out1[k] = inputs == Inputs::None ? crossedLeft : in1[k] + crossedLeft;
        r.out2[k] = inputs == Inputs::None ? crossedRight : in2[k] + crossedRight;
    }
    r.left = a.value();
    r.right = b.value();
    return r;
}

void expectSameBits(const Rendered& a, const Rendered& b) {
    ASSERT_EQ(a.out1.size(), b.out1.size());
    for (std::size_t k = 0; k < a.out1.size(); ++k) {
        // Comparing bit patterns tells -0.0 from 0.0 and lets equal NaNs match, neither of which
        // == on doubles does.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.out1[k]), std::bit_cast<std::uint64_t>(b.out1[k])) << "out 1, " << k;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.out2[k]), std::bit_cast<std::uint64_t>(b.out2[k])) << "out 2, " << k;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right));
}

} // namespace

TEST(CrossFeedLowpass, WidestBuildBaselineBuildAndTickedSmoothersAgreeBitForBit) {
    // The sizes sit on and around 8 and 64 to exercise whole chunks and their remainders. Only 63,
    // 64 and 129 are long enough for the infinity, NaN and huge taps.
    for (const std::size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 25u, 63u, 64u, 129u}) {
        const std::vector<double> leftTaps = awkwardTaps(n, 40 + n, 1.0), rightTaps = awkwardTaps(n, 90 + n, -1.0);
        for (const Inputs inputs : {Inputs::None, Inputs::Apart, Inputs::InPlace}) {
            for (const double pole : {0.0, 0.37, 0.9991}) {
                for (const double start : {0.0, -2e-30, 0.25}) {
                    SCOPED_TRACE(testing::Message() << "n " << n << ", inputs " << static_cast<int>(inputs) << ", pole "
                                                    << pole << ", state " << start);
                    const Rendered widest = run(false, leftTaps, rightTaps, inputs, pole, 0.8, start, -start);
                    expectSameBits(widest, run(true, leftTaps, rightTaps, inputs, pole, 0.8, start, -start));
                    expectSameBits(widest, ticked(leftTaps, rightTaps, inputs, pole, 0.8, start, -start));
                }
            }
        }
    }
}
