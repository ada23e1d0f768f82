// The bundles in the test hosts, each host a process of its own on a copy of the bundle: the
// output equals the processor driven directly, the reported latency equals the delay measured in
// the output, and a state saved in one process comes back whole in another.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/SavedState.h"
#include "tests/hosts/HostCommandLine.h"
#include "tests/support/TestSignals.h"

#include <nlohmann/json.hpp>

namespace plumora::test {
namespace {

struct RenderCase {
    Format format;
    int block;
};

std::string caseName(const testing::TestParamInfo<RenderCase>& info) {
    return std::string(formatName(info.param.format)) + "_block" + std::to_string(info.param.block);
}

std::string formatCaseName(const testing::TestParamInfo<Format>& info) { return formatName(info.param); }

class HostedOutput : public testing::TestWithParam<RenderCase> {};

TEST_P(HostedOutput, EqualsTheProcessorDrivenDirectlySampleForSample) {
    const auto [format, block] = GetParam();
    CopiedBundle copy(format);
    const std::vector<float> in = testSignal(24000);
    writeFloats(copy.folder.path / "in.f32", in);

    const ProgramRun run = runHost(copy, {"render", "48000", std::to_string(block), (copy.folder.path / "in.f32").string(),
                                          (copy.folder.path / "out.f32").string()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::vector<float> hosted = readFloats(copy.folder.path / "out.f32");
    const std::vector<float> direct = renderDirect(in, block);
    ASSERT_EQ(hosted.size(), direct.size());

    double energy = 0.0;
    std::size_t firstDifference = hosted.size();
    for (std::size_t i = 0; i < hosted.size(); ++i) {
        energy += static_cast<double>(direct[i]) * direct[i];
        if (firstDifference == hosted.size() && hosted[i] != direct[i]) firstDifference = i;
    }
    EXPECT_GT(energy, 1.0) << "the render is not silent";
    EXPECT_EQ(firstDifference, hosted.size()) << "first different sample at frame " << firstDifference / 2;
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostedOutput,
                         testing::Values(RenderCase{Format::LV2, 64}, RenderCase{Format::LV2, 480},
                                         RenderCase{Format::LV2, 512}, RenderCase{Format::VST3, 64},
                                         RenderCase{Format::VST3, 480}, RenderCase{Format::VST3, 512}),
                         caseName);

class HostedLatency : public testing::TestWithParam<Format> {};

/** The processor's own latency when prepared for host blocks of `block` frames. */
int processorLatency(int block) {
    messageThread();
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setRateAndBufferSizeDetails(bundleRate, block);
    processor->prepareToPlay(bundleRate, block);
    return processor->getLatencySamples();
}

/** The lag, within ±maxLag frames, at which b best matches a (b[n + lag] ~ a[n]), left channel. */
int bestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag) {
    const int frames = static_cast<int>(a.size() / 2);
    int best = 0;
    double bestScore = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0.0;
        for (int n = std::max(0, -lag); n < frames && n + lag < frames; ++n)
            score += static_cast<double>(a[static_cast<std::size_t>(n) * 2]) * b[static_cast<std::size_t>(n + lag) * 2];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The same signal through host blocks of 64 and 512 comes out shifted by exactly the difference
// of the two reported latencies.
TEST_P(HostedLatency, OutputsOfTwoBlockSizesAreShiftedByTheDifferenceOfTheirLatencies) {
    const Format format = GetParam();
    CopiedBundle copy(format);
    writeFloats(copy.folder.path / "in.f32", testSignal(24000));
    std::map<int, int> latency;
    std::map<int, std::vector<float>> out;
    for (int block : {64, 512}) {
        const auto file = copy.folder.path / ("out" + std::to_string(block) + ".f32");
        const ProgramRun run =
            runHost(copy, {"render", "48000", std::to_string(block), (copy.folder.path / "in.f32").string(), file.string()});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        latency[block] = reportedLatency(run);
        out[block] = readFloats(file);
    }
    EXPECT_EQ(bestLag(out[64], out[512], 1024), latency[512] - latency[64]);
}

// The host is told the processor's own latency for its block, and the dry signal alone (Amount 0,
// set through the host's own parameter path) leaves exactly that much later, with nothing else
// around it: a host that compensates the reported delay lines the product up with the rest of
// its project.
TEST_P(HostedLatency, TheHostIsToldTheLatencyAtWhichADryClickArrives) {
    const Format format = GetParam();
    CopiedBundle copy(format);
    constexpr int click = 24000; // after Amount's ramp to 0 has ended
    constexpr int frames = click + 4096;
    std::vector<float> in(static_cast<std::size_t>(frames) * 2, 0.0f);
    in[static_cast<std::size_t>(click) * 2] = in[static_cast<std::size_t>(click) * 2 + 1] = 0.5f;
    writeFloats(copy.folder.path / "click.f32", in);
    const std::vector<std::string> amountZero =
        format == Format::LV2 ? std::vector<std::string>{"--port", "Amount=0"} : std::vector<std::string>{"--set", "2=0"};
    for (int block : {64, 480, 512, 1000}) {
        SCOPED_TRACE("host block " + std::to_string(block));
        std::vector<std::string> args{"render", "48000", std::to_string(block), (copy.folder.path / "click.f32").string(),
                                      (copy.folder.path / "out.f32").string()};
        args.insert(args.end(), amountZero.begin(), amountZero.end());
        const ProgramRun run = runHost(copy, args);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const int latency = reportedLatency(run);
        EXPECT_EQ(latency, processorLatency(block));
        ASSERT_LT(latency, frames - click);
        const std::vector<float> out = readFloats(copy.folder.path / "out.f32");
        ASSERT_EQ(out.size(), in.size());
        for (int t = click; t < frames; ++t)
            for (int channel = 0; channel < 2; ++channel) {
                const float expected = t == click + latency ? 0.5f : 0.0f;
                ASSERT_NEAR(out[static_cast<std::size_t>(t) * 2 + static_cast<std::size_t>(channel)], expected, 1e-6f)
                    << "frame " << t << " (click at " << click << ", latency " << latency << "), channel " << channel;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostedLatency, testing::Values(Format::LV2, Format::VST3), formatCaseName);

// LV2 hosts offer a maximum block far above the blocks they run (Ardour offers 8192 with 512-frame
// periods): the plug-in reports the latency of 512-frame blocks, and every path leaves exactly at
// it, for 512-frame runs and for runs of any length up to the maximum: the dry signal (Amount 0),
// the bypassed one (the host's lv2:enabled port off), and the wet signal, silent before the
// latency and arriving when it arrives with a maximum of 512.
TEST(Lv2Host, ALargeOfferedMaximumKeepsTheLatencyOfTheBlocksItRuns) {
    CopiedBundle copy(Format::LV2);
    constexpr int click = 24000; // after Amount's and Bypass's ramps have ended
    constexpr int frames = click + 4096;
    std::vector<float> in(static_cast<std::size_t>(frames) * 2, 0.0f);
    in[static_cast<std::size_t>(click) * 2] = in[static_cast<std::size_t>(click) * 2 + 1] = 1.0f;
    writeFloats(copy.folder.path / "click.f32", in);
    const int expectedLatency = processorLatency(512);
    EXPECT_EQ(expectedLatency, 256 + 240 + 511);

    struct Path {
        const char* name;
        std::vector<std::string> args;
        bool wet;
    };
    const Path paths[] = {{"wet", {}, true},
                          {"Amount 0", {"--port", "Amount=0"}, false},
                          {"bypassed by lv2:enabled", {"--port", "enabled=0"}, false}};
    // The first wet sample above -100 dBFS, with an offered maximum of 512 and no more.
    int referenceOnset = -1;
    const struct {
        const char* maximum;
        const char* blocks;
    } runs[] = {{"512", "512"}, {"8192", "512"}, {"8192", "512,8192,1,4000,300,8192,17"}};
    for (const auto& runCase : runs) {
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(path.name) + ", maximum " + runCase.maximum + ", blocks " + runCase.blocks);
            if (!path.wet && std::string(runCase.maximum) == "512") continue;
            std::vector<std::string> args{"render", "48000", "512", (copy.folder.path / "click.f32").string(),
                                          (copy.folder.path / "out.f32").string(), "--max-block", runCase.maximum,
                                          "--blocks", runCase.blocks};
            args.insert(args.end(), path.args.begin(), path.args.end());
            const ProgramRun run = runHost(copy, args);
            ASSERT_EQ(run.exitCode, 0) << run.out;
            const int latency = reportedLatency(run);
            EXPECT_EQ(latency, expectedLatency);
            const std::vector<float> out = readFloats(copy.folder.path / "out.f32");
            ASSERT_EQ(out.size(), in.size());
            int onset = -1;
            for (int t = click; t < frames; ++t)
                for (int channel = 0; channel < 2; ++channel) {
                    const float v = out[static_cast<std::size_t>(t) * 2 + static_cast<std::size_t>(channel)];
                    if (path.wet) {
                        if (t < click + latency) {
                            ASSERT_LT(std::fabs(v), 1e-6f) << "frame " << t;
                        }
                        if (onset < 0 && channel == 0 && std::fabs(v) > 1e-5f) onset = t;
                    } else {
                        ASSERT_NEAR(v, t == click + latency ? 1.0f : 0.0f, 1e-6f) << "frame " << t << ", channel " << channel;
                    }
                }
            if (!path.wet) continue;
            ASSERT_GE(onset, click + latency);
            EXPECT_LT(onset, click + latency + 32);
            if (referenceOnset < 0) referenceOnset = onset;
            EXPECT_EQ(onset, referenceOnset);
        }
    }
}

// Hosts lay the block lengths out in more ways than the extension's 4-byte atom:Int: Audacity
// 3.2 gives 64-bit values as atom:Int of size 8, others use atom:Long. The plug-in instantiates
// from either, reports the latency it reports with 4-byte Ints and renders the same samples. A
// maximum that is missing, zero, negative or beyond any block (2^32 + 512 too, whose low four
// bytes alone would read as 512) leaves it uninstantiated, with a line on stderr naming it.
TEST(Lv2Host, TakesTheBlockLengthsInTheFormsHostsGiveThem) {
    CopiedBundle copy(Format::LV2);
    writeFloats(copy.folder.path / "in.f32", testSignal(9600));
    const auto render = [&](const std::string& layout, const std::string& out) {
        // Through a shell so that the host's stderr is read too.
        std::vector<std::string> args{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", PLUMORA_LV2_HOST, copy.bundle.string(),
                                      "render", "48000", "480", (copy.folder.path / "in.f32").string(),
                                      (copy.folder.path / out).string(), "--max-block", "4096"};
        if (!layout.empty()) args.insert(args.end(), {"--block-lengths", layout});
        return runProgram(args, copy.folder.path);
    };
    const ProgramRun reference = render("", "int.f32");
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    const int latency = reportedLatency(reference);
    EXPECT_EQ(latency, processorLatency(480));
    const std::vector<float> expected = readFloats(copy.folder.path / "int.f32");
    for (const std::string form : {"wide-int", "long"}) {
        SCOPED_TRACE(form);
        const ProgramRun run = render(form, form + ".f32");
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(reportedLatency(run), latency);
        EXPECT_TRUE(readFloats(copy.folder.path / (form + ".f32")) == expected) << "the render differs";
    }

    const struct {
        const char* layout;
        const char* named;
    } refused[] = {{"wide-int,max=0", "maxBlockLength is 0"},
                   {"long,max=-512", "maxBlockLength is -512"},
                   {"wide-int,max=4294967808", "maxBlockLength is 4294967808"},
                   {"long,max=1099511627776", "maxBlockLength is 1099511627776"},
                   {"wide-int,no-max", "no bufs:maxBlockLength"},
                   {"int,max=0", "maxBlockLength is 0"},
                   {"int,max=-1", "maxBlockLength is -1"}};
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad.layout);
        const ProgramRun run = render(bad.layout, "refused.f32");
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("did not instantiate"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("not instantiated: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(bad.named), std::string::npos) << run.out;
    }
}

/** The host renders the copy's in.f32 into out.f32 at 48 kHz in 512-frame blocks, with extra
    options. */
ProgramRun renderInToOut(const CopiedBundle& copy, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"render", "48000", "512", (copy.folder.path / "in.f32").string(),
                                  (copy.folder.path / "out.f32").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runHost(copy, args);
}

/** The control input ports' values the host ended with, by symbol. */
std::map<std::string, double> hostControls(const ProgramRun& ran) {
    std::map<std::string, double> values;
    for (const auto& line : reportLines(ran, "control"))
        if (line.size() == 3) values[line[1]] = std::stod(line[2]);
    return values;
}

/** Equal within the float rounding a normalised host value leaves. */
testing::AssertionResult sameValues(const std::map<std::string, double>& got, const std::map<std::string, double>& want) {
    if (got.size() != want.size()) return testing::AssertionFailure() << got.size() << " values, not " << want.size();
    for (const auto& [id, value] : want) {
        const auto found = got.find(id);
        if (found == got.end() || std::fabs(found->second - value) > 1e-3)
            return testing::AssertionFailure() << id << " is " << (found == got.end() ? NAN : found->second) << ", not " << value;
    }
    return testing::AssertionSuccess();
}

// The host's controls are the plug-in's values: they start at the values the plug-in starts
// with, and a state restored into a running instance, with the port values the host saved beside
// it (as hosts save them), leaves host and plug-in agreeing on the restored values. A host that
// restores only the plug-in's state (its ports untouched) keeps its ports' values: the ports are
// the truth, so the plug-in plays and saves what the host shows. The plug-in announces nothing on
// its notification port.
TEST(Lv2Host, ItsControlsHoldThePluginsValuesFromTheStartAndAfterARestore) {
    CopiedBundle copy(Format::LV2);
    writeFloats(copy.folder.path / "in.f32", testSignal(4800));
    const auto render = [&](const std::vector<std::string>& extra) { return renderInToOut(copy, extra); };
    const auto path = [&](const char* name) { return (copy.folder.path / name).string(); };
    // The default program's values, and a state that differs in five of them.
    const std::map<std::string, double> defaults{{"Sphere_Vode", 0},   {"Decay", 50}, {"Amount", 100}, {"Azimuth", 0},
                                                 {"Elevation", 0},     {"Width", 100}, {"Volume", 0}};
    std::map<std::string, double> restored = defaults;
    restored.insert_or_assign("Sphere_Vode", 1.0);
    restored.insert_or_assign("Decay", 30.0);
    restored.insert_or_assign("Azimuth", -90.0);
    restored.insert_or_assign("Width", 40.0);
    restored.insert_or_assign("Volume", -9.0);
    std::vector<std::string> ports;
    for (const auto& [id, value] : restored)
        if (value != defaults.at(id)) ports.insert(ports.end(), {"--port", id + "=" + std::to_string(value)});
    ports.insert(ports.end(), {"--save", path("state")});
    const ProgramRun saving = render(ports);
    ASSERT_EQ(saving.exitCode, 0) << saving.out;
    EXPECT_TRUE(sameValues(savedValues(readBytes(copy.folder.path / "state")), restored)) << "the ports did not reach the plug-in";

    const ProgramRun untouched = render({"--save", path("untouched")});
    ASSERT_EQ(untouched.exitCode, 0) << untouched.out;
    EXPECT_TRUE(sameValues(savedValues(readBytes(copy.folder.path / "untouched")), defaults));

    const ProgramRun restoring = render({"--restore-later", path("state"), "--save", path("after")});
    ASSERT_EQ(restoring.exitCode, 0) << restoring.out;
    for (const auto& [id, value] : restored) EXPECT_NEAR(hostControls(restoring).at(id), value, 1e-4) << id;
    EXPECT_TRUE(sameValues(savedValues(readBytes(copy.folder.path / "after")), restored));

    std::filesystem::remove(path("state") + std::string(".ports"));
    const ProgramRun stateOnly = render({"--restore-later", path("state"), "--save", path("stateOnly")});
    ASSERT_EQ(stateOnly.exitCode, 0) << stateOnly.out;
    EXPECT_TRUE(sameValues(savedValues(readBytes(copy.folder.path / "stateOnly")), defaults));
    for (const auto& [id, value] : defaults) EXPECT_NEAR(hostControls(stateOnly).at(id), value, 1e-4) << id;

    for (const ProgramRun* run : {&saving, &untouched, &restoring, &stateOnly})
        EXPECT_TRUE(reportLines(*run, "set").empty()) << run->out;
}

// A state restored without port values into a host whose ports hold other values, copied from
// another instance or naming only a factory program (the framework's program key): from the next
// block on the plug-in plays the ports' values, saves them, and a session saved then reopens
// playing exactly what the reopened host shows, restored before the first block or between
// blocks. The host's ports show the same values all along.
TEST(Lv2Host, AStateRestoredWithoutPortValuesPlaysTheHostsPortsAndReopensAsItWasHeard) {
    CopiedBundle copy(Format::LV2);
    writeFloats(copy.folder.path / "in.f32", testSignal(4800));
    const auto render = [&](const std::vector<std::string>& extra) { return renderInToOut(copy, extra); };
    const auto path = [&](const std::string& name) { return (copy.folder.path / name).string(); };
    const auto output = [&] { return readFloats(copy.folder.path / "out.f32"); };
    // Another instance's state: Sphere 3, Decay 80 %, Volume -12 dB; copied without its ports.
    const ProgramRun other = render({"--port", "Sphere_Vode=1", "--port", "Decay=80", "--port", "Volume=-12", "--save",
                                     path("copied")});
    ASSERT_EQ(other.exitCode, 0) << other.out;
    std::filesystem::remove(path("copied.ports"));
    // A state of the program key alone (key URI, type URI, value, as the test host keeps states):
    // the sixth factory program, whose Decay is 10 % and Azimuth 180°.
    const std::int32_t program = 5;
    const std::string programState = std::string("https://orvale.com/plugins/plumora-reverb-vode:Program\n") +
                                     "http://lv2plug.in/ns/ext/atom#Int\n" + std::string(reinterpret_cast<const char*>(&program), 4);
    {
        std::ofstream file(path("program"), std::ios::binary);
        file << programState;
    }
    // The host's ports: Decay 30 %, the rest at the start values (Volume 0 dB, Sphere 2).
    const std::map<std::string, double> shown{{"Sphere_Vode", 0}, {"Decay", 30}, {"Amount", 100}, {"Azimuth", 0},
                                              {"Elevation", 0},   {"Width", 100}, {"Volume", 0}};
    // What those values sound like in a session that never saw the restored state, reopened.
    const ProgramRun plain = render({"--port", "Decay=30", "--save", path("plain")});
    ASSERT_EQ(plain.exitCode, 0) << plain.out;
    const ProgramRun plainReopened = render({"--restore", path("plain")});
    ASSERT_EQ(plainReopened.exitCode, 0) << plainReopened.out;
    const std::vector<float> expected = output();
    // The host's ports of the seven parameters after a run.
    const auto shownBy = [&](const ProgramRun& run) {
        std::map<std::string, double> controls;
        for (const auto& [id, value] : hostControls(run))
            if (shown.count(id) != 0) controls[id] = value;
        return controls;
    };

    for (const char* restored : {"copied", "program"}) {
        for (const char* when : {"--restore", "--restore-later"}) {
            SCOPED_TRACE(std::string(restored) + " " + when);
            const std::string session = std::string("session-") + restored + when;
            const ProgramRun heard = render({"--port", "Decay=30", when, path(restored), "--save", path(session)});
            ASSERT_EQ(heard.exitCode, 0) << heard.out;
            const std::vector<float> before = output();
            EXPECT_TRUE(sameValues(shownBy(heard), shown));
            EXPECT_TRUE(sameValues(savedValues(readBytes(copy.folder.path / session)), shown));

            const ProgramRun reopened = render({"--restore", path(session)});
            ASSERT_EQ(reopened.exitCode, 0) << reopened.out;
            const std::vector<float> after = output();
            EXPECT_TRUE(sameValues(shownBy(reopened), shown));
            ASSERT_EQ(after.size(), expected.size());
            EXPECT_EQ(after, expected) << "the reopened session does not play the host's values";
            // Heard: as the same session restoring a state of the host's values at the same moment.
            // (Applying a program leaves the patch's running state, its noise among it, otherwise
            // than restoring a state does, so a program's session is judged by what it saved.)
            if (std::string(restored) == "program") continue;
            const ProgramRun same = render({"--port", "Decay=30", when, path("plain")});
            ASSERT_EQ(same.exitCode, 0) << same.out;
            EXPECT_EQ(before, output()) << "what was heard is not the host's values";
        }
    }
}

/** The program record's name in the product's state document a host saved ("" without one). */
std::string savedProgramName(const std::string& saved) {
    const std::string text = stateDocument(Format::LV2, saved);
    if (text.empty()) return {};
    const auto document = nlohmann::json::parse(text.substr(0, text.size() - 1));
    return document.contains("program") ? document["program"].value("name", std::string()) : std::string();
}

// A session's state reopened by a host that hands out each key of a state once (MusE drops a
// key it has answered): the plug-in restores it whole, the program's name with it, and saves it
// again so, before the first block or between blocks.
TEST(Lv2Host, AStateHandedOutOnceIsRestoredWithItsProgramName) {
    CopiedBundle copy(Format::LV2);
    writeFloats(copy.folder.path / "in.f32", testSignal(4800));
    const auto path = [&](const std::string& name) { return (copy.folder.path / name).string(); };
    // A session whose program record names a factory program: the state saved at Decay 30, its
    // record replaced as the page's program list writes it.
    const ProgramRun saved = renderInToOut(copy, {"--port", "Decay=30", "--save", path("plain")});
    ASSERT_EQ(saved.exitCode, 0) << saved.out;
    const std::string plain = readBytes(copy.folder.path / "plain");
    const std::string text = stateDocument(Format::LV2, plain);
    ASSERT_FALSE(text.empty());
    auto document = nlohmann::json::parse(text.substr(0, text.size() - 1));
    const std::string name = "Factory/Room/Small Room Front";
    document["program"] = {{"type", 0}, {"index", 1}, {"name", name}, {"values", document["program"]["values"]}};
    const std::string edited = document.dump(2) + std::string(1, '\0');
    const auto header = plain.substr(0, plain.find('\n', plain.find('\n') + 1) + 1);
    std::ofstream(path("session"), std::ios::binary)
        << header << juce::MemoryBlock(edited.data(), edited.size()).toBase64Encoding().toStdString() << '\0';
    // The port values beside it, as hosts save them (MusE too).
    std::filesystem::copy_file(path("plain.ports"), path("session.ports"));
    for (const char* when : {"--restore", "--restore-later"}) {
        SCOPED_TRACE(when);
        const ProgramRun reopened = renderInToOut(copy, {"--retrieve-once", when, path("session"), "--save", path("again")});
        ASSERT_EQ(reopened.exitCode, 0) << reopened.out;
        EXPECT_EQ(savedProgramName(readBytes(copy.folder.path / "again")), name);
        EXPECT_TRUE(sameValues(savedValues(readBytes(copy.folder.path / "again")), savedValues(plain)));
    }
}

/** Interleaved stereo pink noise at a quarter of full scale: the left side from seed, the right
    from seed + 1. */
std::vector<float> pinkStereo(int frames, int seed) {
    const std::vector<double> left = pinkNoise(frames, seed, 0.25), right = pinkNoise(frames, seed + 1, 0.25);
    std::vector<float> in(static_cast<std::size_t>(frames) * 2);
    for (std::size_t n = 0; n < static_cast<std::size_t>(frames); ++n) {
        in[n * 2] = static_cast<float>(left[n]);
        in[n * 2 + 1] = static_cast<float>(right[n]);
    }
    return in;
}

/** The largest difference of two renders of one length. */
double largestDifference(const std::vector<float>& x, const std::vector<float>& y) {
    double largest = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) largest = std::max(largest, std::fabs(double(x[i]) - double(y[i])));
    return largest;
}

/** The test host's --sweep options for sweeps of host parameter index and line. */
void addSweeps(std::vector<std::string>& arguments, const std::vector<std::pair<int, testhost::PortSweep>>& sweeps) {
    for (const auto& [hostIndex, sweep] : sweeps)
        arguments.insert(arguments.end(), {"--sweep", sweep.symbol + "=" + std::to_string(sweep.from) + ":" +
                                                          std::to_string(sweep.to) + ":" + std::to_string(sweep.frames)});
}

/** The processor driven directly, prepared for maxBlock and run in blocks of `block` frames,
    with a host parameter set from its plain value before every block that completes a
    processing block (the last change that block hears): the sweep's value at the block's start
    as the test host passes it (six decimals, as a float). */
std::vector<float> renderDirectOncePerProcessingBlock(const std::vector<float>& in, int maxBlock, int block,
                                                      const std::vector<std::pair<int, testhost::PortSweep>>& sweeps) {
    const int N = std::clamp(maxBlock, 64, 512);  // the processing block for this maximum
    return renderDirect(in, block, {}, maxBlock, [&](juce::AudioProcessor& processor, std::size_t start, int n) {
        const auto at = static_cast<long>(start);
        if ((at + n) / N == at / N) return;
        for (const auto& [hostIndex, sweep] : sweeps) {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[hostIndex]);
            parameter->setValue(parameter->convertTo0to1(std::stof(std::to_string(sweep.at(at)))));
        }
    });
}

std::vector<float> renderDirectOncePerProcessingBlock(const std::vector<float>& in, int maxBlock, int block,
                                                      int hostIndex, const testhost::PortSweep* sweep) {
    if (sweep == nullptr) return renderDirectOncePerProcessingBlock(in, maxBlock, block, {});
    return renderDirectOncePerProcessingBlock(in, maxBlock, block, {{hostIndex, *sweep}});
}

// A host automating a control port before every block of a few frames, far more changes than a
// processing block of the plug-in spans: each processing block plays the last value the host set
// before it (the hosted render is the direct render that sets only those), the automation is
// heard (the render differs from the one without it), and once it rests the plug-in has the level
// it has held at the end value. Predelay is no port: the processor's own test reaches it.
TEST(Lv2Host, AutomationBeforeEverySmallBlockIsHeard) {
    CopiedBundle copy(Format::LV2);
    constexpr int moving = 24000, frames = 43200, finalWindow = 4800;
    const std::vector<float> in = pinkStereo(frames, 21);
    writeFloats(copy.folder.path / "in.f32", in);
    const auto finalLevel = [&](const std::vector<float>& x) {
        double sum = 0.0;
        for (std::size_t i = x.size() - finalWindow * 2; i < x.size(); ++i) sum += double(x[i]) * double(x[i]);
        return std::sqrt(sum / (2.0 * finalWindow));
    };
    const auto dB = [](double ratio) { return 20.0 * std::log10(ratio); };
    // Host parameter indices: Sphere_Vode, Decay, Amount, ...
    const struct {
        const char* symbol;
        int hostIndex;
        double from, to;
    } ports[] = {{"Decay", 1, 0.0, 100.0}, {"Amount", 2, 100.0, 0.0}};
    const struct {
        int maxBlock, block;
    } runs[] = {{512, 1}, {512, 8}, {512, 15}, {128, 3}, {64, 1}};
    for (const auto& port : ports) {
        const testhost::PortSweep sweep{port.symbol, port.from, port.to, moving};
        // The final levels held at the start and at the end value, by maximum block (the host's
        // blocks do not change the output).
        std::map<int, std::pair<double, double>> heldLevels;
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(port.symbol) + ", maximum " + std::to_string(run.maxBlock) + ", blocks of " +
                         std::to_string(run.block));
            const ProgramRun hosted = runHost(
                copy, {"render", "48000", std::to_string(run.block), (copy.folder.path / "in.f32").string(),
                       (copy.folder.path / "out.f32").string(), "--max-block", std::to_string(run.maxBlock), "--sweep",
                       std::string(port.symbol) + "=" + std::to_string(port.from) + ":" + std::to_string(port.to) + ":" +
                           std::to_string(moving)});
            ASSERT_EQ(hosted.exitCode, 0) << hosted.out;
            const std::vector<float> automated = readFloats(copy.folder.path / "out.f32");
            ASSERT_EQ(automated.size(), in.size());
            const testhost::PortSweep atStart{port.symbol, port.from, port.from, 1};
            const testhost::PortSweep atEnd{port.symbol, port.to, port.to, 1};
            const auto direct = [&](const testhost::PortSweep* s) {
                return renderDirectOncePerProcessingBlock(in, run.maxBlock, run.block, port.hostIndex, s);
            };
            EXPECT_LT(largestDifference(automated, direct(&sweep)), 1e-5);
            EXPECT_GT(largestDifference(automated, direct(nullptr)), 1e-2);
            // Held at either end the level differs by 4 to 6 dB; at rest the hosted render has
            // the end's.
            auto& [startLevel, endLevel] = heldLevels[run.maxBlock];
            if (startLevel == 0.0) startLevel = finalLevel(direct(&atStart)), endLevel = finalLevel(direct(&atEnd));
            ASSERT_GT(std::fabs(dB(endLevel / startLevel)), 4.0);
            EXPECT_NEAR(dB(finalLevel(automated) / endLevel), 0.0, 1.5);
            EXPECT_GT(std::fabs(dB(finalLevel(automated) / startLevel)), 3.0);
        }
    }
}

