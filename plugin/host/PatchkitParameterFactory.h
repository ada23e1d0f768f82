#pragma once
// The product's parameter factory: publishes only the patch parameters whose identifier carries
// no reserved type word ("debug", "free", "pro", "std" after the last "_", compared
// lower-cased), shows them without the type word, and keeps the tables the processor, the
// editor and the program library look names and indices up in. The tables are written only
// while the adapter creates the host parameters; the processor keeps a copy afterwards.

#include "plugin/host/JuceAudioParameterFactory.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

namespace Orvale {

class PatchkitParameterFactory : public Patchkit::JuceAudioParameterFactory {
public:
    explicit PatchkitParameterFactory(const nlohmann::json& description);

    juce::RangedAudioParameter* create(Patchkit::CoreObject& core, std::uint64_t index,
                                       const Patchkit::ParameterInfo& info, int versionHint,
                                       const nlohmann::json& meta) override;

    /** False for the reserved type words; true otherwise, also without a type. */
    static bool isParameterCompatible(const juce::String& identifier);
    /** The identifier without its type ("_" and what follows the last one, unless that "_" is
        the first character). */
    static juce::String getParameterName(const juce::String& identifier);
    /** The text after the last "_", lower-cased; nothing when there is no "_" after the first
        character. */
    static std::optional<juce::String> getParameterType(const juce::String& identifier);

    /** The host index of a published patch parameter. */
    std::optional<int> getIndexFromPatchkitIndex(std::uint64_t index) const;

    /** Names of the parameters whose meta holds "preserve" (kept when a program loads). */
    const std::unordered_set<juce::String>& getPreservedNames() const noexcept { return preservedNames; }
    /** Published name → patch index. */
    const std::map<std::string, std::uint64_t>& getNameToIndex() const noexcept { return nameToIndex; }
    /** Patch index → host index. */
    const std::map<std::uint64_t, int>& getPatchToHost() const noexcept { return patchToHost; }
    int getNumPublished() const noexcept { return hostIndexCounter; }

private:
    std::unordered_set<juce::String> preservedNames;
    std::map<std::string, std::uint64_t> nameToIndex;
    std::map<std::uint64_t, int> patchToHost;
    int hostIndexCounter = 0;
};

} // namespace Orvale
