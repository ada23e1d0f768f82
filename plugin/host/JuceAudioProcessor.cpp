/*
 * Bridges the patch runtime and the JUCE processor. Construction installs the patch first, derives
 * the buses from its description, then publishes host parameters, snapshots the untouched state
 * and reads the named presets. Engine events are only announced when they arise; the drain on the
 * message thread delivers them to the handlers, which reach a host parameter through patchToHost.
 * Program changes hand the core a copy of a stored state. The background thread empties the file
 * and release queues until teardown, which ends event delivery before it ends the thread.
 */
#include "plugin/host/JuceAudioProcessor.h"

#include "plugin/host/FloatParameter.h"

#include "patch/reverbpatch.h"
#include "runtime/PresetJson.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <utility>

namespace Patchkit {

namespace {

// Stands in for a missing meta, so the factory can take a reference in every case. At namespace
// scope it outlives each call it is passed to.
const nlohmann::json nullMeta;

// One flag per thread, so a hold opened on one thread leaves processors being built on another
// thread alone.
thread_local bool holdNewProcessors = false;

using BusChannels = std::vector<std::pair<juce::String, int>>;

/** One bus per bus name, channels counted over the signal ports, names in first-seen order. */
bool busesFromPorts(const nlohmann::json& ports, const juce::String& defaultName, BusChannels& channels) {
    if (!ports.is_array()) return false;
    for (const auto& port : ports) {
        // A port missing one of these three keys is skipped without failing the whole list; only a
        // list that is not an array makes the function return false.
        if (!port.is_object() || !port.contains("index") || !port.contains("tag") || !port.contains("type")) continue;
        const auto& type = port["type"];
        if (!type.is_string() || type.get_ref<const std::string&>() != "signal") continue;
        juce::String name = defaultName;
        const auto meta = port.find("meta");
        if (meta != port.end() && meta->is_object()) {
            const auto bus = meta->find("bus");
            if (bus != meta->end() && bus->is_string()) name = juce::String::fromUTF8(bus->get_ref<const std::string&>().c_str());
        }
        // The linear search keeps the buses in first-seen order, which a map sorted by name would
        // lose. Two signal ports without a bus name and one naming "Side" give {Input, 2}, {Side,
        // 1}.
        auto found = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.first == name; });
        if (found == channels.end()) channels.emplace_back(name, 1);
        else ++found->second;
    }
    // An empty array counts as success too: that direction then gets no bus, and the core's
    // channel counts are not consulted.
    return true;
}

} // namespace

CoreObjectHolder::CoreObjectHolder(EventHandler* handler) : core(handler) {
    // Has to happen before the framework base is built, because busesFor may ask the core for its
    // channel counts. The core takes ownership of the new patch.
    core.setPatcher(UniquePtr<PatcherInterface>(new reverbpatch()));
}

// Tries the description first and falls back to the core's channel counts when either port list is
// missing, is not an array or throws while being read. The choice covers both directions together:
// a good inlet list is dropped if the outlet list is unusable. Static, since it runs before the
// framework base exists.
juce::AudioProcessor::BusesProperties JuceAudioProcessor::busesFor(const nlohmann::json& description,
                                                                   const CoreObject& core) {
    try {
        if (description.is_object() && description.contains("inlets") && description.contains("outlets")) {
            BusChannels inputs;
            BusChannels outputs;
            if (busesFromPorts(description["inlets"], "Input", inputs) &&
                busesFromPorts(description["outlets"], "Output", outputs)) {
                BusesProperties buses;
                for (const auto& [name, count] : inputs)
                    buses.addBus(true, name, juce::AudioChannelSet::canonicalChannelSet(count), true);
                for (const auto& [name, count] : outputs)
                    buses.addBus(false, name, juce::AudioChannelSet::canonicalChannelSet(count), true);
                return buses;
            }
        }
    } catch (const std::exception&) {
        std::cerr << "exception processing inlet json" << std::endl;
    }
    BusesProperties buses;
    // A direction without channels gets no bus at all, rather than one with an empty channel set.
    if (const auto inputs = static_cast<int>(core.getNumInputChannels()); inputs > 0)
        buses.addBus(true, "Input", juce::AudioChannelSet::canonicalChannelSet(inputs), true);
    if (const auto outputs = static_cast<int>(core.getNumOutputChannels()); outputs > 0)
        buses.addBus(false, "Output", juce::AudioChannelSet::canonicalChannelSet(outputs), true);
    return buses;
}

