#pragma once
// The periodic clock of the random delay and the modulated diffuser: a toggle switches it on and
// off; while on it ticks at once and then every interval, on engine time (not on the transport).
// The owner runs the tick's work when the engine delivers the clock event and then re-arms it.

#include "runtime/EngineInterface.h"
#include "runtime/EventTarget.h"
#include "runtime/Types.h"

namespace Patchkit::output {

class PeriodicClock {
public:
    PeriodicClock(ClockId clockId, double intervalMs) noexcept : id(clockId), interval(intervalMs) {}

    void reset() noexcept {
        on = false;
        toggle = 0.0;
    }

    /** The toggle: on unless value is 0; pending ticks are dropped and, when on, one is
     *  scheduled at now. */
    void setToggle(double value, EngineInterface* engine, EventTarget* owner, MillisecondTime now) {
        toggle = value != 0.0 ? 1.0 : 0.0;
        on = toggle != 0.0;
        if (engine == nullptr) return;
        engine->flushClockEvents(owner, id, false);
        if (on) engine->scheduleClockEvent(owner, id, now);
    }

    /** After a tick at tickTime: pending ticks are dropped and, when on, the next is scheduled
     *  one interval later. */
    void rearm(EngineInterface* engine, EventTarget* owner, MillisecondTime tickTime) {
        if (engine == nullptr) return;
        engine->flushClockEvents(owner, id, false);
        if (on) engine->scheduleClockEvent(owner, id, tickTime + interval);
    }

    ClockId clockId() const noexcept { return id; }
    double toggleValue() const noexcept { return toggle; }
    bool isOn() const noexcept { return on; }
    double intervalMs() const noexcept { return interval; }

private:
    ClockId id;
    double interval;
    bool on = false;
    double toggle = 0.0;
};

} // namespace Patchkit::output
