/*
 * Moves values and events between one client and the thread that runs blocks, using two queues
 * with the engine's numbered value ledger beside them. A client's value is numbered in the ledger,
 * then queued for drainIncomingQueueToEventList; the patch's answers come back as dirty slots or
 * pushed events and reach the handler through drainEvents. Action numbers kept in Shadow let
 * takeNews and deliverModelNews decide what the client has yet to hear. Code that calls the
 * handler raises callbacksInFlight before reading the handler pointer, and release clears that
 * pointer before waiting on the count.
 */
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

// Constructor arguments for the two kinds of incoming queue. How many events are admitted is
// limited separately, by IncomingRoom in reserveIncoming.
constexpr std::size_t SingleProducerRoom = 256;
constexpr std::size_t MultiProducerRoom = 4 * 32;
/** How long a release waits for a handler call that is already running. */
constexpr std::chrono::milliseconds ReleaseWait{1000};

/** Raises value to at least to; several threads may raise it at once. */
void raise(std::atomic<std::uint64_t>& value, std::uint64_t to) noexcept {
    // A failed exchange reloads known, so the loop ends once the value is stored or another thread
    // has gone higher. With value 5 and to 8, a rival storing 9 first makes known 9, and 9 stays.
    std::uint64_t known = value.load();
    while (known < to && !value.compare_exchange_weak(known, to)) {
    }
}

/** The channel whose events this thread is delivering, so a handler may release its own
    channel without waiting for itself. */
thread_local const ParameterInterfaceAsyncImpl* channelBeingDrained = nullptr;

} // namespace

ParameterInterfaceAsyncImpl::Shadow::Shadow(std::size_t n)
    : count(n), values(new std::atomic<double>[n]), ownAction(new std::atomic<std::uint64_t>[n]),
      heardAction(new std::atomic<std::uint64_t>[n]) {
    // Before C++20 a default-constructed atomic holds no defined value, so each one is stored
    // explicitly. Relaxed order is enough: no other thread sees the arrays until the shadow
    // pointer is stored.
    for (std::size_t i = 0; i < n; ++i) {
        values[i].store(0.0, std::memory_order_relaxed);
        ownAction[i].store(0, std::memory_order_relaxed);
        heardAction[i].store(0, std::memory_order_relaxed);
    }
}

ParameterInterfaceAsyncImpl::ParameterInterfaceAsyncImpl(Engine& owner, EventHandler* eventHandler, bool multiProducer)
    : engine(owner), hasHandler(eventHandler != nullptr), handler(eventHandler), lastSource(this) {
    if (multiProducer) {
        incomingQueue = std::make_unique<MultiProducerQueue<EventVariant>>(MultiProducerRoom);
    } else {
        incomingQueue = std::make_unique<SingleProducerQueue<EventVariant>>(SingleProducerRoom);
    }
    // Without a handler outgoingQueue stays null; drainEvents and enqueueOutgoing both test for
    // that case before they touch it.
    if (hasHandler) {
        outgoingQueue = std::make_unique<SingleProducerQueue<EventVariant>>(OutgoingRoom);
    }
    // Must happen before any client call, because the client methods dereference shadow without a
    // null check.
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
    // The shadow only bounds the index. The value comes from the ledger, so it can be newer than
    // what the client was last told.
    return index < shadow.load()->count ? engine.getLedger().read(index).value : 0.0;
}

void ParameterInterfaceAsyncImpl::announceValues() {
    if (released.load() || !hasHandler) {
        return;
    }
    // The count goes up before the handler is read, while release clears the handler before it
    // reads the count. Whichever order the threads run in, either this call sees null or release
    // sees the call and waits.
    callbacksInFlight.fetch_add(1);
    if (EventHandler* owner = handler.load()) {
        owner->eventsAvailable();
    }
    callbacksInFlight.fetch_sub(1);
}

void ParameterInterfaceAsyncImpl::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    queueParameterValue(index, value, time);
}

bool ParameterInterfaceAsyncImpl::queueParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    // Host values arrive from outside: a NaN or infinity must never reach the patch.
    if (!std::isfinite(value) || !std::isfinite(time)) {
        return false;
    }
    // Constrained before it is numbered, so the ledger, the shadow and the queued event all hold
    // the same allowed value.
    const ParameterValue constrained = engine.constrainParameterValue(index, value);
    if (!std::isfinite(constrained)) {
        return false;
    }
    const ParameterEvent change{index, time, constrained, this, nullptr};
    Shadow* current = shadow.load();
    if (index < current->count) {
        return queueTrackedChange(*current, change);
    }
    // A parameter the patch lacks: queued for the patch to judge, no value to keep.
    if (!reserveIncoming()) {
        return false;
    }
    if (!incomingQueue->enqueue(change)) {
        // The claim has to be given back, or each failed enqueue would cost one of the
        // IncomingRoom places for good.
        incomingHeld.fetch_sub(1);
        return false;
    }
    return true;
}

