#include "runtime/ParameterInterfaceAsyncImpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "runtime/Engine.h"
#include "runtime/EventHandler.h"

namespace Patchkit {

namespace {

constexpr std::size_t SingleProducerRoom = 256;
constexpr std::size_t MultiProducerRoom = 4 * 32;
/** How long a release waits for a handler call that is already running. */
constexpr std::chrono::milliseconds ReleaseWait{1000};

/** What an empty pending slot holds. */
constexpr double NoValue = std::numeric_limits<double>::quiet_NaN();

/** The channel whose events this thread is delivering, so a handler may release its own
    channel without waiting for itself. */
thread_local const ParameterInterfaceAsyncImpl* channelBeingDrained = nullptr;

} // namespace

ParameterInterfaceAsyncImpl::SlotRow::SlotRow(std::size_t n)
    : values(new std::atomic<double>[n]), orders(new std::atomic<std::uint64_t>[n]),
      generations(new std::atomic<std::uint64_t>[n]) {
    for (std::size_t i = 0; i < n; ++i) {
        values[i].store(NoValue, std::memory_order_relaxed);
        orders[i].store(0, std::memory_order_relaxed);
        generations[i].store(0, std::memory_order_relaxed);
    }
}

ParameterInterfaceAsyncImpl::Shadow::Shadow(std::size_t n)
    : count(n), values(new std::atomic<double>[n]), ownChangesMade(new std::atomic<std::uint64_t>[n]), pending(n),
      overflow(n), parkedNews(new std::atomic<bool>[n]) {
    for (std::size_t i = 0; i < n; ++i) {
        values[i].store(0.0, std::memory_order_relaxed);
        ownChangesMade[i].store(0, std::memory_order_relaxed);
        parkedNews[i].store(false, std::memory_order_relaxed);
    }
}

ParameterInterfaceAsyncImpl::ParameterInterfaceAsyncImpl(Engine& owner, EventHandler* eventHandler, bool multiProducer)
    : engine(owner), hasHandler(eventHandler != nullptr), handler(eventHandler), lastSource(this) {
    if (multiProducer) {
        incomingQueue = std::make_unique<MultiProducerQueue<Incoming>>(MultiProducerRoom);
    } else {
        incomingQueue = std::make_unique<SingleProducerQueue<Incoming>>(SingleProducerRoom);
    }
    if (hasHandler) {
        outgoingQueue = std::make_unique<SingleProducerQueue<Outgoing>>(OutgoingRoom);
    }
    refreshParameterCountAndValues();
}

ParameterInterfaceAsyncImpl::~ParameterInterfaceAsyncImpl() = default;

// ---------------------------------------------------------------------------------------------
// Client side

ParameterIndex ParameterInterfaceAsyncImpl::getNumParameters() const {
    return engine.getNumParameters();
}

const char* ParameterInterfaceAsyncImpl::getParameterName(ParameterIndex index) const {
    return engine.getParameterName(index);
}

const char* ParameterInterfaceAsyncImpl::getParameterId(ParameterIndex index) const {
    return engine.getParameterId(index);
}

void ParameterInterfaceAsyncImpl::getParameterInfo(ParameterIndex index, ParameterInfo* info) const {
    engine.getParameterInfo(index, info);
}

ParameterValue ParameterInterfaceAsyncImpl::convertToNormalizedParameterValue(ParameterIndex index,
                                                                              ParameterValue value) const {
    return engine.convertToNormalizedParameterValue(index, value);
}

ParameterValue ParameterInterfaceAsyncImpl::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                                ParameterValue value) const {
    return engine.convertFromNormalizedParameterValue(index, value);
}

ParameterValue ParameterInterfaceAsyncImpl::constrainParameterValue(ParameterIndex index, ParameterValue value) const {
    return engine.constrainParameterValue(index, value);
}