// Remembers the previous flag, so holds can nest: an inner one puts back true when it ends, and
// only the outermost puts back false.
JuceAudioProcessor::HoldEventsOfNewProcessors::HoldEventsOfNewProcessors() noexcept
    : wasHolding(std::exchange(holdNewProcessors, true)) {}

JuceAudioProcessor::HoldEventsOfNewProcessors::~HoldEventsOfNewProcessors() { holdNewProcessors = wasHolding; }

bool JuceAudioProcessor::HoldEventsOfNewProcessors::onThisThread() noexcept { return holdNewProcessors; }

// Depends on the order of the bases: CoreObjectHolder precedes juce::AudioProcessor, so the core
// already holds its patch when busesFor reads it. The hold flag is read on the constructing
// thread, which is why a hold must be open before the processor is built.
JuceAudioProcessor::JuceAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                                       const BinaryData& binaryData, JuceAudioParameterFactory* factory)
    : CoreObjectHolder(this),
      juce::AudioProcessor(busesFor(description, core)),
      juce::Thread("fileLoadAndDealloc"),
      pendingEvents(*this, holdNewProcessors) {
    acceptingEvents.store(true);
    if (factory != nullptr) {
        createHostParameters(description, *factory);
    } else {
        JuceAudioParameterFactory generic(description);
        createHostParameters(description, generic);
    }
    // Taken before any preset is applied, since this state is what program 0 restores.
    initialSnapshot = core.getPresetSync();
    readPresetList(presets);
    loadExternalDataRefs(description, binaryData);
    // The start-up events of the installation were queued before events were accepted.
    pendingEvents.announce();
}

void JuceAudioProcessor::startBackgroundThread() {
    if (!isThreadRunning()) startThread();
}

void JuceAudioProcessor::stopBackgroundThread() {
    // The request is set before the wake-up, so a loop woken from wait(500) finds it at its next
    // test. Without notify() the stop could last up to half a second longer.
    signalThreadShouldExit();
    notify();
    // Waits for the loop to see the request however late a busy machine schedules it: a thread
    // killed by force can die inside the allocator or a handler and take the host down.
    stopThread(-1);
}

void JuceAudioProcessor::stopEventDelivery() {
    // Cleared before the close, so that eventsAvailable() stops announcing new work while
    // pendingEvents shuts down.
    acceptingEvents.store(false);
    pendingEvents.close();
}

JuceAudioProcessor::~JuceAudioProcessor() {
    stopEventDelivery();
    stopBackgroundThread();
    // The release queue allows one consumer at a time, so this loop may run only after the
    // background thread has ended. It frees the blocks queued since that thread's last pass.
    while (releaseQueue.peek() != nullptr) {
        void* block = nullptr;
        if (releaseQueue.try_dequeue(block)) std::free(block);
    }
}

