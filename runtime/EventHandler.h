#pragma once
// The callbacks a client of the engine implements (the host processor, the editor). Everything
// but eventsAvailable() is called from drainEvents() on the thread that drains.

#include "runtime/Events.h"

namespace Patchkit {

class ParameterEventInterface;

class EventHandler {
public:
    virtual ~EventHandler() = default;

    /** The audio thread, at the end of a block that pushed something to this handler's channel,
        and any thread that sets a value or restores a preset (another client's news for this
        one), possibly at once. Must only trigger an asynchronous drain: never wait, never touch
        the channel. */
    virtual void eventsAvailable() = 0;

    virtual void handleParameterEvent(const ParameterEvent&) {}
    virtual void handleMidiEvent(const MidiEvent&) {}
    virtual void handleMessageEvent(const MessageEvent&) {}
    virtual void handlePresetEvent(const PresetEvent&) {}
    virtual void handleTempoEvent(const TempoEvent&) {}
    virtual void handleTransportEvent(const TransportEvent&) {}
    virtual void handleBeatTimeEvent(const BeatTimeEvent&) {}
    virtual void handleTimeSignatureEvent(const TimeSignatureEvent&) {}
    virtual void handleStartupEvent(const StartupEvent&) {}
    virtual void handleBBUEvent(const BBUEvent&) {}

    /** The channel the engine made for this handler; null until then. */
    ParameterEventInterface* parameterInterface = nullptr;
};

} // namespace Patchkit
