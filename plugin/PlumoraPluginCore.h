#pragma once
// One instance of the effect without a plug-in framework: the runtime core with the reverb patch
// installed, the default program applied at creation, and the audio path. The framework
// processor will hold one of these and forward the host's calls.

#include "plugin/PlumoraAudioPath.h"
#include "runtime/CoreObject.h"
#include "runtime/PatcherState.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace Orvale {

class PlumoraPluginCore {
public:
    /** Installs a new reverb patch and applies the first entry of presets as the default program.
        Documents of the wrong shape leave the patch at its initial values; nothing throws for
        them (see defaultProgramError). */
    PlumoraPluginCore(const nlohmann::json& description, const nlohmann::json& presets,
                      Patchkit::EventHandler* handler = nullptr);
    /** With the compiled-in documents. */
    explicit PlumoraPluginCore(Patchkit::EventHandler* handler = nullptr);

    PlumoraPluginCore(const PlumoraPluginCore&) = delete;
    PlumoraPluginCore& operator=(const PlumoraPluginCore&) = delete;

    /** Applies a preset JSON object at once, through the preset text road. False, with the
        reason in error, when it is not an object or the patch refuses it; then nothing changed. */
    bool applyPresetJson(const nlohmann::json& preset, std::string* error = nullptr);

    /** Applies the factory preset of that name; false when there is none or it is refused. */
    bool applyFactoryPreset(std::string_view name, std::string* error = nullptr);

    Patchkit::CoreObject& getCore() noexcept { return core; }
    PlumoraAudioPath& getAudioPath() noexcept { return audio; }
    const nlohmann::json& getDescription() const noexcept { return description; }
    const nlohmann::json& getPresets() const noexcept { return presets; }

    /** The patch's whole preset tree right after the default program was applied; null when no
        default program could be applied. */
    std::shared_ptr<const Patchkit::PatcherState> getDefaultProgramTree() const noexcept { return defaultProgram; }
    /** Empty when the default program was applied. */
    const std::string& defaultProgramError() const noexcept { return defaultError; }

private:
    nlohmann::json description;
    nlohmann::json presets;
    Patchkit::CoreObject core;
    PlumoraAudioPath audio;
    std::shared_ptr<const Patchkit::PatcherState> defaultProgram;
    std::string defaultError;
};

} // namespace Orvale
