// The setters of the product parameters: the setter pattern (store, report on every set, touch on
// change) and the values each chain hands to the ramps, the smoothers and the members.

#include "patch/reverbpatch.h"
#include "tests/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Patchkit;
using plumora::test::PatchRig;

namespace {

using TracedRig = plumora::test::TracedPatchRig;
using Values = std::vector<std::vector<double>>;

} // namespace

// Two equal sets separate the report from the touch: both are reported, but the second finds 3
// already stored and does not touch. The gain follows 10^(dB / 20), so 3 dB gives about 1.41.
TEST(ReverbPatchSetters, EverySetIsReportedAndOnlyAChangeTouches) {
    TracedRig rig;
    rig.setParameter(11, 3.0);
    rig.setParameter(11, 3.0);
    ASSERT_EQ(rig.engine.notifications.size(), 2u);
    EXPECT_EQ(rig.engine.notifications[0].index, 11u);
    EXPECT_EQ(rig.engine.notifications[1].value, 3.0);
    EXPECT_FALSE(rig.engine.notifications[1].ignoreValue);
    EXPECT_EQ(rig.engine.touches, 1);
    EXPECT_DOUBLE_EQ(rig.patch->outputStage.volumeGain(), std::pow(10.0, 3.0 * 0.05));
}

TEST(ReverbPatchSetters, TheFirstSetOfANonZeroStartValueCountsAsATouch) {
    // The start-up bangs re-apply the 27 start values: each one that is not 0 touches once.
    PatchRig rig;
    // The first run replays the start values. Of the 27 bangs, 16 carry a value other than 0 and
    // touch; the other eleven match the zero already stored and are only reported. There are 28
    // parameters, but index 1, Sphere_Vode, has no bang.
    rig.run();
    EXPECT_EQ(rig.engine.touches, 16);
    EXPECT_EQ(rig.engine.notifications.size(), 27u);
}

TEST(ReverbPatchSetters, DecayStyleAndSizeTouchAfterTheirChainTheOthersBefore) {
    TracedRig rig;
    std::vector<std::string> seen;
    // The callback runs in the middle of a setter, so it captures what the chain has or has not
    // done at the moment of the touch. It records all four values each time, whichever parameter
    // was set.
    rig.engine.onTouched = [&] {
        const reverbpatch& patch = *rig.patch;
        seen.push_back("decay " + std::to_string(patch.ramp(10).lastSegments()[0]));
        seen.push_back("style " + std::to_string(rig.patch->store.lastKey("style")));
        seen.push_back("size " + std::to_string(patch.sizeSmoother(1).input));
        seen.push_back("amount " + std::to_string(patch.ramp(9).lastSegments()[0]));
    };
    rig.setParameter(3, 100.0);
    rig.setParameter(4, 50.0);
    rig.setParameter(5, 20.0);
    rig.setParameter(7, 40.0);
    // Four touches with four entries each. The entry for a parameter is at 4 * touch + its place
    // in the callback: 0, 5, 10 and 15. The assertion also protects the indexing below.
    ASSERT_EQ(seen.size(), 16u);
    EXPECT_EQ(seen[0], "decay 0.800000");   // Decay's chain ran before its touch
    EXPECT_EQ(seen[5], "style 1.000000");   // so did Style's
    EXPECT_EQ(seen[10], "size 0.400000");   // and Size's
    EXPECT_EQ(seen[15], "amount 1.000000"); // Amount touches first: its ramp still heads for 1
}

TEST(ReverbPatchSetters, NonFiniteValuesChangeNothingAndReportNothing) {
    TracedRig rig;
    std::vector<double> before;
    // The start values are kept for comparison, because many of them are not 0 and a NaN must
    // leave each one exactly as it was.
    for (ParameterIndex i = 0; i < 28; ++i) before.push_back(rig.patch->getParameterValue(i));
    for (ParameterIndex i = 0; i < 28; ++i) {
        rig.setParameter(i, std::numeric_limits<double>::quiet_NaN());
        // The normalised entry is tried as well, since its clamping must not turn a NaN into a
        // valid number.
        rig.patch->processNormalizedParameterEvent(i, std::numeric_limits<double>::quiet_NaN(), rig.engine.now);
    }
    for (ParameterIndex i = 0; i < 28; ++i) EXPECT_EQ(rig.patch->getParameterValue(i), before[i]) << i;
    EXPECT_TRUE(rig.engine.notifications.empty());
    EXPECT_EQ(rig.engine.touches, 0);
    EXPECT_TRUE(rig.seams().empty());

    // A setter ignores infinities too; the normalised form clamps them first.
    rig.setParameter(3, std::numeric_limits<double>::infinity());
    EXPECT_EQ(rig.patch->getParameterValue(3), 50.0);
    rig.patch->processNormalizedParameterEvent(11, -std::numeric_limits<double>::infinity(), rig.engine.now);
    // Minus infinity is clamped to the bottom of the normalised range, which for Volume is -18 dB.
    EXPECT_EQ(rig.patch->getParameterValue(11), -18.0);
}

