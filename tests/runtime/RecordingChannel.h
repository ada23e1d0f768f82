#pragma once
// A stand-in for a parameter channel that records what the engine does with it: the events it
// pushes, the changes it reports, and the calls around each block. Storage is pre-sized so the
// engine's block can be checked for allocations.

#include <string>
#include <vector>

#include "runtime/ParameterEventInterfaceImpl.h"

namespace Patchkit::test {

class RecordingChannel : public ParameterEventInterfaceImpl {
public:
    struct Change {
        ParameterEvent cause;
        ParameterIndex index;
        ParameterValue value;
    };

    RecordingChannel();

    /** Queues an event as a client would; the engine takes it at the next block start. */
    void queue(EventVariant event) { incoming.push_back(std::move(event)); }
    /** The pushed events as text, e.g. "startup 0 @0, param 1=0.5 @0, preset 1 @2". */
    std::string pushedText() const;

    std::vector<EventVariant> incoming;
    std::vector<EventVariant> pushed;
    std::vector<Change> changes;
    int refreshes = 0;
    int pushDirtyCalls = 0;
    int notifications = 0;  // notifyOutgoingEvents calls that had something pending
    int deactivations = 0;
    bool active = true;
    bool pending = false;

    // Client side: not used by the engine tests.
    ParameterIndex getNumParameters() const override { return 0; }
    const char* getParameterName(ParameterIndex) const override { return ""; }
    const char* getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0.0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    void scheduleEvent(EventVariant event) override { queue(std::move(event)); }
    void drainEvents() override {}

    // Engine side.
    void refreshParameterCountAndValues() override { ++refreshes; }
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) override {
        changes.push_back({cause, index, value});
    }
    void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime time) override;
    void pushDirtyParameters(MillisecondTime) override { ++pushDirtyCalls; }
    void pushOutgoingEvent(EventVariant event) override {
        pushed.push_back(std::move(event));
        pending = true;
    }
    void notifyOutgoingEvents() override {
        if (pending) {
            ++notifications;
        }
        pending = false;
    }
    bool isActive() override { return active; }
    void deactivate() override {
        active = false;
        ++deactivations;
    }
    void notifyParameterInterfaceDeleted() override {}
};

std::string describe(const EventVariant& event);

} // namespace Patchkit::test
