#pragma once
// RampedGain ("p_obj-123", "p_obj-122", "p_obj-120", "p_obj-119", "p_obj-110", "p_obj-108"):
// the on/off gain of one source channel of a chain. Stand-in: the gain follows the target at
// once (1 for target 1, 0 otherwise), without the ramp.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"

namespace Patchkit {

class RampedGain final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 1, .audioOutputs = 1};
    RampedGain() : PatcherBase(shapeOfClass) {}

    /** The on/off target, effective from the event time's sample. */
    void setTarget(double target, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        targetValue = target;
        standin::record(getMemberName(), "target", {target});
    }
    double getTarget() const { return targetValue; }

protected:
    void assignDefaults() override { targetValue = 1.0; }
    void processBlock(const BoundBlock& block) override {
        const double gain = targetValue == 1.0 ? 1.0 : 0.0;
        for (SampleIndex n = 0; n < block.frames; ++n) block.out[0][n] = block.in[0][n] * gain;
    }

private:
    double targetValue = 1.0;
};

} // namespace Patchkit
