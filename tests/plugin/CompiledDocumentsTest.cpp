// The compiled-in description and factory presets: their content against the patch itself, and
// parsing that never throws.

#include "patch/reverbpatch.h"
#include "plugin/CompiledDocuments.h"
#include "runtime/CoreObject.h"
#include "runtime/ParameterInfo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Patchkit;
using nlohmann::json;

// Checks the parsed documents against a live core, against fixed counts and values, and with
// hand-written text that is malformed or of the wrong kind. The first test wraps a fresh patch in
// a CoreObject and takes its ParameterInfo as the truth for the description entry at the same
// index. The preset tests read the array from patcherPresets and look entries up by name through
// findFactoryPreset, which gives a pointer to the preset object or null. The last two tests need
// neither patch nor compiled text, so they pin down the parsing and lookup rules alone.
TEST(CompiledDocuments, DescriptionDescribesThePatchParameterByParameter) {
    const json& description = patcherDescription();
    // Indexing a const json by key requires an object that has the key, so a wrong type has to
    // stop the test here.
    ASSERT_TRUE(description.is_object());
    const json& parameters = description["parameters"];
    ASSERT_EQ(parameters.size(), 28u);
    EXPECT_EQ(description["numParameters"], 28);
    EXPECT_EQ(description["numInputChannels"], 2);
    EXPECT_EQ(description["presetid"], "patchkit");
    EXPECT_TRUE(description["externalDataRefs"].empty());
    EXPECT_EQ(description["inlets"].size(), 2u);
    EXPECT_EQ(description["outlets"].size(), 2u);

    CoreObject core;
    core.setPatcher(UniquePtr<PatcherInterface>(new reverbpatch()));
    ASSERT_EQ(core.getNumParameters(), 28u);
    // The loop index is both the array position and the core's parameter index, so reordering the
    // description's entries fails even if their contents are right.
    for (ParameterIndex i = 0; i < 28; ++i) {
        SCOPED_TRACE(i);
        const json& entry = parameters[i];
        ParameterInfo info;
        core.getParameterInfo(i, &info);
        EXPECT_EQ(entry["index"], i);
        EXPECT_EQ(entry["paramId"], std::string(core.getParameterId(i)));
        EXPECT_EQ(entry["name"], entry["paramId"]);
        EXPECT_EQ(entry["minimum"].get<double>(), info.minimum);
        EXPECT_EQ(entry["maximum"].get<double>(), info.maximum);
        EXPECT_EQ(entry["exponent"].get<double>(), info.exponent);
        EXPECT_EQ(entry["steps"].get<int>(), static_cast<int>(info.steps));
        EXPECT_EQ(entry["initialValue"].get<double>(), info.initialValue);
        // A std::string cannot be built from a null pointer, so a missing display name or unit
        // counts as empty text.
        EXPECT_EQ(entry["displayName"], std::string(info.displayName ? info.displayName : ""));
        EXPECT_EQ(entry["unit"], std::string(info.unit ? info.unit : ""));
        EXPECT_EQ(entry["isEnum"].get<bool>(), !entry["enumValues"].empty());
        EXPECT_EQ(entry["visible"], true);
        EXPECT_EQ(entry["type"], "ParameterTypeNumber");
    }
    // This size is in bytes, so a character outside ASCII counts more than once.
    EXPECT_EQ(parameters[13]["displayName"].get<std::string>().size(), 9u);
    EXPECT_EQ(parameters[7]["meta"]["preserve"], "true");
    EXPECT_EQ(parameters[26]["order"], -2147483647);
}

TEST(CompiledDocuments, FactoryPresetsHoldTheThirtyEightProgramsInOrder) {
    const json& presets = patcherPresets();
    ASSERT_TRUE(presets.is_array());
    ASSERT_EQ(presets.size(), 38u);
    EXPECT_EQ(presets.front()["name"], defaultProgramName);
    EXPECT_EQ(presets.back()["name"], "Factory/Instrument/Vocal Classic Top");
    EXPECT_EQ(presets.front()["preset"].size(), 16u);

    const std::set<std::string> seven{"Azimuth", "Bypass", "D-Sphere_debug", "Decay", "Elevation", "Sphere_Vode", "Width"};
    std::set<std::string> names;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(i);
        const json& preset = presets[i]["preset"];
        names.insert(presets[i]["name"].get<std::string>());
        // This asks for the stored number type, whereas the Bypass comparison below goes by value
        // and would accept 0 as well as 0.0.
        EXPECT_TRUE(preset["D-Sphere_debug"]["value"].is_number_integer());
        EXPECT_EQ(preset["Bypass"]["value"], 0.0);
        EXPECT_FALSE(preset.contains("__presetid"));
        EXPECT_FALSE(preset.contains("__sps"));
        // The default program holds 16 parameters, not these seven, so it skips only the key
        // comparison.
        if (i == 0) continue;
        std::set<std::string> keys;
        for (const auto& [key, value] : preset.items()) keys.insert(key);
        EXPECT_EQ(keys, seven);
    }
    // A set drops duplicates, so 38 names here means that no two presets share one.
    EXPECT_EQ(names.size(), 38u);
    const json* wide = findFactoryPreset(presets, "Factory/Hall/Large Hall Wide");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ((*wide)["Decay"]["value"], 75.0);
}

TEST(CompiledDocuments, BrokenTextGivesAnEmptyValueOfTheExpectedKind) {
    struct Case {
        const char* text;
        json::value_t expected;
    };
    // Some texts do not parse at all; others are valid but of the other kind, such as "[1, 2]"
    // where an object is expected, which must come back as an empty object.
    const Case cases[] = {{"", json::value_t::object},          {"{", json::value_t::object},
                          {"[1, 2]", json::value_t::object},    {"{\"a\": 1}", json::value_t::array},
                          {"[1] trailing", json::value_t::array}, {"nul", json::value_t::array}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        json value;
        EXPECT_NO_THROW(value = parseCompiledDocument(c.text, c.expected));
        EXPECT_EQ(value.type(), c.expected);
        EXPECT_TRUE(value.empty());
    }
    EXPECT_EQ(parseCompiledDocument("[{\"name\": \"x\"}]", json::value_t::array).size(), 1u);
}

TEST(CompiledDocuments, LookingUpAPresetSkipsMalformedEntries) {
    // Three entries named "A" come before or at the good one without all being usable: the lookup
    // has to go on past a matching name whose preset is a number or absent, and past a bare number
    // and a numeric name.
    const json presets = json::parse(R"([1, {"name": 2, "preset": {}}, {"name": "A", "preset": 3},
                                         {"name": "A"}, {"name": "A", "preset": {"Decay": {"value": 1.0}}}])");
    const json* found = findFactoryPreset(presets, "A");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->contains("Decay"));
    EXPECT_EQ(findFactoryPreset(presets, "B"), nullptr);
    EXPECT_EQ(findFactoryPreset(json::object(), "A"), nullptr);
}
