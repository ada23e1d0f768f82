#pragma once
// What the engine delivers to a patch object. Times are engine milliseconds, never earlier than
// the start of the block being processed.

#include <cstddef>
#include <cstdint>

#include "runtime/Types.h"

namespace Patchkit {

template <typename T, std::size_t N> class listbase;
class EngineLink;

class EventTarget {
public:
    virtual void processMidiEvent(MillisecondTime time, int port, const unsigned char* data, std::uint64_t length) = 0;
    virtual void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) = 0;

protected:
    ~EventTarget() = default;
};

class PatcherEventTarget : public EventTarget {
public:
    virtual void processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized, MillisecondTime time) = 0;
    virtual void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletEvent(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletAtCurrentTime(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value) = 0;
    virtual void processDataViewUpdate(std::int64_t dataRefIndex, MillisecondTime time) = 0;
    virtual void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double payload) = 0;
    virtual void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                    const listbase<double, 0>& payload) = 0;
    virtual void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;

    // Transport: only patches that follow the host's transport override these.
    virtual void processTempoEvent(MillisecondTime /*time*/, double /*tempo*/) {}
    virtual void processTransportEvent(MillisecondTime /*time*/, TransportState /*state*/) {}
    virtual void processBeatTimeEvent(MillisecondTime /*time*/, double /*beatTime*/) {}
    virtual void processTimeSignatureEvent(MillisecondTime /*time*/, std::int64_t /*numerator*/, std::int64_t /*denominator*/) {}
    virtual void processBBUEvent(MillisecondTime /*time*/, double /*bars*/, double /*beats*/, double /*units*/) {}

    virtual void processParameterBangEvent(ParameterIndex index, MillisecondTime time) = 0;

protected:
    ~PatcherEventTarget() = default;
};

} // namespace Patchkit
