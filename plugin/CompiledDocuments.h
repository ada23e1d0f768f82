#pragma once
// The patch description and the factory presets compiled into the plug-in, and the two
// process-wide JSON values parsed from them at load. Both are only read after load, so any
// thread may read them without a lock; every instance works on its own copies.

#include <nlohmann/json.hpp>

#include <string_view>

namespace Patchkit {

namespace compiled {
extern const char* const patcherDescriptionText;
extern const char* const patcherPresetsText;
} // namespace compiled

/** The parsed patch description: an object (empty when the compiled text was not valid). */
const nlohmann::json& patcherDescription();
/** The parsed factory presets: an array of {"name", "preset"} (empty when not valid). */
const nlohmann::json& patcherPresets();

/** Parses one compiled document. Text that is not JSON of the expected kind gives an empty
    value of that kind instead of an exception, so a broken build fails its tests, not a host. */
nlohmann::json parseCompiledDocument(std::string_view text, nlohmann::json::value_t expected);

/** The "preset" object of the factory preset named name, or null when there is none. */
const nlohmann::json* findFactoryPreset(const nlohmann::json& presets, std::string_view name);

/** The first factory preset, the program every new instance starts with. */
inline constexpr std::string_view defaultProgramName = "Factory/Default";

} // namespace Patchkit
