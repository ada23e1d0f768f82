#pragma once
// Small number rules shared by the plate tank's gen blocks.

#include "patch/dsp/OnePoleSmoother.h"

#include <cmath>
#include <limits>

namespace Patchkit::tankmath {

/** Milliseconds to samples, multiplied in this order. */
inline double msToSamples(double ms, double sampleRate) noexcept { return ms * sampleRate * 0.001; }

/** lo when v < lo or NaN, hi when v > hi, else v. */
inline double limit(double v, double lo, double hi) noexcept { return v > hi ? hi : (v > lo ? v : lo); }

/** A non-finite sample counts as silence, so it cannot reach a tap. */
inline double finiteOrZero(double v) noexcept { return std::isfinite(v) ? v : 0.0; }

/**
 * The lowpass pole of a cutoff signal, recomputed only when the cutoff changes, which saves an exp
 * per sample while the cutoff holds. Lives for one block, so a new sample rate always takes effect.
 */
class PoleCache {
public:
    double pole(double cutoffHz, double sampleRate) noexcept {
        // NaN never equals itself and is recomputed (to a holding pole) every time.
        if (!(cutoffHz == lastCutoff)) {
            lastCutoff = cutoffHz;
            lastPole = dsp::OnePoleSmoother::pole(cutoffHz, sampleRate);
        }
        return lastPole;
    }

private:
    double lastCutoff = std::numeric_limits<double>::quiet_NaN();
    double lastPole = 1.0;
};

} // namespace Patchkit::tankmath
