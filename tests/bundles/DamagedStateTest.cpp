// Damaged, refused and oversized states offered to the bundles by the test hosts: the host
// process lives on, the plug-in answers failure (LV2_STATE_ERR_UNKNOWN, kResultFalse), writes why
// into its log, and plays and saves exactly what it did before; a value too large for any state
// within the limit is refused before it is decoded. A good state offered the same way restores.
// And the damaged value in a state folder jalv loads: jalv plays on.
#include "tests/bundles/JackServer.h"
#include "tests/bundles/WavFile.h"

#include <lv2/state/state.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <random>

namespace plumora::test {
namespace {

constexpr int failedRestore = 1; // LV2_STATE_ERR_UNKNOWN and Steinberg::kResultFalse alike

/** A host process on a copy of one bundle with its data folder logging. */
struct LoggingHost {
    explicit LoggingHost(Format format) : copy(format) {
        const auto data = copy.folder.path / ".config" / "Tarnwick" / "com.orvale.plumora-lite";
        std::filesystem::create_directories(data);
        log = data / "log.html";
        std::ofstream(log).flush();
        writeFloats(path("in.f32"), testSignal(9600));
    }
    std::string path(const std::string& name) const { return (copy.folder.path / name).string(); }

    /** Renders in.f32 into `out` with extra options, and with three parameters away from their
        defaults when `settings` (Decay 30 %, Volume -9 dB, Width 40 %); the log is emptied
        first, so it holds this run's rows only. */
    ProgramRun render(const std::string& out, const std::vector<std::string>& extra, bool settings = true) {
        std::ofstream(log, std::ios::trunc).flush();
        std::vector<std::string> args{"render", "48000", "512", path("in.f32"), path(out)};
        if (settings && copy.format == Format::LV2)
            args.insert(args.end(), {"--port", "Decay=30", "--port", "Volume=-9", "--port", "Width=40"});
        else if (settings)
            args.insert(args.end(), {"--set", "1=0.3", "--set", "6=0.25", "--set", "5=0.4"});
        args.insert(args.end(), extra.begin(), extra.end());
        return runHost(copy, args);
    }
    std::string logText() const { return readBytes(log); }

