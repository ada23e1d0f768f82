// Instances of the shipped LV2 bundle created one after another while another instance keeps the
// framework's message thread running: the processor's start-up events, which that thread
// delivers to the framework's wrapper, must wait until the host's thread has finished building
// the wrapper in instantiate. The test host watches the message thread while instantiate runs
// and counts the messages it took before the plug-in was complete (plumora-lv2-host's
// "instances"); under ThreadSanitizer (make tsan) a race between the two threads also ends the
// host with the sanitizer's exit code.

#include <gtest/gtest.h>

#include "tests/bundles/BundleFixture.h"

namespace plumora::test {
namespace {

TEST(Lv2InstanceRace, InstancesCreatedWhileTheMessageThreadRunsGetTheirEventsOnlyWhenComplete) {
    CopiedBundle copy(Format::LV2);
    const ProgramRun run = runHost(copy, {"instances", "48000", "256", "24"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto created = reportLines(run, "instances");
    ASSERT_EQ(created.size(), 1u) << run.out;
    EXPECT_EQ(created[0].at(1), "24");
    const auto early = reportLines(run, "early-messages");
    ASSERT_EQ(early.size(), 1u) << run.out;
    EXPECT_EQ(early[0].at(1), "0") << "the framework's message thread took messages while instantiate was still "
                                      "building the plug-in";
}

} // namespace
} // namespace plumora::test