// All seven ports automated before every one-frame block: 3584 values before each processing
// block of 512 frames. Applying them costs the host's thread no allocation of its own (the old
// parameter queue grew by a hundred blocks here), and every processing block plays the values
// the ports held at its last host block, so none is lost (the hosted render is the direct render
// that sets only those). The framework's update message, posted when a block has pushed changes
// for the editor and host, may still take one allocation in its message queue: at most one per
// processing block.
TEST(Lv2Host, SevenPortsAutomatedBeforeEveryOneFrameBlockAllocateNothingAndLoseNothing) {
    CopiedBundle copy(Format::LV2);
    constexpr int frames = 9600, moving = 8192, maxBlock = 512;
    const std::vector<float> in = pinkStereo(frames, 23);
    writeFloats(copy.folder.path / "in.f32", in);
    // Host parameter index and line of every port, within its range.
    const std::vector<std::pair<int, testhost::PortSweep>> sweeps{
        {0, {"Sphere_Vode", 0.0, 1.0, moving}},  {1, {"Decay", 10.0, 90.0, moving}},
        {2, {"Amount", 100.0, 40.0, moving}},    {3, {"Azimuth", -90.0, 120.0, moving}},
        {4, {"Elevation", 60.0, -30.0, moving}}, {5, {"Width", 100.0, 20.0, moving}},
        {6, {"Volume", -12.0, 3.0, moving}}};
    std::vector<std::string> arguments{"render",   "48000", "1", (copy.folder.path / "in.f32").string(),
                                       (copy.folder.path / "out.f32").string(), "--max-block",
                                       std::to_string(maxBlock), "--count-allocations"};
    addSweeps(arguments, sweeps);
    const ProgramRun hosted = runHost(copy, arguments);
    ASSERT_EQ(hosted.exitCode, 0) << hosted.out;
    const auto counted = reportLines(hosted, "run-allocations");
    ASSERT_EQ(counted.size(), 1u) << hosted.out;
    EXPECT_LE(std::stoll(counted[0].at(1)), frames / maxBlock) << hosted.out;

    const std::vector<float> automated = readFloats(copy.folder.path / "out.f32");
    const std::vector<float> direct = renderDirectOncePerProcessingBlock(in, maxBlock, 1, sweeps);
    ASSERT_EQ(automated.size(), direct.size());
    EXPECT_LT(largestDifference(automated, direct), 1e-5);
}