TEST(ReverbPatchSetters, MidiScaledFullValueSwitchesBypassOnAndIsKeptExactlyBySize) {
    // 127 × 0.007874015748 = 0.999999999996: Bypass rounds it to 1, Size keeps it.
    TracedRig rig;
    rig.setParameter(27, 0.999999999996);
    EXPECT_EQ(rig.patch->getParameterValue(27), 1.0);
    // Size runs from 0 to 100, so this is the same MIDI-scaled value times 100. The exact
    // comparison below would fail if Size were rounded or snapped to 100.
    rig.setParameter(5, 99.9999999996);
    EXPECT_EQ(rig.patch->getParameterValue(5), 99.9999999996);
}

TEST(ReverbPatchSetters, SphereKeysGoToTheStoreThenTheThreeTablesOnlyForTheSelectedParameter) {
    TracedRig rig;
    // After start-up "D-Sphere_debug" is 0: Sphere_Std drives the sphere.
    ASSERT_EQ(rig.patch->sphereSourceSwitch(), 1.0);
    rig.setParameter(0, 2.0);
    // The store first; then the tables' layout parts reach the voices, whose new directions
    // go on to the binaural slot.
    ASSERT_FALSE(rig.seams().empty());
    // Only the first entry is checked by name, which fixes the order: the store has its key before
    // anything further down the chain reacts.
    EXPECT_EQ(rig.seams().front(), "STORE.sphere");
    EXPECT_EQ(rig.sent("STORE.sphere"), (Values{{2}}));
    const VoiceRouting& routing = rig.patch->routing();
    EXPECT_EQ(routing.layoutPart(0), (list{-25, -5, 25, -5}));
    EXPECT_EQ(routing.layoutPart(1), (list{-52, 0, 52, 0}));
    EXPECT_EQ(routing.layoutPart(2), (list{-115, 5, 115, 5}));

    // Sphere_Vode is stored and reported but sends nothing while Sphere_Std is selected.
    rig.trace.clear();
    rig.engine.notifications.clear();
    rig.setParameter(1, 1.0);
    EXPECT_TRUE(rig.seams().empty());
    EXPECT_EQ(rig.engine.notifications.size(), 1u);
    EXPECT_EQ(rig.patch->getParameterValue(1), 1.0);

    // Sphere_Std 2.5 is stored as 3.
    rig.setParameter(0, 2.5);
    EXPECT_EQ(rig.patch->getParameterValue(0), 3.0);
    EXPECT_EQ(rig.sent("STORE.sphere"), (Values{{3}}));
}

TEST(ReverbPatchSetters, NoSphereParameterReachesTheTargetsBeforeTheSwitchIsSet) {
    // This rig is never run, so the start-up bang that sets the source switch has not been
    // dispatched. The switch is still 0, which selects neither parameter, and both keys are held
    // back.
    PatchRig rig;
    plumora::test::EventTrace trace;
    rig.patch->setEventObserver(&trace);
    rig.setParameter(0, 2.0);
    rig.setParameter(1, 1.0);
    // The trace is declared after the rig and so is destroyed first. Detaching it keeps the patch
    // from holding a pointer to a dead observer.
    rig.patch->setEventObserver(nullptr);
    EXPECT_EQ(rig.patch->sphereSourceSwitch(), 0.0);
    EXPECT_TRUE(trace.of("STORE.sphere").empty());
}

