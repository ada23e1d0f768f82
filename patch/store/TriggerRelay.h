#pragma once
// TriggerRelay ("p_obj-145"): takes the sum of the inport "version" and tests it for 2 and 1;
// neither branch reaches an object. It keeps the last sum for inspection.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"

#include <cmath>

namespace Patchkit {

class TriggerRelay final : public PatcherBase {
public:
    TriggerRelay() : PatcherBase(PatcherShape{}) {}

    /** The inport's sum, from the event time given. */
    void receive(double sum, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        // Only 2 and 1 are tested for, so any sum outside the integer range may read as 0.
        value = std::fabs(sum) < 9.0e18 ? static_cast<long long>(std::trunc(sum)) : 0;
        standin::record(getMemberName(), "version", {sum});
        trigger_18_out1_bang();
    }
    /** Tests the stored integer for 2 and for 1; both branches end here. */
    void trigger_18_out1_bang() {}
    long long lastValue() const { return value; }

protected:
    void assignDefaults() override { value = 0; }

private:
    long long value = 0;
};

} // namespace Patchkit
