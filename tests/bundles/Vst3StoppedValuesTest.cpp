// The shipped VST3 binary in a host written on the SDK's interfaces whose transport is stopped:
// no process call comes for a while, so what the host sets must count without a block.

#include "tests/bundles/BundleFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace plumora::test {
namespace {

/** "<step> <Decay in the state> <Decay the controller shows>" per step. */
std::map<std::string, std::pair<double, double>> stepsOf(const ProgramRun& run) {
    std::map<std::string, std::pair<double, double>> steps;
    for (const auto& line : run.lines()) {
        std::istringstream fields(line);
        std::string step;
        double state = 0.0, shown = 0.0;
        if (fields >> step >> state >> shown) steps[step] = {state, shown};
    }
    return steps;
}

TEST(Vst3StoppedHost, ASaveHoldsWhatTheHostSetAndARestoreBeatsAnEarlierMove) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"stopped-values"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto steps = stepsOf(run);
    const struct {
        const char* step;
        double state;
        double shown;
    } expected[] = {
        {"after-controller-move", 10.0, 0.1},    // no block since: the save holds the move
        {"after-flush", 90.0, 0.1},              // a flush of no frames carried 0.9
        {"after-restore", 80.0, 0.8},            // the restore, not the move before it
        {"after-restore-and-blocks", 80.0, 0.8}, // the blocks after it keep it
    };
    for (const auto& e : expected) {
        const auto found = steps.find(e.step);
        ASSERT_NE(found, steps.end()) << e.step << "\n" << run.out;
        // Values cross the controller as single-precision proportions.
        EXPECT_NEAR(found->second.first, e.state, 1e-4) << e.step;
        EXPECT_NEAR(found->second.second, e.shown, 1e-6) << e.step;
    }
}

// Random sequences of what a host on the SDK's interfaces does (controller moves, parameter
// changes in blocks and in flushes of no frames, saves, restores of earlier saves, with blocks
// running or not): every save holds, per control, the last value the host gave it.
TEST(Vst3StoppedHost, EverySaveHoldsTheLastActionOnEachControlWhateverTheBlocksDo) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"value-model", "1", "80"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("sequences 80 ok"), std::string::npos) << run.out;
}

} // namespace
} // namespace plumora::test
