// Voice routing: the layout join behind the three sphere-keyed tables, the direction router and
// the source direction list handed to the binaural slot, alone and inside the root patch.

#include "patch/reverbpatch.h"
#include "patch/spatial/VoiceRouting.h"
#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Patchkit;
using plumora::test::RecordingEngine;

namespace {

// Gives each test a routing of its own, already reset, so the slots and layout parts start at [0].
// Within one test the state carries on from call to call.
struct RoutingFixture : ::testing::Test {
    VoiceRouting routing;
    void SetUp() override { routing.reset(); }
};

// The root installed in an engine, prepared, with its first block's events run (the voices'
// load-bangs among them).
struct StartedPatch {
    // Declared before the patch so that it is destroyed after it: the patch is given this engine's
    // address.
    RecordingEngine engine;
    std::unique_ptr<reverbpatch> patch = std::make_unique<reverbpatch>();

    StartedPatch() {
        patch->setEngineAndPatcher(&engine, nullptr);
        patch->initialize();
        patch->prepareToProcess(48000.0, 64, false);
        engine.dispatchAll(*patch);
    }
    // Each call reaches one of the three tables, and each table supplies one part of the joined
    // layout. A whole new layout therefore needs all three calls.
    void sphere(double key) {
        patch->p_86_target_sphere_number_set(key);
        patch->p_87_target_sphere_number_set(key);
        patch->p_88_target_sphere_number_set(key);
    }
    void directions(double azimuth, double elevation, double width) {
        patch->p_85_target_width_number_set(width);
        patch->p_85_target_azimuth_number_set(azimuth);
        patch->p_85_target_elevation_number_set(elevation);
    }
    const list& sources() const { return patch->binauralSlot.sourceList(); }
};

void expectList(const list& actual, const std::vector<double>& expected) {
    // A fatal assertion leaves only this helper, so a wrong length skips the element reads below
    // while the calling test goes on.
    ASSERT_EQ(actual.length(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "element " << i;
}

} // namespace

TEST_F(RoutingFixture, StartsWithOneZeroPerSlotAndSelectorsOneToSix) {
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(routing.slot(k), (list{0}));
        EXPECT_EQ(routing.selector(k), double(k + 1));
    }
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(routing.layoutPart(k), (list{0}));
}

// The cases run in order on one routing, so each expected list builds on the reports before it. A
// report is [voice, values...]: {4, 33} leaves slot 4 with the single element 33, and {2} alone
// sends the list again with pair 2 unchanged. An empty report, or a voice that is not a whole
// number from 1 to 6, returns null.
TEST_F(RoutingFixture, ReportsReplaceTheirVoicesPairOnly) {
    const struct {
        list report;
        bool sends;
        std::vector<double> sources;
    } cases[] = {
        {{}, false, {}},
        {{7, 10, 20}, false, {}},
        {{0, 10, 20}, false, {}},
        {{2.5, 10, 20}, false, {}},
        // A voice that has not reported yet still holds its single 0, shifting later pairs.
        {{1, -11, -3}, true, {-11, -3, 0, 0, 0, 0, 0}},
        {{2, 10, 20}, true, {-11, -3, 10, 20, 0, 0, 0, 0}},
        {{2}, true, {-11, -3, 10, 20, 0, 0, 0, 0}},
        // Before its load-bang a voice reports [azimuth, elevation]: an azimuth of exactly 1 ... 6
        // files the elevation alone.
        {{4, 33}, true, {-11, -3, 10, 20, 0, 33, 0, 0}},
        {{6, 1, 2, 3}, true, {-11, -3, 10, 20, 0, 33, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        // The trace shows the voice number, or -1 for the empty report, which has no element 0 to
        // read.
        SCOPED_TRACE(c.report.length() > 0 ? c.report[0] : -1.0);
        const list* sent = routing.route(c.report);
        ASSERT_EQ(sent != nullptr, c.sends);
        if (sent != nullptr) expectList(*sent, c.sources);
    }
}

// Each arriving part returns a joined list at once, with the other parts as last held. A part
// still at [0] adds one element, so the lengths run 6, 9, 12.
TEST_F(RoutingFixture, TheJoinCompletesOnlyWithTheThirdPart) {
    const list* joined = routing.joinLayoutPart(0, list{-11, -3, 11, -3});
    ASSERT_NE(joined, nullptr);
    expectList(*joined, {-11, -3, 11, -3, 0, 0});
    joined = routing.joinLayoutPart(1, list{-20, 0, 20, 0});
    expectList(*joined, {-11, -3, 11, -3, -20, 0, 20, 0, 0});
    joined = routing.joinLayoutPart(2, list{-30, 5, 30, 5});
    expectList(*joined, {-11, -3, 11, -3, -20, 0, 20, 0, -30, 5, 30, 5});
    // A part of one number stands as one element.
    joined = routing.joinLayoutPart(1, list{9});
    expectList(*joined, {-11, -3, 11, -3, 9, -30, 5, 30, 5});

    // The join is empty only once all three parts are; after two empty ones the third would still
    // add its starting 0.
    VoiceRouting empty;
    empty.reset();
    empty.joinLayoutPart(0, list{});
    empty.joinLayoutPart(1, list{});
    EXPECT_EQ(empty.joinLayoutPart(2, list{}), nullptr) << "an empty join is not passed on";
    EXPECT_EQ(empty.joinLayoutPart(3, list{1}), nullptr) << "there is no fourth part";
}

TEST_F(RoutingFixture, JoiningAndRoutingAllocateNothing) {
    // Both lists are built ahead of the guard, so their own storage is not counted. The first
    // passes grow parts from one number to four and slot 3 from one to two, which is counted.
    const list part{-35, -7, 35, -7};
    const list report{3, 120.5, -45.25};
    plumora::test::ExpectNoAllocations guard("voice routing");
    for (int i = 0; i < 100; ++i) {
        routing.joinLayoutPart(static_cast<std::size_t>(i % 3), part);
        routing.route(report);
    }
}

TEST(VoiceRoutingInPatch, SphereWidthAzimuthAndElevationReachTheBinauralSlot) {
    // An output is the direction plus the layout offset times width / 100. Key 1 at azimuth 175
    // and width 50: offset -15 gives 167.5, and 15 gives 182.5, wrapped to -177.5. An elevation
    // beyond 90 folds over the top: key 3 at elevation 85 with offset 7 gives 92, which becomes 88
    // with the azimuth turned by 180, so 90 - 135 = -45 becomes 135.
    const struct {
        double key, azimuth, elevation, width;
        std::vector<double> sources;
    } cases[] = {
        {0, 0, 0, 100, {-11, -3, 11, -3, -20, 0, 20, 0, -30, 5, 30, 5}},
        {3, 90, 85, 100, {55, 78, 125, 78, -5, 85, -175, 85, 135, 88, 45, 88}},
        {2, -120, 30, 0, {-120, 30, -120, 30, -120, 30, -120, 30, -120, 30, -120, 30}},
        {1, 175, 0, 50, {167.5, -2.5, -177.5, -2.5, 157.5, 0, -167.5, 0, 142.5, 3.5, -152.5, 3.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        StartedPatch started;
        started.sphere(c.key);
        started.directions(c.azimuth, c.elevation, c.width);
        expectList(started.sources(), c.sources);
        expectList(started.patch->routing().sourceDirections(), c.sources);
    }
}

TEST(VoiceRoutingInPatch, SphereKeysWithoutLayoutKeepTheOffsets) {
    StartedPatch started;
    started.sphere(3);
    started.directions(0, 0, 100);
    // A copy, because sources() returns a reference to the live list, which would otherwise be
    // compared with itself.
    const list before = started.sources();
    for (const double key : {4.0, 5.0}) {
        started.sphere(key);
        EXPECT_EQ(started.sources(), before) << key;
    }
    // The raw offset is the last azimuth of key 3's layout, untouched by direction or width.
    EXPECT_EQ(started.patch->voices[5].rawAzimuthLayoutOffset(), 135.0);
}

TEST(VoiceRoutingInPatch, AllSixVoicesAreNumberedAndUnmutedByTheFirstBlock) {
    StartedPatch started;
    // Voices are indexed from 0 but numbered from 1, matching the selectors.
    for (std::size_t v = 0; v < 6; ++v) {
        EXPECT_EQ(started.patch->voices[v].voiceNumber(), int(v) + 1);
        EXPECT_FALSE(started.patch->voices[v].isMuted());
    }
    EXPECT_EQ(started.patch->routing().selector(5), 6.0);
}

TEST(VoiceRoutingInPatch, DirectionChangesAllocateNothing) {
    StartedPatch started;
    started.engine.recording = false;
    started.sphere(0);
    started.directions(0, 0, 100);
    plumora::test::ExpectNoAllocations guard("voice routing in the patch");
    for (int i = 0; i < 40; ++i) {
        // Keys stay within 0 to 3, which all have layouts. Azimuth runs from -170 to 181, so the
        // last step also wraps, and width covers 0 to 100.
        started.sphere(static_cast<double>(i % 4));
        started.directions(-170.0 + 9.0 * i, -85.0 + 4.0 * i, 5.0 * (i % 21));
    }
}

TEST(VoiceRoutingInPatch, NonFiniteDirectionsNeverReachTheBinauralSlot) {
    StartedPatch started;
    started.sphere(1);
    started.directions(20, 10, 100);
    const list before = started.sources();
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    for (const double bad : {nan, inf, -inf}) {
        started.patch->p_85_target_azimuth_number_set(bad);
        started.patch->p_85_target_elevation_number_set(bad);
        // Sends offsets straight in as a table's output, since no key would produce non-finite
        // ones.
        started.patch->p_86_out1_list_set(list{bad, bad, bad, bad});
    }
    started.patch->p_85_target_width_number_set(nan);
    EXPECT_EQ(started.sources(), before);
    for (const double value : started.sources()) EXPECT_TRUE(std::isfinite(value));
}
