// The dry/wet mixer: exact ends, equal-power weights, clamping and per-sample mix changes.

#include "patch/reverb/EqualPowerMix.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

using namespace Patchkit;
using plumora::test::ModuleHarness;
using plumora::test::Signals;

namespace {

// The mix ramp below divides by kFrames - 1 = 127, so its last frame reaches exactly 1.0.
constexpr std::size_t kFrames = 128;

// Each signal has its own seed, so swapping left with right or dry with wet changes the result.
// with() appends the mix as the fifth input, after both dry and both wet signals, which is the
// order process() is given them.
struct MixInputs {
    std::vector<double> dryLeft = plumora::test::whiteNoise(kFrames, 1);
    std::vector<double> dryRight = plumora::test::whiteNoise(kFrames, 2);
    std::vector<double> wetLeft = plumora::test::whiteNoise(kFrames, 3);
    std::vector<double> wetRight = plumora::test::whiteNoise(kFrames, 4);
    Signals with(const std::vector<double>& mix) const { return {dryLeft, dryRight, wetLeft, wetRight, mix}; }
};

} // namespace

// Exact equality needs a weight of exactly 0 for the silent side. The cosine of a rounded pi / 2
// is about 6e-17 and would leave a trace of the other signal. A mix of 1.7 acts as 1, giving a dry
// weight of 0 and a wet weight of 1.
TEST(EqualPowerMix, EndsAndClampedValuesGiveOneSignalExactly) {
    const MixInputs in;
    // (mix, acts as: 0 dry, 1 wet)
    const struct {
        double mix;
        bool wet;
    } cases[] = {{1.0, true}, {0.0, false}, {1.7, true}, {-0.2, false}, {1e300, true}, {-1e300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mix);
        ModuleHarness<EqualPowerMix> rig;
        rig.install();
        const Signals out = rig.render(in.with(std::vector<double>(kFrames, c.mix)), 2, 64);
        EXPECT_EQ(out[0], c.wet ? in.wetLeft : in.dryLeft);
        EXPECT_EQ(out[1], c.wet ? in.wetRight : in.dryRight);
    }
}

// With four inputs the mix reads as 0, so the dry weight is cos(0) = 1 and the wet weight, taken
// at -1, is 0.
TEST(EqualPowerMix, MissingMixInputGivesTheDrySignal) {
    const MixInputs in;
    ModuleHarness<EqualPowerMix> rig;
    rig.install();
    const Signals out = rig.render({in.dryLeft, in.dryRight, in.wetLeft, in.wetRight}, 2, 64);
    EXPECT_EQ(out[0], in.dryLeft);
    EXPECT_EQ(out[1], in.dryRight);
}

TEST(EqualPowerMix, HalfwayWeighsBothByCosineOfAQuarterPi) {
    const MixInputs in;
    ModuleHarness<EqualPowerMix> rig;
    rig.install();
    const Signals out = rig.render(in.with(std::vector<double>(kFrames, 0.5)), 2, 64);
    for (std::size_t n = 0; n < kFrames; ++n) {
        // The constant is rounded to seven digits, about 2e-8 off, so the tolerance is far wider
        // than in the tests that compute the cosine.
        EXPECT_NEAR(out[0][n], 0.7071068 * (in.dryLeft[n] + in.wetLeft[n]), 1e-7);
        EXPECT_NEAR(out[1][n], 0.7071068 * (in.dryRight[n] + in.wetRight[n]), 1e-7);
    }
}

TEST(EqualPowerMix, SquaredWeightsSumToOneAcrossTheRange) {
    for (int k = 0; k <= 1000; ++k) {
        const double m = k / 1000.0;
        const double dry = EqualPowerMix::weight(m);
        // The same function serves both sides: cos((m - 1) * pi / 2) equals sin(m * pi / 2). At m
        // = 0.25 the weights are 0.9239 and 0.3827, whose squares 0.8536 and 0.1464 sum to 1.
        const double wet = EqualPowerMix::weight(m - 1.0);
        ASSERT_NEAR(dry * dry + wet * wet, 1.0, 1e-15) << "m = " << m;
        ASSERT_NEAR(wet, std::sin(m * std::numbers::pi / 2.0), 1e-15) << "m = " << m;
    }
}

TEST(EqualPowerMix, EachSampleUsesItsOwnMix) {
    const MixInputs in;
    std::vector<double> mix(kFrames);
    // Jumps to 0.5 on each fifth frame interrupt the ramp, so a mix smoothed or read once per
    // block would miss the expected values. Frame 5 uses 0.5 while frame 6 uses 6 / 127 = 0.047.
    for (std::size_t n = 0; n < kFrames; ++n) mix[n] = (n % 5 == 0) ? 0.5 : static_cast<double>(n) / (kFrames - 1);
    ModuleHarness<EqualPowerMix> rig;
    rig.install();
    const Signals out = rig.render(in.with(mix), 2, 7);
    for (std::size_t n = 0; n < kFrames; ++n) {
        const double dry = std::cos(mix[n] * std::numbers::pi / 2.0);
        const double wet = std::sin(mix[n] * std::numbers::pi / 2.0);
        ASSERT_NEAR(out[0][n], in.dryLeft[n] * dry + in.wetLeft[n] * wet, 1e-12) << "n = " << n;
        ASSERT_NEAR(out[1][n], in.dryRight[n] * dry + in.wetRight[n] * wet, 1e-12) << "n = " << n;
    }
}

