#pragma once
// Builds the host parameters of a patch: one FloatParameter (or EnumParameter for a parameter
// with named steps) per patch parameter the factory publishes. The per-parameter "meta" objects
// of the patch description decide automation; a product factory decides publication.

#include "runtime/CoreObject.h"
#include "runtime/ParameterInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <unordered_map>

namespace Patchkit {

class JuceAudioParameterFactory {
public:
    /** Reads the "meta" object of every element of the description's "parameters" array by its
        "index"; a later element with the same index replaces the earlier meta. A description of
        another shape gives an empty table (reported on standard error when reading throws). */
    explicit JuceAudioParameterFactory(const nlohmann::json& description);
    virtual ~JuceAudioParameterFactory() = default;

    JuceAudioParameterFactory(const JuceAudioParameterFactory&) = default;
    JuceAudioParameterFactory& operator=(const JuceAudioParameterFactory&) = default;

    /** A new host parameter owned by the caller, or null when the parameter is not published.
        Enumerated parameters (enum texts and steps above 0) become EnumParameters. */
    virtual juce::RangedAudioParameter* create(CoreObject& core, std::uint64_t index, const ParameterInfo& info,
                                               int versionHint, const nlohmann::json& meta);
    virtual juce::RangedAudioParameter* createEnum(CoreObject& core, std::uint64_t index, const ParameterInfo& info,
                                                   int versionHint, const nlohmann::json& meta);
    virtual juce::RangedAudioParameter* createFloat(CoreObject& core, std::uint64_t index, const ParameterInfo& info,
                                                    int versionHint, const nlohmann::json& meta);

    /** The meta's boolean "automate"; true whenever it is missing or not a boolean. */
    static bool automate(const nlohmann::json& meta);

    /** The meta object of a patch parameter, or null when the description has none. */
    const nlohmann::json* findMeta(std::uint64_t index) const;

private:
    std::unordered_map<std::uint64_t, nlohmann::json> metaTable;
};

} // namespace Patchkit
