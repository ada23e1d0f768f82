#include "patch/reverb/TankCoupler.h"

#include "patch/dsp/VectorUnit.h"

namespace Patchkit {

namespace {

// The coupler's loop over signals apart from one another, so the compiler may run several samples
// per instruction; built for the baseline processor and for AVX (no FMA: the same operations, the
// same results), the widest the processor has chosen once.
#define PLUMORA_COUPLER_LOOP(name, ...)                                                                              \
    [[__VA_ARGS__]] void name(const double* __restrict inputAllpass, const double* __restrict comb,                   \
                              const double* __restrict outputAllpass, const double* __restrict outputDelay,           \
                              double* __restrict ownInput, double* __restrict ownLowpass, double* __restrict otherInput, \
                              SampleIndex frames, double g1, double g2, double g3, double g4, double coupling) noexcept { \
        for (SampleIndex n = 0; n < frames; ++n) {                                                                     \
            ownInput[n] = (outputAllpass[n] * g3) * coupling;                                                          \
            ownLowpass[n] = (inputAllpass[n] * g1) * coupling + (comb[n] * g2) * coupling;                             \
            otherInput[n] = (outputDelay[n] * g4) * coupling;                                                          \
        }                                                                                                              \
    }

PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_COUPLER_LOOP, apart)
#undef PLUMORA_COUPLER_LOOP

const auto coupleApart = dsp::widestBuild(&apartBaseline, &apartAvx);

} // namespace

void TankCoupler::processBlock(const BoundBlock& block) {
    const double* inputAllpass = block.in[InputAllpassTap];
    const double* comb = block.in[CombTap];
    const double* outputAllpass = block.in[OutputAllpassTap];
    const double* outputDelay = block.in[OutputDelayTap];
    double* ownInput = block.out[OwnSideInputSum];
    double* ownLowpass = block.out[OwnSideLowpass];
    double* otherInput = block.out[OtherSideInputSum];
    const auto [g1, g2, g3, g4] = gains;

    // Each product takes the gain first, then 0.7. Signals are whole blocks, so they are either
    // apart or the same; apart, the samples run side by side.
    bool apart = true;
    for (const double* in : {inputAllpass, comb, outputAllpass, outputDelay}) {
        apart = apart && in != ownInput && in != ownLowpass && in != otherInput;
    }
    if (apart && ownInput != ownLowpass && ownInput != otherInput && ownLowpass != otherInput) {
        coupleApart(inputAllpass, comb, outputAllpass, outputDelay, ownInput, ownLowpass, otherInput, block.frames, g1, g2,
                    g3, g4, couplingGain);
        return;
    }
    // All inputs of a sample are read before any output of it is written, so an output may share a
    // buffer with an input.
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
