#pragma once
// TankCoupler ("p_obj-287" for the left short block, "p_obj-288" for the right): weights the four
// taps of a short tank block with the room-to-room gains and 0.7 and forms the three signals that
// enter the long blocks.

#include "patch/PatcherBase.h"
#include "patch/reverb/TankTaps.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Patchkit {

class TankCoupler final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 4, .audioOutputs = 3};

    /** Factor of every coupled tap, after the room-to-room gain. */
    static constexpr double couplingGain = 0.7;

    // Inputs: the short block's taps, in TankTap order.
    /** Outputs: what each feeds in the long blocks. */
    enum Output {
        OwnSideInputSum,   // 0.7 g3 x output allpass tap, into the input sum of this side's long block
        OwnSideLowpass,    // 0.7 g1 x input allpass tap + 0.7 g2 x comb tap, before its lowpass
        OtherSideInputSum, // 0.7 g4 x output delay tap, into the other side's input sum
    };

    TankCoupler() : PatcherBase(shapeOfClass) {}

    /** Sets all four input gains (the receive "room1to2_debug"); they take effect from the next
     *  block. A non-finite gain keeps the previous gains, so no NaN reaches the long blocks. */
    void setInputGains(double gain) noexcept {
        if (std::isfinite(gain)) gains.fill(gain);
    }
    double inputGain(int input = 0) const noexcept { return gains[static_cast<std::size_t>(input)]; }

protected:
    void assignDefaults() override { gains.fill(0.0); }
    void processBlock(const BoundBlock& block) override;

private:
    std::array<double, 4> gains{};
};

} // namespace Patchkit
