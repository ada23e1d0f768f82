/*
 * Builds the product's processor on the adapter: it applies the first preset as the default
 * program, exports patch states as JSON and renumbers the programs for the host. Host program k is
 * adapter program k + 1, except that with fewer than two presets the host sees a single "Default"
 * program, restored from a snapshot taken at construction. The parameter factory is copied after
 * the base has filled it, and the JSON export relies on that copy. Block statistics, editor
 * counting, track naming and the saved interface width complete it.
 */
#include "plugin/host/PatchkitAudioProcessor.h"

#include "runtime/Log.h"
#include "runtime/PresetJson.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace Orvale {

juce::var PatchkitAudioProcessor::TrackData::toJSON() const {
    // The raw object is reference counted: the returned var takes the reference that keeps it
    // alive and frees it with the last one.
    auto* object = new juce::DynamicObject();
    object->setProperty("name", name);
    object->setProperty("numOutputChannels", numOutputChannels);
    object->setProperty("numInputChannels", numInputChannels);
    return juce::var(object);
}

juce::var PatchkitAudioProcessor::PluginData::toJSON() const {
    auto* object = new juce::DynamicObject();
    object->setProperty("state", pluginState);
    object->setProperty("uiState", uiState);
    return juce::var(object);
}

// Each minimum starts at the largest int and each maximum at 0, so the first block folded in sets
// both. Blocks of 512, 64 and 256 then give 64 and 512. The four values are separate relaxed
// atomics, so a reader may see them from different blocks.
void PatchkitAudioProcessor::ProcessingStatistics::reset() noexcept {
    minBlock.store(INT_MAX, std::memory_order_relaxed);
    maxBlock.store(0, std::memory_order_relaxed);
    minChannels.store(INT_MAX, std::memory_order_relaxed);
    maxChannels.store(0, std::memory_order_relaxed);
}

namespace {
void lower(std::atomic<int>& target, int value) noexcept {
    int current = target.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop retries against the newest value and ends
    // once another thread has stored something as low. A plain load and store could overwrite a
    // lower minimum.
    while (value < current && !target.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}
void raise(std::atomic<int>& target, int value) noexcept {
    int current = target.load(std::memory_order_relaxed);
    while (value > current && !target.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}
} // namespace

void PatchkitAudioProcessor::ProcessingStatistics::fold(int blockLength, int channels) noexcept {
    lower(minBlock, blockLength);
    raise(maxBlock, blockLength);
    lower(minChannels, channels);
    raise(maxChannels, channels);
}

PatchkitAudioProcessor::PatchkitAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                                               const Patchkit::BinaryData& binaryData, const GASettings& analytics,
                                               const PatchkitParameterFactory& factory)
    : Patchkit::JuceAudioProcessor(description, presets, binaryData,
                                   // The adapter records its tables in the caller's factory; the
                                   // processor copies them below.
                                   const_cast<PatchkitParameterFactory*>(&factory)),
      parameterFactory(factory) {
    if (const auto& makeBackend = getBackendFactory()) backend = makeBackend(*this);
    applyDefaultProgram(presets);
    if (backend) {
        // The counted pointer releases the object when this block ends, unless the backend has
        // kept a reference of its own.
        juce::ReferenceCountedObjectPtr<juce::DynamicObject> params(new juce::DynamicObject());
        params->setProperty("orvale_type", "load");
        backend->sendStat(analytics.measurementId, analytics.apiSecret, params);
    }
    audio.setCore(&core);
}

// The base destructor makes the same two calls, but by then this class's members are gone, so they
// have to be made here first.
PatchkitAudioProcessor::~PatchkitAudioProcessor() {
    stopBackgroundThread();
    // Nothing may reach this object through the engine once its members start to go.
    stopEventDelivery();
}

void PatchkitAudioProcessor::applyDefaultProgram(const nlohmann::json& presets) {
    if (!presets.is_array() || presets.empty() || !presets.front().is_object() || !presets.front().contains("preset"))
        return;
    // A default program the patch refuses (checked whole, so nothing of it is applied) leaves the
    // patch at its initial values and the instance usable; the reason goes to the log.
    try {
        // The converter takes text, so the JSON element is written out and parsed again.
        std::unique_ptr<Patchkit::PatcherState> tree = Patchkit::convertJSONToPreset(presets.front()["preset"].dump());
        // A refusal leaves defaultProgram null, and selecting the single "Default" program then
        // does nothing.
        if (!core.setPresetSync(std::move(tree))) return;
    } catch (const std::exception& e) {
        Error(std::string("Default program not applied: ") + e.what(), {});
        return;
    }
    // Read back from the core, so the default is the state the patch actually holds after the
    // restore rather than the preset as written.
    defaultProgram = core.getPresetSync();
    // The values leave out the preserved parameters; a plain false marks that no state was
    // available.
    if (const auto current = core.getPresetSync()) pluginData.program.values = toJSON(*current, false);
    else pluginData.program.values = false;
}

juce::var PatchkitAudioProcessor::toJSON(const Patchkit::PatcherState& tree, bool includePreserved) const {
    auto* object = new juce::DynamicObject();
    // Takes the reference straight away, so an exception further down still frees the object.
    juce::var result(object);
    // Sorted, so a name given twice always resolves the same way.
    std::vector<const Patchkit::PatcherState::Map::value_type*> entries;
    for (const auto& entry : tree) entries.push_back(&entry);
    // Ascending key order also decides the winner: when two keys yield the same name, the later
    // key's number replaces the earlier one. The pointers refer into tree, which stays unchanged
    // during the call.
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return std::string_view(a->first.c_str()) < b->first.c_str(); });
    for (const auto* entry : entries) {
        if (entry->second.kind() != Patchkit::ValueKind::SubState) continue;
        const juce::String key = juce::String::fromUTF8(entry->first.c_str());
        if (!PatchkitParameterFactory::isParameterCompatible(key)) continue;
        const juce::String name = PatchkitParameterFactory::getParameterName(key);
        if (!includePreserved && parameterFactory.getPreservedNames().count(name) != 0) continue;
        const auto& sub = entry->second.get<Patchkit::ValueKind::SubState>();
        if (!sub) continue;
        try {
            object->setProperty(name, sub->getDouble("value"));
        } catch (const std::exception&) {
            // A sub-tree without a number "value" (the sub-patchers' states) is not a parameter.
        }
    }
    return result;
}