// A VST3 host moving all seven parameters at every frame of blocks of four frames: each process
// call brings 28 points, and the plug-in's framework applies the last of each parameter's, 896
// changes before every processing block of 512 frames. Applying them inside process allocates
// nothing (through the parameters' queue they would have grown it by a few dozen blocks), and
// every processing block plays the values of the last host block before it: the hosted render is
// the direct render that sets only those. What the framework itself allocates in process is
// counted in a render without changes and taken off: a copy of its channel map in every call,
// and its update message, posted when a block has pushed changes for the editor and host, at
// most one per processing block.
TEST(Vst3Host, AllParametersMovedAtEveryFrameOfSmallBlocksAllocateNothingAndTheLastValuesAreHeard) {
    CopiedBundle copy(Format::VST3);
    constexpr int frames = 4096, moving = 3072, maxBlock = 512, block = 4;
    const std::vector<float> in = pinkStereo(frames, 25);
    writeFloats(copy.folder.path / "in.f32", in);
    const std::vector<std::string> render{"render",
                                          "48000",
                                          std::to_string(block),
                                          (copy.folder.path / "in.f32").string(),
                                          (copy.folder.path / "out.f32").string(),
                                          "--max-block",
                                          std::to_string(maxBlock),
                                          "--count-allocations"};
    const auto allocationsOf = [](const ProgramRun& run) {
        const auto counted = reportLines(run, "process-allocations");
        return counted.size() == 1 ? std::stoll(counted[0].at(1)) : -1LL;
    };
    const ProgramRun still = runHost(copy, render);
    ASSERT_EQ(still.exitCode, 0) << still.out;
    const long long framework = allocationsOf(still);
    ASSERT_GE(framework, 0) << still.out;

    // Host parameter index and normalised line of every parameter.
    const std::vector<std::pair<int, testhost::PortSweep>> sweeps{
        {0, {"0", 0.0, 1.0, moving}},  {1, {"1", 0.2, 0.8, moving}}, {2, {"2", 1.0, 0.4, moving}},
        {3, {"3", 0.25, 0.8, moving}}, {4, {"4", 0.8, 0.3, moving}}, {5, {"5", 1.0, 0.2, moving}},
        {6, {"6", 0.6, 0.9, moving}}};
    std::vector<std::string> arguments = render;
    addSweeps(arguments, sweeps);
    const ProgramRun hosted = runHost(copy, arguments);
    ASSERT_EQ(hosted.exitCode, 0) << hosted.out;
    const long long moved = allocationsOf(hosted);
    ASSERT_GE(moved, 0) << hosted.out;
    EXPECT_LE(moved - framework, frames / maxBlock) << "without changes " << framework << "\n" << hosted.out;

    // The sweeps' values as the command line carries them, and the last point of a block.
    std::vector<std::pair<int, testhost::PortSweep>> carried;
    for (const auto& [hostIndex, sweep] : sweeps)
        carried.push_back({hostIndex, {sweep.symbol, std::stod(std::to_string(sweep.from)),
                                       std::stod(std::to_string(sweep.to)), sweep.frames}});
    const int N = maxBlock;  // the processing block for this maximum
    const std::vector<float> direct =
        renderDirect(in, block, {}, maxBlock, [&](juce::AudioProcessor& processor, std::size_t start, int n) {
            const auto at = static_cast<long>(start);
            if ((at + n) / N == at / N) return;
            for (const auto& [hostIndex, sweep] : carried)
                processor.getParameters()[hostIndex]->setValue(static_cast<float>(sweep.at(at + n - 1)));
        });
    const std::vector<float> automated = readFloats(copy.folder.path / "out.f32");
    ASSERT_EQ(automated.size(), direct.size());
    EXPECT_LT(largestDifference(automated, direct), 1e-5);
}

