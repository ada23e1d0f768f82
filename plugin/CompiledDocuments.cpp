#include "plugin/CompiledDocuments.h"

namespace Patchkit {

nlohmann::json parseCompiledDocument(std::string_view text, nlohmann::json::value_t expected) {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || value.type() != expected) return nlohmann::json(expected);
    return value;
}

// Parsed on first use rather than by a namespace-scope initialiser, so another translation
// unit's static initialisation can already read them.
const nlohmann::json& patcherDescription() {
    static const nlohmann::json value =
        parseCompiledDocument(compiled::patcherDescriptionText, nlohmann::json::value_t::object);
    return value;
}

const nlohmann::json& patcherPresets() {
    static const nlohmann::json value =
        parseCompiledDocument(compiled::patcherPresetsText, nlohmann::json::value_t::array);
    return value;
}

const nlohmann::json* findFactoryPreset(const nlohmann::json& presets, std::string_view name) {
    if (!presets.is_array()) return nullptr;
    for (const auto& entry : presets) {
        if (!entry.is_object()) continue;
        const auto n = entry.find("name");
        const auto p = entry.find("preset");
        if (n == entry.end() || p == entry.end() || !n->is_string() || !p->is_object()) continue;
        if (n->get_ref<const std::string&>() == name) return &*p;
    }
    return nullptr;
}

namespace {
// Both documents are parsed during load, before any instance can exist.
[[maybe_unused]] const bool parsedAtLoad = (patcherDescription(), patcherPresets(), true);
} // namespace

} // namespace Patchkit
