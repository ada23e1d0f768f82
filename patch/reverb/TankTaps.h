#pragma once
// The four taps every gen block of the plate tank offers, one after each stage. The couplers read
// a short block's taps in the same order.

#include <array>
#include <cstddef>

namespace Patchkit {

enum TankTap : std::size_t { InputAllpassTap, CombTap, OutputAllpassTap, OutputDelayTap, TankTapCount };

/** Where a block writes its taps, one signal each. */
using TankTaps = std::array<double*, TankTapCount>;

/** Stores sample n of every tap. */
inline void writeTaps(const TankTaps& taps, std::size_t n, double inputAllpass, double comb, double outputAllpass,
                      double outputDelay) noexcept {
    taps[InputAllpassTap][n] = inputAllpass;
    taps[CombTap][n] = comb;
    taps[OutputAllpassTap][n] = outputAllpass;
    taps[OutputDelayTap][n] = outputDelay;
}

} // namespace Patchkit
