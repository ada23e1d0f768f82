// Instances of the shipped LV2 bundle created one after another while another instance keeps the
// framework's message thread running: the processor's start-up events, which that thread
// delivers to the framework's wrapper, must wait until the host's thread has finished building
// the wrapper in instantiate. Run under ThreadSanitizer (make tsan), a race between the two
// threads ends the host with the sanitizer's exit code.

#include <gtest/gtest.h>

#include "tests/bundles/BundleFixture.h"

namespace plumora::test {
namespace {

TEST(Lv2InstanceRace, InstancesCreatedWhileTheMessageThreadRunsGetTheirEventsOnlyWhenComplete) {
    CopiedBundle copy(Format::LV2);
    const ProgramRun run = runHost(copy, {"instances", "48000", "256", "24"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const auto created = reportLines(run, "instances");
    ASSERT_EQ(created.size(), 1u) << run.out;
    EXPECT_EQ(created[0].at(1), "24");
}

} // namespace
} // namespace plumora::test
