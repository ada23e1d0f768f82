#include "patch/reverb/TankCoupler.h"

namespace Patchkit {

void TankCoupler::processBlock(const BoundBlock& block) {
    const double* inputAllpass = block.in[InputAllpassTap];
    const double* comb = block.in[CombTap];
    const double* outputAllpass = block.in[OutputAllpassTap];
    const double* outputDelay = block.in[OutputDelayTap];
    double* ownInput = block.out[OwnSideInputSum];
    double* ownLowpass = block.out[OwnSideLowpass];
    double* otherInput = block.out[OtherSideInputSum];
    const auto [g1, g2, g3, g4] = gains;

    // Each product takes the gain first, then 0.7. All inputs of a sample are read before any
    // output of it is written, so an output may share a buffer with an input.
    for (SampleIndex n = 0; n < block.frames; ++n) {
        const double coupledAllpass = (outputAllpass[n] * g3) * couplingGain;
        const double coupledFirstTaps = (inputAllpass[n] * g1) * couplingGain + (comb[n] * g2) * couplingGain;
        const double coupledDelay = (outputDelay[n] * g4) * couplingGain;
        ownInput[n] = coupledAllpass;
        ownLowpass[n] = coupledFirstTaps;
        otherInput[n] = coupledDelay;
    }
}

} // namespace Patchkit
