/*
 * Runs a patch on the audio thread while other threads swap, prepare and restore it. Whoever needs
 * the patch to itself claims insideProcess, and an installer also raises patcherSwapInProgress
 * first, so a block that meets either gives silence instead of waiting. Channel arrivals and
 * external data changes come through queues that are emptied at the start of a block or, for
 * channels, also by an operation holding the claim. An installation replaces the patch, then
 * rebuilds what was derived from it in a fixed order: links, data references, values, channels,
 * preparation. Scope guards undo the flags on every way out, exceptions included.
 */
#include "runtime/Engine.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "runtime/DataRef.h"
#include "runtime/DummyPreset.h"
#include "runtime/EventHandler.h"
#include "runtime/Log.h"
#include "runtime/NullPatcher.h"
#include "runtime/ParameterInterfaceAsync.h"
#include "runtime/PatcherState.h"
#include "runtime/PresetJson.h"

namespace Patchkit {

namespace {

constexpr std::size_t QueueRoom = 256;
// Rounds 0 to 63 only yield; from round 64 on each one sleeps for at least WaitStep, so a long
// wait does not keep a core busy.
constexpr int YieldingAttempts = 64;
constexpr std::chrono::microseconds WaitStep{50};
/** Yields for the first few rounds, then sleeps in short steps: for waits of a block or so. */
void pause(int attempt) {
    if (attempt < YieldingAttempts) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(WaitStep);
    }
}

// Guards run in reverse order of declaration, and several functions here rely on that. The
// callable runs inside a destructor, so an exception leaving it would end the program. Do not copy
// a guard: each copy would run the callable once more.
template <typename F>
struct ScopeExit {
    F onExit;
    ~ScopeExit() { onExit(); }
};
template <typename F>
ScopeExit(F) -> ScopeExit<F>;

// The finite test turns away NaN and infinities. The upper bound is inclusive: 768000 passes.
bool isUsableSampleRate(double sampleRate) {
    return std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= Engine::MaxSampleRate;
}

} // namespace

// The two callbacks take a position in externalDataRefList, which is not the patch's own index,
// because registerDataRefs() leaves some references out. If reference 0 is internal and reference
// 1 is named, the handler passes 0 and ref.index is 1, and the event must carry the latter.
Engine::Engine() : externalDataQueue(QueueRoom), serviceQueue(QueueRoom) {
    setExternalData = [this](std::int64_t index, char* data, std::uint64_t sizeInBytes, DataType type) {
        if (index < 0 || static_cast<std::size_t>(index) >= externalDataRefList.size()) {
            return;
        }
        ExternalDataRef& ref = *externalDataRefList[static_cast<std::size_t>(index)];
        // An Untyped reference matches nothing, not even Untyped data. On a mismatch the reference
        // is given null and size 0 rather than data it would read in the wrong format.
        const bool typeMatches = ref.dataRef != nullptr && ref.dataRef->getType().type != DataType::Untyped &&
                                 ref.dataRef->getType().type == type.type;
        if (typeMatches) {
            ref.updateDataRef(data, sizeInBytes);
            ref.dataRef->setType(type);
        } else {
            ref.updateDataRef(nullptr, 0);
        }
        // Sent after a mismatch too, so the patch learns that its view changed. runBlock() calls
        // the handler before it dispatches events, so an event stamped currentTime is still
        // delivered in the same block.
        scheduleEvent(DataRefEvent{ref.index, currentTime, DataRefEvent::DataViewUpdate, nullptr});
    };
    releaseExternalData = [this](std::int64_t index) {
        if (index < 0 || static_cast<std::size_t>(index) >= externalDataRefList.size()) {
            return;
        }
        ExternalDataRef& ref = *externalDataRefList[static_cast<std::size_t>(index)];
        ref.updateDataRef(nullptr, 0);
        scheduleEvent(DataRefEvent{ref.index, currentTime, DataRefEvent::DataViewUpdate, nullptr});
    };
    externalDataRefs.max_load_factor(1.0f);
}

// The inner scope drops the mutex before the release callbacks run, so client code is not called
// under it. The patch belongs to the base class and outlives this body, which
// releaseExternalDataRefs() needs because it reads through the patch's data references.
Engine::~Engine() {
    {
        const std::lock_guard lock(parameterInterfacesMutex);
        for (const auto& channel : parameterInterfaces) {
            const auto keep = channel;
            keep->deactivate();
        }
    }
    releaseExternalDataRefs();
}

// ---------------------------------------------------------------------------------------------
// Exclusion

