#pragma once
// Questions about a whole block of a signal, asked once so a loop can take a cheaper form that
// computes the same values.

#include "runtime/Types.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace Patchkit::dsp {

/** Whether every sample of the block has the first one's bits (NaN included; -0 differs from
 *  +0). A block of no samples counts as not. */
inline bool holdsOneValue(const double* signal, SampleIndex frames) noexcept {
    if (frames == 0) return false;
    const auto first = std::bit_cast<std::uint64_t>(signal[0]);
    SampleIndex n = 1;
    // Eight samples per step, two per lane: their bits' differences from the first, or'ed
    // together, are 0 only when all eight have its bits.
    using Bits = std::uint64_t __attribute__((vector_size(2 * sizeof(std::uint64_t))));
    const Bits firsts{first, first};
    for (; n + 8 <= frames; n += 8) {
        Bits k[4];
        std::memcpy(k, signal + n, sizeof k);
        const Bits d = ((k[0] ^ firsts) | (k[1] ^ firsts)) | ((k[2] ^ firsts) | (k[3] ^ firsts));
        if ((d[0] | d[1]) != 0) return false;
    }
    for (; n < frames; ++n) {
        if (std::bit_cast<std::uint64_t>(signal[n]) != first) return false;
    }
    return true;
}

} // namespace Patchkit::dsp