// Replaces the adapter's handler without calling it, so it has to maintain the flag itself:
// handleParameterEvent() reads it to decide whether a change is announced to the host.
void PatchkitAudioProcessor::handlePresetEvent(const Patchkit::PresetEvent& event) {
    if (event.type == Patchkit::PresetEvent::SettingBegin) setApplyingPreset(true);
    else if (event.type == Patchkit::PresetEvent::SettingEnd) setApplyingPreset(false);
}

void PatchkitAudioProcessor::prepareToPlay(double sampleRate, int blockSize) {
    startBackgroundThread();
    // Without a log nothing below runs, the reset of the statistics included.
    if (!_LogExists.load(std::memory_order_relaxed)) return;
    char row[96];
    // The rate is logged in kilohertz with six decimals: 44100 gives 44.100000.
    std::snprintf(row, sizeof row, "%.6f", sampleRate / 1000.0);
    Log("Prepared for Fs = " + std::string(row) + " kHz, N = " + std::to_string(blockSize), Msg::Type::Audio,
        trackData.name.toStdString());
    statistics.reset();
}

juce::AudioProcessorEditor* PatchkitAudioProcessor::createEditor() {
    juce::AudioProcessorEditor* editor = createNewEditor();
    if (editor == nullptr) return nullptr;
    // Counted only after creation succeeded, so a null editor leaves the count unchanged.
    audio.openEditors.fetch_add(1);
    Log("Registered editor", Msg::Type::UI, trackData.name.toStdString());
    return editor;
}

int PatchkitAudioProcessor::getCurrentProgram() {
    const int factoryPrograms = std::max(getNumPresets(), 1);
    // Undoes the shift of setCurrentProgram(): with three presets, host program 1 is recorded as
    // adapter program 2 and reported as 1 again. A lone program is always number 0.
    return factoryPrograms >= 2 ? getAdapterCurrentProgram() - 1 : 0;
}

// With two or more presets the index moves up by one, past the adapter's "initial" program, so
// host program 0 is the first preset. With none or one, index 0 restores the default snapshot,
// copied because the core keeps the state it receives.
void PatchkitAudioProcessor::setCurrentProgram(int index) {
    const int factoryPrograms = std::max(getNumPresets(), 1);
    if (index == 0 && factoryPrograms == 1) {
        if (!defaultProgram) return;
        auto copy = std::make_unique<Patchkit::PatcherState>();
        Patchkit::copyPreset(*defaultProgram, *copy);
        // A restore like any program: what reads and saves answer at once, and what the next
        // block plays.
        core.setPresetSync(std::move(copy));
        return;
    }
    if (index == INT_MAX) return; // no adapter program follows it
    Patchkit::JuceAudioProcessor::setCurrentProgram(index + 1);
}

const juce::String PatchkitAudioProcessor::getProgramName(int index) {
    if (index == 0 && std::max(getNumPresets(), 1) == 1) return "Default";
    if (index == INT_MAX) return {};
    return Patchkit::JuceAudioProcessor::getProgramName(index + 1);
}

void PatchkitAudioProcessor::updateTrackProperties(const TrackProperties& properties) {
    const juce::String& name = properties.name;
    // The comparison ignores case: going from "Vox" to "vox" keeps the old spelling and counts as
    // no change. The changed flag describes the latest call only.
    if (name.equalsIgnoreCase(trackData.name)) {
        trackData.changed = false;
        return;
    }
    trackData.name = name;
    trackData.changed = true;
}

void PatchkitAudioProcessor::onStateChange(const juce::var&) {}

void PatchkitAudioProcessor::onUpdateCheck(const juce::String& reply) { pluginData.updateReply = reply; }

int PatchkitAudioProcessor::getUIWidth() const {
    // The guard needs a name to last until the return, so the width is read while the saved state
    // is held; an unnamed one would let go at once.
    const auto hold = holdSavedState();
    return ui_w;
}

void PatchkitAudioProcessor::setUIWidth(int width) {
    const auto hold = holdSavedState();
    ui_w = width;
}

} // namespace Orvale
