// The settings store's roads driven as a host drives the patch: parameter changes through the
// front object reach the position tables, the store's modules and the Style controls in the next
// block, and blocks carrying such changes allocate nothing.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "tests/patch/StartedPatch.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Patchkit;
using plumora::test::PatchBehindCore;

namespace {

void setPlain(PatchBehindCore& rig, ParameterIndex index, double value) {
    rig.core.setParameterValueNormalized(index, rig.core.convertToNormalizedParameterValue(index, value), 0.0);
}

} // namespace

TEST(SettingsRoadEndToEnd, SphereChangesFromTheHostMoveTheSourcesAndRetuneTheReverb) {
    PatchBehindCore rig;
    setPlain(rig, parameters::SphereStd, 3.0);  // shown as "4"
    rig.run();
    reverbpatch& patch = rig.patch();
    const double sphereFour[] = {-35, -7, 35, -7, -95, 0, 95, 0, -135, 7, 135, 7};
    for (std::size_t v = 0; v < reverbpatch::voiceCount; ++v) {
        EXPECT_EQ(patch.voices[v].rawAzimuthLayoutOffset(), sphereFour[2 * v]) << v;
        EXPECT_EQ(patch.voices[v].rawElevationLayoutOffset(), sphereFour[2 * v + 1]) << v;
    }
    EXPECT_EQ(patch.preC.settings(0).delayFactorMs, 50.0);
    EXPECT_EQ(patch.matrixC.cell(1, 1).target, 1.0);

    // The Vode road: D-Sphere_debug "Vode" and Sphere_Vode "3" give Sphere "3" (key 2).
    setPlain(rig, parameters::DSphere, 1.0);
    setPlain(rig, parameters::SphereVode, 1.0);
    rig.run();
    EXPECT_EQ(patch.voices[5].rawAzimuthLayoutOffset(), 115.0);
    EXPECT_EQ(patch.preC.settings(0).delayFactorMs, 44.0);
}

TEST(SettingsRoadEndToEnd, StyleAndModFromTheHostSetTheLevelsAndRampTargets) {
    PatchBehindCore rig;
    setPlain(rig, parameters::ModStd, 0.0);
    setPlain(rig, parameters::StyleStd, -50.0);
    rig.run();
    reverbpatch& patch = rig.patch();
    EXPECT_NEAR(20.0 * std::log10(patch.outputStage.styleGain()), 9.0, 1e-9);
    EXPECT_NEAR(20.0 * std::log10(patch.roomTwoStyleGain(0)), -24.0, 1e-9);
    EXPECT_NEAR(patch.store.ramp(0).lastSegments()[0], 22.5, 1e-9);
    // 50 ms later (38 blocks of 64 at 48 kHz) the ramps stand at their targets.
    for (int b = 0; b < 38; ++b) rig.run();
    EXPECT_NEAR(patch.blockSignal(reverbpatch::Store1)[63], 22.5, 1e-9);
    EXPECT_EQ(patch.blockSignal(reverbpatch::Store2)[63], 1.0);
    EXPECT_NEAR(patch.blockSignal(reverbpatch::Store3)[63], 800.0, 1e-9);
}

TEST(SettingsRoadEndToEnd, BlocksCarryingStoreChangesAllocateNothing) {
    PatchBehindCore rig;
    const ParameterIndex indices[] = {parameters::SphereStd, parameters::StyleStd, parameters::ModStd,
                                      parameters::ContourStd, parameters::DSphere, parameters::SphereVode};
    // The producer side of the channel settles its storage on first use.
    for (const ParameterIndex i : indices) rig.core.setParameterValueNormalized(i, 0.0, 0.0);
    rig.run();
    plumora::test::ExpectNoAllocations guard("store roads through the engine");
    for (int round = 1; round <= 3; ++round) {
        for (const ParameterIndex i : indices) {
            rig.core.setParameterValueNormalized(i, round % 2 == 0 ? 0.25 * round : 1.0 - 0.3 * round, 0.0);
        }
        rig.run();
    }
}
