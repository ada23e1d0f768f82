#pragma once
// EqualPowerMix ("Mix~"): the dry/wet mixer. Inputs: dry left, dry right (the patch's unscaled
// input), wet left, wet right (the output stage), then the mix m as a signal, 0 dry only .. 1 wet
// only. Per sample: dry weight w(m), wet weight w(m - 1), with w(v) = cos(v pi/2) for |v| < 1 and
// exactly 0 otherwise. Since cos((m - 1) pi/2) = sin(m pi/2) the squared weights sum to 1, so two
// uncorrelated signals keep their total power across the range; the ends are exact.

#include "patch/PatcherBase.h"

namespace Patchkit {

class EqualPowerMix final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 5, .audioOutputs = 2};
    static constexpr std::size_t mixInput = 4;

    EqualPowerMix() noexcept : PatcherBase(shapeOfClass) {}

    /** w(v): cos(v pi/2) when |v| < 1, else 0 (also for NaN). */
    static double weight(double v) noexcept;

protected:
    void processBlock(const BoundBlock& block) override;
};

} // namespace Patchkit