ParameterValue ParameterInterfaceAsyncImpl::getParameterValue(ParameterIndex index) {
    const Shadow* current = shadow.load();
    return index < current->count ? current->values[index].load(std::memory_order_relaxed) : 0.0;
}

void ParameterInterfaceAsyncImpl::storeShadow(ParameterIndex index, ParameterValue value) {
    Shadow* current = shadow.load();
    if (index < current->count) {
        current->values[index].store(value, std::memory_order_relaxed);
    }
}

void ParameterInterfaceAsyncImpl::showParkedPresetValues(const ParameterValue* values, std::size_t count) {
    // Reads answer the values at once and the handler hears them at its next drain; they come
    // again with the application's notices after the block that applies the tree.
    Shadow* current = shadow.load();
    const std::size_t n = std::min(count, current->count);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const bool changed = current->values[i].exchange(values[i], std::memory_order_relaxed) != values[i];
        current->parkedNews[i].store(changed, std::memory_order_relaxed);
        any = any || changed;
    }
    if (!any) {
        return;
    }
    current->anyParkedNews.store(true);
    callbacksInFlight.fetch_add(1);
    if (EventHandler* owner = handler.load()) {
        owner->eventsAvailable();
    }
    callbacksInFlight.fetch_sub(1);
}

void ParameterInterfaceAsyncImpl::parkedPresetApplied() {
    // Its notices, pushed by the block that applied it, carry the news now.
    shadow.load()->anyParkedNews.store(false);
}

bool ParameterInterfaceAsyncImpl::holdsWaitingEvents() const {
    const Shadow* current = shadow.load();
    return incomingHeld.load() > 0 || current->pending.anyFilled.load() || current->overflow.anyFilled.load();
}

void ParameterInterfaceAsyncImpl::deliverParkedNews(EventHandler& to) {
    Shadow* current = shadow.load();
    if (!current->anyParkedNews.exchange(false)) {
        return;
    }
    to.handlePresetEvent(PresetEvent(0.0, PresetEvent::SettingBegin));
    for (std::size_t i = 0; i < current->count; ++i) {
        if (current->parkedNews[i].exchange(false)) {
            const auto index = static_cast<ParameterIndex>(i);
            to.handleParameterEvent(
                ParameterEvent{index, 0.0, current->values[i].load(std::memory_order_relaxed), nullptr, nullptr});
        }
    }
    to.handlePresetEvent(PresetEvent(0.0, PresetEvent::SettingEnd));
}

void ParameterInterfaceAsyncImpl::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    queueParameterValue(index, value, time);
}

bool ParameterInterfaceAsyncImpl::queueParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    // Host values arrive from outside: a NaN or infinity must never reach the patch.
    if (!std::isfinite(value) || !std::isfinite(time)) {
        return false;
    }
    const ParameterValue constrained = engine.constrainParameterValue(index, value);
    if (!std::isfinite(constrained)) {
        return false;
    }
    const ParameterEvent change{index, time, constrained, this, nullptr};
    Shadow* current = shadow.load();
    if (index < current->count) {
        return queueOwnChange(*current, change, index, constrained);
    }
    // A parameter the patch lacks: queued for the patch to judge, no shadow to keep.
    if (!reserveIncoming()) {
        return false;
    }
    if (!incomingQueue->enqueue(Incoming{change, 0, engine.restoreGeneration()})) {
        incomingHeld.fetch_sub(1);
        return false;
    }
    return true;
}

bool ParameterInterfaceAsyncImpl::queueOwnChange(Shadow& current, const EventVariant& event, ParameterIndex index,
                                                 ParameterValue value) {
    const std::uint64_t order = changesOrdered.fetch_add(1) + 1;
    if (!reserveIncoming()) {
        current.overflow.orders[index].store(order);
        hold(current, current.overflow, index, value);
        return true;
    }
    current.ownChangesMade[index].fetch_add(1);
    const ParameterValue previous = current.values[index].exchange(value);
    // Stamped after the shadow took the value (see Engine::parkPreset).
    if (!incomingQueue->enqueue(Incoming{event, order, engine.restoreGeneration()})) {
        incomingHeld.fetch_sub(1);
        current.values[index].store(previous);
        current.ownChangesMade[index].fetch_sub(1);
        return false;
    }
    return true;
}

