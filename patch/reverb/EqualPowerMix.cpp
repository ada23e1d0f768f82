#include "patch/reverb/EqualPowerMix.h"

#include <cmath>
#include <cstring>

namespace Patchkit {

namespace {
constexpr double halfPi = 1.5707963267948966;

using Lanes = double __attribute__((vector_size(2 * sizeof(double))));

Lanes load(const double* at) noexcept {
    Lanes v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

/** Whether every mix value of the block equals the first (==, so a NaN never does past one
 *  frame); eight per step, their inequalities or'ed together in two lanes. */
bool holdsOneMix(const double* mix, SampleIndex frames) noexcept {
    if (frames == 0) return false;
    const Lanes first{mix[0], mix[0]};
    SampleIndex i = 1;
    for (; i + 8 <= frames; i += 8) {
        const auto differs = ((load(mix + i) != first) | (load(mix + i + 2) != first)) |
                             ((load(mix + i + 4) != first) | (load(mix + i + 6) != first));
        if ((differs[0] | differs[1]) != 0) return false;
    }
    for (; i < frames; ++i) {
        if (!(mix[i] == mix[0])) return false;
    }
    return true;
}
} // namespace

double EqualPowerMix::weight(double v) noexcept { return std::fabs(v) < 1.0 ? std::cos(v * halfPi) : 0.0; }

void EqualPowerMix::processBlock(const BoundBlock& block) {
    const double* dryLeft = block.in[0];
    const double* dryRight = block.in[1];
    const double* wetLeft = block.in[2];
    const double* wetRight = block.in[3];
    const double* mix = block.in[mixInput];
    double* outLeft = block.out[0];
    double* outRight = block.out[1];

    // The mix is usually constant for a whole block: then one pair of weights serves a plain loop
    // the compiler can vectorise. It computes what the loop below would for every sample.
    if (holdsOneMix(mix, block.frames)) {
        const double m = mix[0] > 1.0 ? 1.0 : (mix[0] < 0.0 ? 0.0 : mix[0]);
        const double dryWeight = weight(m);
        const double wetWeight = weight(m - 1.0);
        for (SampleIndex i = 0; i < block.frames; ++i) {
            const double left = dryLeft[i] * dryWeight + wetLeft[i] * wetWeight;
            const double right = dryRight[i] * dryWeight + wetRight[i] * wetWeight;
            outRight[i] = right;
            outLeft[i] = left;
        }
        return;
    }

    // Otherwise the weights are recomputed only when it moves.
    double lastMix = 0.0;
    double dryWeight = 1.0;
    double wetWeight = 0.0;
    for (SampleIndex i = 0; i < block.frames; ++i) {
        double m = mix[i];
        if (m > 1.0) m = 1.0;
        if (m < 0.0) m = 0.0;
        // NaN != NaN, so a NaN mix recomputes too (and weighs both signals 0).
        if (m != lastMix || i == 0) {
            dryWeight = weight(m);
            wetWeight = weight(m - 1.0);
            lastMix = m;
        }
        const double left = dryLeft[i] * dryWeight + wetLeft[i] * wetWeight;
        const double right = dryRight[i] * dryWeight + wetRight[i] * wetWeight;
        outRight[i] = right;
        outLeft[i] = left;
    }
}

} // namespace Patchkit
