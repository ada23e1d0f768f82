#include "runtime/EngineCore.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/List.h"
#include "runtime/NullPatcher.h"
#include "runtime/ParameterEventInterfaceImpl.h"
#include "runtime/PatcherEventSender.h"
#include "runtime/PatcherState.h"

namespace Patchkit {

namespace {

constexpr std::size_t ReservedSubBlockChannels = 16;

/** Number of bytes of a MIDI message, from its status byte. */
std::uint64_t midiLength(int status) {
    if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3) {
        return 2;
    }
    if (status == 0xF6 || status >= 0xF8) {
        return 1;
    }
    return 3;
}

/** The low 8 bits of a value truncated toward zero; values that are no number give 0. */
unsigned char lowByte(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const auto wrapped = static_cast<int>(std::fmod(std::trunc(value), 256.0));
    return static_cast<unsigned char>(wrapped & 0xFF);
}

bool isMatchingClock(const EventVariant& event, const EventTarget* target, ClockId index, const ParameterValue* value) {
    const auto* clock = std::get_if<ClockEvent>(&event);
    return clock != nullptr && clock->target == target && clock->clockIndex == index &&
           (value == nullptr || clock->value == *value);
}

/** The tree described writes from values; null when it cannot. */
std::shared_ptr<PatcherState> writtenFrom(const PatcherInterface& described, const std::vector<double>& values) {
    auto tree = std::make_shared<PatcherState>();
    if (!described.writePresetOfValues(*tree, values.data(), static_cast<ParameterIndex>(values.size()))) {
        return nullptr;
    }
    return tree;
}

} // namespace

template <typename F>
decltype(auto) EngineCore::withDescribedPatcher(F&& f) const {
    // Announce the reader before looking at the pointer: an installer that swapped the pointer
    // then waits for the count to drop before it destroys the patch this reader may hold.
    describers.fetch_add(1);
    struct Done {
        std::atomic<int>& count;
        ~Done() { count.fetch_sub(1); }
    } done{describers};
    return f(*describedPatcher.load());
}

EngineCore::EngineCore() : patcher(new NullPatcher()) {
    describedPatcher.store(patcher.get());
    resetValues();
    // Called here the virtual answers EngineCore's own room.
    activeParameterInterfaces.reserve(InitialActiveParameterInterfaces());
    flushedEvents.reserve(256);
    appliedTrees.reserve(16);
    subBlockInputs.resize(ReservedSubBlockChannels);
    subBlockOutputs.resize(ReservedSubBlockChannels);
}

EngineCore::~EngineCore() = default;

// ---------------------------------------------------------------------------------------------
// Parameter descriptions

EngineCore::PortCounts EngineCore::getPortCounts() const {
    return withDescribedPatcher([](PatcherInterface& p) {
        return PortCounts{p.getNumMidiInputPorts(), p.getNumMidiOutputPorts(), p.getNumInputChannels(),
                          p.getNumOutputChannels()};
    });
}

ParameterIndex EngineCore::getNumParameters() const {
    return withDescribedPatcher([](PatcherInterface& p) { return p.getNumParameters(); });
}

const char* EngineCore::getParameterName(ParameterIndex index) const {
    return withDescribedPatcher([index](PatcherInterface& p) { return p.getParameterName(index); });
}

const char* EngineCore::getParameterId(ParameterIndex index) const {
    return withDescribedPatcher([index](PatcherInterface& p) { return p.getParameterId(index); });
}

void EngineCore::getParameterInfo(ParameterIndex index, ParameterInfo* info) const {
    withDescribedPatcher([index, info](PatcherInterface& p) { p.getParameterInfo(index, info); });
}

ParameterValue EngineCore::getParameterValue(ParameterIndex index) {
    return ledger.read(static_cast<std::size_t>(index)).value;
}

ParameterValue EngineCore::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const {
    return withDescribedPatcher([=](PatcherInterface& p) { return p.convertToNormalizedParameterValue(index, value); });
}

ParameterValue EngineCore::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const {
    return withDescribedPatcher(
        [=](PatcherInterface& p) { return p.convertFromNormalizedParameterValue(index, value); });
}

