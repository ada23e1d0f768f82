// The root's preset: the 28 parameter values, each under its own key as {"value": v}, and the
// members' sub-states under "__sps". Only parameter values travel; no table, list, ramp or
// transport state is saved or restored.

#include "patch/reverbpatch.h"

#include "patch/ParameterTable.h"
#include "patch/PresetTree.h"
#include "runtime/Log.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace Patchkit {

namespace {

using namespace parameters;

constexpr const char* presetIdKey = "__presetid";
constexpr const char* presetId = "patchkit";
constexpr const char* valueKey = "value";

// The order in which getPreset writes the parameters.
constexpr std::array<ParameterIndex, parameters::count> writeOrder{
    Bypass,    Azimuth,   PredelayStd, LowcutStd,  HighcutStd, MidFreqStd, Elevation,  Amount,   MidGainStd, DRoom1to2,
    DSandrelC, DSandrelB, DSandrelA,   DRoom2,     DRoom1,     Volume,     Width,      Decay,    DSphere,    DCrosstalk,
    SphereStd, DSandrel,  DCountour,   SphereVode, ModStd,     SizeStd,    StyleStd,   ContourStd};

// The order in which setPreset applies them: by the parameters' "order" values of the patch
// description. "D-Sphere_debug" comes first, so it chooses which Sphere parameter drives the
// sphere key before either is applied.
constexpr std::array<ParameterIndex, parameters::count> applyOrder{
    DSphere,    Bypass,    Azimuth,   LowcutStd, HighcutStd, MidFreqStd, Elevation,  MidGainStd, DRoom1to2, DSandrelC,
    DSandrelB,  DSandrelA, DRoom2,    DRoom1,    Volume,     Width,      DCrosstalk, DSandrel,   DCountour, PredelayStd,
    SphereStd,  SphereVode, ModStd,   SizeStd,   ContourStd, Decay,      StyleStd,   Amount};

/** The sub-state of parameter index when the preset holds one that is not empty; null for an
 *  absent parameter (no key, a key that holds no sub-state, or an empty sub-state). */
PatcherStateInterface* presentParameter(PatcherStateInterface& preset, ParameterIndex index) noexcept {
    PatcherStateInterface* state = presettree::findSubState(preset, describe(index).id);
    return state != nullptr && !state->isEmpty() ? state : nullptr;
}

/** The finite number under "value", or nothing. */
std::optional<double> finiteValue(const PatcherStateInterface& state) noexcept {
    const std::optional<double> value = presettree::findNumber(state, valueKey);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

/** The first present parameter whose sub-state holds no finite number under "value". */
std::optional<ParameterIndex> firstUnreadableParameter(PatcherStateInterface& preset) noexcept {
    for (const ParameterIndex index : applyOrder) {
        const PatcherStateInterface* state = presentParameter(preset, index);
        if (state != nullptr && !finiteValue(*state)) return index;
    }
    return std::nullopt;
}

[[noreturn]] void refuse(ParameterIndex index) {
    throw InvalidPresetError(std::string("preset parameter \"") + describe(index).id +
                             "\" holds no finite number under \"value\"; nothing was applied");
}

void writeParameterValues(PatcherStateInterface& preset, const ParameterValue* values) {
    preset.add(presetIdKey, presetId);
    for (const ParameterIndex index : writeOrder) {
        preset.getSubState(describe(index).id).add(valueKey, values[index]);
    }
}

} // namespace

void reverbpatch::getPreset(PatcherStateInterface& preset) {
    alignEventTime(engineTime());
    std::array<ParameterValue, parameters::count> values{};
    for (ParameterIndex index = 0; index < parameters::count; ++index) values[index] = getParameterValue(index);
    writeParameterValues(preset, values.data());
    writeChildPresets(preset);
}

bool reverbpatch::writePresetOfValues(PatcherStateInterface& preset, const ParameterValue* values,
                                      ParameterIndex count) const {
    if (values == nullptr || count < parameters::count) return false;
    writeParameterValues(preset, values);
    writeChildPresetShape(preset);
    return true;
}

bool reverbpatch::checkPreset(PatcherStateInterface& preset) const {
    if (const auto index = firstUnreadableParameter(preset)) refuse(*index);
    return true;
}

bool reverbpatch::valuesAfterPreset(PatcherStateInterface& preset, ParameterValue* values, ParameterIndex count) const {
    if (values == nullptr || count < parameters::count) return false;
    for (const ParameterIndex index : applyOrder) {
        const PatcherStateInterface* state = presentParameter(preset, index);
        if (state == nullptr) continue;
        // As storeParameter keeps it; a checked tree holds a finite number here.
        if (const auto value = finiteValue(*state)) values[index] = parameters::constrain(index, *value) + 0.0;
    }
    return true;
}

bool reverbpatch::setPresetValues(MillisecondTime time, const ParameterValue* values, ParameterIndex count) {
    if (values == nullptr || count < parameters::count) return false;
    // The members' sub-states hold no values: only the root's parameters are applied.
    alignEventTime(time);
    for (const ParameterIndex index : applyOrder) {
        if (!std::isnan(values[index])) setParameterValue(index, values[index], time);
    }
    return true;
}

void reverbpatch::setPreset(MillisecondTime time, PatcherStateInterface& preset) {
    // Checked whole before anything is applied, so a malformed tree never half-applies.
    if (const auto index = firstUnreadableParameter(preset)) {
        if (Orvale::IsAudioThread()) {
            droppedPresets.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        refuse(*index);
    }

    alignEventTime(time);
    applyChildPresets(time, preset);
    for (const ParameterIndex index : applyOrder) {
        if (const PatcherStateInterface* state = presentParameter(preset, index)) {
            setParameterValue(index, *finiteValue(*state), time);
        }
    }
}

} // namespace Patchkit
