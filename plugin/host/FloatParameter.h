#pragma once
// A host parameter bound to one parameter of the patch. It holds no value of its own: reads
// answer the core object's normalised value, writes go into the core's channel and reach the
// patch in its next block. Safe from any thread (the channel's values are atomic).

#include "runtime/CoreObject.h"
#include "runtime/ParameterInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace Patchkit {

class FloatParameter : public juce::RangedAudioParameter {
public:
    FloatParameter(std::uint64_t index, const ParameterInfo& info, CoreObject& core, int versionHint, bool automatable);
    ~FloatParameter() override;

    float getValue() const override;
    /** A value that is not finite changes nothing; one outside 0..1 is taken to the nearer end.
        Equal to getValue(): nothing is sent. On a thread marked as an audio thread
        (Orvale::AudioThreadScope) the value goes into the plug-in's values for the next block
        without queueing, the newest one winning, and nothing allocates. While this thread tells
        the host of a value (TellingHost), it changes nothing: the news is a value already set. */
    void setValue(float newValue) override;

    /** While it lives, setValue on this thread is the framework passing on news to the host,
        not a new value: a value told late must not come back as a new action over newer ones. */
    class TellingHost {
    public:
        TellingHost() noexcept;
        ~TellingHost();
        TellingHost(const TellingHost&) = delete;
        TellingHost& operator=(const TellingHost&) = delete;

    private:
        bool outer;
    };
    float getDefaultValue() const override;
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override;
    juce::String getText(float normalisedValue, int maximumStringLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override;
    /** The patch's identifier (the host-facing one is the hashed stored identifier). */
    juce::String getParameterID() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    std::uint64_t getPatchIndex() const noexcept { return index; }
    /** The identifier the host stores: "hashed_0x" and 8 hexadecimal digits of the patch id. */
    const juce::String& getStoredIdentifier() const noexcept { return paramID; }

    /** The 32-bit hash (×65599 over signed bytes) behind the stored identifier. */
    static std::uint32_t hashIdentifier(const char* identifier) noexcept;
    static juce::String storedIdentifierFor(const char* identifier);

protected:
    /** The core's plain value for a normalised value, after taking it into 0..1. */
    double plainValueFor(float normalisedValue) const;

    const std::uint64_t index;
    CoreObject& core;
    const juce::String label;
    const juce::String displayName;
    const float defaultValue;
    const juce::NormalisableRange<float> range;
    const bool automatable;
};

/** A parameter with named steps; the texts are the patch's enum values. */
class EnumParameter : public FloatParameter {
public:
    EnumParameter(std::uint64_t index, const ParameterInfo& info, CoreObject& core, int versionHint, bool automatable);

    juce::String getText(float normalisedValue, int maximumStringLength) const override;

    const juce::StringArray& getEnumTexts() const noexcept { return texts; }

private:
    juce::StringArray texts;
};

} // namespace Patchkit