ParameterValue EngineCore::constrainParameterValue(ParameterIndex index, ParameterValue value) const {
    return withDescribedPatcher([=](PatcherInterface& p) { return p.constrainParameterValue(index, value); });
}

void* EngineCore::getProbingChannels(std::uint32_t outputIndex) const {
    return patcher->getProbingChannels(outputIndex);
}

void EngineCore::setScheduleCallback(std::function<void(MillisecondTime)> callback) {
    scheduleCallback = std::move(callback);
}

std::unique_ptr<ParameterEventInterface> EngineCore::createParameterInterface(ParameterEventInterface::Type,
                                                                              EventHandler*) {
    // The core keeps no channel registry; Engine makes channels.
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Installation and preparation (the core's plain forms; Engine adds the exclusion)

void EngineCore::linkPatcher() {
    patcher->setEngineAndPatcher(this, nullptr);
    // Slicing an over-long block repoints these per slice; sized here, off the audio thread, for
    // every channel the patch can take, so the block never grows them.
    const auto ins = static_cast<std::size_t>(patcher->getNumInputChannels() + patcher->getNumSignalInParameters());
    const auto outs = static_cast<std::size_t>(patcher->getNumOutputChannels() + patcher->getNumSignalOutParameters());
    subBlockInputs.resize(std::max(ins, ReservedSubBlockChannels));
    subBlockOutputs.resize(std::max(outs, ReservedSubBlockChannels));
}

void EngineCore::retirePatcher(UniquePtr<PatcherInterface> outgoing) {
    describedPatcher.store(patcher.get());
    while (describers.load() != 0) {
        // Description calls are a few table look-ups: yield until the last one is done.
        std::this_thread::yield();
    }
    outgoing.reset();
}

void EngineCore::resetValues() {
    const auto count = static_cast<std::size_t>(patcher->getNumParameters());
    heldValues.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        heldValues[i] = patcher->getParameterValue(static_cast<ParameterIndex>(i));
    }
    ledger.reset(heldValues.data(), count);
    const std::uint64_t start = ledger.read(0).number;
    appliedActions.assign(count, start);
    queuedActions.assign(count, 0);
    catchingUp.assign(count, ValueLedger::Entry{});
    restoredValues.assign(count, 0.0);
}

std::shared_ptr<PatcherState> EngineCore::presetOfValues(const std::vector<double>& values) const {
    return withDescribedPatcher([&values](PatcherInterface& described) { return writtenFrom(described, values); });
}

std::shared_ptr<PatcherState> EngineCore::presetOfLedger() const {
    std::vector<double> values;
    ledger.readValues(values);
    return withDescribedPatcher([&values](PatcherInterface& described) -> std::shared_ptr<PatcherState> {
        if (values.size() != static_cast<std::size_t>(described.getNumParameters())) {
            return nullptr;  // a patch is being installed
        }
        return writtenFrom(described, values);
    });
}

bool EngineCore::patchValuesAfterPreset(PatcherState& preset, std::vector<double>& values) const {
    return withDescribedPatcher([&](PatcherInterface& p) {
        return p.valuesAfterPreset(preset, values.data(), static_cast<ParameterIndex>(values.size()));
    });
}

void EngineCore::dropTargetedEvents() {
    const auto kept = std::remove_if(scheduledEvents.begin(), scheduledEvents.end(),
                                     [](const EventVariant& e) { return eventTarget(e) != nullptr; });
    scheduledEvents.erase(kept, scheduledEvents.end());
}

bool EngineCore::setPatcher(UniquePtr<PatcherInterface>&& patch) {
    const bool given = patch != nullptr;
    UniquePtr<PatcherInterface> incoming = given ? std::move(patch) : UniquePtr<PatcherInterface>(new NullPatcher());
    dropTargetedEvents();
    UniquePtr<PatcherInterface> outgoing = std::move(patcher);
    patcher = std::move(incoming);
    retirePatcher(std::move(outgoing));
    linkPatcher();
    scheduleEvent(StartupEvent{currentTime, StartupEvent::Begin});
    PatcherState placeholder;
    patcher->initialize(placeholder);
    scheduleEvent(StartupEvent{currentTime, StartupEvent::End});
    resetValues();
    return true;
}

bool EngineCore::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) {
    msPerSample = 1000.0 / sampleRate;
    patcher->prepareToProcess(sampleRate, maxBlockSize, force);
    return true;
}