bool ParameterInterfaceAsyncImpl::reserveIncoming() {
    if (incomingHeld.fetch_add(1) < IncomingRoom) {
        return true;
    }
    incomingHeld.fetch_sub(1);
    return false;
}

void ParameterInterfaceAsyncImpl::hold(Shadow& current, SlotRow& row, ParameterIndex index, ParameterValue value) {
    // One own change per value a block will take: filling an empty slot is one, replacing a value
    // still there is none. Counted ahead, so an echo never passes for the answer to the newest.
    current.ownChangesMade[index].fetch_add(1);
    current.values[index].store(value);
    row.generations[index].store(engine.restoreGeneration());
    if (!std::isnan(row.values[index].exchange(value))) {
        current.ownChangesMade[index].fetch_sub(1);
    }
    row.anyFilled.store(true);
}

bool ParameterInterfaceAsyncImpl::setParameterValueFromAudioThread(ParameterIndex index, ParameterValue value) {
    if (!std::isfinite(value)) {
        return false;
    }
    const ParameterValue constrained = engine.constrainParameterValue(index, value);
    Shadow* current = shadow.load();
    if (!std::isfinite(constrained) || index >= current->count) {
        return false;
    }
    hold(*current, current->pending, index, constrained);
    return true;
}

void ParameterInterfaceAsyncImpl::scheduleEvent(EventVariant event) {
    queueEvent(std::move(event));
}

bool ParameterInterfaceAsyncImpl::queueEvent(EventVariant event) {
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    Shadow* current = shadow.load();
    const ParameterEvent* change = std::get_if<ParameterEvent>(&event);
    if (change != nullptr) {
        if (!std::isfinite(change->value) || !std::isfinite(change->time)) {
            return false;
        }
    } else if (!std::isfinite(eventTime(event))) {
        return false;
    }
    const ParameterIndex index = change != nullptr ? change->index : INVALID_INDEX;
    const bool tracked = change != nullptr && index < current->count;
    if (tracked && change->source == this) {
        return queueOwnChange(*current, event, index, change->value);
    }
    if (!reserveIncoming()) {
        return false;
    }
    ParameterValue previous = 0.0;
    if (tracked) {
        previous = current->values[index].exchange(change->value);
    }
    if (!incomingQueue->enqueue(Incoming{std::move(event), 0, engine.restoreGeneration()})) {
        incomingHeld.fetch_sub(1);
        if (tracked) {
            current->values[index].store(previous);
        }
        return false;
    }
    return true;
}

void ParameterInterfaceAsyncImpl::drainEvents() {
    if (!outgoingQueue) {
        return;
    }
    const std::lock_guard turn(drainTurn);
    callbacksInFlight.fetch_add(1);
    const ParameterInterfaceAsyncImpl* outer = channelBeingDrained;
    channelBeingDrained = this;
    struct Done {
        std::atomic<int>& inFlight;
        const ParameterInterfaceAsyncImpl* outer;
        ~Done() {
            channelBeingDrained = outer;
            inFlight.fetch_sub(1);
        }
    } done{callbacksInFlight, outer};

    Outgoing item;
    for (;;) {
        // Re-read before every delivery: a handler may release the channel.
        EventHandler* current = handler.load();
        if (current == nullptr) {
            return;
        }
        if (!outgoingQueue->dequeue(item)) {
            // After what was queued before it, so older news never follows a parked tree's.
            deliverParkedNews(*current);
            return;
        }
        deliver(*current, item);
    }
}

