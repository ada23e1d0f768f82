#include "patch/dsp/OnePoleLowpass.h"

#include <algorithm>

namespace Patchkit::dsp {

namespace {
constexpr double minusTwoPi = -6.283185307179586;
} // namespace

double OnePoleLowpass::inputCoefficientFor(double cutoffHz, double sampleRate) noexcept {
    const double coefficient = 1.0 - std::exp(cutoffHz * minusTwoPi / sampleRate);
    return std::clamp(coefficient, minCoefficient, maxCoefficient);
}

void OnePoleLowpass::design(double cutoffHz, double sampleRate) noexcept {
    if (std::isnan(cutoffHz)) {
        // A NaN cutoff keeps the coefficients in force, so no NaN reaches the state; right after
        // a reset there are none, and it designs as for 0 Hz, the slowest filter.
        if (!recompute) return;
        cutoffHz = 0.0;
    }
    a = inputCoefficientFor(cutoffHz, sampleRate);
    b = 1.0 - a;
    lastCutoffHz = cutoffHz;
    recompute = false;
}

} // namespace Patchkit::dsp
