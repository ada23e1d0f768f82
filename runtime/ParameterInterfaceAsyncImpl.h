#pragma once
// A parameter channel between one client and the audio thread. The client sets values and
// schedules events through a lock-free incoming queue and reads shadow copies of every
// parameter; the audio thread coalesces the changes the patch reports into one dirty slot per
// parameter, pushes them at most every 15 ms of engine time into a pre-sized outgoing queue,
// and tells the client's handler once per block. The client collects everything with
// drainEvents() on its own thread. Drains may also come from a second client thread (a host
// that restores state on its own thread while the message thread drains): they take turns, as
// the outgoing queue has room for one consumer only.
//
// The audio thread never grows a queue: when the outgoing queue is full, parameter changes
// stay in their dirty slots, a touched notice and the end of an open begin/end bracket wait,
// and everything is delivered, in that order, once the client has drained.
//
// Values set from the audio thread itself (an LV2 host's control ports, applied in its run call)
// skip the incoming queue, whose room a host running blocks of a frame or two would outgrow
// before the next processing block: each goes into a pending slot of its parameter, the newest
// value replacing an older one not yet taken, and the next block takes the slots after the queue.
//
// A block takes at most what the incoming queue held when it began, and the queue holds at most
// IncomingRoom events: a value set while it is that full goes into its parameter's overflow slot
// instead, replacing an older one there. Every change of the client's own carries its place in
// the order of the client's changes, and a block passes over one older than a change of that
// parameter it has already applied, so the newest value wins wherever the two roads cross. A
// client thread that sets values in a loop can neither keep a block busy nor grow the engine's
// event list, and its newest value per parameter still arrives.
//
// Release is final: after release() returns no handler call starts, even if a block is running.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/EventQueue.h"
#include "runtime/ParameterEventInterfaceImpl.h"

namespace Patchkit {

class Engine;
class EventHandler;

class ParameterInterfaceAsyncImpl final : public ParameterEventInterfaceImpl {
public:
    static constexpr double PushIntervalMs = 15.0;
    /** Room of the outgoing queue: a preset application or a start-up several times over. */
    static constexpr std::size_t OutgoingRoom = 1024;
    /** Events the incoming queue holds before values wait in their pending slots (and other
        events are refused): what one block takes from it at most. */
    static constexpr std::int64_t IncomingRoom = 256;

    /** Multi-producer channels take value changes from any number of threads at once. */
    ParameterInterfaceAsyncImpl(Engine& engine, EventHandler* handler, bool multiProducer);
    ~ParameterInterfaceAsyncImpl() override;

    ParameterInterfaceAsyncImpl(const ParameterInterfaceAsyncImpl&) = delete;
    ParameterInterfaceAsyncImpl& operator=(const ParameterInterfaceAsyncImpl&) = delete;

    // Client side.
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    /** The shadow value; 0 for an index the installed patch does not have. */
    ParameterValue getParameterValue(ParameterIndex index) override;
    /** Constrains, updates the shadow and queues the change. A value that is not finite is
        ignored. */
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    /** As setParameterValue; false (shadow unchanged) when the value is not finite or the queue
        refused the change. When the queue is full, the value waits in its parameter's pending
        slot (false for an index the installed patch does not have). */
    bool queueParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time);
    /** For the thread that runs blocks, one call at a time: constrains, updates the shadow and
        keeps the value in its parameter's pending slot, which the next block takes at its start
        (after the incoming queue, so within one block this value comes last). A value set again
        before that block replaces the pending one. Never allocates, never waits. False (nothing
        changed) when the value is not finite or the installed patch has no such parameter. */
    bool setParameterValueFromAudioThread(ParameterIndex index, ParameterValue value);
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    /** Queues any event. A parameter event with a value that is not finite is ignored. */
    void scheduleEvent(EventVariant event) override;
    /** False when the event was not queued: a value that is not finite, no memory, or a full
        queue (where this channel's own parameter changes wait in their pending slots). */
    bool queueEvent(EventVariant event);
    /** Client thread, one at a time. Does nothing once the channel is released. */
    void drainEvents() override;

    /** Stops every handler call; waits briefly for one in flight, then tells the engine. A
        handler that still names facade as its channel forgets it, so it never holds a dangling
        pointer. */
    void release(const ParameterEventInterface* facade = nullptr);

    // Engine side.
    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) override;
    void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime time) override;
    void pushDirtyParameters(MillisecondTime time) override;
    void pushDirtyParametersNow(MillisecondTime time) override;
    void pushOutgoingEvent(EventVariant event) override;
    void notifyOutgoingEvents() override;
    bool isActive() override { return active.load(); }
    void deactivate() override { active.store(false); }
    void notifyParameterInterfaceDeleted() override;
    void showParkedPresetValues(const ParameterValue* values, std::size_t count) override;
    void parkedPresetApplied() override;
    bool holdsWaitingEvents() const override;

