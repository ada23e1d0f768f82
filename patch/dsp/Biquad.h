#pragma once
// One channel of second-order recursion (direct form I) with its state kept across blocks.

#include "patch/dsp/Denormals.h"
#include "patch/dsp/FilterCoefficients.h"

#include <array>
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
     * the two recursions run side by side in the two lanes of one vector, so each operation
     * serves both channels with the same rounding as alone. Each output may be its own
     * channel's input, but not the other channel's.
     */
    static void processPair(Biquad& first, const double* firstInput, double* firstOutput, Biquad& second,
                            const double* secondInput, double* secondOutput, std::size_t n) noexcept {
        LanePair r(first, second);
        for (std::size_t i = 0; i < n; ++i) {
            const Lanes y = r.tick(Lanes{firstInput[i], secondInput[i]});
            firstOutput[i] = y[0];
            secondOutput[i] = y[1];
        }
        r.keepIn(first, second);
    }

    /**
     * Three biquads in series for each of two channels, in one loop: per channel equal, sample
     * for sample, to running each of its three over the block in turn. Each output may be its
     * own channel's input.
     */
    static void processSeriesPair(std::array<Biquad*, 3> firstChannel, const double* firstInput, double* firstOutput,
                                  std::array<Biquad*, 3> secondChannel, const double* secondInput,
                                  double* secondOutput, std::size_t n) noexcept {
        LanePair a(*firstChannel[0], *secondChannel[0]), b(*firstChannel[1], *secondChannel[1]),
            c(*firstChannel[2], *secondChannel[2]);
        for (std::size_t i = 0; i < n; ++i) {
            const Lanes y = c.tick(b.tick(a.tick(Lanes{firstInput[i], secondInput[i]})));
            firstOutput[i] = y[0];
            secondOutput[i] = y[1];
        }
        a.keepIn(*firstChannel[0], *secondChannel[0]);
        b.keepIn(*firstChannel[1], *secondChannel[1]);
        c.keepIn(*firstChannel[2], *secondChannel[2]);
    }

    /** Coefficients and state in locals for one block loop, of one biquad (double) or of two
     *  side by side (Lanes). */
    template <typename Value>
    struct Terms {
        Value tick(Value x) noexcept {
            // The grouping fixes the rounding, so every owner's output is reproducible bit for bit.
            const Value y = (a0 * x + a1 * x1) + a2 * x2 - (b1 * y1 + b2 * y2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }

        Value a0, a1, a2, b1, b2;
        Value x1, x2, y1, y2;
    };

    struct Recursion : Terms<double> {
        explicit Recursion(const Biquad& b) noexcept
            : Terms<double>{b.coeffs.a0, b.coeffs.a1, b.coeffs.a2, b.coeffs.b1, b.coeffs.b2,
                            b.state.x1,  b.state.x2,  b.state.y1,  b.state.y2} {}
        void keepIn(Biquad& b) const noexcept { b.keepState(x1, x2, y1, y2); }
    };

    /** One value of each of two channels, one per lane; arithmetic on it is lane by lane. */
    using Lanes = double __attribute__((vector_size(2 * sizeof(double))));

    /** Two biquads at once, the first in lane 0, the second in lane 1. */
    struct LanePair : Terms<Lanes> {
        LanePair(const Biquad& f, const Biquad& s) noexcept
            : Terms<Lanes>{Lanes{f.coeffs.a0, s.coeffs.a0}, Lanes{f.coeffs.a1, s.coeffs.a1},
                           Lanes{f.coeffs.a2, s.coeffs.a2}, Lanes{f.coeffs.b1, s.coeffs.b1},
                           Lanes{f.coeffs.b2, s.coeffs.b2}, Lanes{f.state.x1, s.state.x1},
                           Lanes{f.state.x2, s.state.x2},   Lanes{f.state.y1, s.state.y1},
                           Lanes{f.state.y2, s.state.y2}} {}
        void keepIn(Biquad& f, Biquad& s) const noexcept {
            f.keepState(x1[0], x2[0], y1[0], y2[0]);
            s.keepState(x1[1], x2[1], y1[1], y2[1]);
        }
    };

private:
    void keepState(double x1, double x2, double y1, double y2) noexcept {
        // One NaN or infinity would otherwise stay in the recursion for good; the next block
        // starts from rest instead. Checked once per block, so finite signals are untouched.
        if (std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2)) {
            state = {flushTiny(x1), flushTiny(x2), flushTiny(y1), flushTiny(y2)};
        } else {
            state = {};
        }
    }

    BiquadCoefficients coeffs{};
    State state{};
    bool setUpDone = false;
};

} // namespace Patchkit::dsp
