#pragma once
// Where the Decay and Size chains land: the tank's loop gain and the size control. The setters
// map the normalised parameter linearly onto these ranges; the tail bound reads them too. Also
// the largest values the settings store sends, which bound the delays they set.

namespace Patchkit::controls {

inline constexpr double loopGainLow = 0.05;
inline constexpr double loopGainHigh = 0.8;
inline constexpr double sizeControlLow = 0.06;
inline constexpr double sizeControlHigh = 1.6;

/** The size smoother's ramp lengths as shares of the sample rate: 50 ms rising, 200 ms falling. */
inline constexpr double sizeRiseFactor = 0.05;
inline constexpr double sizeFallFactor = 0.2;

/** The loop gain for a normalised Decay, and the size control for a normalised Size (0..1). */
constexpr double loopGainFor(double decay) noexcept { return loopGainLow + (loopGainHigh - loopGainLow) * decay; }
constexpr double sizeControlFor(double size) noexcept {
    return sizeControlLow + (sizeControlHigh - sizeControlLow) * size;
}

// What the settings store can send at most, from its tables at the type key it keeps from
// start-up on and the Style and Mod values its parameters allow: the modulation depth (Mod
// factor 1 x the Style chain's 0.75 x 100, in ms per unit of noise), the comb scale (the Style
// chain's 100, divided by 100) and the allpass pairs' delay factor (ms per unit of control).
// The store's ramps move linearly between such values, so they never pass them.
inline constexpr double deepestModulationMs = 75.0;
inline constexpr double largestCombScale = 1.0;
inline constexpr double longestAllpassPairFactorMs = 50.0;

/**
 * The largest size control the size smoother can give at a sample rate. Its ramp counts a real
 * number of frames L = max(1, 0.05 x rate) and takes the last, partial step as a whole one, so a
 * rise overshoots its target by less than (target - start) / L. Start and target lie within
 * [-high, high] (a fall undershoots its target alike, by less than a step), so the overshoot is
 * below 2 x high / L; twice that also covers the rounding of the running sum. L counts as at
 * most 256 frames, so a ramp begun at another rate down to 5120 Hz, still running after a new
 * preparation, stays within the bound too.
 */
inline double largestSizeControl(double sampleRate) noexcept {
    const double frames = sampleRate * sizeRiseFactor;
    const double steps = frames > 256.0 ? 256.0 : (frames > 1.0 ? frames : 1.0);
    return sizeControlHigh + 4.0 * sizeControlHigh / steps;
}

} // namespace Patchkit::controls
