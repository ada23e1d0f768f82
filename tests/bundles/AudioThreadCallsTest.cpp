// What the plug-in does on the thread a host runs its blocks on, counted in the test hosts over
// every run or process call: allocations, frees, locks and system calls. Every parameter moving
// before every one-frame block makes the engine push changes for the processor and the editor
// at the channels' cadence; announcing them must cost that thread nothing. What the framework's
// wrappers do in every call whatever moves (the VST3 wrapper's per-call buffer, their own locks)
// is counted in a render where nothing moves and is the whole of what may be seen, but for one
// framework lock per changed parameter in the VST3 wrapper (it tells the parameter's listeners
// under the parameter's lock): there the locks may exceed that render's by at most one per point
// the host sends, and a post of ours would still show as a system call.

#include <gtest/gtest.h>

#include "tests/bundles/BundleFixture.h"
#include "tests/hosts/HostCommandLine.h"

#include <string>
#include <vector>

namespace plumora::test {
namespace {

/** The counts a render reported: allocations, frees, locks, system calls (-1 when missing). */
struct Counted {
    long long allocations = -1, frees = -1, locks = -1, systemCalls = -1;
    bool callsCounted = false;
};

Counted countsOf(const ProgramRun& run, const std::string& prefix) {
    Counted counted;
    const auto allocations = reportLines(run, prefix + "-allocations");
    if (allocations.size() == 1 && allocations[0].size() == 3) {
        counted.allocations = std::stoll(allocations[0][1]);
        counted.frees = std::stoll(allocations[0][2]);
    }
    const auto calls = reportLines(run, prefix + "-calls");
    if (calls.size() == 1 && calls[0].size() == 3) {
        counted.callsCounted = true;
        counted.locks = std::stoll(calls[0][1]);
        counted.systemCalls = std::stoll(calls[0][2]);
    }
    return counted;
}

struct FormatCase {
    Format format;
    const char* prefix;  // of the host's report lines
    /** The --sweep of every parameter: a port symbol (LV2) or a host parameter index (VST3)
        and its line, within range. */
    std::vector<std::string> sweeps;
    /** Framework locks per parameter point the host sends. */
    int locksPerPoint;
};

class AudioThreadCalls : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AudioThreadCalls, EveryParameterMovingBeforeEveryOneFrameBlockCostsNothingBeyondTheFramework) {
    const FormatCase& c = GetParam();
    CopiedBundle copy(c.format);
    constexpr int frames = 3072, maxBlock = 256;
    writeFloats(copy.folder.path / "in.f32", testSignal(frames));
    const std::vector<std::string> render{"render", "48000", "1", (copy.folder.path / "in.f32").string(),
                                          (copy.folder.path / "out.f32").string(), "--max-block",
                                          std::to_string(maxBlock), "--count-allocations"};
    const ProgramRun still = runHost(copy, render);
    ASSERT_EQ(still.exitCode, 0) << still.out;
    std::vector<std::string> arguments = render;
    for (const auto& sweep : c.sweeps) arguments.insert(arguments.end(), {"--sweep", sweep});
    const ProgramRun moving = runHost(copy, arguments);
    ASSERT_EQ(moving.exitCode, 0) << moving.out;

    const Counted framework = countsOf(still, c.prefix);
    const Counted counted = countsOf(moving, c.prefix);
    ASSERT_GE(framework.allocations, 0) << still.out;
    ASSERT_GE(counted.allocations, 0) << moving.out;
    EXPECT_EQ(counted.allocations, framework.allocations) << moving.out;
    EXPECT_EQ(counted.frees, framework.frees) << moving.out;
    if (!counted.callsCounted) GTEST_SKIP() << "locks and system calls are not counted in a sanitizer build";
    const long long points = static_cast<long long>(c.sweeps.size()) * frames;
    EXPECT_GE(counted.locks, framework.locks) << moving.out;
    EXPECT_LE(counted.locks, framework.locks + c.locksPerPoint * points) << moving.out;
    EXPECT_EQ(counted.systemCalls, framework.systemCalls) << moving.out;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioThreadCalls,
    ::testing::Values(FormatCase{Format::LV2,
                                 "run",
                                 {"Sphere_Vode=0:1:3072", "Decay=10:90:3072", "Amount=100:40:3072",
                                  "Azimuth=-90:120:3072", "Elevation=60:-30:3072", "Width=100:20:3072",
                                  "Volume=-12:3:3072"},
                                 0},
                      FormatCase{Format::VST3,
                                 "process",
                                 {"0=0:1:3072", "1=0.2:0.8:3072", "2=1:0.4:3072", "3=0.25:0.8:3072",
                                  "4=0.8:0.3:3072", "5=1:0.2:3072", "6=0.6:0.9:3072"},
                                 1}),
    [](const ::testing::TestParamInfo<FormatCase>& formatCase) { return formatCase.param.format == Format::LV2 ? "LV2" : "VST3"; });

} // namespace
} // namespace plumora::test
