#pragma once
// Number rules shared by every object of the patch: rounding, clamping and truncation.

#include <cmath>

namespace Patchkit::patchmath {

/** Rounds to the nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3, 2.4 -> 2).
 *  Written as ceil-minus-one so that values just below a half behave exactly like the patch's
 *  own objects; NaN stays NaN. */
inline double roundHalfAway(double x) noexcept {
    const double magnitude = std::fabs(x);
    double c = std::ceil(magnitude);
    if (c - magnitude > 0.5) c -= 1.0;
    return x < 0 ? -c : c;
}

/** lo when v < lo, hi when v > hi, else v (NaN passes through). */
inline double clampValue(double v, double lo, double hi) noexcept {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

/** Cuts toward zero to a whole number, as the integer number boxes do. */
inline double truncateToInteger(double v) noexcept { return std::trunc(v); }

} // namespace Patchkit::patchmath
