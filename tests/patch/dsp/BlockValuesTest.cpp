// Questions about whole blocks: whether a block holds one value, bit for bit, whatever its length
// and wherever the one differing sample lies.

#include "patch/dsp/BlockValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

using namespace Patchkit;

namespace {

double withBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

} // namespace

TEST(BlockValues, OneValueMeansEverySampleHasTheFirstOnesBits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t oneBits = std::bit_cast<std::uint64_t>(0.3);
    // Each held value against neighbours that differ in one bit only, in sign only, or in a NaN's
    // payload; the same NaN bits count as held.
    const struct {
        double held, other;
    } pairs[] = {{0.3, withBits(oneBits ^ 1u)},
                 {0.3, withBits(oneBits ^ (std::uint64_t{1} << 62))},
                 {0.0, -0.0},
                 {-0.0, 0.0},
                 {nan, withBits(std::bit_cast<std::uint64_t>(nan) | 1u)},
                 {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()}};
    for (const auto& p : pairs) {
        for (std::size_t frames = 1; frames <= 41; ++frames) {
            std::vector<double> block(frames + 1, p.held);
            block[frames] = p.other;  // past the block: never read
            EXPECT_TRUE(dsp::holdsOneValue(block.data(), frames)) << frames;
            for (std::size_t at = 0; at < frames; ++at) {
                std::vector<double> changed(block);
                changed[at] = p.other;
                EXPECT_EQ(dsp::holdsOneValue(changed.data(), frames), frames == 1)
                    << frames << " frames, sample " << at << " differs";
            }
        }
        std::vector<double> long_(513, p.held);
        EXPECT_TRUE(dsp::holdsOneValue(long_.data(), long_.size()));
        for (const std::size_t at : {1u, 8u, 9u, 16u, 255u, 256u, 504u, 505u, 511u, 512u}) {
            std::vector<double> changed(long_);
            changed[at] = p.other;
            EXPECT_FALSE(dsp::holdsOneValue(changed.data(), changed.size())) << at;
        }
    }
    EXPECT_FALSE(dsp::holdsOneValue(nullptr, 0));
}