    CopiedBundle copy;
    std::filesystem::path log;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

int restoreStatus(const ProgramRun& run) {
    const auto lines = reportLines(run, "restore");
    return lines.size() == 1 && lines[0].size() == 2 ? std::stoi(lines[0][1]) : -1;
}

/** Bytes no state is made of, the same in every run. */
std::string noise(std::size_t n) {
    std::mt19937 generator(7);
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator() & 0xff);
    return bytes;
}

/** A chunk in the framework's base-64 form, as the LV2 wrapper saves it. */
std::string base64Value(const std::string& chunk) {
    juce::MemoryBlock block(chunk.data(), chunk.size());
    return block.toBase64Encoding().toStdString();
}

struct DamageCase {
    const char* name;
    /** The damaged state from a good one, in the host's own form (LV2: the value; VST3: the
        component's stream). */
    std::string (*damage)(Format format, const std::string& good);
    /** What the log's refusal says. */
    const char* reason;
};

void PrintTo(const DamageCase& damage, std::ostream* out) { *out << damage.name; }

/** A chunk of n bytes: valid JSON, a document no state is ("{" + spaces + "}"), zero-ended. */
std::string largeChunk(std::size_t n) {
    std::string chunk(n, ' ');
    chunk.front() = '{';
    chunk[n - 2] = '}';
    chunk.back() = '\0';
    return chunk;
}

const DamageCase damageCases[] = {
    {"NegativeByteCount", [](Format, const std::string&) { return std::string("-5.AAAA"); }, ""},
    {"RandomBytes", [](Format, const std::string&) { return noise(3000); }, ""},
    {"Truncated", [](Format, const std::string& good) { return good.substr(0, good.size() / 2); }, ""},
    {"NotJson",
     [](Format format, const std::string&) {
         const std::string chunk = std::string("this is not a state document") + '\0';
         return format == Format::LV2 ? base64Value(chunk) : chunk;
     },
     "the state is not JSON"},
    {"AboveTheLimit",
     [](Format format, const std::string&) {
         const std::string chunk = largeChunk(std::size_t{20} << 20);
         return format == Format::LV2 ? base64Value(chunk) : chunk;
     },
     ""},
    {"AnnouncesMoreThanTheLimit",
     [](Format format, const std::string&) {
         return format == Format::LV2 ? std::string("20000000.AAAA") : std::string("20000000.AAAA") + '\0';
     },
     ""},
};

/** What the wrapper of each format says for the cases it refuses itself, before decoding. */
std::string expectedReason(Format format, const std::string& name) {
    if (format == Format::LV2) {
        if (name == "NegativeByteCount" || name == "RandomBytes") return "does not start with a byte count and a dot";
        if (name == "Truncated") return "(cut short or damaged); it was not decoded";
        if (name == "AboveTheLimit") return "more than a state of 16 MiB is saved as; it was not decoded";
        if (name == "AnnouncesMoreThanTheLimit") return "announces 20000000 bytes, above the 16 MiB a state may hold";
    } else {
        if (name == "AboveTheLimit") return "the state stream is 20971520 bytes, above the 16 MiB a state may hold; it was not read";
    }
    return "";
}

/** The state a host offers, in the test host's file form. */
std::string offeredFile(Format format, const std::string& goodFile, const std::string& offered) {
    if (format == Format::VST3) return offered;
    // Key URI and type URI as the good state has them, then the value.
    const auto second = goodFile.find('\n', goodFile.find('\n') + 1);
    return goodFile.substr(0, second + 1) + offered;
}

/** The host's form of a saved state reduced to what is offered: the LV2 value, or the VST3
    component's stream. */
std::string offeredPart(Format format, const std::string& savedFile) {
    if (format == Format::LV2) return savedFile.substr(savedFile.find('\n', savedFile.find('\n') + 1) + 1);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(savedFile.data(), static_cast<int>(savedFile.size()));
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr) return {};
    juce::MemoryBlock stream;
    if (!stream.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText())) return {};
    return {static_cast<const char*>(stream.getData()), stream.getSize()};
}

/** The product's document in what a host saved: the JSON text before its zero byte. */
std::string documentIn(Format format, const std::string& savedFile) {
    std::string part = offeredPart(format, savedFile);
    if (format == Format::LV2) {
        if (!part.empty() && part.back() == '\0') part.pop_back();
        juce::MemoryBlock chunk;
        if (!chunk.fromBase64Encoding(part)) return {};
        part.assign(static_cast<const char*>(chunk.getData()), chunk.getSize());
    }
    return part.substr(0, part.find('\0'));
}

/** Offers the host a state made from the instance's own saved one by `damage`, and checks that
    it is refused and logged with each of `reasons` and that nothing changed. */
