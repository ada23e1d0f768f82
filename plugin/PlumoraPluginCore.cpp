/*
 * Builds a working effect instance: the patch goes into the core, the first preset is applied over
 * it, and the core is then handed to the audio path. Presets share one route, from JSON to text to
 * a state tree that the core applies synchronously; factory presets are looked up by name and then
 * join it. Failures on that route come back as false with a reason.
 */
#include "plugin/PlumoraPluginCore.h"

#include "patch/reverbpatch.h"
#include "plugin/CompiledDocuments.h"
#include "runtime/PresetJson.h"

#include <exception>

namespace Orvale {

PlumoraPluginCore::PlumoraPluginCore(const nlohmann::json& description_, const nlohmann::json& presets_,
                                     Patchkit::EventHandler* handler)
    : description(description_), presets(presets_), core(handler) {
    core.setPatcher(Patchkit::UniquePtr<Patchkit::PatcherInterface>(new Patchkit::reverbpatch()));
    // These checks come before the read below: front() on an empty array is undefined, and
    // operator[] on this non-const object would insert a missing key.
    if (!presets.is_array() || presets.empty() || !presets.front().is_object() ||
        !presets.front().contains("preset")) {
        defaultError = "the factory presets hold no default program";
    } else if (applyPresetJson(presets.front()["preset"], &defaultError)) {
        // Taken only after success, so the pointer stays null when the default program was
        // refused.
        defaultProgram = core.getPresetSync();
    }
    audio.setCore(&core);
}

PlumoraPluginCore::PlumoraPluginCore(Patchkit::EventHandler* handler)
    : PlumoraPluginCore(Patchkit::patcherDescription(), Patchkit::patcherPresets(), handler) {}

bool PlumoraPluginCore::applyPresetJson(const nlohmann::json& preset, std::string* error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return false;
    };
    if (!preset.is_object()) return fail("a preset must be a JSON object");
    try {
        // The text road, as presets from files and the host state take it.
        std::unique_ptr<Patchkit::PatcherState> tree = Patchkit::convertJSONToPreset(preset.dump());
        if (!core.setPresetSync(std::move(tree))) return fail("the engine did not apply the preset");
    } catch (const std::exception& e) {
        // Also reached when dump() throws because a string in the preset is not valid UTF-8.
        return fail(std::string("preset refused: ") + e.what());
    }
    if (error != nullptr) error->clear();
    return true;
}

bool PlumoraPluginCore::applyFactoryPreset(std::string_view name, std::string* error) {
    const nlohmann::json* preset = Patchkit::findFactoryPreset(presets, name);
    if (preset == nullptr) {
        if (error != nullptr) *error = "no factory preset named \"" + std::string(name) + "\"";
        return false;
    }
    return applyPresetJson(*preset, error);
}

} // namespace Orvale
