#pragma once
// DampingFilter ("Damp~[1]", "Damp~"): the input damping of each room path, its cutoff a signal
// from the settings store. Stand-in: passes its audio input.

#include "patch/StandIns.h"

namespace Patchkit {

class DampingFilter final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2, .signalInlets = 1};
    DampingFilter() : PatcherBase(shapeOfClass) {}

protected:
    void processBlock(const BoundBlock& block) override { passThrough(block, 2); }
};

} // namespace Patchkit