TEST(ReverbPatchSetters, ChainValuesAsTheMembersReceiveThem) {
    TracedRig rig;
    rig.setParameter(2, 1.49);  // Contour: stored as 1, key 1
    EXPECT_EQ(rig.patch->getParameterValue(2), 1.0);
    EXPECT_EQ(rig.sent("STORE.contour"), (Values{{1}}));
    EXPECT_EQ(rig.patch->tableC.key(), 1.0);

    // Style maps -50..50 onto a key of 0..1 as (style + 50) / 100, so 0 gives 0.5. The trace
    // collects all three sends in order.
    for (const double style : {-50.0, 0.0, 50.0}) rig.setParameter(4, style);
    EXPECT_EQ(rig.sent("STORE.style"), (Values{{0}, {0.5}, {1}}));

    rig.setParameter(12, 0.4);
    rig.setParameter(12, 0.6);
    EXPECT_EQ(rig.patch->getParameterValue(12), 1.0);
    // The switch is rounded first and then mapped: 0.4 becomes 0 and sends 0.3, 0.6 becomes 1 and
    // sends 1.0.
    EXPECT_EQ(rig.sent("STORE.Jitter-fact"), (Values{{0.3}, {1.0}}));

    const struct {
        double dB;
        double gain;
    } volumes[] = {{-18, 0.12589254117941673}, {0, 1}, {18, 7.943282347242816}};
    // The table spans the ends and the middle of the range, with gain = 10^(dB / 20): 18 dB gives
    // 10^0.9, about 7.94, and -18 dB its reciprocal.
    for (const auto& volume : volumes) {
        rig.setParameter(11, volume.dB);
        EXPECT_DOUBLE_EQ(rig.patch->outputStage.volumeGain(), volume.gain) << volume.dB;
    }

    rig.setParameter(9, 90.0);  // the sources get 85, the parameter keeps 90
    EXPECT_EQ(rig.patch->getParameterValue(9), 90.0);
    EXPECT_EQ(rig.engine.notifications.back().value, 90.0);
    for (const VirtualSourceVoice& voice : rig.patch->voices) EXPECT_EQ(voice.lastElevationInput(), 85.0);

    rig.setParameter(8, -120.0);
    rig.setParameter(10, 40.0);
    // Azimuth and width reach each voice unchanged, unlike the elevation above, which is limited
    // on the way.
    for (const VirtualSourceVoice& voice : rig.patch->voices) {
        EXPECT_EQ(voice.lastAzimuthInput(), -120.0);
        EXPECT_EQ(voice.width(), 40.0);
    }

    rig.setParameter(13, 100.0);
    EXPECT_EQ(rig.patch->outputStage.userEq(), (list{100, 20000, 2550, 0}));
    rig.setParameter(16, -6.0);
    // The EQ list keeps its earlier entries: parameter 16 writes only the last place, and the 100
    // set through parameter 13 is still in the first.
    EXPECT_EQ(rig.patch->outputStage.userEq(), (list{100, 20000, 2550, -6}));
}

TEST(ReverbPatchSetters, SizeGivesTheClippedAndTheScaledControlValue) {
    // With x = size / 100, the clipped value is x held within 0.4..0.8 and the scaled value is
    // 0.06 + 1.54 * x. Size 20 gives 0.4, raised from 0.2, and 0.06 + 0.308 = 0.368. Smoother 1
    // takes the clipped value and smoother 0 the scaled one.
    const struct {
        double size;
        double clipped;
        double scaled;
    } cases[] = {{50, 0.5, 0.83}, {20, 0.4, 0.368}, {100, 0.8, 1.6}, {0, 0.4, 0.06}};
    TracedRig rig;
    for (const auto& c : cases) {
        rig.setParameter(5, c.size);
        EXPECT_DOUBLE_EQ(rig.patch->sizeSmoother(1).input, c.clipped) << c.size;
        EXPECT_DOUBLE_EQ(rig.patch->sizeSmoother(0).input, c.scaled) << c.size;
    }
}

TEST(ReverbPatchSetters, RampTargetsOfDecayPredelayAndBypass) {
    TracedRig rig(44100, 256);
    rig.setParameter(3, 100.0);
    EXPECT_EQ(rig.patch->ramp(10).lastSegments(), (list{0.8}));
    // A value below the range is stored as 0, and Decay 0 still gives a ramp target of 0.05, not
    // silence at 0.
    rig.setParameter(3, -10.0);
    EXPECT_EQ(rig.patch->getParameterValue(3), 0.0);
    EXPECT_EQ(rig.patch->ramp(10).lastSegments(), (list{0.05}));

    // 100 ms at 44.1 kHz: 4410 frames, reached over the ramp's 50 ms.
    rig.setParameter(6, 100.0);
    EXPECT_EQ(rig.patch->ramp(8).lastSegments(), (list{4410}));
    // The 50 ms ramp lasts 2205 frames. Eight blocks cover 2048 of them, so the value is still
    // short of its target; the remaining 157 frames bring it there exactly.
    for (int b = 0; b < 8; ++b) rig.run();
    EXPECT_LT(rig.patch->ramp(8).currentValue(), 4410.0);
    rig.run(2205 - 8 * 256);
    EXPECT_EQ(rig.patch->ramp(8).currentValue(), 4410.0);

    rig.setParameter(27, 0.4);
    EXPECT_EQ(rig.patch->getParameterValue(27), 0.0);
    rig.setParameter(27, 0.5);
    EXPECT_EQ(rig.patch->getParameterValue(27), 1.0);
    EXPECT_EQ(rig.patch->ramp(7).rampTimeMs, 30.0);
    // A plain target is a list of one number, so the 30 ms must come from the ramp's own time,
    // checked above.
    EXPECT_EQ(rig.patch->ramp(7).lastSegments(), (list{1}));
}

