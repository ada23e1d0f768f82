#pragma once
// TriggerRelay ("p_obj-145"): takes the sum the inport "version" forms and tests its integer
// part for 2 and then for 1. Each branch only brings the parent's clock up to date; nothing
// leaves the relay, and it answers no message of its own.

#include "patch/PatcherBase.h"

#include <cmath>

namespace Patchkit {

class TriggerRelay final : public PatcherBase {
public:
    TriggerRelay() : PatcherBase(PatcherShape{}) {}

    /** The inport's sum, from the event time given. */
    void receive(double sum, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        inletValue = sum;
        // Only 2 and 1 are tested for, so a sum outside the integer range may read as 0.
        integerValue = std::fabs(sum) < 9.0e18 ? static_cast<long long>(std::trunc(sum)) : 0;
        trigger_18_out1_bang();
    }
    /** Tests the integer for 2, then for 1; both branches end in the parent's clock. */
    void trigger_18_out1_bang() {
        if (integerValue == 2) alignParent();
        if (integerValue == 1) alignParent();
    }
    double lastSum() const { return inletValue; }
    long long lastValue() const { return integerValue; }

protected:
    void assignDefaults() override {
        inletValue = 0.0;
        integerValue = 0;
    }

private:
    void alignParent() {
        if (PatcherBase* parent = getPatcher()) parent->alignEventTime(patcherTime);
    }

    double inletValue = 0.0;
    long long integerValue = 0;
};

} // namespace Patchkit