void expectRefusedChangingNothing(LoggingHost& host, const std::function<std::string(const std::string&)>& damage,
                                  const std::vector<std::string>& reasons) {
    const Format format = host.copy.format;
    // The instance before: the parameters the host set, its render and its saved state.
    const ProgramRun before = host.render("before.f32", {"--save", host.path("before.state")});
    ASSERT_EQ(before.exitCode, 0) << before.out;
    const std::string good = readBytes(host.path("before.state"));
    const std::string offered = damage(offeredPart(format, good));
    {
        std::ofstream file(host.path("damaged.state"), std::ios::binary);
        const std::string text = offeredFile(format, good, offered);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    const ProgramRun after =
        host.render("after.f32", {"--try-restore", host.path("damaged.state"), "--save", host.path("after.state")});
    ASSERT_EQ(after.exitCode, 0) << "the host did not survive the state\n" << after.out;
    EXPECT_EQ(restoreStatus(after), failedRestore) << after.out;

    // Nothing changed: the same render sample for sample (a restore would have seeded the
    // patch's noise anew), the same parameters, the same state saved.
    const std::vector<float> renderedBefore = readFloats(host.path("before.f32"));
    const std::vector<float> renderedAfter = readFloats(host.path("after.f32"));
    ASSERT_EQ(renderedAfter.size(), renderedBefore.size());
    EXPECT_TRUE(renderedAfter == renderedBefore) << "the render changed";
    EXPECT_EQ(reportLines(after, format == Format::LV2 ? "control" : "value"),
              reportLines(before, format == Format::LV2 ? "control" : "value"));
    const std::string documentBefore = documentIn(format, good);
    ASSERT_FALSE(documentBefore.empty());
    EXPECT_EQ(documentIn(format, readBytes(host.path("after.state"))), documentBefore);

    // One refusal in the log, with its reasons; for the cases a wrapper refuses before
    // decoding, the processor never saw the state (it would have written a row of its own).
    const std::string log = host.logText();
    EXPECT_EQ(occurrences(log, "Host state not restored, the current state is kept"), 1u) << log;
    for (const auto& reason : reasons)
        if (!reason.empty()) {
            EXPECT_NE(log.find(reason), std::string::npos) << log;
        }
}

using DamageParam = std::tuple<Format, DamageCase>;

class DamagedState : public testing::TestWithParam<DamageParam> {};

TEST_P(DamagedState, IsRefusedAndLogged_TheHostLivesOnAndNothingChanges) {
    const auto& [format, damage] = GetParam();
    LoggingHost host(format);
    expectRefusedChangingNothing(
        host, [&, format = format](const std::string& good) { return damage.damage(format, good); },
        {expectedReason(format, damage.name), damage.reason});
}

INSTANTIATE_TEST_SUITE_P(Bundles, DamagedState,
                         testing::Combine(testing::Values(Format::LV2, Format::VST3), testing::ValuesIn(damageCases)),
                         [](const testing::TestParamInfo<DamageParam>& test) {
                             return std::string(formatName(std::get<0>(test.param))) + "_" + std::get<1>(test.param).name;
                         });

class OfferedGoodState : public testing::TestWithParam<Format> {};

// The same road with a good state (saved by another instance at other values) restores it: the
// host is told success and the instance then saves that state's document. In LV2 the host's
// control ports decide the published parameters, so a state offered without port values takes
// effect in what the ports do not hold (the editor's width here), while Decay stays the port's.
TEST_P(OfferedGoodState, IsRestoredAndReportedAsSuccess) {
    const Format format = GetParam();
    LoggingHost host(format);
    std::vector<std::string> other{"--save", host.path("other.state")};
    if (format == Format::LV2) other.insert(other.end(), {"--port", "Decay=80"});
    else other.insert(other.end(), {"--set", "1=0.8"});
    ASSERT_EQ(host.render("other.f32", other, false).exitCode, 0);
    const std::string otherFile = readBytes(host.path("other.state"));
    std::string offered = offeredPart(format, otherFile);
    constexpr int offeredWidth = 777;
    if (format == Format::LV2) {
        // The other instance's document with an editor width of its own, encoded as the plug-in
        // encodes its state value.
        auto document = nlohmann::json::parse(documentIn(format, otherFile));
        document["ui_w"] = offeredWidth;
        const std::string text = document.dump() + std::string(1, '\0');
        const bool endsInZero = !offered.empty() && offered.back() == '\0';
        offered = juce::MemoryBlock(text.data(), text.size()).toBase64Encoding().toStdString();
        if (endsInZero) offered.push_back('\0');
    }
    {
        std::ofstream file(host.path("offered.state"), std::ios::binary);
        const std::string text = offeredFile(format, otherFile, offered);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const ProgramRun run =
        host.render("out.f32", {"--try-restore", host.path("offered.state"), "--save", host.path("after.state")}, false);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(restoreStatus(run), 0) << run.out;
    const auto after = nlohmann::json::parse(documentIn(format, readBytes(host.path("after.state"))));
    const double decay =
        nlohmann::json::parse(after.at("patchkit").get<std::string>()).at("Decay").at("value").get<double>();
    if (format == Format::LV2) {
        EXPECT_EQ(after.at("ui_w").get<int>(), offeredWidth);
        EXPECT_NEAR(decay, 50.0, 1e-3); // the host's port, which it did not change
    } else {
        EXPECT_NEAR(decay, 80.0, 1e-3);
    }
    EXPECT_EQ(occurrences(host.logText(), "Host state not restored"), 0u) << host.logText();
}

INSTANTIATE_TEST_SUITE_P(Bundles, OfferedGoodState, testing::Values(Format::LV2, Format::VST3),
                         [](const testing::TestParamInfo<Format>& test) { return std::string(formatName(test.param)); });

// A host whose store refuses the state (a full disk, a host that keeps one property too few)
// hears so from the plug-in, which logs it; the host process goes on.
TEST(Lv2StateSave, AStateTheHostDoesNotStoreIsReportedAsNotSaved) {
    LoggingHost host(Format::LV2);
    const ProgramRun run = host.render("out.f32", {"--refuse-save"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto lines = reportLines(run, "save");
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0].at(1), std::to_string(LV2_STATE_ERR_NO_SPACE));
    EXPECT_NE(host.logText().find("Host state not saved: the host did not store it"), std::string::npos) << host.logText();
}

/** What a recording of a metronome's clicks (the first channel) and a plug-in's output (the
    others, in the same frames) tells of reverb. */
struct Reverb {
    int clicks = 0;          // clicks in the input
    double tailLevel = 0.0;  // RMS of the output from `dryReach` frames after each click on
    double dryLevel = 0.0;   // RMS of the output while a click and its latency last

    /** The dry sound alone (or silence) leaves nothing once a click and the plug-in's latency
        have passed; a reverb's tail goes on. */
    bool isThere() const { return clicks >= 2 && tailLevel > 1e-3; }
};

/** Frames after a click's last sample that the dry sound may still reach: well beyond the
    plug-in's latency in a host (1007 frames at 512-frame periods). */
constexpr std::size_t dryReach = 4096;

Reverb reverbIn(const std::vector<std::vector<double>>& recording) {
    Reverb found;
    if (recording.size() != 3 || recording[0].empty()) return found;
    const auto& input = recording[0];
    double tail = 0.0, dry = 0.0;
    std::size_t tailFrames = 0, dryFrames = 0;
    std::size_t lastSound = std::string::npos; // the input's last sample above silence so far
    for (std::size_t n = 0; n < input.size(); ++n) {
        if (std::fabs(input[n]) > 1e-4) {
            if (lastSound == std::string::npos || n > lastSound + dryReach) ++found.clicks;
            lastSound = n;
        }
        // Frames before the first click are not counted: the metronome may have begun before the
        // recording.
        if (lastSound == std::string::npos) continue;
        const double power = recording[1][n] * recording[1][n] + recording[2][n] * recording[2][n];
        if (n > lastSound + dryReach) {
            tail += power;
            ++tailFrames;
        } else {
            dry += power;
            ++dryFrames;
        }
    }
    if (tailFrames > 0) found.tailLevel = std::sqrt(tail / (2.0 * static_cast<double>(tailFrames)));
    if (dryFrames > 0) found.dryLevel = std::sqrt(dry / (2.0 * static_cast<double>(dryFrames)));
    return found;
}

// jalv loads a state folder whose value the framework's decoder would have taken as a byte
// count of -5 (and thrown out of the restore, ending jalv): the plug-in refuses it, writes why
// into its log, and jalv runs the plug-in on its server and puts out its reverb: a tail after
// each of a metronome's clicks, where the dry sound has ended.
TEST(JalvDamagedState, JalvLoadsAStateFolderWithADamagedValueAndPlaysOn) {
    CopiedBundle copy(Format::LV2);
    const auto& folder = copy.folder.path;
    const auto data = folder / ".config" / "Tarnwick" / "com.orvale.plumora-lite";
    std::filesystem::create_directories(data);
    std::ofstream(data / "log.html").flush();
    const std::string uri = "https://orvale.com/plugins/plumora-reverb-vode";
    std::filesystem::create_directories(folder / "damaged");
    std::ofstream(folder / "damaged" / "manifest.ttl")
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "<state.ttl> a pset:Preset ; lv2:appliesTo <" << uri << "> ; rdfs:seeAlso <state.ttl> .\n";
    std::ofstream(folder / "damaged" / "state.ttl")
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "<> a pset:Preset ; lv2:appliesTo <" << uri << "> ;\n"
           "  state:state [ <" << uri << ":StateString> \"-5.AAAA\" ] .\n";

    std::vector<std::string> environment = foreignHostEnvironment(folder);
    environment.push_back("LV2_PATH=" + (folder / "plugins").string());
    JackServer jack(folder, environment, 512);
    ASSERT_TRUE(jack.start()) << readBytes(jack.log);
    Background jalv({"jalv", "-x", "-n", "plumora-damaged", "-l", (folder / "damaged").string()}, jack.environment,
                    folder / "jalv.log");
    ASSERT_TRUE(jalv.started());
    ASSERT_TRUE(eventually([&] { return jack.portsOf("plumora-damaged").size() >= 4 || !jalv.running(); }));
    ASSERT_TRUE(jalv.running()) << readBytes(folder / "jalv.log");

    Background metro({"jack_metro", "-n", "metro", "-b", "240", "-f", "660", "-A", "0.5", "-D", "30"}, jack.environment,
                     folder / "metro.log");
    std::vector<std::string> metroPorts;
    ASSERT_TRUE(eventually([&] { return !(metroPorts = jack.portsOf("metro")).empty(); })) << readBytes(folder / "metro.log");
    const auto in = jack.audioPortsOf("plumora-damaged", true), out = jack.audioPortsOf("plumora-damaged", false);
    ASSERT_EQ(in.size(), 2u);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& port : in) ASSERT_EQ(jack.run({"jack_connect", metroPorts.front(), port}).exitCode, 0);
    // Each take records what the plug-in is given (the metronome) beside what it puts out, in the
    // same cycles. A take is judged on its reverb; one without it is taken again only when the
    // server logged a cycle run late while it recorded (a busy machine: a client not finished in
    // time, or the server itself late), which may have cost the plug-in its input or its output.
    Reverb heard;
    int takes = 0;
    for (bool late = true; late && takes < 20 && jalv.running(); ++takes) {
        const std::size_t lateBefore = occurrences(readBytes(jack.log), "XRun");
        const ProgramRun recorded =
            jack.run({"jack_rec", "-f", (folder / "out.wav").string(), "-d", "2", "-b", "32", metroPorts.front(), out[0], out[1]});
        ASSERT_EQ(recorded.exitCode, 0) << recorded.out;
        heard = reverbIn(wavChannels(folder / "out.wav"));
        late = !heard.isThere() && occurrences(readBytes(jack.log), "XRun") > lateBefore;
    }
    EXPECT_TRUE(jalv.running()) << readBytes(folder / "jalv.log");
    EXPECT_TRUE(heard.isThere()) << "no reverb after the clicks (" << takes << " takes): " << heard.clicks
                                 << " clicks in, tail level " << heard.tailLevel << ", dry level " << heard.dryLevel << "\n"
                                 << readBytes(folder / "jalv.log");
    metro.stop();
    jalv.stop();
    jack.stop();
    const std::string log = readBytes(data / "log.html");
    EXPECT_NE(log.find("does not start with a byte count and a dot"), std::string::npos) << log;
}

} // namespace
} // namespace plumora::test