// A process call that fails inside (here every allocation fails, as on an exhausted heap, and
// the framework's wrapper allocates in every call) reaches the host as a refused block, silent
// however the plug-in got there, with the failure in the log; the host goes on, and so does the
// plug-in with the next block.
TEST(Vst3Host, AProcessCallThatFailsInsideIsASilentRefusedBlockAndTheNextOnesPlay) {
    CopiedBundle copy(Format::VST3);
    const auto data = copy.folder.path / ".config" / "Tarnwick" / "com.orvale.plumora-lite";
    std::filesystem::create_directories(data);
    std::ofstream(data / "log.html").flush();
    constexpr int frames = 6144, block = 512, failing = 6;
    const std::vector<float> in = pinkStereo(frames, 27);
    writeFloats(copy.folder.path / "in.f32", in);
    const ProgramRun hosted =
        runHost(copy, {"render", "48000", std::to_string(block), (copy.folder.path / "in.f32").string(),
                       (copy.folder.path / "out.f32").string(), "--refuse-allocations-in", std::to_string(failing)});
    ASSERT_EQ(hosted.exitCode, 0) << hosted.out;
    const auto refused = reportLines(hosted, "process");
    ASSERT_EQ(refused.size(), 1u) << hosted.out;
    EXPECT_EQ(refused[0].at(1), std::to_string(failing));
    EXPECT_EQ(refused[0].at(2), "1") << "kResultFalse";

    const std::vector<float> out = readFloats(copy.folder.path / "out.f32");
    const std::vector<float> direct = renderDirect(in, block);
    ASSERT_EQ(out.size(), direct.size());
    const auto energy = [&](const std::vector<float>& x, int from, int to) {
        double sum = 0.0;
        for (auto i = static_cast<std::size_t>(from) * 2; i < static_cast<std::size_t>(to) * 2; ++i) sum += double(x[i]) * x[i];
        return sum;
    };
    // The blocks before play as the processor driven directly; the failed one is silent, though
    // the plug-in's reverb had long been sounding; the ones after it sound again.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + failing * block * 2, direct.begin()));
    EXPECT_GT(energy(direct, failing * block, (failing + 1) * block), 1e-5);
    EXPECT_EQ(energy(out, failing * block, (failing + 1) * block), 0.0);
    EXPECT_GT(energy(out, (failing + 1) * block, frames), 1e-5);
    const std::string log = readBytes(data / "log.html");
    EXPECT_NE(log.find("VST3 entry point failed: process: std::bad_alloc; the block is silent"), std::string::npos) << log;
}

