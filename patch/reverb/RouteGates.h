#pragma once
// RouteGates ("Sandrel-bypass"): six gates that send each allpass output either to the binaural
// slot (switch 1: input k to output 2k - 1) or around it (switch 2: input k to output 2k).
// Stand-in: routes as the switch says, silence on the other output.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"

namespace Patchkit {

class RouteGates final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 6, .audioOutputs = 12};
    static constexpr int gateCount = 6;
    RouteGates() : PatcherBase(shapeOfClass) {}

    /** Writes s into the switch of all six gates, from the event time given. */
    void setSwitches(double s, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        switchValue = s;
        standin::record(getMemberName(), "switch", {s});
    }
    double getSwitch() const { return switchValue; }

protected:
    void assignDefaults() override { switchValue = 0.0; }
    void processBlock(const BoundBlock& block) override {
        clearOutputs(block);
        const int route = switchValue == 1.0 ? 0 : (switchValue == 2.0 ? 1 : -1);
        if (route < 0) return;
        for (int k = 0; k < gateCount; ++k) std::copy_n(block.in[k], block.frames, block.out[2 * k + route]);
    }

private:
    double switchValue = 0.0;
};

} // namespace Patchkit