void ParameterInterfaceAsyncImpl::deliver(EventHandler& to, const Outgoing& item) {
    const EventVariant& event = item.event;
    switch (event.index()) {
        case eventIndex<ParameterEvent>: {
            const auto& change = std::get<ParameterEvent>(event);
            if (change.source != this) {
                storeShadow(change.index, change.value);
                to.handleParameterEvent(change);
            } else {
                // The patch's answer to this client's own change: news only when it differs
                // from what the client holds, and only when no newer change of the client's
                // is still on its way (that one's answer will follow).
                Shadow* current = shadow.load();
                if (change.index < current->count) {
                    const bool newerOnTheWay = item.ownChangesTaken < current->ownChangesMade[change.index].load();
                    if (!newerOnTheWay && change.value != current->values[change.index].load(std::memory_order_relaxed)) {
                        current->values[change.index].store(change.value, std::memory_order_relaxed);
                        to.handleParameterEvent(change);
                    }
                }
            }
            lastSource = change.source;
            lastIndex = change.index;
            break;
        }
        case eventIndex<MidiEvent>: to.handleMidiEvent(std::get<MidiEvent>(event)); break;
        case eventIndex<MessageEvent>: to.handleMessageEvent(std::get<MessageEvent>(event)); break;
        case eventIndex<PresetEvent>: to.handlePresetEvent(std::get<PresetEvent>(event)); break;
        case eventIndex<TempoEvent>: to.handleTempoEvent(std::get<TempoEvent>(event)); break;
        case eventIndex<TransportEvent>: to.handleTransportEvent(std::get<TransportEvent>(event)); break;
        case eventIndex<BeatTimeEvent>: to.handleBeatTimeEvent(std::get<BeatTimeEvent>(event)); break;
        case eventIndex<TimeSignatureEvent>: to.handleTimeSignatureEvent(std::get<TimeSignatureEvent>(event)); break;
        case eventIndex<StartupEvent>: to.handleStartupEvent(std::get<StartupEvent>(event)); break;
        case eventIndex<BBUEvent>: to.handleBBUEvent(std::get<BBUEvent>(event)); break;
        default:
            if (event.valueless_by_exception()) {
                throw std::bad_variant_access();
            }
            break;  // clock, data-reference, outlet, universal, parameter-bang and empty events
    }
}

void ParameterInterfaceAsyncImpl::release(const ParameterEventInterface* facade) {
    released.store(true);
    EventHandler* const owner = handler.exchange(nullptr);
    if (owner != nullptr && facade != nullptr && owner->parameterInterface == facade) {
        owner->parameterInterface = nullptr;
    }
    // A handler call that started before the handler was cleared may still run; wait for it,
    // but never for the call this thread is itself inside.
    const int ownCalls = channelBeingDrained == this ? 1 : 0;
    const auto deadline = std::chrono::steady_clock::now() + ReleaseWait;
    while (callbacksInFlight.load() > ownCalls && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (active.load()) {
        notifyParameterInterfaceDeleted();
    }
}

void ParameterInterfaceAsyncImpl::notifyParameterInterfaceDeleted() {
    engine.queueServiceNotification({ServiceNotification::RemoveInterface, this});
}

// ---------------------------------------------------------------------------------------------
// Engine side

void ParameterInterfaceAsyncImpl::refreshParameterCountAndValues() {
    const auto count = static_cast<std::size_t>(engine.getNumParameters());
    auto fresh = std::make_unique<Shadow>(count);
    for (std::size_t i = 0; i < count; ++i) {
        fresh->values[i].store(engine.getParameterValue(i), std::memory_order_relaxed);
    }
    shadows.push_back(std::move(fresh));
    shadow.store(shadows.back().get());

    dirtyParameters.assign(count, ParameterEvent{});
    ownChangesTaken.assign(count, 0);
    newestOrderApplied.assign(count, 0);
    lastPushTime = -1.0;
}

void ParameterInterfaceAsyncImpl::notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index,
                                                              ParameterValue value) {
    if (index < dirtyParameters.size()) {
        dirtyParameters[index] = ParameterEvent{index, cause.time, value, cause.source, nullptr};
    }
}

