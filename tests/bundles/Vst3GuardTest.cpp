// The shipped VST3 binary under calls a careless or hostile host makes, through the SDK's
// interfaces alone (the test host's guarded-calls and raw-render commands): each call is
// answered with a result, none crashes or throws into the host.

#include "tests/bundles/BundleFixture.h"
#include "tests/support/TestSignals.h"

#include <pluginterfaces/base/funknown.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace plumora::test {
namespace {

using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;

/** What the host printed for each call: "<call> <answer>". */
std::map<std::string, std::string> answersOf(const ProgramRun& run) {
    std::map<std::string, std::string> answers;
    for (const auto& line : run.lines()) {
        const auto space = line.find(' ');
        if (space != std::string::npos) answers[line.substr(0, space)] = line.substr(space + 1);
    }
    return answers;
}

TEST(Vst3Guards, EveryCallAHostileHostMakesIsAnsweredWithItsResult) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"guarded-calls"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto answers = answersOf(run);

    const struct {
        const char* call;
        Steinberg::tresult result;
    } results[] = {
        // Indices outside the parameter list, before and after terminate (the framework throws).
        {"parameter-info-minus-one", kResultFalse},
        {"parameter-info-count", kResultFalse},
        {"parameter-info-int32-max", kResultFalse},
        {"parameter-info-last", kResultOk},
        {"parameter-info-after-terminate", kResultFalse},
        // Null strings (the framework writes through them).
        {"string-by-value-null", kInvalidArgument},
        {"string-by-value-nan", kInvalidArgument},
        {"value-by-string-null", kInvalidArgument},
        {"program-name-null", kInvalidArgument},
        // Text that is no value of Decay.
        {"value-by-string-empty", kResultFalse},
        {"value-by-string-abc", kResultFalse},
        {"value-by-string-surrogate", kResultFalse},
        {"value-by-string-nan", kResultFalse},
        {"value-by-string-inf", kResultFalse},
        {"value-by-string-1e999", kResultFalse},
        {"value-by-string-other-units", kResultFalse},
        // Numbers, in range or taken to its ends.
        {"value-by-string-huge", kResultOk},
        {"value-by-string-huge-negative", kResultOk},
        {"value-by-string-with-units", kResultOk},
        {"value-by-string-shown", kResultOk},
        // Values that are not finite change nothing.
        {"set-normalized-half", kResultOk},
        {"set-normalized-nan", kInvalidArgument},
        {"set-normalized-inf", kInvalidArgument},
        {"set-normalized-above", kResultOk},
        // Units and program lists.
        {"unit-info-minus-one", kResultFalse},
        {"unit-info-count", kResultFalse},
        {"program-list-info-minus-one", kResultFalse},
        {"create-view-null", kResultFalse},
        // Connection messages that are not the plug-in's own.
        {"component-notify-null", kInvalidArgument},
        {"component-notify-no-attributes", kResultFalse},
        {"controller-notify-no-attributes", kResultFalse},
        {"component-notify-foreign-controller", kResultFalse},
        // Processing setups the plug-in is not made for, then one it is.
        {"setup-max-block-0", kResultFalse},
        {"setup-max-block-minus-1", kResultFalse},
        {"setup-max-block-huge", kResultFalse},
        {"setup-rate-0", kResultFalse},
        {"setup-rate-negative", kResultFalse},
        {"setup-rate-nan", kResultFalse},
        {"setup-rate-inf", kResultFalse},
        {"setup-rate-1e12", kResultFalse},
        {"setup-usable", kResultOk},
        {"set-active", kResultOk},
        // Blocks with null buffers where the host declares channels, one of no frames (changes
        // alone), then a whole one.
        {"process-null-outputs", kResultFalse},
        {"process-null-inputs", kResultFalse},
        {"process-null-channel", kResultFalse},
        {"process-no-frames-no-channels", kResultOk},
        {"process-usable", kResultOk},
    };
    for (const auto& r : results) {
        SCOPED_TRACE(r.call);
        const auto answer = answers.find(r.call);
        ASSERT_NE(answer, answers.end()) << run.out;
        EXPECT_EQ(answer->second, std::to_string(r.result));
    }

