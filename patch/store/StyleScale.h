#pragma once
// The scale object of the Style chains: maps [input low, input high] onto [output low, output
// high] with an exponent, without clamping (inputs outside the range extrapolate). The type
// tables set the output range; a range change recomputes nothing, the next value uses it.

#include <cmath>

namespace Patchkit {

/** base^exponent as the patch computes it: a result that is not finite, or of magnitude 2^1023
 *  or more, becomes zero of the same sign, so no infinity or NaN leaves a scale. */
inline double patchPower(double base, double exponent) {
    const double result = std::pow(base, exponent);
    constexpr double limit = 8.98846567431158e307;  // 2^1023
    if (!std::isfinite(result) || std::fabs(result) >= limit) return std::copysign(0.0, result);
    return result;
}

struct StyleScale {
    double inputLow = 0.0;
    double inputHigh = 1.0;
    double outputLow = 0.0;
    double outputHigh = 1.0;
    double exponent = 1.0;

    /** Equal input bounds map every input to the output low. An exponent other than 1 bends the
     *  normalised input symmetrically about 0: t^e above 0, -((-t)^e) otherwise. */
    double operator()(double x) const {
        const double r = inputHigh == inputLow ? 0.0 : 1.0 / (inputHigh - inputLow);
        double t = (x - inputLow) * r;
        if (exponent != 1.0) t = t > 0.0 ? patchPower(t, exponent) : -patchPower(-t, exponent);
        return t * (outputHigh - outputLow) + outputLow;
    }
};

} // namespace Patchkit
