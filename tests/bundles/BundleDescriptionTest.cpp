// What the bundles tell a host before it plays anything: the eight host parameters with their
// names, ranges, defaults and value texts (VST3) or, as control ports, units and named values
// (LV2), one Bypass that is the host's bypass, the LV2 plug-in's class and author,
// binaries that export only their format's entry points and need nothing outside the bundle (nor
// the web engine, which only the editor's view module beside them needs),
// and an LV2 description the validator finds fault with only where the framework writes it.
#include "tests/bundles/BundleFixture.h"

#include <algorithm>
#include <set>

namespace plumora::test {
namespace {

struct Expected {
    const char* identifier; // the patch identifier, which names the LV2 parameter
    const char* name;
    double min, max, defaultValue;
    const char* label;
    std::array<const char*, 4> texts; // at normalised 0, 0.25, 0.5 and 1, where they are known
};

constexpr std::array<float, 4> textPoints{0.0f, 0.25f, 0.5f, 1.0f};

// The published parameters, in host order.
const std::vector<Expected> expectedParameters{
    {"Sphere_Vode", "Sphere", 0, 1, 0, "", {"2", nullptr, nullptr, "3"}},
    {"Decay", "Decay", 0, 100, 50, "%", {"0.00", "25.00", "50.00", "100.00"}},
    {"Amount", "Amount", 0, 100, 100, "%", {"0.00", "25.00", "50.00", "100.00"}},
    {"Azimuth", "Azimuth", -180, 180, 0, "&deg;", {"-180.00", "-90.00", "0.00", "180.00"}},
    {"Elevation", "Elevation", -90, 90, 0, "&deg;", {"-90.00", "-45.00", "0.00", "90.00"}},
    {"Width", "Width", 0, 100, 100, "%", {"0.00", "25.00", "50.00", "100.00"}},
    {"Volume", "Volume", -18, 18, 0, "dB", {"-18.00", "-9.00", "0.00", "18.00"}},
    {"Bypass", "Bypass", 0, 1, 0, "", {"0.00", nullptr, nullptr, "1.00"}},
};

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

TEST(Vst3Bundle, ShowsTheEightHostParametersAndOneBypass) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"describe"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::vector<std::vector<std::string>> parameters;
    for (const auto& line : run.lines())
        if (line.rfind("parameter ", 0) == 0) parameters.push_back(tabFields(line.substr(10)));
    ASSERT_EQ(parameters.size(), expectedParameters.size()) << run.out;
    // Every text is the one the processor itself gives for that value.
    messageThread();
    std::unique_ptr<juce::AudioProcessor> direct(createPluginFilter());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto& got = parameters[i];
        const auto& want = expectedParameters[i];
        SCOPED_TRACE(want.name);
        ASSERT_EQ(got.size(), 9u);
        EXPECT_EQ(got[0], std::to_string(i));
        EXPECT_EQ(got[1], want.name);
        // The patch's "&deg;" reaches a VST3 host as the degree sign it stands for.
        EXPECT_EQ(got[2], std::string(want.label) == "&deg;" ? "\u00B0" : want.label);
        EXPECT_NEAR(std::stod(got[3]), (want.defaultValue - want.min) / (want.max - want.min), 1e-6);
        for (std::size_t t = 0; t < 4; ++t) {
            EXPECT_EQ(got[5 + t], direct->getParameters()[static_cast<int>(i)]->getText(textPoints[t], 1024).toStdString())
                << "text at " << textPoints[t];
            if (want.texts[t] != nullptr) {
                EXPECT_EQ(got[5 + t], want.texts[t]) << "text at " << textPoints[t];
            }
        }
    }
    EXPECT_EQ(reportLines(run, "bypass"), (std::vector<std::vector<std::string>>{{"bypass", "7"}}));
    EXPECT_EQ(reportLines(run, "buses"), (std::vector<std::vector<std::string>>{{"buses", "2", "2"}}));
    const auto name = run.out.find("name Plumora Reverb Vode\n");
    EXPECT_NE(name, std::string::npos) << run.out;
}

// The component and the audio processor a host asks it for are one object: the FUnknown of
// either is the same, and the processor hands back the component (the plug-in's wrappers answer
// for both, not the framework's object behind them).
TEST(Vst3Bundle, TheComponentAndItsAudioProcessorAreOneObjectToTheHost) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"describe"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(reportLines(run, "one-object"), (std::vector<std::vector<std::string>>{{"one-object", "1"}})) << run.out;
}