void JuceAudioProcessor::createHostParameters(const nlohmann::json& description, JuceAudioParameterFactory& factory) {
    const nlohmann::json* parameterArray = nullptr;
    if (description.is_object()) {
        const auto found = description.find("parameters");
        if (found != description.end() && found->is_array()) parameterArray = &*found;
    }
    const auto count = core.getNumParameters();
    for (ParameterIndex i = 0; i < count; ++i) {
        ParameterInfo info;
        core.getParameterInfo(i, &info);
        // Hidden parameters get no host parameter and no entry in patchToHost, so their later
        // events are dropped in handleParameterEvent.
        if (!info.visible) continue;
        const nlohmann::json* meta = factory.findMeta(i);
        int versionHint = 1;
        if (meta != nullptr && meta->is_object()) {
            const auto hint = meta->find("versionhint");
            if (hint != meta->end() && hint->is_number()) {
                const double value = hint->get<double>();
                // The range test keeps the conversion to int defined. A hint of 2.9 becomes 2,
                // while 3e9 lies outside and leaves the hint at 1.
                if (value >= -2147483648.0 && value <= 2147483647.0) versionHint = static_cast<int>(value);
            }
        }
        juce::RangedAudioParameter* parameter = factory.create(core, i, info, versionHint, meta != nullptr ? *meta : nullMeta);
        if (parameter == nullptr) continue;
        // The size before the addition is the position the new parameter will take, so this must
        // precede addParameter. If patch parameters 0 and 2 are published and 1 is not, the map
        // holds 0 to 0 and 2 to 1.
        patchToHost.insert_or_assign(i, getParameters().size());
        addParameter(parameter);

        bool notifies = true;
        if (parameterArray != nullptr && i < parameterArray->size()) {
            // Looks at the element in array position i. Only an explicit boolean false turns
            // notification off; a missing or differently typed "notify" leaves it on.
            const auto& element = (*parameterArray)[static_cast<std::size_t>(i)];
            if (element.is_object()) {
                const auto elementMeta = element.find("meta");
                if (elementMeta != element.end() && elementMeta->is_object()) {
                    const auto notify = elementMeta->find("notify");
                    if (notify != elementMeta->end() && notify->is_boolean() && !notify->get<bool>()) notifies = false;
                }
            }
        }
        if (notifies) notifying.insert(i);
    }
}

void JuceAudioProcessor::readPresetList(const nlohmann::json& presets) {
    // Leaves presetList null, which the program methods take as having no programs: even program 0
    // then applies nothing.
    if (presets.is_null() || ((presets.is_array() || presets.is_object()) && presets.empty())) return;
    try {
        // Through text, as the presets would come from a file.
        const nlohmann::json entries = nlohmann::json::parse(presets.dump());
        auto list = std::make_unique<PresetList>();
        for (const auto& entry : entries) {
            if (!entry.is_object()) continue;
            auto named = std::make_shared<NamedPresetEntry>();
            // An entry without "name" or "preset" throws and ends the reading, unlike an entry
            // that is no object, which is skipped.
            named->name = entry.at("name").get<std::string>();
            auto preset = std::make_shared<PatcherState>();
            convertJSONObjToPreset(entry.at("preset"), *preset);
            named->preset = std::move(preset);
            list->push_back(std::move(named));
        }
        // Published only once every entry has converted, so an exception leaves no list rather
        // than a partial one.
        presetList = std::move(list);
    } catch (const std::exception& e) {
        std::cerr << "exception reading presets json " << e.what() << std::endl;
    }
}