TEST(EqualPowerMix, NaNMixGivesSilenceNotNaN) {
    const MixInputs in;
    ModuleHarness<EqualPowerMix> rig;
    rig.install();
    const Signals out = rig.render(in.with(std::vector<double>(kFrames, std::nan(""))), 2, 64);
    EXPECT_EQ(out[0], std::vector<double>(kFrames, 0.0));
}

TEST(EqualPowerMix, ProcessAllocatesNothing) {
    const MixInputs in;
    ModuleHarness<EqualPowerMix> rig;
    rig.install(48000.0, kFrames);
    const std::vector<double> mix(kFrames, 0.3);
    std::vector<double> left(kFrames), right(kFrames);
    const double* ins[] = {in.dryLeft.data(), in.dryRight.data(), in.wetLeft.data(), in.wetRight.data(), mix.data()};
    double* outs[] = {left.data(), right.data()};
    // No block runs beforehand, so the first call to process() after install() is held to the same
    // rule as the later ones.
    plumora::test::ExpectNoAllocations guard("dry/wet mix");
    for (int b = 0; b < 20; ++b) rig.module->process(ins, 5, outs, 2, kFrames);
}

// Whole blocks at one mix run on one pair of weights; blocks where the mix moves, even in one frame
// only, or holds a NaN, take the weights frame by frame. Every sample must be the equal-power sum
// at its own mix, bit for bit, in blocks of any size and with the outputs on the dry inputs.
TEST(EqualPowerMix, HeldAndMovingMixesGiveTheWeightedSumOfEveryFrame) {
    const std::size_t frames = 700;
    const std::vector<double> dl = plumora::test::whiteNoise(frames, 11), dr = plumora::test::whiteNoise(frames, 12);
    const std::vector<double> wl = plumora::test::whiteNoise(frames, 13), wr = plumora::test::whiteNoise(frames, 14);
    std::vector<double> mix(frames, 0.35);
    for (std::size_t n = 300; n < 400; ++n) mix[n] = 0.8;
    // In blocks of 64 this frame sits in samples 320 to 383, where the other 63 frames are 0.8.
    // Comparing just the first and last mix of a block would wrongly treat it as held.
    mix[333] = 0.81;  // one frame off in a held stretch
    mix[517] = std::nan("");
    for (std::size_t n = 600; n < frames; ++n) mix[n] = 0.35 + 0.001 * static_cast<double>(n - 600);
    // The bound sends -1 and 1 to an exact 0. A mix of 0.8 gives a dry weight of 0.3090 and a wet
    // weight, taken at -0.2, of 0.9511.
    const auto weightAt = [](double v) { return std::fabs(v) < 1.0 ? std::cos(v * (std::numbers::pi / 2.0)) : 0.0; };
    // 700 frames are a multiple of none of these sizes but 1, so the others end on a short block,
    // such as 4 frames for 8 and 188 for 512.
    for (const std::size_t block : {1u, 3u, 8u, 9u, 64u, 127u, 512u}) {
        for (const bool onDry : {false, true}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << block << (onDry ? ", outputs on the dry inputs" : ""));
            ModuleHarness<EqualPowerMix> rig;
            rig.install(48000.0, static_cast<SampleIndex>(block));
            // These are copies because the in-place runs overwrite them; the expected sums read
            // the untouched dl and dr.
            std::vector<double> left = dl, right = dr;
            for (std::size_t at = 0; at < frames; at += block) {
                const std::size_t n = std::min(block, frames - at);
                std::vector<double> outL(n), outR(n);
                const double* ins[] = {left.data() + at, right.data() + at, wl.data() + at, wr.data() + at, mix.data() + at};
                // With outputs on the dry inputs, each dry sample has to be read before its frame
                // is written, and writing ahead would destroy dry samples still needed.
                double* outs[] = {onDry ? left.data() + at : outL.data(), onDry ? right.data() + at : outR.data()};
                rig.module->process(ins, 5, outs, 2, n);
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t t = at + k;
                    const double m = std::clamp(mix[t], 0.0, 1.0);
                    // std::clamp passes a NaN through, since both of its comparisons are false, so
                    // the NaN case is tested on the original mix.
                    const double dry = std::isnan(mix[t]) ? 0.0 : weightAt(m);
                    const double wet = std::isnan(mix[t]) ? 0.0 : weightAt(m - 1.0);
                    const double expectedL = dl[t] * dry + wl[t] * wet;
                    const double expectedR = dr[t] * dry + wr[t] * wet;
                    // Comparing bits also fixes the sign of zero. On the NaN frame a negative dry
                    // and a negative wet sample, each times 0, sum to -0, so writing a plain 0
                    // there would not match.
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(outs[0][k]), std::bit_cast<std::uint64_t>(expectedL)) << t;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(outs[1][k]), std::bit_cast<std::uint64_t>(expectedR)) << t;
                }
            }
        }
    }
}