// Records the change in the ledger first, then in the shadow, and queues it last. Once the ledger
// has given it a number the change counts as made, so the result is true even if the queue takes
// nothing.
bool ParameterInterfaceAsyncImpl::queueTrackedChange(Shadow& current, ParameterEvent change) {
    const ParameterIndex index = change.index;
    change.action = engine.getLedger().set(index, change.value, change.source);
    if (change.action == 0) {
        return false;  // a patch is being installed
    }
    // An event given to queueEvent may name another source. It then counts as heard by this client
    // but not as the client's own set.
    if (change.source == this) {
        raise(current.ownAction[index], change.action);
    }
    // What the client set itself it knows: older news of the parameter is no news to it.
    raise(current.heardAction[index], change.action);
    current.values[index].store(change.value);
    engine.announceValues(this);
    // Without room the value is in the values model alone, which the next block applies.
    if (!reserveIncoming()) {
        return true;
    }
    if (!incomingQueue->enqueue(change)) {
        incomingHeld.fetch_sub(1);
    }
    return true;
}

// Adds first and looks at the previous count, so two threads cannot both take the last place. With
// a room of 256, a previous count of 255 succeeds and 256 is undone and refused.
bool ParameterInterfaceAsyncImpl::reserveIncoming() {
    if (incomingHeld.fetch_add(1) < IncomingRoom) {
        return true;
    }
    incomingHeld.fetch_sub(1);
    return false;
}

// Takes a number and records the value directly, touching neither the incoming queue nor
// engine.announceValues. Raising both shadow numbers keeps drainEvents from reporting the value
// back to this client as news.
bool ParameterInterfaceAsyncImpl::setParameterValueFromAudioThread(ParameterIndex index, ParameterValue value) {
    if (!std::isfinite(value)) {
        return false;
    }
    const ParameterValue constrained = engine.constrainParameterValue(index, value);
    Shadow* current = shadow.load();
    if (!std::isfinite(constrained) || index >= current->count) {
        return false;
    }
    // This thread writes the model's block row; the next block applies it after the queues.
    ValueLedger& ledger = engine.getLedger();
    const std::uint64_t action = ledger.takeNumber();
    ledger.record(index, constrained, action, this);
    raise(current->ownAction[index], action);
    raise(current->heardAction[index], action);
    current->values[index].store(constrained);
    return true;
}

void ParameterInterfaceAsyncImpl::scheduleEvent(EventVariant event) {
    queueEvent(std::move(event));
}

bool ParameterInterfaceAsyncImpl::queueEvent(EventVariant event) {
    // A variant left without a value by an exception has no event to judge or queue, so it is
    // rejected before its content is examined.
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    Shadow* current = shadow.load();
    const ParameterEvent* change = std::get_if<ParameterEvent>(&event);
    if (change != nullptr) {
        if (!std::isfinite(change->value) || !std::isfinite(change->time)) {
            return false;
        }
        // Only a change without a target, for a parameter the shadow covers, is numbered in the
        // ledger. One aimed at a particular target is queued as a plain event and leaves the
        // ledger and shadow alone.
        if (change->index < current->count && change->target == nullptr) {
            return queueTrackedChange(*current, *change);
        }
    } else if (!std::isfinite(eventTime(event))) {
        return false;
    }
    if (!reserveIncoming()) {
        return false;
    }
    if (!incomingQueue->enqueue(std::move(event))) {
        incomingHeld.fetch_sub(1);
        return false;
    }
    return true;
}

