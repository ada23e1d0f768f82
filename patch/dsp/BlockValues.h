#pragma once
// Questions about a whole block of a signal, asked once so a loop can take a cheaper form that
// computes the same values.

#include "runtime/Types.h"

#include <bit>
#include <cstdint>

namespace Patchkit::dsp {

/** Whether every sample of the block has the first one's bits (NaN included; -0 differs from
 *  +0). A block of no samples counts as not. */
inline bool holdsOneValue(const double* signal, SampleIndex frames) noexcept {
    if (frames == 0) return false;
    const auto first = std::bit_cast<std::uint64_t>(signal[0]);
    for (SampleIndex n = 1; n < frames; ++n) {
        if (std::bit_cast<std::uint64_t>(signal[n]) != first) return false;
    }
    return true;
}

} // namespace Patchkit::dsp
