// An instance: the default program applied at creation through the preset text road, factory
// presets on top of it, and documents of the wrong shape that must not take the instance down.

#include "plugin/CompiledDocuments.h"
#include "plugin/PlumoraPluginCore.h"
#include "runtime/PresetJson.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvale;
using nlohmann::json;

namespace {

// Builds complete plugin instances and compares their parameter state as JSON, taken from the core
// as a synchronous preset snapshot. Each test has its own instance, so no change carries over to
// another. Presets applied later report failure through the return value and an error text, while
// a default program that fails during construction shows up in defaultProgramError and a null
// default tree.
json currentPreset(PlumoraPluginCore& plugin) {
    return Patchkit::convertPresetToJSONObj(*plugin.getCore().getPresetSync());
}

// at() throws when a key is absent, so a mistyped id fails the test instead of yielding a default.
double valueOf(const json& preset, const char* id) { return preset.at(id).at("value").get<double>(); }

} // namespace

TEST(PluginCore, CreationAppliesTheDefaultProgram) {
    PlumoraPluginCore plugin;
    EXPECT_EQ(plugin.defaultProgramError(), "");
    ASSERT_NE(plugin.getDefaultProgramTree(), nullptr);
    const json preset = currentPreset(plugin);
    // D-Sphere_debug starts at 0 in the patch; the default program sets it to 1.
    EXPECT_EQ(valueOf(preset, "D-Sphere_debug"), 1.0);
    EXPECT_EQ(valueOf(preset, "Decay"), 50.0);
    EXPECT_EQ(valueOf(preset, "Mid-freq_Std"), 2550.0);
    // Comparing whole documents covers the parameters not checked singly above: the stored tree
    // and the live state must agree on each one.
    EXPECT_EQ(Patchkit::convertPresetToJSONObj(*plugin.getDefaultProgramTree()), preset);
}

TEST(PluginCore, AFactoryPresetSetsItsSevenParametersAndLeavesTheRest) {
    PlumoraPluginCore plugin;
    // Neither parameter belongs to the factory preset applied next, so both values must still be
    // there afterwards.
    ASSERT_TRUE(plugin.applyPresetJson(json::parse(R"({"Volume": {"value": 6.0}, "Size_Std": {"value": 20.0}})")));
    std::string error;
    ASSERT_TRUE(plugin.applyFactoryPreset("Factory/Instrument/Sax Vibe Top Corner", &error)) << error;
    const json preset = currentPreset(plugin);
    EXPECT_EQ(valueOf(preset, "Azimuth"), -22.0);
    EXPECT_EQ(valueOf(preset, "Decay"), 44.0);
    EXPECT_EQ(valueOf(preset, "Elevation"), 33.0);
    EXPECT_EQ(valueOf(preset, "Sphere_Vode"), 1.0);
    EXPECT_EQ(valueOf(preset, "Width"), 44.0);
    EXPECT_EQ(valueOf(preset, "Volume"), 6.0);
    EXPECT_EQ(valueOf(preset, "Size_Std"), 20.0);
}

TEST(PluginCore, RefusedPresetsChangeNothingAndSayWhy) {
    PlumoraPluginCore plugin;
    const json before = currentPreset(plugin);
    // The third text pairs an unusable Decay with a usable Azimuth: the preset must be refused as
    // a whole, without applying the valid half.
    const char* refused[] = {R"([1, 2])", R"("text")", R"({"Decay": {"value": "loud"}, "Azimuth": {"value": 90.0}})"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        // A fresh string for each text means that a message left from the previous refusal cannot
        // satisfy the check.
        std::string error;
        EXPECT_FALSE(plugin.applyPresetJson(json::parse(text), &error));
        EXPECT_NE(error, "");
        EXPECT_EQ(currentPreset(plugin), before);
    }
    std::string error;
    EXPECT_FALSE(plugin.applyFactoryPreset("Factory/Nowhere", &error));
    EXPECT_NE(error.find("Factory/Nowhere"), std::string::npos);
}

TEST(PluginCore, PresetsWithoutADefaultProgramLeaveTheInitialValues) {
    // The faults lie one level deeper each time: not an array, an empty array, an entry without a
    // preset, a preset that is an array, and a parameter value that is text.
    const json shapes[] = {json::object(), json::array(), json::parse(R"([{"name": "x"}])"),
                           json::parse(R"([{"name": "x", "preset": [1]}])"),
                           json::parse(R"([{"name": "x", "preset": {"Decay": {"value": "x"}}}])")};
    for (const json& presets : shapes) {
        SCOPED_TRACE(presets.dump());
        PlumoraPluginCore plugin(Patchkit::patcherDescription(), presets);
        EXPECT_NE(plugin.defaultProgramError(), "");
        EXPECT_EQ(plugin.getDefaultProgramTree(), nullptr);
        // Zero is the patch's own initial value, whereas the default program would have set 1, so
        // this tells the two states apart.
        EXPECT_EQ(valueOf(currentPreset(plugin), "D-Sphere_debug"), 0.0);
    }
}
