#pragma once
// EqualPowerMix ("Mix~"): the dry/wet mixer. Inputs: dry left, dry right, wet left, wet right,
// then the wet share 0..1 as a signal. Stand-in: a linear crossfade by the wet share.

#include "patch/StandIns.h"

namespace Patchkit {

class EqualPowerMix final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 5, .audioOutputs = 2};
    EqualPowerMix() : PatcherBase(shapeOfClass) {}

protected:
    void processBlock(const BoundBlock& block) override {
        const double* share = block.in[4];
        for (SampleIndex n = 0; n < block.frames; ++n) {
            const double wet = share[n];
            block.out[0][n] = block.in[0][n] * (1.0 - wet) + block.in[2][n] * wet;
            block.out[1][n] = block.in[1][n] * (1.0 - wet) + block.in[3][n] * wet;
        }
    }
};

} // namespace Patchkit
