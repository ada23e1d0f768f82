// Style_Std and Mod_Std through the whole patch: the value the Style filter is designed from,
// the two levels in dB, the three ramp targets under the type-0 ranges, and the 50 ms linear
// ramps the store renders into its signal outputs.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "tests/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::PatchRig;

namespace {

double dB(double gain) { return 20.0 * std::log10(gain); }

struct StyleRig : PatchRig {
    StyleRig() : PatchRig(48000.0, 64) { startUp(); }
    /** The value that reached the Style filter's list builder (its low level is 0.12 x). */
    double styleFilterValue() { return patch->outputStage.styleFilterControl().listBuilder().levels()[1] / 0.12; }
    double rampTarget(std::size_t k) const { return patch->store.ramp(k).lastSegments()[0]; }
    /** The store's output k over the next `blocks` blocks. */
    std::vector<double> render(reverbpatch::Signal output, int blocks) {
        std::vector<double> signal;
        for (int b = 0; b < blocks; ++b) {
            run();
            const double* s = patch->blockSignal(output);
            signal.insert(signal.end(), s, s + block);
        }
        return signal;
    }
};

} // namespace

TEST(StyleAndJitter, WorkedValuesUnderTypeZero) {
    const struct {
        double styleStd, mod;
        double filter, ramp04, levelA, levelB, ramp05, ramp06;
    } cases[] = {
        {-50, 1, 79.4, 75, -24, 9, 1, 800},
        {0, 1, 51.9, 50.632428, -12, 4.5, 0.575, 4760.946380},
        {50, 1, 24.4, 15, 0, 0, 0.15, 20000},
        {-50, 0, 79.4, 22.5, -24, 9, 1, 800},
        {0, 0, 51.9, 15.189728, -12, 4.5, 0.575, 4760.946380},
        {50, 0, 24.4, 4.5, 0, 0, 0.15, 20000},
    };
    StyleRig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Style_Std " << c.styleStd << ", Mod_Std " << c.mod);
        rig.setParameter(parameters::ModStd, c.mod);
        rig.setParameter(parameters::StyleStd, c.styleStd);
        EXPECT_NEAR(rig.styleFilterValue(), c.filter, 1e-9);
        EXPECT_NEAR(rig.rampTarget(0), c.ramp04, 1e-6);
        EXPECT_NEAR(dB(rig.patch->roomTwoStyleGain(0)), c.levelA, 1e-9);
        EXPECT_EQ(rig.patch->roomTwoStyleGain(1), rig.patch->roomTwoStyleGain(0));
        EXPECT_NEAR(dB(rig.patch->outputStage.styleGain()), c.levelB, 1e-9);
        EXPECT_NEAR(rig.rampTarget(1), c.ramp05, 1e-12);
        EXPECT_NEAR(rig.rampTarget(2), c.ramp06, 1e-6);
    }
    rig.setParameter(parameters::StyleStd, 0);
    EXPECT_NEAR(rig.patch->outputStage.styleGain(), 1.678804, 1e-6);
}

TEST(StyleAndJitter, ModAloneRescalesOnlyTheFirstRampFromTheLastStyle) {
    StyleRig rig;
    rig.setParameter(parameters::ModStd, 1);
    rig.setParameter(parameters::StyleStd, 0);
    const double ramp05 = rig.rampTarget(1);
    rig.setParameter(parameters::ModStd, 0);
    EXPECT_NEAR(rig.rampTarget(0), 15.189728, 1e-6);
    EXPECT_EQ(rig.rampTarget(1), ramp05);
    EXPECT_EQ(rig.patch->store.jitterFactor(), 0.3);
}

TEST(StyleAndJitter, AJitterValueBeforeAnyStyleValueTargetsZero) {
    PatchRig rig;  // start-up has not run: no Style value yet
    rig.patch->processNumMessage("valin"_tag, "number_obj-127"_tag, rig.engine.now, 0.3);
    EXPECT_EQ(rig.patch->store.ramp(0).lastSegments()[0], 0.0);
}

