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
constexpr int YieldingAttempts = 64;
constexpr std::chrono::microseconds WaitStep{50};
/** A host may pause between blocks for longer than a block; this much quiet means stopped. */
constexpr std::int64_t MinimumBlockSilenceNs = 100'000'000;

std::int64_t steadyNowNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/** Yields for the first few rounds, then sleeps in short steps: for waits of a block or so. */
void pause(int attempt) {
    if (attempt < YieldingAttempts) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(WaitStep);
    }
}

template <typename F>
struct ScopeExit {
    F onExit;
    ~ScopeExit() { onExit(); }
};
template <typename F>
ScopeExit(F) -> ScopeExit<F>;

static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the block thread is published without a lock");

bool isUsableSampleRate(double sampleRate) {
    return std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= Engine::MaxSampleRate;
}

} // namespace

Engine::Engine() : externalDataQueue(QueueRoom), serviceQueue(QueueRoom) {
    setExternalData = [this](std::int64_t index, char* data, std::uint64_t sizeInBytes, DataType type) {
        if (index < 0 || static_cast<std::size_t>(index) >= externalDataRefList.size()) {
            return;
        }
        ExternalDataRef& ref = *externalDataRefList[static_cast<std::size_t>(index)];
        const bool typeMatches = ref.dataRef != nullptr && ref.dataRef->getType().type != DataType::Untyped &&
                                 ref.dataRef->getType().type == type.type;
        if (typeMatches) {
            ref.updateDataRef(data, sizeInBytes);
            ref.dataRef->setType(type);
        } else {
            ref.updateDataRef(nullptr, 0);
        }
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

Engine::~Engine() {
    {
        const std::lock_guard lock(parameterInterfacesMutex);
        for (const auto& channel : parameterInterfaces) {
            const auto keep = channel;
            keep->deactivate();
        }
    }
    releaseExternalDataRefs();
    delete parkedPreset.exchange(nullptr);
    freeRetiredPresets();
}

// ---------------------------------------------------------------------------------------------
// Exclusion

std::chrono::steady_clock::time_point Engine::exclusionDeadline() const {
    return std::chrono::steady_clock::now() + exclusionTimeout;
}

bool Engine::claimInsideProcess(std::chrono::steady_clock::time_point deadline) {
    for (int attempt = 0;; ++attempt) {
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
    if (swapInProgress() || !claimInsideProcess(exclusionDeadline())) {
        return false;
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    if (swapInProgress()) {
        return false;
    }
    releaseParkedPresets();
    settleParkedPreset();
    EngineCore::prepareToProcess(sampleRate, maxBlockSize, force);
    preparedSampleRate = sampleRate;
    preparedMaxBlockSize = maxBlockSize;
    const double fourBlocksNs = 4.0 * static_cast<double>(maxBlockSize) / sampleRate * 1e9;
    blocksStoppedAfterNs.store(std::max<std::int64_t>(minimumBlockSilenceNs.load(), static_cast<std::int64_t>(fourBlocksNs)));
    return true;
}

void Engine::setMinimumBlockSilence(std::chrono::nanoseconds silence) {
    const std::int64_t floor = std::max<std::int64_t>(MinimumBlockSilenceNs, silence.count());
    minimumBlockSilenceNs.store(floor);
    if (blocksStoppedAfterNs.load() < floor) {
        blocksStoppedAfterNs.store(floor);
    }
}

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
    patcherSwapInProgress.exchange(true);
    const ScopeExit clearSwap{[this] { patcherSwapInProgress.exchange(false); }};
    if (!claimInsideProcess(deadline)) {
        return false;
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};

    // A tree parked for the outgoing patch, which checked it, is applied to it and carried over.
    settleParkedPreset();
    const bool given = patch != nullptr;
    UniquePtr<PatcherInterface> incoming = given ? std::move(patch) : UniquePtr<PatcherInterface>(new NullPatcher());
    installations.fetch_add(1);

    handleServiceQueue();
    releaseParkedPresets();
    PatcherState carriedState;
    try {
        patcher->extractState(carriedState);
    } catch (...) {
        // Carrying state over is a courtesy; the incoming patch starts from its own values.
    }
    // Clock and other targeted events name objects of the outgoing patch.
    dropTargetedEvents();
    UniquePtr<PatcherInterface> outgoing = std::move(patcher);
    patcher = std::move(incoming);
    retirePatcher(std::move(outgoing));

    bool endScheduled = false;
    try {
        installCurrentPatcher(carriedState, endScheduled);
    } catch (...) {
        installNullPatcherAfterFailure(endScheduled);
        return false;
    }
    return given;
}

void Engine::installCurrentPatcher(PatcherState& carriedState, bool& endScheduled) {
    linkPatcher();
    scheduleEvent(StartupEvent{currentTime, StartupEvent::Begin});
    patcher->initialize(carriedState);
    scheduleEvent(StartupEvent{currentTime, StartupEvent::End});
    endScheduled = true;
    registerDataRefs();
    refreshReportedValues();
    refreshChannels();
    prepareWithCurrentSettings();
}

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
    refreshReportedValues();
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
    noteBlockActivity();
    blockRunning.store(true);
    const ScopeExit ended{[this] {
        lastBlockActivityNs.store(steadyNowNs(), std::memory_order_relaxed);
        blockRunning.store(false);
    }};
    // A skipped block gives silence rather than whatever the buffers held.
    if (patcherSwapInProgress.load(std::memory_order_relaxed)) {
        writeSilence(outputs, numOutputs, frames);
        return;
    }
    bool expected = false;
    if (!insideProcess.compare_exchange_strong(expected, true)) {
        writeSilence(outputs, numOutputs, frames);
        return;
    }
    if (patcherSwapInProgress.load()) {
        releaseInsideProcess();
        writeSilence(outputs, numOutputs, frames);
        return;
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    try {
        handleServiceQueue();
        if (ParkedPreset* parked = parkedPreset.exchange(nullptr, std::memory_order_acq_rel)) {
            applyParkedPreset(*parked);
        }
        EngineCore::process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOut);
    } catch (...) {
        recoverFromFailedBlock();
        countError();
        writeSilence(outputs, numOutputs, frames);
    }
}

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
    // Counted before the check, so a swap after it keeps the tree from the next patch.
    const std::uint64_t installation = installations.load();
    if (blocksRunElsewhere()) {
        if (const std::optional<bool> parked = parkPreset(preset, installation)) {
            return *parked;
        }
    }
    if (!claimInsideProcess(exclusionDeadline())) {
        return false;
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    if (swapInProgress()) {
        return false;
    }
    releaseParkedPresets();
    // Audio may be stopped: tell every channel now rather than after a block that may not come.
    // eventsAvailable() only schedules a drain, so it is safe from this thread.
    const ScopeExit notify{[this] {
        for (auto* channel : activeParameterInterfaces) {
            channel->notifyOutgoingEvents();
        }
    }};
    // Values set before this call land first, so none of them can land on the tree after it.
    settleEverything();
    return EngineCore::setPresetSync(std::move(preset));
}

std::optional<bool> Engine::parkPreset(std::unique_ptr<PatcherState>& preset, std::uint64_t installation) {
    // Throws, parking nothing, for a tree the patch refuses.
    if (!patchChecksPreset(*preset)) {
        return std::nullopt;
    }
    auto parked = std::make_unique<ParkedPreset>();
    const std::lock_guard lock(parkingMutex);
    freeRetiredPresets();
    std::vector<double> values;
    if (!valuesBeforeNextPreset(values)) {
        return std::nullopt;  // a patch is being installed: the exclusive road waits for it
    }
    if (!patchValuesAfterPreset(*preset, values)) {
        return std::nullopt;
    }
    // A tree parked before and not taken yet is applied with this one, as the two in a row.
    std::unique_ptr<ParkedPreset> older(parkedPreset.exchange(nullptr));
    if (older) {
        try {
            copyPreset(*older->tree, *preset);
        } catch (...) {
            parkedPreset.store(older.release());
            throw;
        }
    }
    parked->tree = std::move(preset);
    parked->installation = installation;
    parked->sequence = ++parkedSequence;
    // Counted before the shadows take the tree's values: a client that stamped its value with the
    // older count stored its shadow before these stores, which therefore win, as the block will.
    parked->generation = restoreGenerations.fetch_add(1) + 1;
    promisedInstallation = installation;
    promisedValues = values;
    {
        const std::lock_guard channels(parameterInterfacesMutex);
        for (const auto& channel : parameterInterfaces) {
            channel->showParkedPresetValues(values.data(), values.size());
        }
    }
    parkedPreset.store(parked.release());
    return true;
}

bool Engine::presetPromised() const {
    return parkedSequence > appliedSequence.load(std::memory_order_acquire);
}

bool Engine::valuesBeforeNextPreset(std::vector<double>& values) const {
    if (presetPromised() && promisedInstallation == installations.load()) {
        values = promisedValues;
        return true;
    }
    return readPublishedValues(values);
}

void Engine::applyParkedPreset(ParkedPreset& parked) noexcept {
    // A tree checked by the patch before a swap is not the new patch's to apply.
    if (parked.installation == installations.load(std::memory_order_relaxed)) {
        try {
            applyPresetNow(*parked.tree);
        } catch (...) {
            countError();
        }
    }
    appliedSequence.store(parked.sequence, std::memory_order_release);
    superseded.store(parked.generation, std::memory_order_relaxed);
    for (auto* channel : activeParameterInterfaces) {
        channel->parkedPresetApplied();
    }
    // Only whoever holds insideProcess stores a record here; client threads only take them all.
    parked.nextRetired = retiredPresets.exchange(nullptr, std::memory_order_acq_rel);
    retiredPresets.store(&parked, std::memory_order_release);
}

void Engine::settleParkedPreset() {
    const std::unique_ptr<ParkedPreset> parked(parkedPreset.exchange(nullptr));
    freeRetiredPresets();
    if (!parked) {
        return;
    }
    if (parked->installation == installations.load()) {
        try {
            applyPresetNow(*parked->tree);
        } catch (...) {
            countError();  // the caller's own operation goes on
        }
    }
    appliedSequence.store(parked->sequence, std::memory_order_release);
    superseded.store(parked->generation, std::memory_order_relaxed);
    for (auto* channel : activeParameterInterfaces) {
        channel->parkedPresetApplied();
    }
}

void Engine::settleEverything() {
    handleServiceQueue();
    settleParkedPreset();
    applyDueEvents();
}

void Engine::freeRetiredPresets() noexcept {
    ParkedPreset* retired = retiredPresets.exchange(nullptr, std::memory_order_acq_rel);
    while (retired != nullptr) {
        const std::unique_ptr<ParkedPreset> done(retired);
        retired = retired->nextRetired;
    }
}

void Engine::noteBlockActivity() noexcept {
    lastBlockActivityNs.store(steadyNowNs(), std::memory_order_relaxed);
    if (blockThread.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        blockThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
}

bool Engine::channelsHoldWaitingEvents() {
    const std::lock_guard lock(parameterInterfacesMutex);
    return std::any_of(parameterInterfaces.begin(), parameterInterfaces.end(),
                       [](const auto& channel) { return channel->isActive() && channel->holdsWaitingEvents(); });
}

bool Engine::blocksRunElsewhere() const {
    // Blocks that come from the calling thread cannot come while it waits.
    if (blockThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        return false;
    }
    if (blockRunning.load()) {
        return true;
    }
    const std::int64_t last = lastBlockActivityNs.load(std::memory_order_relaxed);
    return last != 0 && steadyNowNs() - last < blocksStoppedAfterNs.load(std::memory_order_relaxed);
}

std::shared_ptr<PatcherState> Engine::getPresetSync() {
    if (swapInProgress()) {
        return std::make_shared<DummyPreset>();
    }
    // While blocks run a parked tree is theirs to apply: until then the values it leaves are the
    // state, and values still queued are the next block's. Once blocks have stopped, both are
    // applied below, so a read answers what was last set rather than what a block may never take.
    // With nothing waiting, the values published at the last block boundary are the state, and
    // the read holds off no block.
    const bool elsewhere = blocksRunElsewhere();
    if (elsewhere || !channelsHoldWaitingEvents()) {
        std::shared_ptr<PatcherState> tree;
        {
            const std::lock_guard lock(parkingMutex);
            const bool promised = presetPromised() && promisedInstallation == installations.load();
            if (promised && elsewhere) {
                tree = presetOfValues(promisedValues);
            } else if (!promised) {
                tree = presetOfPublishedValues();
            }
        }
        if (tree) {
            // A swap that began meanwhile may have published the next patch's values.
            return swapInProgress() ? std::make_shared<DummyPreset>() : tree;
        }
    }
    if (!claimInsideProcess(exclusionDeadline())) {
        return std::make_shared<DummyPreset>();
    }
    const ScopeExit release{[this] { releaseInsideProcess(); }};
    if (swapInProgress()) {
        return std::make_shared<DummyPreset>();
    }
    releaseParkedPresets();
    settleEverything();
    // Written from the values just published where the patch can: reading the patch itself
    // between two blocks of a running host is not free of effects on what it plays next.
    if (auto tree = presetOfPublishedValues()) {
        return tree;
    }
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
        handler->parameterInterface = facade.get();
    }
    addParameterInterface(std::move(channel));
    return facade;
}

void Engine::addParameterInterface(std::shared_ptr<ParameterEventInterfaceImpl> channel) {
    queueServiceNotification({ServiceNotification::AddInterface, channel.get()});
    const std::lock_guard lock(parameterInterfacesMutex);
    std::erase_if(parameterInterfaces, [](const auto& c) { return !c->isActive(); });
    parameterInterfaces.push_back(std::move(channel));
}

bool Engine::queueServiceNotification(const ServiceNotification& notification) {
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
        externalDataRefList.push_back(&entry);
    }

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
        char* const data = entry.dataRef != nullptr ? entry.dataRef->getData() : entry.data;
        if (entry.releaseCallback && data != nullptr) {
            entry.releaseCallback(entry.name, data);
        }
    }
    externalDataRefList.clear();
    externalDataRefs.clear();
}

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
    for (auto* ref : externalDataRefList) {
        if (ref->dataRef != nullptr) {
            ref->dataRef->setTouched(false);
        }
    }
}

} // namespace Patchkit