    // What the value calls answer: never NaN nor infinite, always in range. Decay runs from 0 to
    // 100 %, and its plain values are the normalised ones.
    const struct {
        const char* call;
        double value;
    } values[] = {
        {"value-by-string-abc-value", -1.0}, // untouched when refused
        {"value-by-string-huge-value", 1.0},
        {"value-by-string-huge-negative-value", 0.0},
        {"value-by-string-with-units-value", 0.25},
        {"value-by-string-shown-value", 0.25},
        {"normalized-after-nan", 0.5},
        {"normalized-after-inf", 0.5},
        {"normalized-after-above", 1.0},
        {"to-plain-nan", 0.0},
        {"to-plain-inf", 1.0},
        {"to-plain-huge-negative", 0.0},
        {"to-normalized-nan", 0.0},
        {"to-normalized-inf", 1.0},
        {"to-normalized-huge-negative", 0.0},
        {"process-null-inputs-output-sum", 0.0}, // the refused block is silent
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.call);
        const auto answer = answers.find(v.call);
        ASSERT_NE(answer, answers.end()) << run.out;
        EXPECT_NEAR(std::stod(answer->second), v.value, 1e-6);
    }
}

// The parameters of two values (Sphere, Bypass) are stepped for VST3 hosts, which otherwise show
// and automate them as continuous; the others stay continuous.
TEST(Vst3Guards, TheControllerGivesTheParametersOfTwoValuesOneStep) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"guarded-calls"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::map<std::string, std::string> steps;
    for (const auto& [call, answer] : answersOf(run))
        if (call.rfind("steps-", 0) == 0) steps[call.substr(6)] = answer;
    const std::map<std::string, std::string> expected{
        {"Sphere", "1"}, {"Decay", "0"}, {"Amount", "0"}, {"Azimuth", "0"}, {"Elevation", "0"},
        {"Width", "0"},  {"Volume", "0"}, {"Bypass", "1"}};
    EXPECT_EQ(steps, expected) << run.out;
}

// A block longer than the set-up maximum is played in pieces of the maximum: the output is the
// output of the same audio in allowed blocks, which is the processor's driven directly.
TEST(Vst3Guards, BlocksLongerThanTheSetUpMaximumPlayAsTheSameAudioInAllowedBlocks) {
    CopiedBundle copy(Format::VST3);
    constexpr int frames = 24000, maxBlock = 512;
    const std::vector<double> left = whiteNoise(frames, 41, 0.25), right = whiteNoise(frames, 42, 0.25);
    std::vector<float> in(static_cast<std::size_t>(frames) * 2);
    for (std::size_t n = 0; n < static_cast<std::size_t>(frames); ++n) {
        in[n * 2] = static_cast<float>(left[n]);
        in[n * 2 + 1] = static_cast<float>(right[n]);
    }
    writeFloats(copy.folder.path / "in.f32", in);
    const auto render = [&](const std::string& blocks, const char* file) {
        const ProgramRun run = runHost(copy, {"raw-render", "48000", std::to_string(maxBlock),
                                              (copy.folder.path / "in.f32").string(), (copy.folder.path / file).string(), blocks});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(reportLines(run, "process").empty()) << run.out;
        return readFloats(copy.folder.path / file);
    };
    // 4096 frames are 8 pieces of 512, 1000 are 512 and 488.
    const std::vector<float> oversize = render("4096,1000", "oversize.f32");
    const std::vector<float> allowed = render("512,512,512,512,512,512,512,512,512,488", "allowed.f32");
    ASSERT_EQ(oversize.size(), in.size());
    EXPECT_TRUE(oversize == allowed);
    const std::vector<float> direct = renderDirect(in, maxBlock);
    EXPECT_TRUE(oversize == direct);
    double energy = 0.0;
    for (float x : oversize) energy += double(x) * x;
    EXPECT_GT(energy, 1.0);
}

} // namespace
} // namespace plumora::test
