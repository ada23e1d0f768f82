#pragma once
// PoleFold ("p_obj-60", "p_obj-61"): reflects an elevation that has gone over a pole back
// towards the equator. One AngleWrap holds two of them, for a first and a second fold.

#include "patch/PatcherBase.h"

namespace Patchkit {

class PoleFold final : public PatcherBase {
public:
    /** Inputs at or above it fold over the north pole, inputs below it over the south pole. */
    static constexpr double foldThreshold = 0.0;
    static constexpr double poleDegrees = 90.0;

    PoleFold() : PatcherBase(PatcherShape{}) {}

    /** The elevation x reflected at the pole on its side: 180 - x from 0 up, -180 - x below 0.
     *  Keeps x and the branch taken. Handler thread, allocates nothing. */
    double fold(double x) noexcept {
        lastInputDegrees = x;
        branch = 1 + (x >= foldThreshold ? 1 : 0);
        if (branch == 2) return (poleDegrees - x) + poleDegrees;
        return (-poleDegrees - x) - poleDegrees;
    }

    double lastInput() const { return lastInputDegrees; }
    /** 2 after a fold over the north pole, 1 after one over the south pole. */
    int lastBranch() const { return branch; }

protected:
    void assignDefaults() override {
        lastInputDegrees = 0.0;
        branch = 1;
    }

private:
    double lastInputDegrees = 0.0;
    int branch = 1;
};

} // namespace Patchkit