bool EngineCore::isPrepared() const {
    const double rate = patcher->getSampleRate();
    return std::isfinite(rate) && rate > 0.0 && patcher->getMaxBlockSize() > 0;
}

// ---------------------------------------------------------------------------------------------
// The block

void EngineCore::writeSilence(double* const* outputs, SampleIndex numOutputs, SampleIndex frames,
                              SampleIndex firstChannel) {
    if (outputs == nullptr) {
        return;
    }
    for (SampleIndex ch = firstChannel; ch < numOutputs; ++ch) {
        if (outputs[ch] != nullptr) {
            std::fill_n(outputs[ch], frames, 0.0);
        }
    }
}

void EngineCore::process(const double* const* inputs, SampleIndex numInputs, double* const* outputs,
                         SampleIndex numOutputs, SampleIndex frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOut) {
    // A patch that was never prepared has no buffers and no rate to turn frames into time.
    if (!isPrepared()) {
        writeSilence(outputs, numOutputs, frames);
        return;
    }
    const SampleIndex maxBlock = patcher->getMaxBlockSize();
    if (frames <= maxBlock) {
        runBlock(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOut);
        return;
    }

    // The patch's buffers hold maxBlock frames: a longer host block goes in slices. Only the
    // channels the patch takes are sliced; the host's others get zeros for the whole block. A
    // null array stays null, which the patch reads as silence (inputs) or skips (outputs).
    const SampleIndex inCount = std::min<SampleIndex>(numInputs, subBlockInputs.size());
    const SampleIndex outCount = std::min<SampleIndex>(numOutputs, subBlockOutputs.size());
    writeSilence(outputs, numOutputs, frames, outCount);
    for (SampleIndex offset = 0; offset < frames; offset += maxBlock) {
        const SampleIndex slice = std::min(maxBlock, frames - offset);
        for (SampleIndex ch = 0; inputs != nullptr && ch < inCount; ++ch) {
            subBlockInputs[ch] = inputs[ch] != nullptr ? inputs[ch] + offset : nullptr;
        }
        for (SampleIndex ch = 0; outputs != nullptr && ch < outCount; ++ch) {
            subBlockOutputs[ch] = outputs[ch] != nullptr ? outputs[ch] + offset : nullptr;
        }
        runBlock(inputs != nullptr ? subBlockInputs.data() : nullptr, inCount,
                 outputs != nullptr ? subBlockOutputs.data() : nullptr, outCount, slice,
                 offset == 0 ? midiInput : nullptr, midiOut);
    }
}

void EngineCore::runBlock(const double* const* inputs, SampleIndex numInputs, double* const* outputs,
                          SampleIndex numOutputs, SampleIndex frames, const EventList<MidiEvent>* midiInput,
                          EventList<MidiEvent>* midiOut) {
    const MillisecondTime end = currentTime + static_cast<double>(frames) * (1000.0 / patcher->getSampleRate());
    pendingBlockEnd = end;

    if (patcher->getMaxBlockSize() != frames && patcher->hasFixedVectorSize()) {
        writeSilence(outputs, numOutputs, frames);
        currentTime = end;
        return;
    }

    beginProcessDataRefs();
    if (midiInput != nullptr) {
        for (const auto& midi : *midiInput) {
            scheduledEvents.addEvent(midi);
        }
    }
    midiOutput = midiOut;
    for (auto* channel : activeParameterInterfaces) {
        channel->drainIncomingQueueToEventList(scheduledEvents, currentTime);
    }
    catchUp();

    processEventsUntil(end);

    patcherProcessing = true;
    const SampleIndex inCount =
        std::min(numInputs, patcher->getNumInputChannels() + patcher->getNumSignalInParameters());
    const SampleIndex outCount =
        std::min(numOutputs, patcher->getNumOutputChannels() + patcher->getNumSignalOutParameters());
    patcher->process(inputs, inCount, outputs, outCount, frames);
    if (frames > 0) {
        writeSilence(outputs, numOutputs, frames, outCount);
    }
    patcherProcessing = false;

    tellChannels();
    endProcessDataRefs();

    midiOutput = nullptr;
    currentTime = end;
}

