#pragma once
// PassThrough ("p_obj-290"): the eight short-block taps of the plate tank, copied unchanged to the
// tank's output sums.

#include "patch/PatcherBase.h"

namespace Patchkit {

class PassThrough final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 8, .audioOutputs = 8};
    PassThrough() : PatcherBase(shapeOfClass) {}

protected:
    void processBlock(const BoundBlock& block) override;
};

} // namespace Patchkit
