#pragma once
// What a patch calls on the engine that hosts it. Every operation runs on the thread that drives
// the engine: the audio thread during a block, or the installing or preset thread while blocks
// are held off. None takes a lock.

#include <cstddef>
#include <cstdint>

#include "runtime/Types.h"

namespace Patchkit {

template <typename T, std::size_t N> class listbase;
class EventTarget;
class PatcherEventTarget;
class EngineLink;

class EngineInterface {
public:
    /** A clock tick for target at time; a clock re-armed for its own time fires one sample later. */
    virtual void scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time) = 0;
    virtual void scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time,
                                             ParameterValue value) = 0;
    /** Cancels pending clock events of target and index; with execute they are delivered first. */
    virtual void flushClockEvents(EventTarget* target, ClockId index, bool execute) = 0;
    virtual void flushClockEventsWithValue(EventTarget* target, ClockId index, ParameterValue value, bool execute) = 0;

    virtual void sendMidiEvent(int port, int byte1, int byte2, int byte3, MillisecondTime time) = 0;
    virtual void sendMidiEventList(int port, const listbase<double, 0>& bytes, MillisecondTime time) = 0;
    virtual void sendOutlet(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value,
                            std::int64_t sampleOffset) = 0;
    virtual void sendDataRefUpdated(std::int64_t dataRefIndex) = 0;
    virtual void sendTempoEvent(double tempo) = 0;
    virtual void sendTransportEvent(TransportState state) = 0;
    virtual void sendBeatTimeEvent(double beatTime) = 0;
    virtual void sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator) = 0;
    virtual void sendNumMessage(MessageTag tag, MessageTag objectId, double payload, MillisecondTime time) = 0;
    virtual void sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& payload,
                                 MillisecondTime time) = 0;
    virtual void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;

    /** A parameter of the patch now holds value; the clients hear of it. */
    virtual void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) = 0;
    virtual void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) = 0;
    virtual void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) = 0;
    virtual void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* replacement) = 0;
    virtual void rescheduleEventTarget(const EventTarget* target) = 0;

    /** The start of the block being processed, or between blocks the start of the next one. */
    virtual MillisecondTime getCurrentTime() = 0;
    /** The patch's state changed; the clients get one Touched notice after the block. */
    virtual void presetTouched() = 0;

    virtual ~EngineInterface() = default;
};

} // namespace Patchkit