void JuceAudioProcessor::loadExternalDataRefs(const nlohmann::json& description, const BinaryData& binaryData) {
    try {
        if (!description.is_object()) return;
        const auto refs = description.find("externalDataRefs");
        if (refs == description.end() || !refs->is_array()) return;
        for (const auto& ref : *refs) {
            if (!ref.is_object() || !ref.contains("id") || !ref.contains("file")) continue;
            BinaryDataEntry entry;
            if (!binaryData.get(ref.at("file").get<std::string>(), entry) || entry.size == 0) continue;
            // This build registers no audio file formats, so no reader can be made for the
            // bytes; the patch declares no external data references.
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading/loading externalDataRefs" << e.what() << std::endl;
    }
}

void JuceAudioProcessor::eventsAvailable() {
    // Touches no parameter here, because the caller may be on an audio thread; the work is left to
    // handleAsyncUpdate().
    if (acceptingEvents.load(std::memory_order_acquire)) pendingEvents.announce();
}

void JuceAudioProcessor::handleAsyncUpdate() {
    if (!pendingEvents.beginDrain()) return;
    if (parameterInterface != nullptr) parameterInterface->drainEvents();
}

void JuceAudioProcessor::handleParameterEvent(const ParameterEvent& event) {
    const auto mapped = patchToHost.find(event.index);
    if (mapped == patchToHost.end()) return;
    auto* parameter = getParameters()[mapped->second];
    if (parameter == nullptr) return;
    const auto normalised = static_cast<float>(core.convertToNormalizedParameterValue(event.index, event.value));
    // The value is the plug-in's already: the host only hears of it.
    const FloatParameter::TellingHost telling;
    // During start-up the host parameter takes the value without the host being notified.
    // Afterwards a preset notifies for every published parameter, even one whose meta says not to,
    // whereas a single change notifies only for those in the notifying set.
    if (inStartup) {
        parameter->setValue(normalised);
    } else if (applyingPreset || notifying.count(event.index) != 0) {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(normalised);
        parameter->endChangeGesture();
    }
}

void JuceAudioProcessor::handleMessageEvent(const MessageEvent& event) {
    // The finite and magnitude tests keep the conversion to int defined; the fraction is cut off,
    // so 64.9 sets 64 samples.
    if (event.type == MessageEvent::Number && event.tag == latencyMessageTag && std::isfinite(event.numValue) &&
        std::fabs(event.numValue) < 2147483647.0)
        setLatencySamples(static_cast<int>(event.numValue));
}

void JuceAudioProcessor::handlePresetEvent(const PresetEvent& event) {
    if (event.type == PresetEvent::SettingBegin) applyingPreset = true;
    else if (event.type == PresetEvent::SettingEnd) applyingPreset = false;
}

void JuceAudioProcessor::handleStartupEvent(const StartupEvent& event) { inStartup = event.type == StartupEvent::Begin; }

const juce::String JuceAudioProcessor::getName() const { return "Plumora Reverb Vode"; }

bool JuceAudioProcessor::acceptsMidi() const { return core.getNumMidiInputPorts() > 0; }

bool JuceAudioProcessor::producesMidi() const { return core.getNumMidiOutputPorts() > 0; }

void JuceAudioProcessor::setCurrentProgram(int index) {
    if (!presetList) return;
    currentProgram = index;
    std::unique_ptr<PatcherState> copy;
    if (index == 0) {
        if (!initialSnapshot) return;
        copy = std::make_unique<PatcherState>();
        // Copied because the core takes ownership of the state it is given; the snapshot and the
        // list entries must survive for the next selection.
        copyPreset(*initialSnapshot, *copy);
    } else if (index >= 1 && index <= getNumPresets()) {
        copy = std::make_unique<PatcherState>();
        // Program numbers run one ahead of the list, as 0 is the initial state. With three
        // presets, 1 picks entry 0, 3 picks entry 2, and 4 applies nothing.
        copyPreset(*(*presetList)[static_cast<std::size_t>(index - 1)]->preset, *copy);
    } else {
        return;
    }
    core.setPresetSync(std::move(copy));
}

const juce::String JuceAudioProcessor::getProgramName(int index) {
    if (!presetList || index < 0) return {};
    if (index == 0) return "initial";
    if (index <= getNumPresets())
        return juce::String::fromUTF8((*presetList)[static_cast<std::size_t>(index - 1)]->name.c_str());
    return {};
}

bool JuceAudioProcessor::requestFileLoad(std::string dataRefId, std::string path) {
    const bool queued = fileLoadQueue.enqueue(FileLoadRequest{std::move(dataRefId), std::move(path)});
    // Wakes the background thread now instead of at the end of its 500 ms wait.
    notify();
    return queued;
}

// A null block counts as done. On false the block was not taken and still belongs to the caller.
// The thread is not woken, so a queued block is freed on its next pass.
bool JuceAudioProcessor::releaseLater(void* block) {
    if (block == nullptr) return true;
    return releaseQueue.enqueue(block);
}

void JuceAudioProcessor::run() {
    while (!threadShouldExit()) {
        FileLoadRequest request;
        while (fileLoadQueue.try_dequeue(request)) {
            // No audio file formats are registered in this build: a file yields no reader and
            // the data reference is left as it is.
        }
        void* block = nullptr;
        while (releaseQueue.try_dequeue(block)) std::free(block);
        // The timeout bounds how long a block from releaseLater() waits, since that method does
        // not notify; a file request or a stop ends the wait early.
        wait(500);
    }
}

} // namespace Patchkit
