// The dry/wet mixer: exact ends, equal-power weights, clamping and per-sample mix changes.

#include "patch/reverb/EqualPowerMix.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace Patchkit;
using plumora::test::ModuleHarness;
using plumora::test::Signals;

namespace {

constexpr std::size_t kFrames = 128;

struct MixInputs {
    std::vector<double> dryLeft = plumora::test::whiteNoise(kFrames, 1);
    std::vector<double> dryRight = plumora::test::whiteNoise(kFrames, 2);
    std::vector<double> wetLeft = plumora::test::whiteNoise(kFrames, 3);
    std::vector<double> wetRight = plumora::test::whiteNoise(kFrames, 4);
    Signals with(const std::vector<double>& mix) const { return {dryLeft, dryRight, wetLeft, wetRight, mix}; }
};

} // namespace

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
        EXPECT_NEAR(out[0][n], 0.7071068 * (in.dryLeft[n] + in.wetLeft[n]), 1e-7);
        EXPECT_NEAR(out[1][n], 0.7071068 * (in.dryRight[n] + in.wetRight[n]), 1e-7);
    }
}

TEST(EqualPowerMix, SquaredWeightsSumToOneAcrossTheRange) {
    for (int k = 0; k <= 1000; ++k) {
        const double m = k / 1000.0;
        const double dry = EqualPowerMix::weight(m);
        const double wet = EqualPowerMix::weight(m - 1.0);
        ASSERT_NEAR(dry * dry + wet * wet, 1.0, 1e-15) << "m = " << m;
        ASSERT_NEAR(wet, std::sin(m * std::numbers::pi / 2.0), 1e-15) << "m = " << m;
    }
}

TEST(EqualPowerMix, EachSampleUsesItsOwnMix) {
    const MixInputs in;
    std::vector<double> mix(kFrames);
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
    plumora::test::ExpectNoAllocations guard("dry/wet mix");
    for (int b = 0; b < 20; ++b) rig.module->process(ins, 5, outs, 2, kFrames);
}
