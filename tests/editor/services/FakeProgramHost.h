/*
 * Simulates a processor in memory: a map of patch values stands for the running patch, and state
 * trees are built from it or applied to it. Construction loads factory program 0, keeps a snapshot
 * as the default tree and derives the first program record from it. After that, selecting a
 * program or applying a preset changes the map, and the getters read it back through the naming
 * rule. Tests reach the public fields directly to inspect or steer it. A separate launcher records
 * commands and starts none.
 */
#pragma once
// A processor stand-in for the program library: a few parameters named as the patch names them,
// factory programs, the current-program record and the synchronous preset calls.

#include "editor/services/ProgramLibrary.h"
#include "editor/services/PlatformLauncher.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace plumora::test {

// The host layer's rule: a type suffix after the last "_" (not the first character).
inline std::string typeSuffix(std::string_view id) {
    // "D-Sphere_debug" gives "debug" and "Sphere_Vode" gives "vode", as the suffix is lower-cased.
    // "Decay" and an id whose sole "_" comes first give an empty suffix.
    const auto at = id.rfind('_');
    if (at == std::string_view::npos || at == 0)
        return {};
    std::string suffix(id.substr(at + 1));
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
    return suffix;
}

class FakeProgramHost : public Orvale::ProgramHost {
public:
    // Patch ids in the patch's order, and which of them are published to the host.
    const std::vector<std::string> ids{"Sphere_Vode", "Decay", "Amount", "Volume", "D-Sphere_debug", "Size_pro"};
    // Must match what the naming rule makes of ids: "_debug" and "_pro" entries drop out and
    // "Sphere_Vode" becomes "Sphere". The preserved list holds such names too, not patch ids.
    const std::vector<std::string> published{"Sphere", "Decay", "Amount", "Volume"};
    const std::vector<std::string> preserved{"Amount", "Volume"};

    struct Factory {
        std::string name;
        std::map<std::string, double> values;
    };
    // A program may leave parameters out. Selecting the second one sets Sphere_Vode and Decay and
    // keeps the current Amount and Volume.
    std::vector<Factory> factory{
        {"Factory/Default", {{"Sphere_Vode", 1}, {"Decay", 2.5}, {"Amount", 50}, {"Volume", 0}}},
        {"Factory/Room/Small Room Front", {{"Sphere_Vode", 3}, {"Decay", 0.75}}},
    };

    // The start values differ from the default program, so selecting program 0 in the constructor
    // has a visible effect.
    std::map<std::string, double> patch{{"Sphere_Vode", 0}, {"Decay", 1},     {"Amount", 10},
                                        {"Volume", -3},     {"D-Sphere_debug", 7}, {"Size_pro", 0.5}};
    Orvale::CurrentProgram record;
    std::shared_ptr<const Patchkit::PatcherState> defaults;
    // When set, setPresetSync fails before it changes or counts anything.
    bool refusePresets = false;
    int presetsApplied = 0;

    virtual ~FakeProgramHost() = default;

    FakeProgramHost() {
        // The order matters: the snapshot has to be taken after program 0 is applied. The record
        // then holds Sphere 1 and Decay 2.5, since preserved parameters are left out.
        selectFactoryProgram(0);
        defaults = getPresetSync();
        record.values = getProgramValues(*defaults, false);
    }

    int getNumFactoryPrograms() override { return static_cast<int>(factory.size()); }
    juce::String getFactoryProgramName(int index) override {
        // A bad index gives an empty name here, whereas selectFactoryProgram throws through at().
        return index >= 0 && index < getNumFactoryPrograms() ? juce::String(factory[index].name) : juce::String();
    }
    void selectFactoryProgram(int index) override {
        for (const auto& [id, value] : factory.at(static_cast<std::size_t>(index)).values)
            patch[id] = value;
    }
    Orvale::CurrentProgram getCurrentProgram() override { return record; }
    void setCurrentProgram(const Orvale::CurrentProgram& r) override { record = r; }
    std::shared_ptr<const Patchkit::PatcherState> getDefaultProgramTree() override { return defaults; }

    bool setPresetSync(std::unique_ptr<Patchkit::PatcherState> preset) override {
        if (refusePresets)
            return false;
        ++presetsApplied;
        // Walks the patch, not the preset: ids missing from the preset keep their values, and
        // preset entries the patch does not know are ignored.
        for (auto& [id, value] : patch)
            if (preset->containsValue(id.c_str()))
                value = preset->getSubState(id.c_str()).getDouble("value");
        return true;
    }

    std::shared_ptr<Patchkit::PatcherState> getPresetSync() override {
        // Each call builds a new tree, so the stored defaults do not follow later changes to the
        // patch.
        auto tree = std::make_shared<Patchkit::PatcherState>();
        for (const auto& [id, value] : patch)
            tree->getSubState(id.c_str()).add("value", value);
        // These two entries are not parameters; code that reads the tree must be able to pass over
        // them.
        tree->add("__presetid", "reverbpatch");
        tree->getSubState("__sps").getSubState("OUT").add("level", 0.25);
        return tree;
    }

    juce::var getProgramValues(const Patchkit::PatcherState& tree, bool includePreserved) override {
        auto object = std::make_unique<juce::DynamicObject>();
        const auto naming = getParameterNaming();
        for (const auto& id : ids) {
            // Looking first matters because getSubState creates a missing child, as getPresetSync
            // relies on, and would change a tree that is passed as const.
            if (!tree.containsValue(id.c_str()) || !naming.isParameterCompatible(id))
                continue;
            const auto name = naming.getParameterName(id);
            // Compared by published name: "Amount" and "Volume" are skipped unless the caller asks
            // for them.
            if (!includePreserved && std::find(preserved.begin(), preserved.end(), name) != preserved.end())
                continue;
            auto& entry = const_cast<Patchkit::PatcherState&>(tree.getSubState(id.c_str()));
            object->setProperty(juce::Identifier(name.c_str()), entry.getDouble("value"));
        }
        // The var takes over the reference-counted object, so ownership must leave the unique_ptr
        // here.
        return juce::var(object.release());
    }

    std::vector<std::pair<juce::String, double>> getPublishedParameterValues() override {
        std::vector<std::pair<juce::String, double>> values;
        const auto naming = getParameterNaming();
        for (const auto& id : ids)
            if (naming.isParameterCompatible(id))
                values.emplace_back(naming.getParameterName(id), patch.at(id));
        return values;
    }

    Orvale::ParameterNaming getParameterNaming() override {
        // The first function decides whether an id is published, the second strips its suffix. An
        // id without a suffix is published unchanged, while "Size_pro" is rejected.
        return {[](std::string_view id) {
                    const auto suffix = typeSuffix(id);
                    return suffix != "debug" && suffix != "free" && suffix != "pro" && suffix != "std";
                },
                [](std::string_view id) {
                    const auto at = id.rfind('_');
                    return std::string(at == std::string_view::npos || at == 0 ? id : id.substr(0, at));
                }};
    }
};

class RecordingLauncher : public Orvale::PlatformLauncher {
public:
    virtual ~RecordingLauncher() = default;
    // Reports success without starting a process; each argument list is kept whole, in call order.
    bool launch(const std::vector<std::string>& argv) override {
        launched.push_back(argv);
        return true;
    }
    std::vector<std::vector<std::string>> launched;
};

} // namespace plumora::test
