// The ten diagnostic switches: each constrains to 0 or 1 and drives its room gains, couplers,
// ramped gains, contour crossfade, route switch, cross-feed mutes or the Sphere source switch.

#include "patch/reverbpatch.h"
#include "tests/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Patchkit;
using plumora::test::PatchRig;

namespace {

using SwitchRig = plumora::test::TracedPatchRig;
using Values = std::vector<std::vector<double>>;

} // namespace

// The plain rig needs its explicit first run: that block dispatches the start-up bangs which carry
// the start values into the graph. The checks therefore read the members themselves, not the
// stored parameters. For the ramped gain it is the target that is compared, not the value reached.
TEST(ReverbPatchDiagnostics, StartUpLeavesEverySwitchAtItsStartValueInTheGraph) {
    PatchRig rig;
    rig.run();
    const reverbpatch& patch = *rig.patch;
    EXPECT_EQ(patch.roomOneGain(0), 1.0);
    EXPECT_EQ(patch.roomTwoDebugGain(1), 1.0);
    EXPECT_EQ(patch.plateTank.coupler(0).inputGain(), 1.0);
    EXPECT_EQ(patch.gainC2.getTarget(), 1.0);
    EXPECT_EQ(patch.outputStage.contourBypass(), 1.0);
    EXPECT_EQ(patch.routeGates.getSwitch(), 1.0);
    EXPECT_FALSE(patch.crossFeedB.isMuted());
    EXPECT_EQ(patch.sphereSourceSwitch(), 1.0);
    EXPECT_EQ(patch.store.lastKey("sphere"), 1.0);  // the Sphere_Std start value, sent by D-Sphere
}

// The switch rounds at one half and the gates get the stored value plus one: 0.5 is stored as 1
// and selects route 2, while 0.49 is stored as 0 and selects route 1.
TEST(ReverbPatchDiagnostics, SandrelSwitchRoutesAroundTheBinauralSlotFromHalfUp) {
    SwitchRig rig;
    rig.setParameter(24, 0.5);
    EXPECT_EQ(rig.patch->getParameterValue(24), 1.0);
    for (int gate = 0; gate < RouteGates::gateCount; ++gate) EXPECT_EQ(rig.patch->routeGates.getSwitch(gate), 2.0);
    rig.setParameter(24, 0.49);
    EXPECT_EQ(rig.patch->getParameterValue(24), 0.0);
    EXPECT_EQ(rig.patch->routeGates.getSwitch(5), 1.0);
}

// A repeated value still runs the whole chain, so two sets give two notifications and two store
// sends. Only the first set, from 0 to 1, changes the parameter and counts as a touch.
TEST(ReverbPatchDiagnostics, TheSameValueAgainIsReportedAndResentButNotTouched) {
    SwitchRig rig;
    rig.setParameter(26, 1.0);
    rig.setParameter(26, 1.0);
    EXPECT_EQ(rig.engine.notifications.size(), 2u);
    EXPECT_EQ(rig.engine.touches, 1);
    EXPECT_EQ(rig.sent("STORE.sphere").size(), 2u);
}

TEST(ReverbPatchDiagnostics, SandrelChainSwitchesSetBothGatesOfTheirChain) {
    const struct {
        ParameterIndex index;
        // Pointers to members let one table name the gate pair of each chain, so the same checks
        // run for parameters 20, 21 and 22.
        RampedGain reverbpatch::*left;
        RampedGain reverbpatch::*right;
    } chains[] = {{20, &reverbpatch::gainA1, &reverbpatch::gainA2},
                  {21, &reverbpatch::gainB1, &reverbpatch::gainB2},
                  {22, &reverbpatch::gainC1, &reverbpatch::gainC2}};
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.index);
        // Each row needs a fresh rig. With a shared one, the chain closed in the previous row
        // would stay at 0 and the count of open chains below would come out too low.
        SwitchRig rig;
        rig.setParameter(chain.index, 0.0);
        reverbpatch& patch = *rig.patch;
        EXPECT_EQ((patch.*chain.left).getTarget(), 0.0);
        EXPECT_EQ((patch.*chain.right).getTarget(), 0.0);
        // The other chains keep theirs.
        int open = 0;
        // One gate per chain is enough here. The chain under test adds 0 and the other two add 1
        // each, so the sum must be 2.
        for (const auto& other : chains) open += (patch.*other.left).getTarget() == 1.0 ? 1 : 0;
        EXPECT_EQ(open, 2);
    }
}