void ParameterInterfaceAsyncImpl::drainEvents() {
    if (!outgoingQueue) {
        return;
    }
    // Held for the whole drain, handler calls included, so a second client thread waits until this
    // one has finished delivering.
    const std::lock_guard turn(drainTurn);
    callbacksInFlight.fetch_add(1);
    // Remembered because a handler may drain another channel from inside its call; when that inner
    // drain ends, this thread is again marked as delivering for the outer one.
    const ParameterInterfaceAsyncImpl* outer = channelBeingDrained;
    channelBeingDrained = this;
    // A destructor does the clean-up so that it also runs on the early returns and when a handler
    // throws. A count left raised would make release wait out its full time.
    struct Done {
        std::atomic<int>& inFlight;
        const ParameterInterfaceAsyncImpl* outer;
        ~Done() {
            channelBeingDrained = outer;
            inFlight.fetch_sub(1);
        }
    } done{callbacksInFlight, outer};

    EventVariant item;
    for (;;) {
        // Re-read before every delivery: a handler may release the channel.
        EventHandler* current = handler.load();
        if (current == nullptr) {
            return;
        }
        if (!outgoingQueue->dequeue(item)) {
            // The ledger is consulted only once the queue is empty, so what the blocks pushed is
            // told before values that reached the ledger by other ways.
            deliverModelNews(*current);
            return;
        }
        deliver(*current, item);
    }
}

// Decides by action number and by value. Suppose the client sets 0.2 as action 5 and 0.7 as action
// 6: the patch's answer to 5 is dropped because 6 is already heard, and an answer to 6 is passed
// on only if its value is not 0.7.
bool ParameterInterfaceAsyncImpl::takeNews(const ParameterEvent& change) {
    Shadow* current = shadow.load();
    if (change.index >= current->count) {
        // No shadow entry exists to compare with, so only the source decides: the client's own
        // change is not echoed, anybody else's is told.
        return change.source != this;
    }
    std::atomic<double>& held = current->values[change.index];
    std::atomic<std::uint64_t>& heard = current->heardAction[change.index];
    const std::uint64_t told = heard.load(std::memory_order_relaxed);
    // A change numbered 0 has no place in the order of actions, so it is not dropped for its age.
    if (change.action != 0 && change.action < told) {
        return false;  // older than what the client was told since
    }
    if (change.source == this) {
        // The patch's answer to this client's own change: news only when it differs from what
        // the client holds, and only when no newer change of the client's is on its way (that
        // one's answer will follow).
        if (change.action < current->ownAction[change.index].load() ||
            change.value == held.load(std::memory_order_relaxed)) {
            return false;
        }
    } else if (bracketsOpen == 0 && change.action != 0 && change.action == told &&
               change.value == held.load(std::memory_order_relaxed)) {
        return false;  // the same news again; inside a preset's or the start-up's notices it is told whole
    }
    // Value and number are updated together before the handler hears the change, so a repeat is
    // compared with what was just told. A change numbered 0 leaves the heard number as it was.
    held.store(change.value, std::memory_order_relaxed);
    raise(heard, change.action);
    return true;
}

// Collects first and delivers afterwards, since whether a begin notice must precede the first
// value is known only after every entry has been looked at.
void ParameterInterfaceAsyncImpl::deliverModelNews(EventHandler& to) {
    Shadow* current = shadow.load();
    const ValueLedger& ledger = engine.getLedger();
    // The shadow and the ledger are sized separately, so only indices present in both are read.
    const std::size_t count = std::min(current->count, ledger.size());
    modelNews.clear();
    bool restored = false;
    for (std::size_t i = 0; i < count; ++i) {
        const ValueLedger::Entry entry = ledger.read(i);
        std::atomic<std::uint64_t>& heard = current->heardAction[i];
        // What a block did comes with the block's own push, at its cadence.
        if (entry.fromBlock || entry.number <= heard.load(std::memory_order_relaxed)) {
            continue;
        }
        // Marked as heard even if it is skipped just below, so the next drain does not weigh the
        // same entry again.
        raise(heard, entry.number);
        // Its own value, or a value set to what it holds, is nothing new; a restore tells every
        // value it names, between its notices, as the patch does when it applies one.
        if (entry.source == this ||
            (!entry.restored && entry.value == current->values[i].load(std::memory_order_relaxed))) {
            continue;
        }
        current->values[i].store(entry.value, std::memory_order_relaxed);
        modelNews.push_back(ParameterEvent{static_cast<ParameterIndex>(i), 0.0, entry.value, entry.source, nullptr,
                                           entry.number});
        restored = restored || entry.restored;
    }
    if (modelNews.empty()) {
        return;
    }
    // A single restored entry puts the whole batch between the notices, including values in it
    // that other clients set.
    if (restored) {
        to.handlePresetEvent(PresetEvent(0.0, PresetEvent::SettingBegin));
    }
    for (const ParameterEvent& change : modelNews) {
        lastSource = change.source;
        lastIndex = change.index;
        to.handleParameterEvent(change);
    }
    if (restored) {
        to.handlePresetEvent(PresetEvent(0.0, PresetEvent::SettingEnd));
    }
}