void ParameterInterfaceAsyncImpl::drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime time) {
    // What was queued when the block began, at most IncomingRoom: however fast clients queue,
    // the block's work stays bounded.
    const std::int64_t waiting = incomingHeld.load();
    std::int64_t taken = 0;
    Incoming item;
    while (taken < waiting && incomingQueue->dequeue(item)) {
        ++taken;
        EventVariant& event = item.event;
        if (const auto* change = std::get_if<ParameterEvent>(&event)) {
            if (change->source == this && change->index < ownChangesTaken.size() &&
                !takeOwnChange(change->index, item.order)) {
                continue;  // a newer value of the client's own came through its overflow slot
            }
            if (superseded(item.generation)) {
                continue;  // set before a restore the patch has taken since
            }
        }
        if (!std::holds_alternative<EmptyEvent>(event) && eventTime(event) < time) {
            setEventTime(event, time);
        }
        list.addEvent(std::move(event));
    }
    // The audio thread's own values come last.
    Shadow* current = shadow.load();
    const std::size_t count = std::min(current->count, ownChangesTaken.size());
    takeSlots(current->overflow, count, list, time);
    takeSlots(current->pending, count, list, time);
    if (taken > 0) {
        incomingHeld.fetch_sub(taken);
    }
}

bool ParameterInterfaceAsyncImpl::takeOwnChange(ParameterIndex index, std::uint64_t order) {
    ++ownChangesTaken[index];
    if (order == 0) {
        return true;
    }
    if (order < newestOrderApplied[index]) {
        return false;
    }
    newestOrderApplied[index] = order;
    return true;
}

bool ParameterInterfaceAsyncImpl::superseded(std::uint64_t generation) const {
    return generation < engine.supersededGeneration();
}

void ParameterInterfaceAsyncImpl::takeSlots(SlotRow& row, std::size_t count, EventList<EventVariant>& list,
                                            MillisecondTime time) {
    if (!row.anyFilled.exchange(false)) {
        return;
    }
    for (std::size_t index = 0; index < count; ++index) {
        const double value = row.values[index].exchange(NoValue);
        // A client filling the slot meanwhile may already have stored a later order: the value
        // taken then counts as that one, and the later value, still to come, is not older.
        if (std::isnan(value) || !takeOwnChange(index, row.orders[index].load()) ||
            superseded(row.generations[index].load())) {
            continue;
        }
        list.addEvent(ParameterEvent{index, time, value, this, nullptr});
    }
}

bool ParameterInterfaceAsyncImpl::enqueueOutgoing(const EventVariant& event) {
    if (!hasHandler) {
        // Without a handler nobody drains: the shadow values simply follow the patch.
        if (const auto* change = std::get_if<ParameterEvent>(&event)) {
            storeShadow(change->index, change->value);
        }
        return true;
    }
    Outgoing item{event, 0};
    if (const auto* change = std::get_if<ParameterEvent>(&event);
        change != nullptr && change->source == this && change->index < ownChangesTaken.size()) {
        item.ownChangesTaken = ownChangesTaken[change->index];
    }
    if (!outgoingQueue->tryEnqueue(item)) {
        return false;
    }
    eventsPending = true;
    if (const auto* startup = std::get_if<StartupEvent>(&event)) {
        bracketOpen[Startup] = startup->type == StartupEvent::Begin;
    } else if (const auto* preset = std::get_if<PresetEvent>(&event)) {
        if (preset->type == PresetEvent::SettingBegin || preset->type == PresetEvent::SettingEnd) {
            bracketOpen[Setting] = preset->type == PresetEvent::SettingBegin;
        }
    }
    return true;
}