TEST(ReverbPatchDiagnostics, ContourSwitchSendsOneMinusItsValue) {
    SwitchRig rig;
    // Both directions are set, since 0 is also the start value: 1 gives a bypass of 1 - 1 = 0, and
    // going back to 0 gives 1 again.
    rig.setParameter(23, 1.0);
    EXPECT_EQ(rig.patch->outputStage.contourBypass(), 0.0);
    rig.setParameter(23, 0.0);
    EXPECT_EQ(rig.patch->outputStage.contourBypass(), 1.0);
}

TEST(ReverbPatchDiagnostics, CrosstalkSwitchMutesTheThreeDiffusers) {
    SwitchRig rig;
    const reverbpatch& patch = *rig.patch;
    rig.setParameter(25, 1.0);
    EXPECT_TRUE(patch.crossFeedA.isMuted() && patch.crossFeedB.isMuted() && patch.crossFeedC.isMuted());
    rig.setParameter(25, 0.0);
    // The negated "or" fails if even one of the three is still muted.
    EXPECT_FALSE(patch.crossFeedA.isMuted() || patch.crossFeedB.isMuted() || patch.crossFeedC.isMuted());
}

TEST(ReverbPatchDiagnostics, RoomSwitchesSetBothChannelGains) {
    SwitchRig rig;
    rig.setParameter(17, 0.0);
    EXPECT_EQ(rig.patch->roomOneGain(0), 0.0);
    EXPECT_EQ(rig.patch->roomOneGain(1), 0.0);
    // Room two is read before its own switch is set, which shows that switch 17 leaves it alone.
    EXPECT_EQ(rig.patch->roomTwoDebugGain(0), 1.0);
    rig.setParameter(19, 0.0);
    EXPECT_EQ(rig.patch->roomTwoDebugGain(0), 0.0);
    EXPECT_EQ(rig.patch->roomTwoDebugGain(1), 0.0);
    rig.setParameter(18, 0.0);
    for (int coupler = 0; coupler < 2; ++coupler) {
        // Switch 18 must reach all eight gains, four inputs on each of two couplers.
        for (int input = 0; input < 4; ++input) EXPECT_EQ(rig.patch->plateTank.coupler(coupler).inputGain(input), 0.0);
    }
}

TEST(ReverbPatchDiagnostics, SphereSwitchResendsTheSelectedKeyAtOnce) {
    SwitchRig rig;
    rig.setParameter(0, 2.0);  // Sphere_Std selected: sent
    rig.setParameter(1, 1.0);  // Sphere_Vode 1 -> key 2, held back
    rig.setParameter(26, 1.0); // Vode selected: its key goes out now
    // The steps below only make sense with Vode selected, so the test stops here if the switch did
    // not move.
    ASSERT_EQ(rig.patch->sphereSourceSwitch(), 2.0);
    rig.setParameter(0, 0.0);  // stored, reported, not sent
    EXPECT_EQ(rig.patch->getParameterValue(0), 0.0);
    rig.setParameter(1, 0.0);  // Vode 0 -> key 1, sent
    rig.setParameter(26, 0.0); // back to Std: its stored 0 goes out
    // In order: Std 2, then Vode 1 as key 2 when it is selected, then Vode 0 as key 1, then the
    // stored Std 0. The Std change made while Vode was selected leaves no entry of its own.
    EXPECT_EQ(rig.sent("STORE.sphere"), (Values{{2}, {2}, {1}, {0}}));
    // The last key also reached the layout tables.
    EXPECT_EQ(rig.patch->routing().layoutPart(2), (list{-30, 5, 30, 5}));
}
