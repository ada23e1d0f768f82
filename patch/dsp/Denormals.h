#pragma once
// Keeps decaying state out of the subnormal range, where arithmetic runs many times slower. The
// threshold lies some 600 dB below full scale, far below anything audible.

#include <cmath>
#include <limits>

namespace Patchkit::dsp {

/** Magnitude below which a decaying state value is set to exactly 0. */
inline constexpr double tinyMagnitude = 1e-30;

/** 0 for a value of magnitude below tinyMagnitude, the value itself otherwise (NaN included). */
inline double flushTiny(double value) noexcept { return std::fabs(value) < tinyMagnitude ? 0.0 : value; }

/**
 * flushTiny for values that are stored and fed back: NaN and infinity become 0 as well, so one of
 * them cannot stay in a feedback path for good.
 */
inline double snapToZero(double value) noexcept {
    const double magnitude = std::fabs(value);
    // NaN fails both comparisons.
    return magnitude >= tinyMagnitude && magnitude <= std::numeric_limits<double>::max() ? value : 0.0;
}

} // namespace Patchkit::dsp
