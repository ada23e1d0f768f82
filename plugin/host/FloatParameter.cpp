/*
 * Connects host parameter calls to one parameter of the core. Values cross this border normalised:
 * reads ask the core, writes are filtered and then take one of two routes, depending on whether
 * the thread is marked as an audio thread. Text goes through the core's own conversion between
 * plain and normalised values, and the enum variant uses the plain value as an index into its step
 * names.
 */
#include "plugin/host/FloatParameter.h"

#include "runtime/Log.h"

#include <cmath>
#include <cstdio>

namespace Patchkit {

namespace {

juce::String textOf(const char* text) { return juce::String::fromUTF8(text != nullptr ? text : ""); }

juce::NormalisableRange<float> rangeFor(const ParameterInfo& info) {
    const auto minimum = static_cast<float>(info.minimum);
    const auto maximum = static_cast<float>(info.maximum);
    // Stepped parameters move in whole units without skew. The others get the reciprocal of the
    // exponent, because the framework raises a proportion to 1/skew: with exponent 2 the skew is
    // 0.5, so 0.5 on a range of 0..100 gives 0.5² × 100 = 25.
    if (info.steps != 0) return {minimum, maximum, 1.0f, 1.0f, false};
    return {minimum, maximum, 0.0f, static_cast<float>(1.0 / info.exponent), false};
}

// One flag per thread, so telling the host on one thread does not block writes arriving on
// another.
thread_local bool tellingHost = false;

/** Normalised values from outside go into 0..1; NaN reads as 0. */
double unitInterval(double value) noexcept {
    // std::clamp would let NaN through, as its comparisons with NaN are all false.
    if (std::isnan(value)) return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

std::uint32_t FloatParameter::hashIdentifier(const char* identifier) noexcept {
    std::uint32_t hash = 0;
    if (identifier == nullptr) return hash;
    // Unsigned arithmetic wraps at 32 bits. "ab" gives 97 × 65599 + 98 = 6363201, stored as
    // "hashed_0x00611841". Bytes from 0x80 up are sign-extended, so 0xE9 adds -23; changing that
    // would change the identifiers of names outside ASCII.
    for (const char* c = identifier; *c != '\0'; ++c)
        hash = hash * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*c)));
    return hash;
}

juce::String FloatParameter::storedIdentifierFor(const char* identifier) {
    char text[24];
    std::snprintf(text, sizeof text, "hashed_0x%08x", static_cast<unsigned>(hashIdentifier(identifier)));
    return text;
}

// The base class is built before the members, so its arguments use core_ and index_, not the
// fields. The core is held by reference and must outlive the parameter.
FloatParameter::FloatParameter(std::uint64_t index_, const ParameterInfo& info, CoreObject& core_, int versionHint,
                               bool automatable_)
    : juce::RangedAudioParameter(juce::ParameterID(storedIdentifierFor(core_.getParameterId(index_)), versionHint),
                                 textOf(core_.getParameterName(index_))),
      index(index_),
      core(core_),
      label(textOf(info.unit)),
      displayName(info.displayName != nullptr && info.displayName[0] != '\0' ? textOf(info.displayName)
                                                                              : textOf(core_.getParameterId(index_))),
      defaultValue(static_cast<float>(core_.convertToNormalizedParameterValue(index_, info.initialValue))),
      range(rangeFor(info)),
      automatable(automatable_) {}

FloatParameter::~FloatParameter() = default;

float FloatParameter::getValue() const {
    return static_cast<float>(core.getParameterNormalized(index));
}

// Remembers the previous state so that nested scopes work: when an inner one ends, the flag stays
// set until the outermost is gone.
FloatParameter::TellingHost::TellingHost() noexcept : outer(tellingHost) { tellingHost = true; }

FloatParameter::TellingHost::~TellingHost() { tellingHost = outer; }

void FloatParameter::setValue(float newValue) {
    // Hosts and scripts can hand anything in; the patch only ever sees a value in 0..1.
    if (tellingHost || !std::isfinite(newValue)) return;
    const float value = std::clamp(newValue, 0.0f, 1.0f);
    // Compared after clamping and in float, the precision getValue() reports: 1.5 sent to a
    // parameter already at 1 is dropped here.
    if (value == getValue()) return;
    // A host that applies its values in its process call may set them more often than the
    // channel's queue has room for before the next processing block; there nothing may allocate.
    if (Orvale::IsAudioThread()) {
        core.setParameterValueNormalizedFromAudioThread(index, value);
        return;
    }
    core.setParameterValueNormalized(index, value, 0.0);
}

float FloatParameter::getDefaultValue() const { return defaultValue; }

juce::String FloatParameter::getName(int maximumStringLength) const {
    return displayName.substring(0, std::max(maximumStringLength, 0));
}

juce::String FloatParameter::getLabel() const { return label; }

double FloatParameter::plainValueFor(float normalisedValue) const {
    return core.convertFromNormalizedParameterValue(index, unitInterval(normalisedValue));
}

juce::String FloatParameter::getText(float normalisedValue, int) const {
    return juce::String(static_cast<float>(plainValueFor(normalisedValue)), 2);
}

float FloatParameter::getValueForText(const juce::String& text) const {
    const double plain = text.getDoubleValue();
    // Checked before the conversion, so such text gives the default instead of the 0 that
    // unitInterval makes of NaN.
    if (!std::isfinite(plain)) return getDefaultValue();
    return static_cast<float>(unitInterval(core.convertToNormalizedParameterValue(index, plain)));
}

bool FloatParameter::isAutomatable() const { return automatable; }

juce::String FloatParameter::getParameterID() const { return textOf(core.getParameterId(index)); }

const juce::NormalisableRange<float>& FloatParameter::getNormalisableRange() const { return range; }

EnumParameter::EnumParameter(std::uint64_t index_, const ParameterInfo& info, CoreObject& core_, int versionHint,
                             bool automatable_)
    : FloatParameter(index_, info, core_, versionHint, automatable_) {
    for (std::int32_t i = 0; i < info.steps; ++i)
        texts.add(info.enumValues != nullptr ? textOf(info.enumValues[i]) : juce::String());
}

juce::String EnumParameter::getText(float normalisedValue, int maximumStringLength) const {
    const double position = std::nearbyint(plainValueFor(normalisedValue)); // halves to even
    // The negated comparison also catches NaN, which must not reach the cast to int. With three
    // texts, 2.5 rounds to 2 and shows the last one, while 2.6 rounds to 3 and gives an empty
    // string.
    if (!(position >= 0.0) || position >= static_cast<double>(texts.size())) return {};
    return texts[static_cast<int>(position)].substring(0, std::max(maximumStringLength, 0));
}

} // namespace Patchkit
