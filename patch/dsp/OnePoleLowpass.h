#pragma once
// The one-pole lowpass of the patch's damping filters, random delay and modulated diffuser.

#include "patch/dsp/Denormals.h"

#include <cmath>

namespace Patchkit::dsp {

/**
 * y[n] = b y[n-1] + a x[n], with a = 1 - exp(-2 pi fc / sampleRate) limited to
 * [0.00001, 0.99999] and b = 1 - a: the impulse-invariant one-pole lowpass. A cutoff of 0 Hz or
 * below gives the slowest filter the clamp allows, never a frozen output.
 */
class OnePoleLowpass {
public:
    static constexpr double minCoefficient = 0.00001;
    static constexpr double maxCoefficient = 0.99999;

    /** One sample; audio thread, no allocation. A non-finite input counts as silence, so it
     *  cannot stay in the state. */
    double tick(double input, double cutoffHz, double sampleRate) noexcept {
        // NaN compares unequal, so a NaN cutoff always takes the design branch (which keeps
        // the coefficients in force).
        if (cutoffHz != lastCutoffHz || recompute) design(cutoffHz, sampleRate);
        const double x = std::isfinite(input) ? input : 0.0;
        y = y * b + x * a;
        return y;
    }

    /** Preparation: output and coefficients to 0, recomputed on the next sample whatever the
     *  cutoff. The last cutoff is kept. */
    void reset() noexcept {
        y = 0.0;
        a = 0.0;
        b = 0.0;
        recompute = true;
    }
    /** Everything to 0, the recompute flag clear (the state after initialize). */
    void clear() noexcept { *this = OnePoleLowpass{}; }

    /** Sets a decayed output to exactly 0, so silence does not leave it subnormal. */
    void flushTinyOutput() noexcept { y = flushTiny(y); }

    /**
     * Coefficients and output in locals for a block loop at one cutoff. Every sample of it
     * computes what tick (and flushTinyOutput) would: a cutoff that does not change within the
     * block can only design on the first sample, and that design is done by begin().
     */
    struct Run {
        double a, b, y;
        double tick(double input) noexcept {
            const double x = std::isfinite(input) ? input : 0.0;
            y = y * b + x * a;
            return y;
        }
        void flushTinyOutput() noexcept { y = flushTiny(y); }
    };
    /** The run for a block of at least one sample at this cutoff; hand it back with end(). */
    Run begin(double cutoffHz, double sampleRate) noexcept {
        if (cutoffHz != lastCutoffHz || recompute) design(cutoffHz, sampleRate);
        return Run{a, b, y};
    }
    void end(const Run& run) noexcept { y = run.y; }

    double output() const noexcept { return y; }
    double inputCoefficient() const noexcept { return a; }
    double feedbackCoefficient() const noexcept { return b; }
    double lastCutoff() const noexcept { return lastCutoffHz; }

    /** a for a cutoff: 1 - exp(fc * -2 pi / sampleRate), limited to the coefficient range. */
    static double inputCoefficientFor(double cutoffHz, double sampleRate) noexcept;

private:
    void design(double cutoffHz, double sampleRate) noexcept;

    double lastCutoffHz = 0.0;
    bool recompute = false;
    double a = 0.0;
    double b = 0.0;
    double y = 0.0;
};

} // namespace Patchkit::dsp