void EngineCore::tellChannels(bool now) {
    for (auto* channel : activeParameterInterfaces) {
        if (now) {
            channel->pushDirtyParametersNow(currentTime);
        } else {
            channel->pushDirtyParameters(currentTime);
        }
        if (presetWasTouched) {
            channel->pushOutgoingEvent(PresetEvent(currentTime, PresetEvent::Touched));
        }
        channel->notifyOutgoingEvents();
    }
    presetWasTouched = false;
}

void EngineCore::applyDueEvents() {
    if (!isPrepared()) {
        return;
    }
    for (auto* channel : activeParameterInterfaces) {
        channel->drainIncomingQueueToEventList(scheduledEvents, currentTime);
    }
    catchUp();
    processEventsUntil(currentTime);
    // No block may come to push them: a value settled after a preset must reach the clients
    // right behind the preset's own news, not when blocks run again.
    tellChannels(true);
}

void EngineCore::noteQueuedAction(ParameterIndex index, std::uint64_t action) noexcept {
    if (index < queuedActions.size() && action > queuedActions[index]) {
        queuedActions[index] = action;
    }
}

void EngineCore::catchUp() {
    const std::size_t count = appliedActions.size();
    bool anyRestored = false;
    for (std::size_t i = 0; i < count; ++i) {
        ValueLedger::Entry entry;
        if (!ledger.readForBlock(i, entry) || entry.number <= appliedActions[i]) {
            catchingUp[i].number = 0;
        } else {
            catchingUp[i] = entry;
            anyRestored = anyRestored || entry.restored;
        }
    }
    if (anyRestored) {
        for (std::size_t i = 0; i < count; ++i) {
            const ValueLedger::Entry& entry = catchingUp[i];
            restoredValues[i] = entry.number != 0 && entry.restored ? entry.value : std::nan("");
        }
        applyingPreset = true;
        inCatchUp = true;
        sendOutgoingEvent(PresetEvent(currentTime, PresetEvent::SettingBegin));
        try {
            const auto n = static_cast<ParameterIndex>(count);
            if (!patcher->setPresetValues(currentTime, restoredValues.data(), n)) {
                for (ParameterIndex i = 0; i < n; ++i) {
                    if (!std::isnan(restoredValues[i])) {
                        patcher->setParameterValue(i, restoredValues[i], currentTime);
                    }
                }
            }
        } catch (...) {
            countError();
        }
        sendOutgoingEvent(PresetEvent(currentTime, PresetEvent::SettingEnd));
        inCatchUp = false;
        applyingPreset = false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const ValueLedger::Entry& entry = catchingUp[i];
        if (entry.number == 0) {
            continue;
        }
        if (entry.restored) {
            // Older values still on their way are passed over when they come.
            appliedActions[i] = std::max(appliedActions[i], entry.number);
        } else if (queuedActions[i] < entry.number) {
            // No event of the queues brings it (a full queue, or set on this thread): one here,
            // after the queues' own, so it lands last.
            scheduledEvents.addEvent(
                ParameterEvent{static_cast<ParameterIndex>(i), currentTime, entry.value, entry.source, nullptr, entry.number});
        }
        catchingUp[i].number = 0;
    }
    std::fill(queuedActions.begin(), queuedActions.end(), 0);
}

void EngineCore::markRestored(const std::vector<double>& values, std::uint64_t action) {
    const std::size_t n = std::min(values.size(), appliedActions.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(values[i])) {
            appliedActions[i] = std::max(appliedActions[i], action);
        }
    }
}

