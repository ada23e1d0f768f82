#pragma once
// The engine's face of a parameter channel. Except where noted, the engine calls these on the
// audio thread, or on the installing or preset thread while blocks are held off.

#include "runtime/EventList.h"
#include "runtime/ParameterEventInterface.h"

#include <cstddef>

namespace Patchkit {

class ParameterEventInterfaceImpl : public ParameterEventInterface {
public:
    /** Parameter count and shadow values follow the installed patch; dirty slots are cleared. */
    virtual void refreshParameterCountAndValues() = 0;
    /** The patch changed parameter index to value while cause was dispatched; coalesced. */
    virtual void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) = 0;
    /** Moves the client's queued events into list, none earlier than time. */
    virtual void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime time) = 0;
    /** Pushes the coalesced changes out, at most once per push interval of engine time. */
    virtual void pushDirtyParameters(MillisecondTime time) = 0;
    /** The same whatever the push interval holds back: between blocks, time stands still. */
    virtual void pushDirtyParametersNow(MillisecondTime time) { pushDirtyParameters(time); }
    virtual void pushOutgoingEvent(EventVariant event) = 0;
    /** Tells the handler once when something was pushed since the last call. */
    virtual void notifyOutgoingEvents() = 0;
    virtual bool isActive() = 0;
    /** The engine no longer serves the channel. */
    virtual void deactivate() = 0;
    /** The client released the channel (client thread). */
    virtual void notifyParameterInterfaceDeleted() = 0;
    /** Client thread: the values model holds news for this client; its handler hears it. */
    virtual void announceValues() {}
};

/** A request to the audio thread to start or stop serving a channel. */
struct ServiceNotification {
    enum Type : std::int32_t { Invalid = 0, AddInterface = 1, RemoveInterface = 2 };

    Type type = Invalid;
    ParameterEventInterfaceImpl* parameterInterface = nullptr;
};

} // namespace Patchkit
