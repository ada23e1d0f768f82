#pragma once
// AllpassPair ("pre-A", "pre-B", "pre-C"): two allpass chains after each gain matrix.
// Stand-in: passes its two inputs; the size control inlet is read but unused.

#include "patch/StandIns.h"

namespace Patchkit {

class AllpassPair final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2, .signalInlets = 1};
    AllpassPair() : PatcherBase(shapeOfClass) {}

    /** Starting state the root gives it once, before allocateDataRefs. */
    void initializeObjects() override {}

protected:
    void processBlock(const BoundBlock& block) override { passThrough(block, 2); }
};

} // namespace Patchkit