std::chrono::steady_clock::time_point Engine::exclusionDeadline() const {
    return std::chrono::steady_clock::now() + exclusionTimeout;
}

bool Engine::claimInsideProcess(std::chrono::steady_clock::time_point deadline) {
    for (int attempt = 0;; ++attempt) {
        // Reset in each round, since a failed exchange overwrites it with the value found. The
        // exchange comes before the deadline test, so even a deadline that has already passed gets
        // one try.
        bool expected = false;
        if (insideProcess.compare_exchange_strong(expected, true)) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // A block lasts milliseconds at most.
        pause(attempt);
    }
}

// ---------------------------------------------------------------------------------------------
// Installation and preparation

bool Engine::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) {
    if (!isUsableSampleRate(sampleRate) || maxBlockSize == 0 || maxBlockSize > MaxBlockSize) {
        return false;
    }
    // The swap flag is read again after the claim because an installer may have raised it during
    // the wait. Backing off then lets that installer have insideProcess.
    if (swapInProgress() || !claimInsideProcess(exclusionDeadline())) {
        return false;
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    if (swapInProgress()) {
        return false;
    }
    releaseAppliedTrees();
    EngineCore::prepareToProcess(sampleRate, maxBlockSize, force);
    // Recorded only once the patch's own preparation has returned. If that throws, a later
    // installation still prepares with the former settings.
    preparedSampleRate = sampleRate;
    preparedMaxBlockSize = maxBlockSize;
    preparedOnce.store(true);
    return true;
}

// Before the first preparation both settings are 0 and the patch is left unprepared. Otherwise
// msPerSample is refreshed first, as scheduleEvent() uses it to space re-armed clocks: at 48000 Hz
// it is about 0.0208 ms.
void Engine::prepareWithCurrentSettings() {
    if (preparedSampleRate > 0.0 && preparedMaxBlockSize > 0) {
        msPerSample = 1000.0 / preparedSampleRate;
        patcher->prepareToProcess(preparedSampleRate, preparedMaxBlockSize, false);
    }
}

void Engine::refreshChannels() {
    for (auto* channel : activeParameterInterfaces) {
        channel->refreshParameterCountAndValues();
    }
}

bool Engine::setPatcher(UniquePtr<PatcherInterface>&& patch) {
    const auto deadline = exclusionDeadline();
    // Raised before the claim, so blocks that start from now on give way at once and the wait is
    // for the running holder only.
    patcherSwapInProgress.exchange(true);
    const ScopeExit clearSwap{[this] { patcherSwapInProgress.exchange(false); }};
    if (!claimInsideProcess(deadline)) {
        return false;
    }
    // Declared after clearSwap and so run before it: insideProcess is let go while the swap flag
    // is still up. On the failed claim above, patch has not been moved from yet, which is what
    // leaves it with the caller.
    const ScopeExit release{[this] { releaseInsideProcess(); }};

    const bool given = patch != nullptr;
    UniquePtr<PatcherInterface> incoming = given ? std::move(patch) : UniquePtr<PatcherInterface>(new NullPatcher());

    // Brings in channels that are still queued, so refreshChannels() reaches them as well as the
    // ones already served.
    handleServiceQueue();
    releaseAppliedTrees();
    PatcherState carriedState;
    try {
        patcher->extractState(carriedState);
    } catch (...) {
        // Carrying state over is a courtesy; the incoming patch starts from its own values.
    }
    // Clock and other targeted events name objects of the outgoing patch.
    dropTargetedEvents();
    // patcher must point to the new patch before retirePatcher() is called. That function
    // publishes patcher to the description readers, waits until none is left, and only then
    // destroys the outgoing patch.
    UniquePtr<PatcherInterface> outgoing = std::move(patcher);
    patcher = std::move(incoming);
    retirePatcher(std::move(outgoing));

    // Passed by reference so that it survives a throw. If initialize() throws it is still false
    // and the fallback adds the End event; if the later preparation throws it is true and no
    // second End is sent.
    bool endScheduled = false;
    try {
        installCurrentPatcher(carriedState, endScheduled);
    } catch (...) {
        installNullPatcherAfterFailure(endScheduled);
        return false;
    }
    return given;
}

// The order matters. The patch gets its engine before initialize() can call back into it,
// resetValues() reads the values that initialize() left, and the channels are refreshed only after
// that, from a model of the right size.
void Engine::installCurrentPatcher(PatcherState& carriedState, bool& endScheduled) {
    linkPatcher();
    scheduleEvent(StartupEvent{currentTime, StartupEvent::Begin});
    patcher->initialize(carriedState);
    scheduleEvent(StartupEvent{currentTime, StartupEvent::End});
    endScheduled = true;
    registerDataRefs();
    resetValues();
    refreshChannels();
    prepareWithCurrentSettings();
}

// Called from a catch block with nothing around it, so an exception from here reaches the caller
// of setPatcher(), whose guards still lower both flags. The carried state is not passed on to the
// NullPatcher.
void Engine::installNullPatcherAfterFailure(bool endScheduled) {
    // The failed patch may have scheduled events for its own objects before it threw.
    dropTargetedEvents();
    UniquePtr<PatcherInterface> failed = std::move(patcher);
    patcher.reset(new NullPatcher());
    retirePatcher(std::move(failed));
    linkPatcher();
    if (!endScheduled) {
        // Close the start-up bracket so the clients' start-up state ends.
        scheduleEvent(StartupEvent{currentTime, StartupEvent::End});
    }
    registerDataRefs();
    resetValues();
    refreshChannels();
    prepareWithCurrentSettings();
}

// ---------------------------------------------------------------------------------------------
// The block

void Engine::process(const double* const* inputs, SampleIndex numInputs, double* const* outputs, SampleIndex numOutputs,
                     SampleIndex frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOut) {
    // Whatever runs inside a block (the patch, its events, log rows) knows it is on the audio
    // thread, and so must not write files or throw to report.
    const Orvale::AudioThreadScope audioThread;
    // A skipped block gives silence rather than whatever the buffers held.
    if (patcherSwapInProgress.load(std::memory_order_relaxed)) {
        writeSilence(outputs, numOutputs, frames);
        return;
    }
    bool expected = false;
    // One attempt and no loop: the audio thread never waits for another holder.
    if (!insideProcess.compare_exchange_strong(expected, true)) {
        writeSilence(outputs, numOutputs, frames);
        return;
    }
    // An installer may have raised the flag between the first look and the claim. Letting go
    // before writing the silence frees it right away, as the output buffers are not part of what
    // it changes.
    if (patcherSwapInProgress.load()) {
        releaseInsideProcess();
        writeSilence(outputs, numOutputs, frames);
        return;
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    try {
        handleServiceQueue();
        EngineCore::process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOut);
    } catch (...) {
        // The patch may have written part of the outputs before it threw, so they are overwritten
        // whole. recoverFromFailedBlock() clears the half-finished dispatch state, which would
        // otherwise leak into the next block.
        recoverFromFailedBlock();
        countError();
        writeSilence(outputs, numOutputs, frames);
    }
}

// During a swap the event is still queued but the callback is left out. The callback gets the time
// asked for, even where scheduleEvent() moves the event: a clock asked for at 5 ms while an event
// at 10 ms is dispatched is queued no earlier than 10, yet the callback hears 5.
void Engine::scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time) {
    scheduleEvent(ClockEvent{index, time, 0.0, false, target});
    if (scheduleCallback && !patcherSwapInProgress.load(std::memory_order_relaxed)) {
        scheduleCallback(time);
    }
}