TEST(ReverbPatchSetters, TheFourRampsTakeWholeSegmentLists) {
    // [0.25 over 10 ms, 0.75 over 20 ms] at offset 0: 441 frames to 0.25, then 882 more to 0.75;
    // the second duration becomes the ramp's time.
    using Entry = void (reverbpatch::*)(const list&);
    const struct {
        int ramp;
        Entry entry;
    } cases[] = {{7, &reverbpatch::linetilde_07_segments_set},
                 {8, &reverbpatch::linetilde_08_segments_set},
                 {9, &reverbpatch::linetilde_09_segments_set},
                 {10, &reverbpatch::linetilde_10_segments_set}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ramp);
        PatchRig rig(44100, 256);
        // Twelve blocks are 3072 frames, longer than the 2205 frames of the 50 ms predelay ramp,
        // so that start-up ramp is over before a new list arrives.
        for (int b = 0; b < 12; ++b) rig.run();
        rig.engine.dispatchAll(*rig.patch);
        // The segment entries take no time argument, so the patch's event time is brought to now
        // before the direct call. That is what puts the list at offset 0.
        rig.patch->alignEventTime(rig.engine.now);
        const double start = rig.patch->ramp(c.ramp).currentValue();
        (rig.patch.get()->*c.entry)(list{0.25, 10.0, 0.75, 20.0});
        EXPECT_EQ(rig.patch->ramp(c.ramp).lastSegments(), (list{0.25, 10.0, 0.75, 20.0}));
        EXPECT_EQ(rig.patch->ramp(c.ramp).rampTimeMs, 20.0);
        // A copy is rendered, which leaves the patch's own ramp where it was.
        LineRamp ramp = rig.patch->ramp(c.ramp);
        std::vector<double> values(1400);
        ramp.render(values.data(), values.size(), rig.patch->getSampleCount());
        EXPECT_EQ(values[0], start);
        EXPECT_NEAR(values[220], start + 220.0 * (0.25 - start) / 441.0, 1e-12);
        EXPECT_EQ(values[441], 0.25);
        // Halfway through the second segment, 441 of 882 frames, the value is midway between 0.25
        // and 0.75.
        EXPECT_NEAR(values[441 + 441], 0.5, 1e-12);
        EXPECT_EQ(values[441 + 882], 0.75);
        EXPECT_EQ(values[1399], 0.75);
    }
}

TEST(ReverbPatchSetters, AmountRampContinuesFromTheValueReached) {
    // Amount 100 -> 50 at offset 100, then 20 set halfway through that ramp.
    PatchRig rig(44100, 1024);
    for (int b = 0; b < 3; ++b) rig.run();
    rig.engine.dispatchAll(*rig.patch);
    rig.patch->setParameterValue(7, 50.0, rig.engine.now + 100.0 * 1000.0 / 44100.0);
    // The change falls at frame 100, so the block ends 220 frames into a 441-frame ramp from 1 to
    // 0.5: 1 - 0.5 * 220 / 441 is about 0.7506, within the tolerance below.
    rig.run(320);  // 100 held frames and 220 of the 441-frame ramp
    const double halfway = rig.patch->ramp(9).currentValue();
    EXPECT_NEAR(halfway, 0.75, 0.01);
    rig.setParameter(7, 20.0);
    LineRamp ramp = rig.patch->ramp(9);
    std::vector<double> values(600);
    ramp.render(values.data(), values.size(), rig.patch->getSampleCount());
    EXPECT_NEAR(values[0], halfway, 1e-12);  // no jump
    // The new ramp takes its full 441 frames from the interrupted value: frame 440 is still above
    // 0.2 and frame 441 is the first to hold it exactly.
    EXPECT_GT(values[440], 0.2);
    EXPECT_EQ(values[441], 0.2);
}