void EngineCore::recoverFromFailedBlock() noexcept {
    patcherProcessing = false;
    dispatchContext = nullptr;
    midiOutput = nullptr;
    blockEvents.clear();
    currentTime = std::max(currentTime, pendingBlockEnd);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void EngineCore::processEventsUntil(MillisecondTime end) {
    const MillisecondTime blockStart = currentTime;
    const MillisecondTime limit = std::max(blockStart, end);

    // Due: everything up to the block start, and everything before the block's end. An event at
    // exactly the end belongs to the next block's first sample.
    const auto firstLater = limit > blockStart ? std::lower_bound(scheduledEvents.begin(), scheduledEvents.end(), limit,
                                                                  [](const EventVariant& e, MillisecondTime t) {
                                                                      return eventTime(e) < t;
                                                                  })
                                               : scheduledEvents.upperBound(blockStart);
    blockEvents.prependInOrder(scheduledEvents.begin(), firstLater);
    scheduledEvents.erase(scheduledEvents.begin(), scheduledEvents.begin() + blockEvents.size());

    const PatcherEventSender sender(patcher.get(), patcher.get(), getCurrentTime());
    DispatchContext context{blockStart, limit, 0};

    // On an exception the element that threw is dropped and the rest waits for the next block.
    struct Unwind {
        EngineCore& engine;
        DispatchContext& context;
        ~Unwind() {
            engine.dispatchContext = nullptr;
            if (std::uncaught_exceptions() > 0 && context.position < engine.blockEvents.size()) {
                engine.scheduledEvents.prependInOrder(engine.blockEvents.begin() + context.position + 1,
                                                      engine.blockEvents.end());
            }
            engine.blockEvents.clear();
        }
    } unwind{*this, context};

    while (context.position < blockEvents.size()) {
        dispatchContext = &context;
        dispatch(sender, context.position);
        dispatchContext = nullptr;
        ++context.position;
    }
}

void EngineCore::dispatch(const PatcherEventSender& sender, std::size_t position) {
    const EventVariant& event = blockEvents[position];
    switch (event.index()) {
        case eventIndex<PresetEvent>: {
            // Taken out of the list: handlers may add events and move it, and the tree's owners
            // are then only the ones handlePresetEvent passes on.
            const PresetEvent preset = std::move(std::get<PresetEvent>(blockEvents[position]));
            handlePresetEvent(preset);
            break;
        }
        case eventIndex<StartupEvent>: {
            const StartupEvent startup = std::get<StartupEvent>(event);
            sendOutgoingEvent(startup);
            // Between Begin and End every change the patch reports goes out at once.
            applyingPreset = startup.type == StartupEvent::Begin;
            break;
        }
        case eventIndex<ParameterEvent>: {
            const auto& change = std::get<ParameterEvent>(event);
            if (change.target == nullptr && change.action != 0 && change.index < appliedActions.size()) {
                // Older than what the patch holds (a restore, or a newer value that came first
                // from another thread): the last action wins, so this one is passed over.
                if (change.action < appliedActions[change.index]) {
                    break;
                }
                appliedActions[change.index] = change.action;
            }
            sender.sendEvent(event);
            break;
        }
        default:
            sender.sendEvent(event);
            break;
    }
}

void EngineCore::handlePresetEvent(const PresetEvent& event) {
    switch (event.type) {
        case PresetEvent::Set: {
            if (!event.preset) {
                return;
            }
            const std::shared_ptr<PatcherState> tree = event.preset;
            applyingPreset = true;
            sendOutgoingEvent(PresetEvent(event.time, PresetEvent::SettingBegin));
            try {
                patcher->setPreset(event.time, *tree);
            } catch (...) {
                countError();
            }
            // The end notice carries the tree to the clients, so its last owner goes away on a
            // client's thread rather than here.
            sendOutgoingEvent(PresetEvent(event.time, PresetEvent::SettingEnd, tree));
            applyingPreset = false;
            if (activeParameterInterfaces.empty() && appliedTrees.size() < appliedTrees.capacity()) {
                appliedTrees.push_back(tree);
            }
            break;
        }
        case PresetEvent::Get: {
            if (!event.callback) {
                return;
            }
            try {
                auto tree = std::make_shared<PatcherState>();
                patcher->getPreset(*tree);
                event.callback(std::move(tree));
            } catch (...) {
                countError();
            }
            break;
        }
        default:
            break;  // notices for the clients
    }
}

void EngineCore::scheduleEvent(EventVariant event) {
    if (dispatchContext == nullptr || std::holds_alternative<EmptyEvent>(event)) {
        scheduledEvents.addEvent(std::move(event));
        return;
    }
    const DispatchContext& context = *dispatchContext;
    const MillisecondTime dispatchedTime = eventTime(blockEvents[context.position]);
    MillisecondTime time = eventTime(event);

    // Never before the element being dispatched: it would land behind the dispatch position
    // and be skipped. It comes right after it instead.
    if (time < dispatchedTime) {
        time = dispatchedTime;
        setEventTime(event, time);
    }

    // A clock re-armed for (almost) the time it fires at moves one sample on, so it never fires
    // twice in one sample.
    if (const auto* clock = std::get_if<ClockEvent>(&event); clock != nullptr && time - dispatchedTime < msPerSample) {
        for (std::size_t k = context.position + 1; k-- > 0;) {
            const EventVariant& earlier = blockEvents[k];
            if (time - eventTime(earlier) > msPerSample) {
                break;
            }
            if (isMatchingClock(earlier, clock->target, clock->clockIndex, nullptr)) {
                time = eventTime(earlier) + msPerSample;
                setEventTime(event, time);
                break;
            }
        }
    }

    if (time < context.limit || time <= context.blockStart) {
        blockEvents.addEvent(std::move(event));
    } else {
        scheduledEvents.addEvent(std::move(event));
    }
}

// ---------------------------------------------------------------------------------------------
// Clock events

void EngineCore::scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time) {
    scheduleEvent(ClockEvent{index, time, 0.0, false, target});
    if (scheduleCallback) {
        scheduleCallback(time);
    }
}

