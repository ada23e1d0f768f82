/*
 * Reads the patch description once into a table of metadata keyed by parameter index, then makes
 * host parameters from the core's parameter info. The metadata decides only whether the host may
 * automate a parameter; the info decides between the enum and the float kind. A malformed
 * description costs metadata, not the parameters themselves.
 */
#include "plugin/host/JuceAudioParameterFactory.h"

#include "plugin/host/FloatParameter.h"

#include <exception>
#include <iostream>

namespace Patchkit {

JuceAudioParameterFactory::JuceAudioParameterFactory(const nlohmann::json& description) {
    try {
        if (!description.is_object()) return;
        const auto parameters = description.find("parameters");
        if (parameters == description.end() || !parameters->is_array()) return;
        for (const auto& element : *parameters) {
            if (!element.is_object()) continue;
            const auto index = element.find("index");
            const auto meta = element.find("meta");
            // One bad entry is skipped and the rest are still read.
            if (index == element.end() || meta == element.end() || !index->is_number() || !meta->is_object())
                continue;
            const double position = index->get<double>();
            // Written so that NaN fails too; the bounds are checked before the cast, since
            // converting an out-of-range double to an integer is undefined.
            if (!(position >= 0.0) || position > 4294967295.0) continue; // not a parameter index
            // The cast drops a fraction, so 2.7 lands on 2, and a later entry with the same index
            // replaces the earlier one.
            metaTable.insert_or_assign(static_cast<std::uint64_t>(position), *meta);
        }
    } catch (const std::exception& e) {
        // Entries stored before the exception stay in the table.
        std::cerr << "exception reading parameters json " << e.what() << std::endl;
    }
}

// The result points into the table, so it must not be used after the factory is gone; null means
// no metadata for that index.
const nlohmann::json* JuceAudioParameterFactory::findMeta(std::uint64_t index) const {
    const auto found = metaTable.find(index);
    return found != metaTable.end() ? &found->second : nullptr;
}

bool JuceAudioParameterFactory::automate(const nlohmann::json& meta) {
    if (!meta.is_object()) return true;
    const auto value = meta.find("automate");
    // Automation is on unless the metadata holds a real boolean: a number 0 or the string "false"
    // still leaves it on.
    if (value == meta.end() || !value->is_boolean()) return true;
    return value->get<bool>();
}

juce::RangedAudioParameter* JuceAudioParameterFactory::create(CoreObject& core, std::uint64_t index,
                                                              const ParameterInfo& info, int versionHint,
                                                              const nlohmann::json& meta) {
    // Both conditions are needed: steps without names become a float parameter, which shows its
    // value as a number. The object is made with new and returned raw, so the caller has to take
    // ownership.
    if (info.enumValues != nullptr && info.steps > 0) return createEnum(core, index, info, versionHint, meta);
    return createFloat(core, index, info, versionHint, meta);
}

juce::RangedAudioParameter* JuceAudioParameterFactory::createEnum(CoreObject& core, std::uint64_t index,
                                                                  const ParameterInfo& info, int versionHint,
                                                                  const nlohmann::json& meta) {
    return new EnumParameter(index, info, core, versionHint, automate(meta));
}

juce::RangedAudioParameter* JuceAudioParameterFactory::createFloat(CoreObject& core, std::uint64_t index,
                                                                   const ParameterInfo& info, int versionHint,
                                                                   const nlohmann::json& meta) {
    return new FloatParameter(index, info, core, versionHint, automate(meta));
}

} // namespace Patchkit
