#pragma once
// InputDiffuser ("Blur~"): the diffuser of the first room path. Stand-in: passes its input.

#include "patch/StandIns.h"

namespace Patchkit {

class InputDiffuser final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    InputDiffuser() : PatcherBase(shapeOfClass) {}

    void initializeObjects() override {}

protected:
    void processBlock(const BoundBlock& block) override { passThrough(block, 2); }
};

} // namespace Patchkit
