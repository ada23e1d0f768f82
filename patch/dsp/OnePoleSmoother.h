#pragma once
// One-pole lowpass with the pole at exp(-2 pi |f| / sampleRate):
//   y[n] = c * y[n-1] + (1 - c) * x[n],  written as (y - x) * c + x.
// Its unit step response from rest is 1 - c^(n+1).

#include "patch/dsp/Denormals.h"

#include <cmath>

namespace Patchkit::dsp {

class OnePoleSmoother {
public:
    /**
     * Pole for a cutoff in Hz; the sign of the cutoff is ignored. A cutoff of 0, a sample rate of
     * 0, and any input that has no finite pole give 1 (hold). Callers whose cutoff is a block value
     * compute this once per block and use tickWithPole.
     */
    static double pole(double cutoffHz, double sampleRate) noexcept {
        constexpr double twoPi = 6.283185307179586;
        if (sampleRate == 0.0) {
            return 1.0;
        }
        const double c = std::exp(std::fabs(cutoffHz) * -twoPi / sampleRate);
        // NaN fails the comparison and holds too.
        return c < 1.0 ? c : 1.0;
    }

    /** One sample at the given cutoff. Audio thread; no allocation. */
    double tick(double input, double cutoffHz, double sampleRate) noexcept {
        return tickWithPole(input, pole(cutoffHz, sampleRate));
    }

    /** One sample with a pole from pole(). */
    double tickWithPole(double input, double c) noexcept {
        // A pole of exactly 1 holds the state bit for bit; (y - x) + x would drift by rounding.
        if (c < 1.0) {
            // A non-finite input would otherwise stay in the state for good, and a decay toward
            // silence would end in subnormal numbers.
            y = snapToZero((y - input) * c + input);
        }
        return y;
    }

    double value() const noexcept { return y; }
    void reset(double value = 0.0) noexcept { y = value; }

private:
    double y = 0.0;
};

} // namespace Patchkit::dsp
