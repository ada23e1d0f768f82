#pragma once
// Hands one event to the matching handler of the patch, with its time raised to the start of
// the block being processed.

#include "runtime/EventVariant.h"
#include "runtime/Types.h"

namespace Patchkit {

class EventTarget;
class PatcherEventTarget;

class EventSender {
public:
    virtual ~EventSender() = default;
    virtual void sendEvent(const EventVariant& event) const = 0;
    virtual MillisecondTime correctTime(MillisecondTime time) const = 0;
};

class PatcherEventSender : public EventSender {
public:
    /** The default targets receive the events that name no target of their own. */
    PatcherEventSender(EventTarget* eventTarget, PatcherEventTarget* patcherEventTarget,
                       MillisecondTime currentTime) noexcept
        : eventTarget(eventTarget), patcherEventTarget(patcherEventTarget), currentTime(currentTime) {}

    /** Preset, start-up, universal and empty events call nothing: the engine handles the first
        two itself. Throws std::bad_variant_access for a variant that holds no event. */
    void sendEvent(const EventVariant& event) const override;

    MillisecondTime correctTime(MillisecondTime time) const override { return time < currentTime ? currentTime : time; }

private:
    EventTarget* eventTarget;
    PatcherEventTarget* patcherEventTarget;
    MillisecondTime currentTime;
};

} // namespace Patchkit