void ParameterInterfaceAsyncImpl::deliver(EventHandler& to, const EventVariant& event) {
    switch (event.index()) {
        case eventIndex<ParameterEvent>: {
            const auto& change = std::get<ParameterEvent>(event);
            if (takeNews(change)) {
                to.handleParameterEvent(change);
            }
            // Noted even when takeNews held the change back.
            lastSource = change.source;
            lastIndex = change.index;
            break;
        }
        case eventIndex<MidiEvent>: to.handleMidiEvent(std::get<MidiEvent>(event)); break;
        case eventIndex<MessageEvent>: to.handleMessageEvent(std::get<MessageEvent>(event)); break;
        case eventIndex<PresetEvent>: {
            const auto& preset = std::get<PresetEvent>(event);
            // Counted before the handler is called. While the count is above zero, takeNews lets a
            // value through even if the client already holds it under the same number.
            if (preset.type == PresetEvent::SettingBegin) ++bracketsOpen;
            if (preset.type == PresetEvent::SettingEnd && bracketsOpen > 0) --bracketsOpen;
            to.handlePresetEvent(preset);
            break;
        }
        case eventIndex<TempoEvent>: to.handleTempoEvent(std::get<TempoEvent>(event)); break;
        case eventIndex<TransportEvent>: to.handleTransportEvent(std::get<TransportEvent>(event)); break;
        case eventIndex<BeatTimeEvent>: to.handleBeatTimeEvent(std::get<BeatTimeEvent>(event)); break;
        case eventIndex<TimeSignatureEvent>: to.handleTimeSignatureEvent(std::get<TimeSignatureEvent>(event)); break;
        case eventIndex<StartupEvent>: {
            const auto& startup = std::get<StartupEvent>(event);
            // Shares its counter with the preset notices, so nesting works: a start-up begin gives
            // 1, a preset begin inside it 2, and the preset's end returns to 1, still open. An end
            // that finds 0 leaves it there.
            if (startup.type == StartupEvent::Begin) ++bracketsOpen;
            if (startup.type == StartupEvent::End && bracketsOpen > 0) --bracketsOpen;
            to.handleStartupEvent(startup);
            break;
        }
        case eventIndex<BBUEvent>: to.handleBBUEvent(std::get<BBUEvent>(event)); break;
        default:
            if (event.valueless_by_exception()) {
                throw std::bad_variant_access();
            }
            break;  // clock, data-reference, outlet, universal, parameter-bang and empty events
    }
}

void ParameterInterfaceAsyncImpl::release(const ParameterEventInterface* facade) {
    // Set first, so that pushOutgoingEvent and announceValues turn away new work while the handler
    // is being detached.
    released.store(true);
    EventHandler* const owner = handler.exchange(nullptr);
    // The link is cut only if it still names this facade; a handler that has since been given
    // another channel keeps that one. On a second release owner is null and this step is skipped.
    if (owner != nullptr && facade != nullptr && owner->parameterInterface == facade) {
        owner->parameterInterface = nullptr;
    }
    // A handler call that started before the handler was cleared may still run; wait for it,
    // but never for the call this thread is itself inside.
    const int ownCalls = channelBeingDrained == this ? 1 : 0;
    const auto deadline = std::chrono::steady_clock::now() + ReleaseWait;
    // The wait is bounded: when the deadline passes, release goes on even if a handler call is
    // still running.
    while (callbacksInFlight.load() > ownCalls && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // After deactivate() the engine is not notified.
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
    // Builds and fills a new Shadow completely before storing its pointer, so client threads see
    // either the old state or the finished new one. Replaced shadows stay in the vector until the
    // channel is destroyed.
    const auto count = static_cast<std::size_t>(engine.getNumParameters());
    auto fresh = std::make_unique<Shadow>(count);
    const ValueLedger& ledger = engine.getLedger();
    for (std::size_t i = 0; i < count; ++i) {
        const ValueLedger::Entry entry = ledger.read(i);
        fresh->values[i].store(entry.value, std::memory_order_relaxed);
        // Starting from the ledger's current number makes the present values count as heard; only
        // later actions become news.
        fresh->heardAction[i].store(entry.number, std::memory_order_relaxed);
    }
    shadows.push_back(std::move(fresh));
    shadow.store(shadows.back().get());

    dirtyParameters.assign(count, ParameterEvent{});
    // A negative time lets the next push go out without waiting for the interval.
    lastPushTime = -1.0;
}

void ParameterInterfaceAsyncImpl::notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index,
                                                              ParameterValue value) {
    // A later change overwrites the slot, so only the newest value goes out. The index may differ
    // from the cause's: a change of parameter 3 with action 12 that also moves parameter 5 fills
    // slot 5 with that action's time, source and number.
    if (index < dirtyParameters.size()) {
        dirtyParameters[index] = ParameterEvent{index, cause.time, value, cause.source, nullptr, cause.action};
    }
}