class HostedState : public testing::TestWithParam<Format> {};

TEST_P(HostedState, SavedInOneProcessComesBackWholeInAnother) {
    const Format format = GetParam();
    CopiedBundle copy(format);
    writeFloats(copy.folder.path / "in.f32", testSignal(4800));
    const auto render = [&](const std::vector<std::string>& extra) { return renderInToOut(copy, extra); };
    // Sphere 3, Decay 30 %, Azimuth -90°, Width 40 %, Volume -9 dB.
    const std::vector<std::pair<std::string, float>> plain{
        {"Sphere_Vode", 1.0f}, {"Decay", 30.0f}, {"Azimuth", -90.0f}, {"Width", 40.0f}, {"Volume", -9.0f}};
    const std::vector<std::pair<int, float>> normalised{{0, 1.0f}, {1, 0.3f}, {3, 0.25f}, {5, 0.4f}, {6, 0.25f}};
    std::vector<std::string> sets;
    if (format == Format::LV2)
        for (const auto& [id, v] : plain) sets.insert(sets.end(), {"--port", id + "=" + std::to_string(v)});
    else
        for (const auto& [i, v] : normalised) sets.insert(sets.end(), {"--set", std::to_string(i) + "=" + std::to_string(v)});
    sets.insert(sets.end(), {"--save", (copy.folder.path / "first.state").string()});
    const ProgramRun first = render(sets);
    ASSERT_EQ(first.exitCode, 0) << first.out;

    const ProgramRun second = render({"--restore", (copy.folder.path / "first.state").string(), "--save",
                                      (copy.folder.path / "second.state").string()});
    ASSERT_EQ(second.exitCode, 0) << second.out;

    const std::string firstDocument = stateDocument(format, readBytes(copy.folder.path / "first.state"));
    const std::string secondDocument = stateDocument(format, readBytes(copy.folder.path / "second.state"));
    ASSERT_FALSE(firstDocument.empty());
    EXPECT_EQ(secondDocument, firstDocument);

    // The document holds the values set in the first process.
    const auto document = nlohmann::json::parse(firstDocument.substr(0, firstDocument.size() - 1));
    const auto preset = nlohmann::json::parse(document.at("patchkit").get<std::string>());
    for (const auto& [id, v] : plain) EXPECT_NEAR(preset.at(id).at("value").get<double>(), v, 1e-4) << id;

    // The restored instance shows the host the same values.
    if (format == Format::VST3) {
        EXPECT_EQ(reportLines(second, "value"), reportLines(first, "value"));
        for (const auto& [i, v] : normalised) {
            bool seen = false;
            for (const auto& line : reportLines(second, "value"))
                if (std::stoi(line.at(1)) == i) {
                    EXPECT_NEAR(std::stod(line.at(2)), v, 1e-6) << "parameter " << i;
                    seen = true;
                }
            EXPECT_TRUE(seen) << "parameter " << i;
        }
    } else {
        const auto reported = hostControls(second);
        for (const auto& [id, v] : plain) {
            ASSERT_TRUE(reported.count(id)) << id << "\n" << second.out;
            EXPECT_NEAR(reported.at(id), v, 1e-4) << id;
        }
    }

    // Audio after a restore is not sample-identical (a restore seeds the noise again), but it
    // has the level of the first process's audio.
    const auto level = [](const std::vector<float>& x) {
        double sum = 0.0;
        for (float v : x) sum += static_cast<double>(v) * v;
        return std::sqrt(sum / static_cast<double>(x.size()));
    };
    const ProgramRun third = render({"--restore", (copy.folder.path / "first.state").string()});
    ASSERT_EQ(third.exitCode, 0);
    const double restoredLevel = level(readFloats(copy.folder.path / "out.f32"));
    render(sets);
    const double firstLevel = level(readFloats(copy.folder.path / "out.f32"));
    EXPECT_GT(firstLevel, 0.0);
    EXPECT_NEAR(20.0 * std::log10(restoredLevel / firstLevel), 0.0, 1.0);
}

