#pragma once
// A small engine for the shell's tests: a settable current time, a record of everything the patch
// calls on it, and a queue of the events the patch scheduled for itself, dispatched in time order
// (equal times in scheduling order) the way the real engine's first block does.

#include "runtime/EngineInterface.h"
#include "runtime/EventTarget.h"
#include "runtime/List.h"
#include "runtime/Types.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace plumora::test {

class RecordingEngine final : public Patchkit::EngineInterface {
public:
    enum class Kind { Clock, ParameterBang, DataRef };
    struct Pending {
        Kind kind;
        Patchkit::MillisecondTime time;
        Patchkit::EventTarget* target = nullptr;  // clock events
        Patchkit::ClockId id = 0;                  // clock id, parameter index or data-ref index
        bool hasValue = false;
        double value = 0.0;
    };
    struct Notification {
        Patchkit::ParameterIndex index;
        double value;
        bool ignoreValue;
    };

    Patchkit::MillisecondTime now = 0.0;
    std::vector<Pending> queue;
    std::vector<Notification> notifications;
    std::vector<std::int64_t> dataRefUpdates;
    std::vector<std::string> log;  // every call and dispatch, in order
    int touches = 0;
    /** Off: calls are still served but not written down, so the fixture itself allocates
     *  nothing while a test checks the patch for allocations. */
    bool recording = true;
    /** Called at each presetTouched, so a test can look at the patch at that moment. */
    std::function<void()> onTouched;

    /** Delivers every queued event due at or before `until` to patch, in order. Events the
     *  handlers schedule meanwhile join the queue at their place. */
    void dispatch(Patchkit::PatcherEventTarget& patch, Patchkit::MillisecondTime until) {
        while (!queue.empty() && queue.front().time <= until) {
            const Pending event = queue.front();
            queue.erase(queue.begin());
            const Patchkit::MillisecondTime time = std::max(now, event.time);
            switch (event.kind) {
            case Kind::Clock: {
                if (recording) log.push_back("dispatch clock " + std::to_string(event.id));
                auto* target = event.target != nullptr ? event.target : &patch;
                target->processClockEvent(time, event.id, event.hasValue, event.value);
                break;
            }
            case Kind::ParameterBang:
                if (recording) log.push_back("dispatch bang " + std::to_string(event.id));
                patch.processParameterBangEvent(static_cast<Patchkit::ParameterIndex>(event.id), time);
                break;
            case Kind::DataRef:
                if (recording) log.push_back("dispatch dataref " + std::to_string(event.id));
                patch.processDataViewUpdate(event.id, time);
                break;
            }
        }
    }
    void dispatchAll(Patchkit::PatcherEventTarget& patch) { dispatch(patch, now); }

    std::vector<Patchkit::ParameterIndex> scheduledBangs() const {
        std::vector<Patchkit::ParameterIndex> bangs;
        for (const Pending& p : queue) {
            if (p.kind == Kind::ParameterBang) bangs.push_back(static_cast<Patchkit::ParameterIndex>(p.id));
        }
        return bangs;
    }
    std::vector<Patchkit::ClockId> scheduledClocks(const Patchkit::EventTarget* target) const {
        std::vector<Patchkit::ClockId> ids;
        for (const Pending& p : queue) {
            if (p.kind == Kind::Clock && p.target == target) ids.push_back(p.id);
        }
        return ids;
    }

    // --- EngineInterface
    void scheduleClockEvent(Patchkit::EventTarget* target, Patchkit::ClockId index, Patchkit::MillisecondTime time) override {
        if (recording) log.push_back("schedule clock " + std::to_string(index));
        add(Pending{Kind::Clock, time, target, index});
    }
    void scheduleClockEventWithValue(Patchkit::EventTarget* target, Patchkit::ClockId index, Patchkit::MillisecondTime time,
                                     Patchkit::ParameterValue value) override {
        if (recording) log.push_back("schedule clock " + std::to_string(index));
        add(Pending{Kind::Clock, time, target, index, true, value});
    }
    void flushClockEvents(Patchkit::EventTarget* target, Patchkit::ClockId index, bool) override {
        if (recording) log.push_back("flush clock " + std::to_string(index));
        std::erase_if(queue, [&](const Pending& p) { return p.kind == Kind::Clock && p.target == target && p.id == index; });
    }
    void flushClockEventsWithValue(Patchkit::EventTarget*, Patchkit::ClockId, Patchkit::ParameterValue, bool) override {}
    void sendMidiEvent(int, int, int, int, Patchkit::MillisecondTime) override {}
    void sendMidiEventList(int, const Patchkit::list&, Patchkit::MillisecondTime) override {}
    void sendOutlet(Patchkit::EngineLink*, std::uint64_t, Patchkit::ParameterValue, std::int64_t) override {}
    void sendDataRefUpdated(std::int64_t index) override {
        log.push_back("dataref " + std::to_string(index));
        dataRefUpdates.push_back(index);
        add(Pending{Kind::DataRef, now, nullptr, index});
    }
    void sendTempoEvent(double) override {}
    void sendTransportEvent(Patchkit::TransportState) override {}
    void sendBeatTimeEvent(double) override {}
    void sendTimeSignatureEvent(std::int64_t, std::int64_t) override {}
    void sendNumMessage(Patchkit::MessageTag, Patchkit::MessageTag, double, Patchkit::MillisecondTime) override {}
    void sendListMessage(Patchkit::MessageTag, Patchkit::MessageTag, const Patchkit::list&, Patchkit::MillisecondTime) override {}
    void sendBangMessage(Patchkit::MessageTag, Patchkit::MessageTag, Patchkit::MillisecondTime) override {}
    void notifyParameterValueChanged(Patchkit::ParameterIndex index, Patchkit::ParameterValue value, bool ignoreValue) override {
        if (!recording) return;
        log.push_back("notify " + std::to_string(index));
        notifications.push_back({index, value, ignoreValue});
    }
    void scheduleParameterChange(Patchkit::ParameterIndex, Patchkit::ParameterValue, Patchkit::MillisecondTime) override {}
    void scheduleParameterBang(Patchkit::ParameterIndex index, Patchkit::MillisecondTime offset) override {
        log.push_back("schedule bang " + std::to_string(index));
        add(Pending{Kind::ParameterBang, now + offset, nullptr, static_cast<Patchkit::ClockId>(index)});
    }
    void updatePatcherEventTarget(const Patchkit::EventTarget*, Patchkit::PatcherEventTarget*) override {}
    void rescheduleEventTarget(const Patchkit::EventTarget*) override {}
    Patchkit::MillisecondTime getCurrentTime() override { return now; }
    void presetTouched() override {
        ++touches;
        if (recording) log.push_back("touched");
        if (onTouched) onTouched();
    }

private:
    void add(const Pending& event) {
        const auto place = std::upper_bound(queue.begin(), queue.end(), event.time,
                                            [](double t, const Pending& p) { return t < p.time; });
        queue.insert(place, event);
    }
};

} // namespace plumora::test