TEST(StyleAndJitter, AStyleValueBeyondTheParameterRangeExtrapolates) {
    StyleRig rig;
    // Only the Style box's own messages bypass the parameter's clip to 0..1.
    rig.patch->processNumMessage("valin"_tag, "number_obj-66"_tag, rig.engine.now, 1.2);
    EXPECT_NEAR(rig.styleFilterValue(), 0.75 * -11.0 + 24.4, 1e-9);
    EXPECT_NEAR(dB(rig.patch->roomTwoStyleGain(0)), 4.8, 1e-9);
    rig.setParameter(parameters::StyleStd, 80);  // clamped to 50: s = 1
    EXPECT_NEAR(rig.styleFilterValue(), 24.4, 1e-9);
}

TEST(StyleAndJitter, TypeChangesWaitForTheNextStyleValue) {
    StyleRig rig;
    rig.setParameter(parameters::StyleStd, 0);
    const double ramp06 = rig.rampTarget(2);
    rig.patch->processNumMessage("valin"_tag, "number_obj-34"_tag, rig.engine.now, 2.0);
    EXPECT_EQ(rig.rampTarget(2), ramp06);
    rig.setParameter(parameters::StyleStd, 0);
    // Type 2: scale 6 maps 0.5 onto 3..97, i.e. 50, which the cutoff scale makes 20000 - 19200 * 0.5^0.333333.
    EXPECT_NEAR(rig.rampTarget(2), 20000.0 - 19200.0 * std::pow(0.5, 0.333333), 1e-6);
    // Type 2's modulation range 23..44 under the exponent 1.3 that type 0 left.
    EXPECT_NEAR(rig.rampTarget(0), (23.0 + 21.0 * std::pow(0.5, 1.3)) * rig.patch->store.jitterFactor() * 100.0, 1e-6);
}

TEST(StyleAndJitter, RampsGlideLinearlyOver50Milliseconds) {
    StyleRig rig;
    rig.setParameter(parameters::StyleStd, -50);  // s = 0: ramp 05 to 1
    rig.render(reverbpatch::Store2, 40);            // settle
    rig.setParameter(parameters::StyleStd, 50);   // s = 1: ramp 05 to 0.15
    const std::vector<double> signal = rig.render(reverbpatch::Store2, 40);
    constexpr std::size_t rampFrames = 2400;      // 50 ms at 48 kHz
    for (std::size_t n = 0; n < rampFrames; n += 97) {
        ASSERT_NEAR(signal[n], 1.0 + (0.15 - 1.0) * static_cast<double>(n) / rampFrames, 1e-12) << n;
    }
    for (std::size_t n = rampFrames; n < signal.size(); ++n) ASSERT_EQ(signal[n], 0.15) << n;
}

TEST(StyleAndJitter, ASecondStyleValueRestartsEachRampFromWhereItIs) {
    StyleRig rig;
    rig.setParameter(parameters::StyleStd, -50);
    rig.render(reverbpatch::Store3, 40);
    rig.setParameter(parameters::StyleStd, 50);  // ramp 06: 800 towards 20000 Hz
    std::vector<double> signal = rig.render(reverbpatch::Store3, 7);  // 448 samples
    const std::vector<double> rest = [&] {
        rig.setParameter(parameters::StyleStd, -50);  // back towards 800 Hz, 9.33 ms in
        return rig.render(reverbpatch::Store3, 40);
    }();
    const double reached = 800.0 + (20000.0 - 800.0) * 448.0 / 2400.0;
    EXPECT_NEAR(rest[0], reached, 1e-9);
    EXPECT_NEAR(rest[1200], reached + (800.0 - reached) * 0.5, 1e-9);
    EXPECT_EQ(rest[2400], 800.0);
    EXPECT_LT(signal.back(), reached);
}
