#pragma once
// RampedMatrix ("mtrx-A", "mtrx-B", "mtrx-C"): a gain matrix from the eight tank outputs to one
// stereo pair. Stand-in: left = tank 1 + tank 3, right = tank 2 + tank 4, so that with the tank
// stand-in each matrix carries both room paths once.

#include "patch/StandIns.h"

namespace Patchkit {

class RampedMatrix final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 8, .audioOutputs = 2};
    RampedMatrix() : PatcherBase(shapeOfClass) {}

    void initializeObjects() override {}

protected:
    void processBlock(const BoundBlock& block) override {
        for (SampleIndex n = 0; n < block.frames; ++n) {
            const double left = block.in[0][n] + block.in[2][n];
            const double right = block.in[1][n] + block.in[3][n];
            block.out[0][n] = left;
            block.out[1][n] = right;
        }
    }
};

} // namespace Patchkit
