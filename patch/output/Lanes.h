#pragma once
// Two channels side by side in one register pair: each lane computes exactly what the scalar
// code computes for its channel (same operations, same order), so running channels in lanes
// changes no bit. The helpers are the lane forms of the numeric hygiene the scalar code uses.

#include "patch/dsp/Denormals.h"

#include <cstdint>
#include <limits>

namespace Patchkit::output::lanes {

using Lanes = double __attribute__((vector_size(2 * sizeof(double))));
using Bits = std::int64_t __attribute__((vector_size(2 * sizeof(std::int64_t))));

inline constexpr double largest = std::numeric_limits<double>::max();

/** |v| per lane (the sign bit cleared). */
inline Lanes magnitudeOf(Lanes v) noexcept {
    constexpr std::int64_t allButSign = std::numeric_limits<std::int64_t>::max();
    return reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & allButSign);
}

// Written as selects against zero, which compile to a mask and one AND. NaN fails every
// comparison.

/** isfinite(v) ? v : 0 per lane. */
inline Lanes finiteOrZero(Lanes v) noexcept { return magnitudeOf(v) <= largest ? v : Lanes{0.0, 0.0}; }

/** dsp::snapToZero per lane: 0 for NaN, infinity and magnitudes below tinyMagnitude. */
inline Lanes snapped(Lanes v) noexcept {
    const Lanes magnitude = magnitudeOf(v);
    return magnitude >= dsp::tinyMagnitude && magnitude <= largest ? v : Lanes{0.0, 0.0};
}

/** dsp::flushTiny per lane. */
inline Lanes flushedTiny(Lanes v) noexcept { return magnitudeOf(v) < dsp::tinyMagnitude ? Lanes{0.0, 0.0} : v; }

} // namespace Patchkit::output::lanes