void ParameterInterfaceAsyncImpl::coalesce(const EventVariant& event) {
    if (const auto* change = std::get_if<ParameterEvent>(&event)) {
        if (change->index < dirtyParameters.size()) {
            dirtyParameters[change->index] = *change;
        }
    } else if (const auto* preset = std::get_if<PresetEvent>(&event)) {
        if (preset->type == PresetEvent::Touched) {
            touchedHeldBack = true;
        } else if (preset->type == PresetEvent::SettingEnd && bracketOpen[Setting]) {
            endHeldBack[Setting] = true;
            endTime[Setting] = preset->time;
        }
        // A begin notice that found no room is dropped, and so is its end.
    } else if (const auto* startup = std::get_if<StartupEvent>(&event)) {
        if (startup->type == StartupEvent::End && bracketOpen[Startup]) {
            endHeldBack[Startup] = true;
            endTime[Startup] = startup->time;
        }
    }
    // Other outgoing events are dropped when the client does not drain.
}

bool ParameterInterfaceAsyncImpl::flushHeldBack(MillisecondTime time) {
    for (auto& slot : dirtyParameters) {
        if (slot.index == INVALID_INDEX) {
            continue;
        }
        if (!enqueueOutgoing(slot)) {
            return false;
        }
        slot = ParameterEvent{};
    }
    if (endHeldBack[Setting]) {
        if (!enqueueOutgoing(PresetEvent(endTime[Setting], PresetEvent::SettingEnd))) {
            return false;
        }
        endHeldBack[Setting] = false;
    }
    if (endHeldBack[Startup]) {
        if (!enqueueOutgoing(StartupEvent{endTime[Startup], StartupEvent::End})) {
            return false;
        }
        endHeldBack[Startup] = false;
    }
    if (touchedHeldBack) {
        if (!enqueueOutgoing(PresetEvent(time, PresetEvent::Touched))) {
            return false;
        }
        touchedHeldBack = false;
    }
    overflowed = false;
    return true;
}

void ParameterInterfaceAsyncImpl::pushDirtyParametersNow(MillisecondTime time) {
    // Out of turn: the blocks' own pushes keep their schedule.
    const double scheduled = lastPushTime;
    lastPushTime = -1.0;
    pushDirtyParameters(time);
    lastPushTime = scheduled;
}

void ParameterInterfaceAsyncImpl::pushDirtyParameters(MillisecondTime time) {
    if (overflowed) {
        if (flushHeldBack(time)) {
            lastPushTime = time;
        }
        return;
    }
    if (lastPushTime >= 0.0 && time < lastPushTime + PushIntervalMs) {
        return;
    }
    for (auto& slot : dirtyParameters) {
        if (slot.index == INVALID_INDEX) {
            continue;
        }
        if (!enqueueOutgoing(slot)) {
            overflowed = true;  // the rest stays dirty until the client has drained
            return;
        }
        slot = ParameterEvent{};
    }
    lastPushTime = time;
}

void ParameterInterfaceAsyncImpl::pushOutgoingEvent(EventVariant event) {
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    if (released.load(std::memory_order_relaxed)) {
        return;
    }
    // A change pushed at once (a preset's) is newer than what its dirty slot holds: pushed after
    // it at the next interval, that older value would undo it in the client.
    if (const auto* change = std::get_if<ParameterEvent>(&event); change != nullptr && change->index < dirtyParameters.size()) {
        dirtyParameters[change->index] = ParameterEvent{};
    }
    if (overflowed || !enqueueOutgoing(event)) {
        overflowed = true;
        coalesce(event);
    }
}

void ParameterInterfaceAsyncImpl::notifyOutgoingEvents() {
    if (!eventsPending) {
        return;
    }
    eventsPending = false;
    callbacksInFlight.fetch_add(1);
    if (EventHandler* current = handler.load()) {
        current->eventsAvailable();
    }
    callbacksInFlight.fetch_sub(1);
}

} // namespace Patchkit