void EngineCore::scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time,
                                             ParameterValue value) {
    scheduleEvent(ClockEvent{index, time, value, true, target});
    if (scheduleCallback) {
        scheduleCallback(time);
    }
}

void EngineCore::flushClockEvents(EventTarget* target, ClockId index, bool execute) {
    flushClocks(target, index, nullptr, execute);
}

void EngineCore::flushClockEventsWithValue(EventTarget* target, ClockId index, ParameterValue value, bool execute) {
    flushClocks(target, index, &value, execute);
}

void EngineCore::flushClocks(EventTarget* target, ClockId index, const ParameterValue* value, bool execute) {
    // Matching events leave both lists before any is delivered: a handler that schedules or
    // flushes again then works on lists that are already consistent.
    // A flush from a handler that a flush is delivering to needs a list of its own.
    std::optional<EventList<EventVariant>> nestedScratch;
    EventList<EventVariant>& taken = execute && flushDepth > 0 ? nestedScratch.emplace() : flushedEvents;
    ++flushDepth;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depthGuard{flushDepth};

    auto takeMatching = [&](EventList<EventVariant>& list, std::size_t from) {
        auto write = list.begin() + static_cast<std::ptrdiff_t>(from);
        for (auto read = write; read != list.end(); ++read) {
            if (isMatchingClock(*read, target, index, value)) {
                if (execute) {
                    taken.addEvent(std::move(*read));
                }
            } else {
                if (write != read) {
                    *write = std::move(*read);
                }
                ++write;
            }
        }
        list.erase(write, list.end());
    };

    if (dispatchContext != nullptr) {
        takeMatching(blockEvents, dispatchContext->position + 1);
    }
    takeMatching(scheduledEvents, 0);

    if (execute && !taken.empty()) {
        const PatcherEventSender sender(patcher.get(), patcher.get(), getCurrentTime());
        struct Clear {
            EventList<EventVariant>& list;
            ~Clear() { list.clear(); }
        } clearTaken{taken};
        for (const auto& event : taken) {
            sender.sendEvent(event);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Outgoing events

void EngineCore::sendOutgoingEvent(const EventVariant& event) {
    for (auto* channel : activeParameterInterfaces) {
        channel->pushOutgoingEvent(event);
    }
}

void EngineCore::sendMidiOut(const MidiEvent& event) {
    if (midiOutput != nullptr) {
        midiOutput->addEvent(event);
    }
    sendOutgoingEvent(event);
}

void EngineCore::sendMidiEvent(int port, int byte1, int byte2, int byte3, MillisecondTime time) {
    const int status = byte1 & 0xFF;
    sendMidiOut(MidiEvent{std::max(currentTime, time), port, midiLength(status),
                          {static_cast<unsigned char>(status), static_cast<unsigned char>(byte2 & 0xFF),
                           static_cast<unsigned char>(byte3 & 0xFF)},
                          nullptr});
}

void EngineCore::sendMidiEventList(int port, const listbase<double, 0>& bytes, MillisecondTime time) {
    const MillisecondTime at = std::max(currentTime, time);
    const std::size_t count = bytes.length();
    for (std::size_t first = 0; first < count; first += 3) {
        MidiEvent event{at, port, std::min<std::uint64_t>(3, count - first), {0, 0, 0}, nullptr};
        for (std::size_t k = 0; k < event.length; ++k) {
            event.data[k] = lowByte(bytes[first + k]);
        }
        sendMidiOut(event);
    }
}

void EngineCore::sendOutlet(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value,
                            std::int64_t sampleOffset) {
    PatcherEventTarget* parent = sender != nullptr ? sender->getParentPatcher() : nullptr;
    if (parent == nullptr) {
        return;  // only sub-patchers have outlets to send to
    }
    if (patcherProcessing) {
        // Too late for this block: the parent gets it at the same offset in the next one.
        const double frames = static_cast<double>(patcher->getMaxBlockSize()) + static_cast<double>(sampleOffset);
        const MillisecondTime time = currentTime + frames * 1000.0 / patcher->getSampleRate();
        scheduleEvent(OutletEvent{time, sender, outletIndex, value, parent});
    } else {
        parent->processOutletAtCurrentTime(sender, outletIndex, value);
    }
}

void EngineCore::sendDataRefUpdated(std::int64_t dataRefIndex) {
    if (dispatchContext != nullptr) {
        patcher->processDataViewUpdate(dataRefIndex, eventTime(blockEvents[dispatchContext->position]));
    } else {
        scheduleEvent(DataRefEvent{dataRefIndex, currentTime, DataRefEvent::DataViewUpdate, patcher->getParentPatcher()});
    }
}

void EngineCore::sendTempoEvent(double tempo) {
    sendOutgoingEvent(TempoEvent{currentTime, tempo});
}

void EngineCore::sendTransportEvent(TransportState state) {
    sendOutgoingEvent(TransportEvent{currentTime, state});
}

void EngineCore::sendBeatTimeEvent(double beatTime) {
    sendOutgoingEvent(BeatTimeEvent{currentTime, beatTime});
}

void EngineCore::sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator) {
    sendOutgoingEvent(TimeSignatureEvent{currentTime, numerator, denominator});
}

void EngineCore::sendNumMessage(MessageTag tag, MessageTag objectId, double payload, MillisecondTime time) {
    sendOutgoingEvent(MessageEvent(tag, objectId, time, payload, patcher->getParentPatcher()));
}

void EngineCore::sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& payload,
                                 MillisecondTime time) {
    // Each client gets a list of its own, so one that keeps it shares it with nobody.
    for (auto* channel : activeParameterInterfaces) {
        channel->pushOutgoingEvent(MessageEvent(tag, objectId, time, std::make_shared<listbase<double, 0>>(payload),
                                                patcher->getParentPatcher()));
    }
}

void EngineCore::sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) {
    sendOutgoingEvent(MessageEvent(tag, objectId, time, patcher->getParentPatcher()));
}