void Engine::scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time,
                                         ParameterValue value) {
    scheduleEvent(ClockEvent{index, time, value, true, target});
    if (scheduleCallback && !patcherSwapInProgress.load(std::memory_order_relaxed)) {
        scheduleCallback(time);
    }
}

// ---------------------------------------------------------------------------------------------
// Presets

bool Engine::setPresetSync(std::unique_ptr<PatcherState> preset) {
    if (!preset || swapInProgress()) {
        return false;
    }
    // Throws, applying nothing, for a tree the patch refuses.
    std::vector<double> values;
    // Only a tree that passes the check is turned into values. When told is false, values must not
    // be used.
    const bool told = patchChecksPreset(*preset) && restoredValuesOf(*preset, values);
    if (told && preparedOnce.load()) {
        if (swapInProgress()) {
            return false;
        }
        if (getLedger().restore(values.data(), values.size()) != 0) {
            announceValues(nullptr);
        }
        return true;
    }
    // Applied here, blocks held off: a patch that cannot tell its values, or one never prepared,
    // which no block can play yet (a program chosen before playback sounds as it always has).
    if (!claimInsideProcess(exclusionDeadline())) {
        return false;
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    if (swapInProgress()) {
        return false;
    }
    releaseAppliedTrees();
    // Audio may be stopped: tell every channel now rather than after a block that may not come.
    // eventsAvailable() only schedules a drain, so it is safe from this thread.
    const ScopeExit notify{[this] {
        for (auto* channel : activeParameterInterfaces) {
            channel->notifyOutgoingEvents();
        }
    }};
    // What was set before this call lands first, so none of it can land on the tree after it.
    handleServiceQueue();
    applyDueEvents();
    if (told) {
        // Also a restore of the values model: values set before it that no block took yet are
        // passed over when they come.
        markRestored(values, getLedger().restore(values.data(), values.size()));
    }
    return EngineCore::setPresetSync(std::move(preset));
}

bool Engine::restoredValuesOf(PatcherState& preset, std::vector<double>& values) const {
    // NaN means "not named by the tree". With three parameters and a tree that sets only the
    // second to 0.5, the result is NaN, 0.5, NaN.
    values.assign(static_cast<std::size_t>(getNumParameters()), std::nan(""));
    return patchValuesAfterPreset(preset, values);
}

// Walks the owning registry under its mutex, not activeParameterInterfaces, which belongs to
// whoever holds insideProcess. The mutex is held during the calls, so a channel must not create or
// add a channel from within announceValues().
void Engine::announceValues(const ParameterEventInterfaceImpl* origin) {
    const std::lock_guard lock(parameterInterfacesMutex);
    for (const auto& channel : parameterInterfaces) {
        if (channel.get() != origin && channel->isActive()) {
            channel->announceValues();
        }
    }
}

std::shared_ptr<PatcherState> Engine::getPresetSync() {
    if (swapInProgress()) {
        return std::make_shared<DummyPreset>();
    }
    // Null when the patch cannot write a preset from values, or when the model and the described
    // patch differ in their number of parameters.
    if (auto tree = presetOfLedger()) {
        // A swap that began meanwhile may have reset the model for the next patch.
        return swapInProgress() ? std::make_shared<DummyPreset>() : tree;
    }
    if (!claimInsideProcess(exclusionDeadline())) {
        return std::make_shared<DummyPreset>();
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    if (swapInProgress()) {
        return std::make_shared<DummyPreset>();
    }
    releaseAppliedTrees();
    // Changes set before this call are applied first, so the tree read from the patch includes
    // them.
    handleServiceQueue();
    applyDueEvents();
    return EngineCore::getPresetSync();
}

// ---------------------------------------------------------------------------------------------
// Channels

std::unique_ptr<ParameterEventInterface> Engine::createParameterInterface(ParameterEventInterface::Type type,
                                                                          EventHandler* handler) {
    if (type != ParameterEventInterface::AsyncSingleProducer && type != ParameterEventInterface::AsyncMultiProducer) {
        return nullptr;
    }
    auto channel = std::make_shared<ParameterInterfaceAsyncImpl>(*this, handler,
                                                                 type == ParameterEventInterface::AsyncMultiProducer);
    auto facade = std::make_unique<ParameterInterfaceAsync>(channel);
    if (handler != nullptr) {
        // A plain pointer: the returned facade is owned by the caller. It is set before the
        // channel is registered, so the link exists by the time a block can serve the channel.
        handler->parameterInterface = facade.get();
    }
    addParameterInterface(std::move(channel));
    return facade;
}

void Engine::addParameterInterface(std::shared_ptr<ParameterEventInterfaceImpl> channel) {
    // Must come before the move below, which empties channel. The queue and the active list hold
    // plain pointers; parameterInterfaces holds the engine's share of ownership.
    queueServiceNotification({ServiceNotification::AddInterface, channel.get()});
    const std::lock_guard lock(parameterInterfacesMutex);
    std::erase_if(parameterInterfaces, [](const auto& c) { return !c->isActive(); });
    parameterInterfaces.push_back(std::move(channel));
}

bool Engine::queueServiceNotification(const ServiceNotification& notification) {
    // The queue allows one producer, and the mutex makes callers on several threads act as one.
    // The consumer takes no lock, so a block is never held up here.
    const std::lock_guard lock(serviceQueueMutex);
    return serviceQueue.enqueue(notification);
}

void Engine::handleServiceQueue() {
    ServiceNotification notification;
    while (serviceQueue.dequeue(notification)) {
        auto* channel = notification.parameterInterface;
        switch (notification.type) {
            case ServiceNotification::AddInterface:
                activeParameterInterfaces.push_back(channel);
                break;
            case ServiceNotification::RemoveInterface:
                // The plain pointer leaves the active list before deactivate(), because
                // addParameterInterface() drops the engine's share of an inactive channel.
                std::erase(activeParameterInterfaces, channel);
                if (channel != nullptr) {
                    channel->deactivate();
                }
                break;
            default:
                break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// External data references

bool Engine::queueExternalDataEvent(const ExternalDataEvent& event) {
    return externalDataQueue.enqueue(event);
}

// Matches the registry to the new patch by name, so an entry and its release callback carry over
// when both patches use the same name. During an installation the former patch is already
// destroyed, so the old dataRef pointers are cleared without being read.
void Engine::registerDataRefs() {
    for (auto& entry : externalDataRefs) {
        entry.second->dataRef = nullptr;
    }
    externalDataRefList.clear();
    const std::int64_t count = patcher->getNumDataRefs();
    externalDataRefList.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));

    for (std::int64_t i = 0; i < count; ++i) {
        DataRef* ref = patcher->getDataRef(i);
        if (ref == nullptr || ref->isInternal() || ref->getName() == nullptr || *ref->getName() == '\0') {
            continue;
        }
        const std::string name = ref->getName();
        auto found = externalDataRefs.find(name);
        if (found == externalDataRefs.end()) {
            auto entry = std::make_shared<ExternalDataRef>();
            entry->name = name;
            entry->data = ref->getData();
            found = externalDataRefs.emplace(name, std::move(entry)).first;
        } else {
            ExternalDataRef& entry = *found->second;
            if (entry.releaseCallback && entry.data != nullptr && entry.data != ref->getData()) {
                entry.releaseCallback(name, entry.data);
            }
        }
        ExternalDataRef& entry = *found->second;
        entry.index = i;
        entry.dataRef = ref;
        entry.file = ref->getFile() != nullptr ? ref->getFile() : "";
        entry.tag = ref->getTag() != nullptr ? ref->getTag() : "";
        // The address stays valid when the map rehashes, since each entry is allocated on its own
        // and the map holds only a pointer to it.
        externalDataRefList.push_back(&entry);
    }

    // An entry whose dataRef is still null was not claimed by the new patch. It is not in
    // externalDataRefList either, so erasing it leaves no dangling pointer there.
    std::erase_if(externalDataRefs, [](const auto& item) {
        ExternalDataRef& entry = *item.second;
        if (entry.dataRef != nullptr) {
            return false;
        }
        if (entry.releaseCallback && entry.data != nullptr) {
            entry.releaseCallback(entry.name, entry.data);
        }
        return true;
    });
}

void Engine::releaseExternalDataRefs() {
    for (auto& item : externalDataRefs) {
        ExternalDataRef& entry = *item.second;
        // A linked reference is asked for its present pointer, as it may differ from the one noted
        // in the entry.
        char* const data = entry.dataRef != nullptr ? entry.dataRef->getData() : entry.data;
        if (entry.releaseCallback && data != nullptr) {
            entry.releaseCallback(entry.name, data);
        }
    }
    externalDataRefList.clear();
    externalDataRefs.clear();
}

// Runs once for each runBlock() call: 1000 frames with a maximum block of 512 go as slices of 512
// and 488, so the handler is called twice. Queued changes come after the handler and so win over
// it for the same reference.
void Engine::beginProcessDataRefs() {
    if (externalDataHandler != nullptr && !externalDataRefList.empty()) {
        externalDataHandler->processBeginCallback(externalDataRefList.size(), externalDataRefList.data(),
                                                  setExternalData, releaseExternalData);
    }
    ExternalDataEvent event;
    while (externalDataQueue.dequeue(event)) {
        const auto found = externalDataRefs.find(event.name);
        if (found == externalDataRefs.end()) {
            continue;
        }
        ExternalDataRef& ref = *found->second;
        if (event.action == ExternalDataEvent::SetData) {
            ref.updateDataRef(event.data, event.sizeInBytes);
            // No null test is needed: registerDataRefs() erases the entries without a dataRef
            // before blocks run again.
            ref.dataRef->setType(event.type);
            ref.releaseCallback = std::move(event.releaseCallback);
        } else {
            ref.updateDataRef(nullptr, 0);
            ref.releaseCallback = nullptr;
        }
        scheduleEvent(DataRefEvent{ref.index, currentTime, DataRefEvent::DataViewUpdate, nullptr});
    }
}

void Engine::endProcessDataRefs() {
    if (externalDataHandler == nullptr || externalDataRefList.empty()) {
        return;
    }
    externalDataHandler->processEndCallback(externalDataRefList.size(), externalDataRefList.data());
    // Touched flags are cleared only after the handler has had its turn, so it can still see them.
    // Without a handler they are left as they are.
    for (auto* ref : externalDataRefList) {
        if (ref->dataRef != nullptr) {
            ref->dataRef->setTouched(false);
        }
    }
}

} // namespace Patchkit
