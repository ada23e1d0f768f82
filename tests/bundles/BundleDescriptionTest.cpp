// What the bundles tell a host before it plays anything: the eight host parameters with their
// names, ranges, defaults and value texts in both formats, one Bypass that is the host's bypass,
// binaries that export only their format's entry points and need nothing outside the bundle (nor
// the web engine, which only the editor's view module beside them needs),
// and an LV2 description the validator finds fault with only where the framework writes it.
#include "tests/bundles/BundleFixture.h"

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
        EXPECT_EQ(got[2], want.label);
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

TEST(Lv2Bundle, DeclaresTheHostParametersWithTheirNamesRangesAndDefaults) {
    CopiedBundle copy(Format::LV2);
    const ProgramRun run = runHost(copy, {"describe"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::map<std::string, std::vector<std::string>> parameters;
    for (const auto& line : run.lines())
        if (line.rfind("parameter ", 0) == 0) {
            auto fields = tabFields(line.substr(10));
            parameters[fields[0]] = fields;
        }
    for (const auto& want : expectedParameters) {
        SCOPED_TRACE(want.name);
        const auto found = parameters.find(lv2ParameterUri(want.identifier));
        ASSERT_NE(found, parameters.end()) << run.out;
        const auto& got = found->second;
        ASSERT_GE(got.size(), 5u);
        EXPECT_EQ(got[1], want.name);
        EXPECT_DOUBLE_EQ(std::stod(got[2]), want.min);
        EXPECT_DOUBLE_EQ(std::stod(got[3]), want.max);
        EXPECT_DOUBLE_EQ(std::stod(got[4]), want.defaultValue);
    }
    // No parameter is discrete, so none names its values: the texts are shown by the editor
    // page and by VST3 hosts only.
    EXPECT_EQ(parameters.size(), expectedParameters.size()) << run.out;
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

// The framework's description generator writes four things the validator reports as errors:
// doap:maintainer and doap:release on the plug-in (they belong to a project), ui:noUserResize
// listed as extension data (it is a feature) and opts:interface as an optional feature (it is
// extension data). Nothing else may be reported.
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
    const std::vector<std::string> known{"doap#maintainer", "doap#release", "ui#noUserResize", "options#interface"};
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