void EngineCore::attributeChange(ParameterIndex index, ParameterValue value, std::uint64_t& action,
                                 ParameterEventInterface*& source) {
    // The answer to the event being dispatched, when it names this parameter.
    if (dispatchContext != nullptr) {
        if (const auto* dispatched = std::get_if<ParameterEvent>(&blockEvents[dispatchContext->position])) {
            source = dispatched->source;
            if (dispatched->index == index && dispatched->action != 0) {
                action = dispatched->action;
                return;
            }
        }
    }
    if (inCatchUp && catchingUp[index].number != 0) {
        action = catchingUp[index].number;
        source = catchingUp[index].source;
        return;
    }
    // The same value again (a bang, a start-up) is no new action; a change of the patch's own
    // is one, made now.
    action = value == heldValues[index] ? appliedActions[index] : ledger.takeNumber();
}

void EngineCore::notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) {
    // The change carries the channel whose event is being dispatched, so that channel can
    // recognise its own echo, and the action it comes from, so every client can tell it from
    // older news.
    std::uint64_t action = 0;
    ParameterEventInterface* source = nullptr;
    if (index < appliedActions.size() && !ignoreValue) {
        attributeChange(index, value, action, source);
        appliedActions[index] = std::max(appliedActions[index], action);
        heldValues[index] = value;
        ledger.record(index, value, action, source);
    } else if (dispatchContext != nullptr && !ignoreValue) {
        if (const auto* dispatched = std::get_if<ParameterEvent>(&blockEvents[dispatchContext->position])) {
            source = dispatched->source;
        }
    }
    const ParameterEvent cause{INVALID_INDEX, 0.0, 0.0, source, nullptr, action};
    for (auto* channel : activeParameterInterfaces) {
        if (applyingPreset) {
            channel->pushOutgoingEvent(ParameterEvent{index, currentTime, value, source, nullptr, action});
        } else {
            channel->notifyParameterValueChanged(cause, index, value);
        }
    }
}

