#pragma once
// A parameter channel between one client and the audio thread. The client sets values and
// schedules events through a lock-free incoming queue; each value set is also an action of the
// engine's values model (ValueLedger), which every read answers from. The audio thread coalesces
// the changes the patch reports into one dirty slot per parameter, pushes them at most every
// 15 ms of engine time into a pre-sized outgoing queue, and tells the client's handler once per
// block. The client collects everything with drainEvents() on its own thread: first what the
// audio thread pushed, then what the values model holds that the client has not heard (another
// client's value, a restore), so news reaches it whether blocks run or not. Every parameter
// event carries the number of its action, and a client is never handed a value older than one
// it has already been told of. Drains may also come from a second client thread (a host that
// restores state on its own thread while the message thread drains): they take turns, as the
// outgoing queue has room for one consumer only.
//
// The audio thread never grows a queue: when the outgoing queue is full, parameter changes
// stay in their dirty slots, a touched notice and the end of an open begin/end bracket wait,
// and everything is delivered, in that order, once the client has drained.
//
// A block takes at most what the incoming queue held when it began, and the queue holds at most
// IncomingRoom events: a value set while it is that full is in the values model alone, and the
// block brings the patch up to the model after the queue. Values set from the audio thread
// itself (an LV2 host's control ports, applied in its run call) take that road always. So a
// client that sets values in a loop can neither keep a block busy nor grow the engine's event
// list, and its newest value per parameter still arrives.
//
// Release is final: after release() returns no handler call starts, even if a block is running.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/EventQueue.h"
#include "runtime/ParameterEventInterfaceImpl.h"
#include "runtime/ValueLedger.h"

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
    /** The values model's value: the last action on the parameter, whoever made it; 0 for an
        index the installed patch does not have. */
    ParameterValue getParameterValue(ParameterIndex index) override;
    /** Constrains, numbers the change into the values model and queues it. A value that is
        not finite is ignored. */
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    /** As setParameterValue; false (nothing changed) when the value is not finite, or for an
        index the installed patch does not have when the queue refused the event. A value the
        full queue cannot take is in the values model, which the next block applies. */
    bool queueParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time);
    /** For the thread that runs blocks, one call at a time: constrains and numbers the value
        into the values model, which the next block applies after the incoming queue (so
        within one block this value comes last). Never allocates, never waits. False (nothing
        changed) when the value is not finite or the installed patch has no such parameter. */
    bool setParameterValueFromAudioThread(ParameterIndex index, ParameterValue value);
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    /** Queues any event. A parameter event with a value that is not finite is ignored. */
    void scheduleEvent(EventVariant event) override;
    /** False when the event was not queued: a value that is not finite, no memory, or a full
        queue (a parameter value then waits in the values model). */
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
    void announceValues() override;

private:
    /** Per-parameter state client threads touch; replaced, never resized, per installed patch. */
    struct Shadow {
        explicit Shadow(std::size_t n);
        std::size_t count;
        /** What the client holds: its own values and what it was told. */
        std::unique_ptr<std::atomic<double>[]> values;
        /** The number of the client's newest own value set. */
        std::unique_ptr<std::atomic<std::uint64_t>[]> ownAction;
        /** The number of the newest action the client has been told of (the draining thread). */
        std::unique_ptr<std::atomic<std::uint64_t>[]> heardAction;
    };

    enum Bracket { Setting, Startup, BracketCount };

    bool enqueueOutgoing(const EventVariant& event);
    void coalesce(const EventVariant& event);
    bool flushHeldBack(MillisecondTime time);
    void deliver(EventHandler& handler, const EventVariant& event);
    /** Whether the client is to hear change, and if so what it now holds. */
    bool takeNews(const ParameterEvent& change);
    /** Tells the handler what the values model holds that it has not heard, between preset
        notices when a restore is among it. */
    void deliverModelNews(EventHandler& handler);
    /** For a client thread: numbers a value of a parameter the patch has into the values model
        and queues its event when the queue has room. */
    bool queueTrackedChange(Shadow& current, ParameterEvent change);
    /** Claims room for one event in the incoming queue; false when it is full. */
    bool reserveIncoming();

    Engine& engine;
    const bool hasHandler;
    std::atomic<EventHandler*> handler;
    std::atomic<int> callbacksInFlight{0};
    std::atomic<bool> released{false};
    std::atomic<bool> active{true};
    std::unique_ptr<EventQueueBase<EventVariant>> incomingQueue;
    std::unique_ptr<EventQueueBase<EventVariant>> outgoingQueue;
    std::recursive_mutex drainTurn;  // client threads only; a handler may drain again

    std::atomic<Shadow*> shadow{nullptr};
    std::atomic<std::int64_t> incomingHeld{0};  // room claimed in the incoming queue, not yet taken
    std::vector<std::unique_ptr<Shadow>> shadows;  // readers may hold an old one

    // Audio thread (or a thread that holds blocks off).
    std::vector<ParameterEvent> dirtyParameters;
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
    std::vector<ParameterEvent> modelNews;
    /** Preset and start-up notices begun and not ended in what was drained. */
    int bracketsOpen = 0;
};

} // namespace Patchkit