// The host parameters as an LV2 host reads them with lilv: control input ports after the
// framework's nine, in host order, named by the patch identifier, with the processor's names,
// ranges and starting values (a host shows the real value from the start), the unit of every
// parameter that has one, and Sphere an integer enumeration of its values with the names the
// processor shows for them. No Bypass port or property: the host's bypass is the lv2:enabled
// port, which the framework's wrapper feeds to the Bypass parameter every block. No parameter is
// a property any more: hosts that show properties would show them twice.
TEST(Lv2Bundle, PublishesTheParametersAsControlPortsWithUnitsAndNamedValuesAndLeavesBypassToTheHost) {
    CopiedBundle copy(Format::LV2);
    const ProgramRun run = runHost(copy, {"describe"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::map<std::string, std::vector<std::string>> controls;
    std::vector<std::vector<std::string>> ports;
    for (const auto& line : run.lines()) {
        if (line.rfind("control ", 0) == 0) {
            auto fields = tabFields(line.substr(8));
            controls[fields.at(1)] = fields;
        } else if (line.rfind("port ", 0) == 0) {
            ports.push_back(tabFields(line.substr(5)));
        }
    }
    EXPECT_TRUE(reportLines(run, "parameter").empty()) << run.out;
    EXPECT_TRUE(reportLines(run, "readable").empty()) << run.out;

    const std::string units = "http://lv2plug.in/ns/extensions/units#";
    const std::map<std::string, std::string> unitOfLabel{
        {"", "-"}, {"%", units + "pc"}, {"&deg;", units + "degree"}, {"dB", units + "db"}};
    messageThread();
    std::unique_ptr<juce::AudioProcessor> direct(createPluginFilter());
    for (std::size_t i = 0; i < expectedParameters.size(); ++i) {
        const auto& want = expectedParameters[i];
        SCOPED_TRACE(want.name);
        if (std::string(want.identifier) == "Bypass") {
            EXPECT_EQ(controls.count(want.identifier), 0u) << run.out;
            continue;
        }
        const auto found = controls.find(want.identifier);
        ASSERT_NE(found, controls.end()) << run.out;
        const auto& got = found->second;
        ASSERT_GE(got.size(), 8u);
        EXPECT_EQ(got[0], std::to_string(9 + i));
        EXPECT_EQ(got[2], want.name);
        EXPECT_DOUBLE_EQ(std::stod(got[3]), want.min);
        EXPECT_DOUBLE_EQ(std::stod(got[4]), want.max);
        EXPECT_DOUBLE_EQ(std::stod(got[5]), want.defaultValue);
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(direct->getParameters()[static_cast<int>(i)]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_DOUBLE_EQ(std::stod(got[5]), parameter->convertFrom0to1(parameter->getValue()))
            << "the port's default is not the value the plug-in starts with";
        EXPECT_EQ(got[6], unitOfLabel.at(want.label));
        std::vector<std::string> named(got.begin() + 8, got.end());
        std::sort(named.begin(), named.end());
        if (std::string(want.identifier) == "Sphere_Vode") {
            EXPECT_EQ(got[7], "integer,enumeration");
            // Plain values with the processor's own texts for them.
            EXPECT_EQ(named, (std::vector<std::string>{"0=" + parameter->getText(0.0f, 64).toStdString(),
                                                      "1=" + parameter->getText(1.0f, 64).toStdString()}));
            EXPECT_EQ(named, (std::vector<std::string>{"0=2", "1=3"}));
        } else {
            EXPECT_EQ(got[7], "-");
            EXPECT_TRUE(named.empty()) << got.size();
        }
    }
    // The framework's two control inputs and ours, nothing else.
    EXPECT_EQ(controls.size(), 2 + expectedParameters.size() - 1) << run.out;

    // One port is the host's bypass switch.
    int enabledPorts = 0;
    for (const auto& port : ports) enabledPorts += port.size() == 3 && port[2] == "http://lv2plug.in/ns/lv2core#enabled";
    EXPECT_EQ(enabledPorts, 1) << run.out;
}

// Hosts file the plug-in under its class, and show its author without a made-up homepage or
// mailbox (the framework would write empty ones, which read as the description file's path).
TEST(Lv2Bundle, IsAReverbByItsMakerWithNoEmptyHomepageOrMailbox) {
    CopiedBundle copy(Format::LV2);
    const ProgramRun run = runHost(copy, {"describe"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(reportLines(run, "class"),
              (std::vector<std::vector<std::string>>{{"class", "http://lv2plug.in/ns/lv2core#ReverbPlugin"}}));
    std::string author;
    for (const auto& line : run.lines())
        if (line.rfind("author ", 0) == 0) author = line.substr(7);
    EXPECT_EQ(tabFields(author), (std::vector<std::string>{"Tarnwick by Orvale", "-", "-"})) << run.out;
}

/** The dynamic symbols a binary defines, by `nm`. */
std::set<std::string> exportedSymbols(const std::filesystem::path& binary) {
    const ProgramRun run = runProgram({"nm", "-D", "--defined-only", "--format=just-symbols", binary.string()},
                                      binary.parent_path());
    std::set<std::string> symbols;
    for (const auto& line : run.lines())
        if (!line.empty()) symbols.insert(line);
    return symbols;
}

TEST(Bundles, EachBinaryExportsOnlyItsFormatsEntryPointsAndNeedsNothingOfTheBuild) {
    CopiedBundle lv2(Format::LV2);
    CopiedBundle vst3(Format::VST3);
    EXPECT_EQ(exportedSymbols(lv2.binary), (std::set<std::string>{"lv2_descriptor", "lv2ui_descriptor"}));
    EXPECT_EQ(exportedSymbols(vst3.binary), (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
    for (const auto* copy : {&lv2, &vst3}) {
        const ProgramRun needed = runProgram({"readelf", "-d", copy->binary.string()}, copy->folder.path);
        ASSERT_EQ(needed.exitCode, 0);
        EXPECT_EQ(needed.out.find("plumora"), std::string::npos) << needed.out;
        EXPECT_EQ(needed.out.find("RPATH"), std::string::npos) << needed.out;
        EXPECT_EQ(needed.out.find("RUNPATH"), std::string::npos) << needed.out;
    }
}

// The host never maps the web engine nor GTK 3 (which cannot share a process with a GTK 2 host):
// the plug-in's binaries do not need them; the page-view program beside each of them does, and
// needs nothing of the build.
TEST(Bundles, TheWebEngineComesOnlyWithThePageViewProgram) {
    for (const Format format : {Format::LV2, Format::VST3}) {
        CopiedBundle copy(format);
        SCOPED_TRACE(copy.binary.string());
        const ProgramRun binary = runProgram({"readelf", "-d", copy.binary.string()}, copy.folder.path);
        ASSERT_EQ(binary.exitCode, 0);
        for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-", "libgdk-", "libsoup",
                                    "libglib", "libgobject", "libgio"})
            EXPECT_EQ(binary.out.find(library), std::string::npos) << library << " in\n" << binary.out;

        const auto program = copy.binary.parent_path() / "PlumoraPageView";
        ASSERT_TRUE(std::filesystem::is_regular_file(program));
        EXPECT_EQ(::access(program.c_str(), X_OK), 0);
        const ProgramRun view = runProgram({"readelf", "-d", program.string()}, copy.folder.path);
        ASSERT_EQ(view.exitCode, 0);
        EXPECT_NE(view.out.find("libwebkit2gtk"), std::string::npos) << view.out;
        EXPECT_NE(view.out.find("libgtk-3"), std::string::npos) << view.out;
        EXPECT_EQ(view.out.find("plumora"), std::string::npos) << view.out;
        EXPECT_EQ(view.out.find("RUNPATH"), std::string::npos) << view.out;
        EXPECT_EQ(view.out.find("RPATH"), std::string::npos) << view.out;
    }
}

// What the validator still reports, both in the editor's description, which the framework
// writes: ui:noUserResize listed as extension data (it is a feature) and opts:interface as an
// optional feature (it is extension data). Nothing else may be reported.
TEST(Lv2Bundle, TheValidatorFaultsOnlyWhatTheFrameworkWrites) {
    CopiedBundle copy(Format::LV2);
    std::string command = "lv2_validate";
    for (const auto& entry : std::filesystem::directory_iterator(copy.bundle))
        if (entry.path().extension() == ".ttl") command += " " + quoted(entry.path().string());
    const ProgramRun validated = runProgram({"sh", "-c", command + " 2>&1"}, copy.folder.path);
    ASSERT_NE(validated.out.find("Found "), std::string::npos) << validated.out;

    // Each error is a line "error: ..." followed by indented lines naming subject, predicate
    // and object.
    std::vector<std::string> errors;
    for (const auto& line : validated.lines()) {
        if (line.rfind("error:", 0) == 0) errors.push_back(line);
        else if (!errors.empty() && line.rfind("   ", 0) == 0) errors.back() += line;
    }
    const std::vector<std::string> known{"ui#noUserResize", "options#interface"};
    for (const auto& error : errors) {
        std::size_t explainedBy = 0;
        for (const auto& k : known) explainedBy += error.find(k) != std::string::npos ? 1 : 0;
        EXPECT_EQ(explainedBy, 1u) << error;
    }
    EXPECT_EQ(validated.out.find("warning"), std::string::npos) << validated.out;
    EXPECT_LE(errors.size(), known.size()) << validated.out;
}

} // namespace
} // namespace plumora::test
