#pragma once
// One comb filter of a comb bank, over a feed-forward and a feedback memory:
//   y[n] = 0.5 x[n] + 0.99 x[n - D] + 0.5 y[n - D]
// with D in samples, fractional and free to change from sample to sample (linear interpolation).

#include "patch/dsp/DelayLinePair.h"

#include <cmath>

namespace Patchkit {

class CombSection : public dsp::DelayLinePair {
public:
    static constexpr double inputGain = 0.5;
    static constexpr double feedForwardGain = 0.99;
    static constexpr double feedbackGain = 0.5;

    /** One sample at a delay in samples (the lines clamp it). Audio thread, no allocation. A
     *  non-finite input counts as silence, so it can neither leave nor enter the comb. */
    double tick(double input, double delaySamples) noexcept {
        const double x = std::isfinite(input) ? input : 0.0;

        const double delayedInput = feedForward.read(delaySamples);
        const double delayedOutput = feedBack.read(delaySamples);

        const double y = delayedOutput * feedbackGain + (delayedInput * feedForwardGain + x * inputGain);

        feedForward.write(x);
        feedBack.write(y);
        feedForward.step();
        feedBack.step();
        return y;
    }
};

} // namespace Patchkit
