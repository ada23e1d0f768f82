/*
 * Splits each patch identifier at its last underscore into a name and a type, and uses the type to
 * decide whether the host gets a parameter. A refused identifier leaves no trace, while an
 * accepted one goes to the base factory under its short name. The lookup tables are filled only
 * once that call has returned a parameter.
 */
#include "plugin/host/PatchkitParameterFactory.h"

#include <string>

namespace Orvale {

namespace {

/** Position of the last "_" when it names a type (not the first character), else -1. */
int typeSeparator(const juce::String& identifier) {
    const int k = identifier.lastIndexOfChar('_');
    // "Gain_pro" gives 4, while "_pro" gives 0 and so -1: the whole identifier is then the name,
    // which is never cut to nothing.
    return k > 0 ? k : -1;
}

} // namespace

PatchkitParameterFactory::PatchkitParameterFactory(const nlohmann::json& description)
    : Patchkit::JuceAudioParameterFactory(description) {}

std::optional<juce::String> PatchkitParameterFactory::getParameterType(const juce::String& identifier) {
    const int k = typeSeparator(identifier);
    if (k < 0) return std::nullopt;
    // "Gain_" has an empty type rather than none; it matches no reserved word, so it is published
    // as "Gain".
    return identifier.substring(k + 1).toLowerCase();
}

juce::String PatchkitParameterFactory::getParameterName(const juce::String& identifier) {
    const int k = typeSeparator(identifier);
    return k < 0 ? identifier : identifier.substring(0, k);
}

bool PatchkitParameterFactory::isParameterCompatible(const juce::String& identifier) {
    const auto type = getParameterType(identifier);
    if (!type) return true;
    return *type != "debug" && *type != "free" && *type != "pro" && *type != "std";
}

juce::RangedAudioParameter* PatchkitParameterFactory::create(Patchkit::CoreObject& core, std::uint64_t index,
                                                             const Patchkit::ParameterInfo& info, int versionHint,
                                                             const nlohmann::json& meta) {
    const char* rawName = core.getParameterName(index);
    const juce::String identifier = juce::String::fromUTF8(rawName != nullptr ? rawName : "");
    if (!isParameterCompatible(identifier)) return nullptr;
    const juce::String name = getParameterName(identifier);

    // The host sees the shortened name, never the description's display name.
    Patchkit::ParameterInfo shown = info;
    const std::string nameText = name.toStdString();
    if (!nameText.empty()) shown.displayName = nameText.c_str();
    juce::RangedAudioParameter* parameter = Patchkit::JuceAudioParameterFactory::create(core, index, shown, versionHint, meta);
    if (parameter == nullptr) return nullptr;

    // Identifiers that differ only in type, such as "Gain_a" and "Gain_b", share the key "Gain",
    // and the one created last keeps it.
    nameToIndex.insert_or_assign(nameText, index);
    // The counter moves only for published parameters, so host indices have no gaps: if patch
    // index 1 of 0, 1, 2 is refused, 2 maps to host index 1.
    patchToHost.insert_or_assign(index, hostIndexCounter++);
    // Only the key's presence counts; "preserve": false preserves too.
    if (meta.is_object() && meta.contains("preserve")) preservedNames.insert(name);
    return parameter;
}

std::optional<int> PatchkitParameterFactory::getIndexFromPatchkitIndex(std::uint64_t index) const {
    const auto found = patchToHost.find(index);
    if (found == patchToHost.end()) return std::nullopt;
    return found->second;
}

} // namespace Orvale
