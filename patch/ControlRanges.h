#pragma once
// Where the Decay and Size chains land: the tank's loop gain and the size control. The setters
// map the normalised parameter linearly onto these ranges; the tail bound reads them too.

namespace Patchkit::controls {

inline constexpr double loopGainLow = 0.05;
inline constexpr double loopGainHigh = 0.8;
inline constexpr double sizeControlLow = 0.06;
inline constexpr double sizeControlHigh = 1.6;

/** The loop gain for a normalised Decay, and the size control for a normalised Size (0..1). */
constexpr double loopGainFor(double decay) noexcept { return loopGainLow + (loopGainHigh - loopGainLow) * decay; }
constexpr double sizeControlFor(double size) noexcept {
    return sizeControlLow + (sizeControlHigh - sizeControlLow) * size;
}

} // namespace Patchkit::controls
