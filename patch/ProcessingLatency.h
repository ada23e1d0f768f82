#pragma once
// How long the wet signal trails the input inside the patch. The patch delays its dry signal by
// this much, so dry, wet and bypassed audio leave together, and the host layer reports it.

#include "patch/store/SettingsTableRows.h"

#include <cmath>
#include <cstdint>

namespace Patchkit {

/** The output limiter's mode that delays the audio by its look-ahead (the limited signal). */
inline constexpr double limitedMode = 2.0;

/**
    Samples by which the wet signal trails the input when the patch runs blocks of blockSize at
    sampleRate: half a block in the binaural path (its hop) and the output limiter's look-ahead
    (the settings store's limiter list sets both the mode and the look-ahead), rounded to the
    nearest sample. 0 before a preparation.
*/
inline std::int64_t wetLatencySamples(double sampleRate, std::int64_t blockSize) noexcept {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || blockSize <= 0) return 0;
    const auto& settings = storerows::limiterSettings;
    const double lookahead = settings.back() == limitedMode ? settings[2] * sampleRate * 0.001 : 0.0;
    return blockSize / 2 + std::llround(lookahead);
}

} // namespace Patchkit
