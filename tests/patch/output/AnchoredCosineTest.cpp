// The LFOs' cosine without a library call per sample: against the library's cosine over sweeps
// at LFO-like and much faster steps, across jumps and through non-finite angles.

#include "patch/output/AnchoredCosine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Patchkit::SampleIndex;
using Patchkit::output::AnchoredCosine;

namespace {

std::vector<double> sweep(double start, double step, std::size_t count) {
    std::vector<double> angles(count);
    for (std::size_t n = 0; n < count; ++n) angles[n] = start + step * static_cast<double>(n);
    return angles;
}

std::vector<double> cosinesInBlocks(const std::vector<double>& angles, std::size_t block) {
    AnchoredCosine cosine;
    std::vector<double> out = angles;
    for (std::size_t n = 0; n < out.size(); n += block) {
        cosine.cosines(out.data() + n, static_cast<SampleIndex>(std::min(block, out.size() - n)));
    }
    return out;
}

} // namespace

TEST(AnchoredCosine, MatchesTheLibraryCosineWithinHalfTheMachineEpsilon) {
    // Steps from an LFO at 0.1 Hz and 6.28 x phase (1.3e-5 rad per sample at 48 kHz) up to one
    // that leaves the anchor's reach after a few samples; angles on every side of the circle.
    const double epsilon = std::numeric_limits<double>::epsilon();
    struct Case {
        double start, step;
    };
    for (const Case c : {Case{0.0, 1.3e-5}, Case{1.5707963, 1.3e-5}, Case{3.1, 4e-4}, Case{6.27, -2e-3},
                         Case{-2.0, 7.7e-3}, Case{5.0, 0.0311}, Case{0.7, 0.2}}) {
        SCOPED_TRACE(c.start);
        const std::vector<double> angles = sweep(c.start, c.step, 20000);
        const std::vector<double> out = cosinesInBlocks(angles, 512);
        double worst = 0.0;
        for (std::size_t n = 0; n < angles.size(); ++n) worst = std::max(worst, std::fabs(out[n] - std::cos(angles[n])));
        EXPECT_LE(worst, 0.5 * epsilon);  // one unit in the last place just below 1
        EXPECT_EQ(out[0], std::cos(angles[0]));  // the first angle is an anchor
    }
}

TEST(AnchoredCosine, AJumpBeyondTheReachStartsFromTheLibraryValueAgain) {
    // A wrapped phase jumps; the first angle after the jump is exact, like the first of all.
    std::vector<double> angles = sweep(6.2, 1e-4, 600);
    for (std::size_t n = 300; n < angles.size(); ++n) angles[n] -= 6.28;
    const std::vector<double> out = cosinesInBlocks(angles, 512);
    EXPECT_EQ(out[300], std::cos(angles[300]));
    EXPECT_NEAR(out[599], std::cos(angles[599]), 1.2e-16);
}

TEST(AnchoredCosine, SplittingTheSignalIntoBlocksChangesNoBit) {
    const std::vector<double> angles = sweep(0.3, 2.1e-3, 5000);
    const std::vector<double> whole = cosinesInBlocks(angles, 5000);
    for (const std::size_t block : {1u, 7u, 64u, 512u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(cosinesInBlocks(angles, block), whole);
    }
}

TEST(AnchoredCosine, AMonotonicBlockGivesWhatTheSampleBySampleReachCheckGives) {
    // Rising and falling sweeps, slow and fast enough to need several anchors in one block.
    for (const double step : {1.3e-5, -1.3e-5, 4e-3, -9e-3}) {
        SCOPED_TRACE(step);
        const std::vector<double> angles = sweep(1.0, step, 3000);
        AnchoredCosine checked, trusted;
        std::vector<double> bySample = angles, byEnds = angles;
        for (std::size_t n = 0; n < angles.size(); n += 512) {
            const auto count = static_cast<SampleIndex>(std::min<std::size_t>(512, angles.size() - n));
            checked.cosines(bySample.data() + n, count);
            trusted.cosines(byEnds.data() + n, count, true);
        }
        EXPECT_EQ(byEnds, bySample);
        EXPECT_NEAR(byEnds.back(), std::cos(angles.back()), 1.2e-16);
    }
}

TEST(AnchoredCosine, NonFiniteAnglesGiveNaNAndTheNextFiniteOneIsExact) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> angles{0.5, std::nan(""), inf, -inf, 0.5001, 0.5002};
    AnchoredCosine cosine;
    cosine.cosines(angles.data(), angles.size());
    EXPECT_EQ(angles[0], std::cos(0.5));
    for (std::size_t n = 1; n < 4; ++n) EXPECT_TRUE(std::isnan(angles[n])) << n;
    EXPECT_EQ(angles[4], std::cos(0.5001));
    EXPECT_NEAR(angles[5], std::cos(0.5002), 1.2e-16);
}