void ParameterInterfaceAsyncImpl::drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime time) {
    // What was queued when the block began, at most IncomingRoom: however fast clients queue,
    // the block's work stays bounded.
    const std::int64_t waiting = incomingHeld.load();
    std::int64_t taken = 0;
    EventVariant event;
    while (taken < waiting && incomingQueue->dequeue(event)) {
        ++taken;
        if (const auto* change = std::get_if<ParameterEvent>(&event); change != nullptr && change->action != 0) {
            engine.noteQueuedAction(change->index, change->action);
        }
        // An event cannot take effect before the block starts, so earlier times are moved up and
        // later ones kept. In a block starting at 100, an event for 0 becomes 100 and one for 105
        // stays.
        if (!std::holds_alternative<EmptyEvent>(event) && eventTime(event) < time) {
            setEventTime(event, time);
        }
        list.addEvent(std::move(event));
    }
    if (taken > 0) {
        // Subtracts what was really dequeued, not what was waiting: a client may have claimed a
        // place and not yet enqueued its event, and that claim must stay counted.
        incomingHeld.fetch_sub(taken);
    }
}

bool ParameterInterfaceAsyncImpl::enqueueOutgoing(const EventVariant& event) {
    if (!hasHandler) {
        // Without a handler nobody drains; reads answer the values model.
        return true;
    }
    if (!outgoingQueue->tryEnqueue(event)) {
        return false;
    }
    eventsPending = true;
    // Recorded only for notices that entered the queue, so coalesce can tell whether the client is
    // owed an end.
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
            // Replaces whatever waited in the slot: after an overflow the client gets the latest
            // value, not the steps in between.
            dirtyParameters[change->index] = *change;
        }
    } else if (const auto* preset = std::get_if<PresetEvent>(&event)) {
        if (preset->type == PresetEvent::Touched) {
            // A flag rather than a count, so several touched notices held back together reach the
            // client as one.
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

// Each item is cleared only after it has been queued. If the queue fills again, the next call
// carries on with what is left and repeats nothing.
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
        // Carries the time of the flush, while the held-back ends keep the times they were first
        // given.
        if (!enqueueOutgoing(PresetEvent(time, PresetEvent::Touched))) {
            return false;
        }
        touchedHeldBack = false;
    }
    // Cleared only when everything held back is in the queue. Until then pushOutgoingEvent diverts
    // new events to coalesce, so none overtakes the waiting ones.
    overflowed = false;
    return true;
}

void ParameterInterfaceAsyncImpl::pushDirtyParametersNow(MillisecondTime time) {
    // Out of turn: the blocks' own pushes keep their schedule.
    const double scheduled = lastPushTime;
    // The negative time switches the interval test off for this one call. With a last push at 100,
    // a call at 107 goes out, and a block at 110 still waits for 115.
    lastPushTime = -1.0;
    pushDirtyParameters(time);
    lastPushTime = scheduled;
}

void ParameterInterfaceAsyncImpl::pushDirtyParameters(MillisecondTime time) {
    // Tried on each call regardless of the interval, so held-back news leaves as soon as the
    // client has made room.
    if (overflowed) {
        if (flushHeldBack(time)) {
            lastPushTime = time;
        }
        return;
    }
    // With a last push at 100, a block at 110 returns here and one at 115 or later pushes. What
    // the patch changes meanwhile gathers in the slots.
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
    // The flag is tested first, so while older news is waiting a new event is not queued even if
    // there is room.
    if (overflowed || !enqueueOutgoing(event)) {
        overflowed = true;
        coalesce(event);
    }
}

void ParameterInterfaceAsyncImpl::notifyOutgoingEvents() {
    if (!eventsPending) {
        return;
    }
    // Reset before the call and set again by the next successful enqueue, so the handler is called
    // once however many events were queued since the last time.
    eventsPending = false;
    callbacksInFlight.fetch_add(1);
    if (EventHandler* current = handler.load()) {
        current->eventsAvailable();
    }
    callbacksInFlight.fetch_sub(1);
}

} // namespace Patchkit