private:
    /** An outgoing event and, for an echo of this client's own change, how many of its own
        changes of that parameter the audio thread had taken when it was pushed. */
    struct Outgoing {
        EventVariant event;
        std::uint64_t ownChangesTaken = 0;
    };

    /** An incoming event; order places a change of the client's own among its others (0 for
        any other event); generation is the engine's restore count when it was queued. */
    struct Incoming {
        EventVariant event;
        std::uint64_t order = 0;
        std::uint64_t generation = 0;
    };

    /** One value slot per parameter, the order of the change each holds (0 for none given), the
        restore count when it was set, and whether any may be filled (set after a slot is). */
    struct SlotRow {
        explicit SlotRow(std::size_t n);
        std::unique_ptr<std::atomic<double>[]> values;
        std::unique_ptr<std::atomic<std::uint64_t>[]> orders;
        std::unique_ptr<std::atomic<std::uint64_t>[]> generations;
        std::atomic<bool> anyFilled{false};
    };

    /** Per-parameter state client threads touch; replaced, never resized, per installed patch. */
    struct Shadow {
        explicit Shadow(std::size_t n);
        std::size_t count;
        std::unique_ptr<std::atomic<double>[]> values;
        std::unique_ptr<std::atomic<std::uint64_t>[]> ownChangesMade;
        /** Values not yet taken by a block, NaN for none: set from the audio thread, and set
            by client threads while the incoming queue is full. */
        SlotRow pending;
        SlotRow overflow;
        /** Parameters whose parked value the handler has not heard yet. */
        std::unique_ptr<std::atomic<bool>[]> parkedNews;
        std::atomic<bool> anyParkedNews{false};
    };

    enum Bracket { Setting, Startup, BracketCount };

    bool enqueueOutgoing(const EventVariant& event);
    void coalesce(const EventVariant& event);
    bool flushHeldBack(MillisecondTime time);
    void storeShadow(ParameterIndex index, ParameterValue value);
    void deliver(EventHandler& handler, const Outgoing& item);
    /** Tells the handler the values of a parked preset, between begin and end notices, so a
        client whose blocks stopped hears them now rather than after a block that may not come. */
    void deliverParkedNews(EventHandler& handler);
    /** Puts value into index's slot of row (index below current's count), replacing a value
        not yet taken. */
    void hold(Shadow& current, SlotRow& row, ParameterIndex index, ParameterValue value);
    /** For a client thread: queues the change of a parameter the patch has, or keeps it in the
        parameter's overflow slot when the queue is full. false when the heap refused the queue
        room. */
    bool queueOwnChange(Shadow& current, const EventVariant& event, ParameterIndex index, ParameterValue value);
    /** Claims room for one event in the incoming queue; false when it is full. */
    bool reserveIncoming();
    /** Whether a change of index in the given order is older than one a block applied; if not,
        it becomes the newest applied. Counts it as one of the client's own changes taken. */
    bool takeOwnChange(ParameterIndex index, std::uint64_t order);
    /** Whether a value stamped with generation was set before the last restore applied. */
    bool superseded(std::uint64_t generation) const;
    /** Adds the values of the first count slots of row to list, emptying them. */
    void takeSlots(SlotRow& row, std::size_t count, EventList<EventVariant>& list, MillisecondTime time);

    Engine& engine;
    const bool hasHandler;
    std::atomic<EventHandler*> handler;
    std::atomic<int> callbacksInFlight{0};
    std::atomic<bool> released{false};
    std::atomic<bool> active{true};
    std::unique_ptr<EventQueueBase<Incoming>> incomingQueue;
    std::unique_ptr<EventQueueBase<Outgoing>> outgoingQueue;
    std::recursive_mutex drainTurn;  // client threads only; a handler may drain again

    std::atomic<Shadow*> shadow{nullptr};
    std::atomic<std::int64_t> incomingHeld{0};  // room claimed in the incoming queue, not yet taken
    std::atomic<std::uint64_t> changesOrdered{0};  // the client's own changes given an order
    std::vector<std::unique_ptr<Shadow>> shadows;  // readers may hold an old one

    // Audio thread (or a thread that holds blocks off).
    std::vector<ParameterEvent> dirtyParameters;
    std::vector<std::uint64_t> ownChangesTaken;
    std::vector<std::uint64_t> newestOrderApplied;
    bool eventsPending = false;
    bool overflowed = false;
    bool touchedHeldBack = false;
    bool bracketOpen[BracketCount] = {false, false};
    bool endHeldBack[BracketCount] = {false, false};
    MillisecondTime endTime[BracketCount] = {0.0, 0.0};
    double lastPushTime = -1.0;

    // Draining thread.
    ParameterEventInterface* lastSource;
    ParameterIndex lastIndex = INVALID_INDEX;
};

} // namespace Patchkit
