#pragma once
// "ST" and "MS" of an EQ band: one matrix that both encodes (left, right to mid, side) and decodes
// (mid, side to left, right):
//   out1 = 0.707 (in1 + in2),  out2 = 0.707 (in1 - in2).
// 0.707 is the decimal, not 1/sqrt(2), so encoding and decoding in series scale by
// 2 x 0.707^2 = 0.999698. The band reads the mute flag and does not run a muted matrix.

#include "patch/PatcherBase.h"
#include "patch/dsp/Biquad.h"

#include <array>
#include <vector>

namespace Patchkit {

class MidSideMatrix final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    static constexpr double factor = 0.707;

    MidSideMatrix() : PatcherBase(shapeOfClass) {}

    bool muted = true;

    /** Both outputs of one frame, the two inputs side by side (lane 0 in1, lane 1 in2): the
     *  same sum, difference and products as processBlock. */
    static dsp::Biquad::Lanes inLanes(dsp::Biquad::Lanes in) noexcept {
        using Lanes = dsp::Biquad::Lanes;
        const Lanes swapped = __builtin_shufflevector(in, in, 1, 0);
        const Lanes sum = in + swapped;         // in1 + in2 in lane 0
        const Lanes difference = in - swapped;  // in1 - in2 in lane 0
        return __builtin_shufflevector(sum, difference, 0, 2) * factor;
    }

protected:
    void assignDefaults() override { muted = true; }
    std::span<std::vector<double>> frameBuffers() override { return work; }
    void processBlock(const BoundBlock& block) override {
        // Output 2 is complete before output 1 is computed, through one work buffer; outputs
        // apart from the inputs cannot see that order, and then one pass computes both.
        const double* in1 = block.in[0];
        const double* in2 = block.in[1];
        double* out1 = block.out[0];
        double* out2 = block.out[1];
        if (out1 != in1 && out1 != in2 && out2 != in1 && out2 != in2) {
            for (SampleIndex n = 0; n < block.frames; ++n) {
                const double a = in1[n], b = in2[n];
                out2[n] = (a - b) * factor;
                out1[n] = (a + b) * factor;
            }
            return;
        }
        double* sum = work[0].data();
        for (SampleIndex n = 0; n < block.frames; ++n) sum[n] = in1[n] - in2[n];
        for (SampleIndex n = 0; n < block.frames; ++n) block.out[1][n] = sum[n] * factor;
        for (SampleIndex n = 0; n < block.frames; ++n) sum[n] = in1[n] + in2[n];
        for (SampleIndex n = 0; n < block.frames; ++n) block.out[0][n] = sum[n] * factor;
    }

private:
    std::array<std::vector<double>, 1> work;
};

} // namespace Patchkit
