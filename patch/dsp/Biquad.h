#pragma once
// One channel of second-order recursion (direct form I) with its state kept across blocks.

#include "patch/dsp/FilterCoefficients.h"

#include <cmath>
#include <cstddef>

namespace Patchkit::dsp {

class Biquad {
public:
    /** Past inputs x1, x2 and past outputs y1, y2 (1 and 2 samples back). */
    struct State {
        double x1 = 0.0;
        double x2 = 0.0;
        double y1 = 0.0;
        double y2 = 0.0;

        bool operator==(const State&) const = default;
    };

    /** Takes effect with the next process call. All zero (silence) until first set. */
    void setCoefficients(const BiquadCoefficients& next) noexcept { coeffs = next; }
    const BiquadCoefficients& coefficients() const noexcept { return coeffs; }

    /**
     * Owner's prepareToProcess: clears the state when force is set or this biquad has not been
     * set up yet, then marks it set up. Coefficients are kept.
     */
    void setUp(bool force) noexcept {
        if (force || !setUpDone) {
            state = {};
            setUpDone = true;
        }
    }
    bool isSetUp() const noexcept { return setUpDone; }

    const State& getState() const noexcept { return state; }

    /**
     * Filters n samples; input and output may be the same buffer. No limiting, no denormal
     * flushing, no allocation: audio thread. A block of 0 samples leaves the state unchanged; a
     * block that leaves a non-finite state behind leaves a cleared one instead.
     */
    void process(const double* input, double* output, std::size_t n) noexcept {
        const double a0 = coeffs.a0, a1 = coeffs.a1, a2 = coeffs.a2, b1 = coeffs.b1, b2 = coeffs.b2;
        double x1 = state.x1, x2 = state.x2, y1 = state.y1, y2 = state.y2;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = input[i];
            // The grouping fixes the rounding, so every owner's output is reproducible bit for bit.
            const double y = (a0 * x + a1 * x1) + a2 * x2 - (b1 * y1 + b2 * y2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            output[i] = y;
        }
        // One NaN or infinity would otherwise stay in the recursion for good; the next block
        // starts from rest instead. Checked once per block, so finite signals are untouched.
        if (std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2)) {
            state = {x1, x2, y1, y2};
        } else {
            state = {};
        }
    }

private:
    BiquadCoefficients coeffs{};
    State state{};
    bool setUpDone = false;
};

} // namespace Patchkit::dsp