// A host saves and restores the state while its audio thread renders (autosave, undo, session
// loads during playback): no block is lost, the saves leave the audio exactly as it is without
// them, and each restore is whole. Fewer rounds than the processor's own test of the same
// (StateConcurrency): each save through a bundle costs milliseconds in a debug build.
TEST_P(HostedState, SavesAndRestoresWhileRenderingCostNoBlock) {
    const Format format = GetParam();
    CopiedBundle copy(format);
    writeFloats(copy.folder.path / "in.f32", testSignal(4800));
    const auto path = [&](const char* name) { return (copy.folder.path / name).string(); };
    for (const auto& [file, decay] : {std::pair{"a.state", 20}, std::pair{"b.state", 80}}) {
        const std::vector<std::string> set =
            format == Format::LV2 ? std::vector<std::string>{"--port", "Decay=" + std::to_string(decay)}
                                  : std::vector<std::string>{"--set", "1=" + std::to_string(decay / 100.0)};
        std::vector<std::string> args{"render", "48000", "512", path("in.f32"), path("out.f32"), "--save", path(file)};
        args.insert(args.end(), set.begin(), set.end());
        const ProgramRun run = runHost(copy, args);
        ASSERT_EQ(run.exitCode, 0) << run.out;
    }

    const ProgramRun run = runHost(copy, {"state-stress", "48000", "64", "1000", "100", path("a.state"), path("b.state"),
                                          path("final.state")});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto saves = reportLines(run, "saves");
    const auto restores = reportLines(run, "restores");
    ASSERT_EQ(saves.size(), 1u) << run.out;
    ASSERT_EQ(restores.size(), 1u) << run.out;
    // saves <n> blocks <k> silent <s> differing <d>; restores <n> blocks <k> silent <s>
    EXPECT_EQ(saves[0].at(1), "1000");
    EXPECT_GT(std::stoi(saves[0].at(3)), 40);
    EXPECT_EQ(saves[0].at(5), "0") << run.out;
    EXPECT_EQ(saves[0].at(7), "0") << run.out;
    EXPECT_EQ(restores[0].at(1), "100");
    EXPECT_EQ(restores[0].at(5), "0") << run.out;

    // The last restore (an even count of them ends with the 80 % one) is what the instance then saves.
    const std::string last = stateDocument(format, readBytes(copy.folder.path / "b.state"));
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(stateDocument(format, readBytes(copy.folder.path / "final.state")), last);
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostedState, testing::Values(Format::LV2, Format::VST3),
                         formatCaseName);

} // namespace
} // namespace plumora::test
