#pragma once
// One channel of second-order recursion (direct form I) with its state kept across blocks.

#include "patch/dsp/Denormals.h"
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
     * Filters n samples; input and output may be the same buffer. No limiting, no allocation:
     * audio thread. A block of 0 samples leaves the state unchanged; a block that leaves a
     * non-finite state behind leaves a cleared one instead, and state values that decayed below
     * tinyMagnitude become 0, so silence after a sound never runs on subnormal numbers.
     */
    void process(const double* input, double* output, std::size_t n) noexcept {
        Recursion r(*this);
        for (std::size_t i = 0; i < n; ++i) output[i] = r.tick(input[i]);
        r.keepIn(*this);
    }

    /**
     * Two independent channels in one loop, each sample for sample equal to its own process():
     * the two recursions overlap instead of running one after the other. Each output may be its
     * own channel's input, but not the other channel's.
     */
    static void processPair(Biquad& first, const double* firstInput, double* firstOutput, Biquad& second,
                            const double* secondInput, double* secondOutput, std::size_t n) noexcept {
        Recursion a(first), b(second);
        for (std::size_t i = 0; i < n; ++i) {
            firstOutput[i] = a.tick(firstInput[i]);
            secondOutput[i] = b.tick(secondInput[i]);
        }
        a.keepIn(first);
        b.keepIn(second);
    }

    /**
     * Three biquads in series in one loop, sample for sample equal to running each over the block
     * in turn; output may be input.
     */
    static void processSeries(Biquad& first, Biquad& second, Biquad& third, const double* input, double* output,
                              std::size_t n) noexcept {
        Recursion a(first), b(second), c(third);
        for (std::size_t i = 0; i < n; ++i) output[i] = c.tick(b.tick(a.tick(input[i])));
        a.keepIn(first);
        b.keepIn(second);
        c.keepIn(third);
    }

private:
    /** Coefficients and state in locals for one block loop. */
    struct Recursion {
        explicit Recursion(const Biquad& b) noexcept
            : a0(b.coeffs.a0), a1(b.coeffs.a1), a2(b.coeffs.a2), b1(b.coeffs.b1), b2(b.coeffs.b2),
              x1(b.state.x1), x2(b.state.x2), y1(b.state.y1), y2(b.state.y2) {}

        double tick(double x) noexcept {
            // The grouping fixes the rounding, so every owner's output is reproducible bit for bit.
            const double y = (a0 * x + a1 * x1) + a2 * x2 - (b1 * y1 + b2 * y2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }

        void keepIn(Biquad& b) const noexcept {
            // One NaN or infinity would otherwise stay in the recursion for good; the next block
            // starts from rest instead. Checked once per block, so finite signals are untouched.
            if (std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2)) {
                b.state = {flushTiny(x1), flushTiny(x2), flushTiny(y1), flushTiny(y2)};
            } else {
                b.state = {};
            }
        }

        double a0, a1, a2, b1, b2;
        double x1, x2, y1, y2;
    };

    BiquadCoefficients coeffs{};
    State state{};
    bool setUpDone = false;
};

} // namespace Patchkit::dsp