void EngineCore::scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) {
    scheduleEvent(ParameterEvent{index, getCurrentTime() + offset, value, nullptr, nullptr});
}

void EngineCore::scheduleParameterBang(ParameterIndex index, MillisecondTime offset) {
    scheduleEvent(ParameterBangEvent{index, getCurrentTime() + offset, nullptr});
}

void EngineCore::updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* replacement) {
    if (oldTarget == nullptr) {
        return;
    }
    for (std::size_t k = 0; k < blockEvents.size(); ++k) {
        if (eventTarget(blockEvents[k]) != oldTarget) {
            continue;
        }
        std::visit(
            [replacement](auto& e) {
                if constexpr (detail::TargetedEvent<std::decay_t<decltype(e)>>) {
                    e.target = replacement;
                }
            },
            blockEvents[k]);
        scheduledEvents.addEvent(blockEvents[k]);
    }
}

void EngineCore::rescheduleEventTarget(const EventTarget* target) {
    if (target == nullptr) {
        return;
    }
    for (std::size_t k = 0; k < blockEvents.size(); ++k) {
        if (eventTarget(blockEvents[k]) == target) {
            scheduledEvents.addEvent(blockEvents[k]);
        }
    }
}

void EngineCore::presetTouched() {
    if (!applyingPreset) {
        presetWasTouched = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Presets (the core's plain forms)

bool EngineCore::setPresetSync(std::unique_ptr<PatcherState> preset) {
    if (!preset) {
        return false;
    }
    applyPresetNow(*preset);
    return true;
}

void EngineCore::applyPresetNow(PatcherState& preset) {
    applyingPreset = true;
    sendOutgoingEvent(PresetEvent(currentTime, PresetEvent::SettingBegin));
    // The clients' bracket closes and change reporting returns to normal even when the patch
    // cannot read the tree.
    struct End {
        EngineCore& engine;
        ~End() {
            engine.sendOutgoingEvent(PresetEvent(engine.currentTime, PresetEvent::SettingEnd));
            engine.applyingPreset = false;
        }
    } end{*this};
    patcher->setPreset(currentTime, preset);
}

bool EngineCore::patchChecksPreset(PatcherState& preset) const {
    return withDescribedPatcher([&preset](PatcherInterface& p) { return p.checkPreset(preset); });
}

std::shared_ptr<PatcherState> EngineCore::getPresetSync() {
    auto tree = std::make_shared<PatcherState>();
    patcher->getPreset(*tree);
    return tree;
}

} // namespace Patchkit
