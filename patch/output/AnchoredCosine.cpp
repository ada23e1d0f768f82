/*
 * Replaces slowly moving angles by their cosines in place, calling the library only when an angle
 * leaves the reach of the anchor. cosines cuts the block into stretches that share one anchor and
 * runs the series over each. The anchor outlives the call, so the next block carries on from it.
 */
#include "patch/output/AnchoredCosine.h"

#include "patch/dsp/VectorUnit.h"

#include <cmath>

namespace Patchkit::output {

namespace {
/** cos(t + d) for each angle t + d of a stretch near the anchor t. */
[[gnu::always_inline]] inline void seriesLoop(double* angles, SampleIndex count, double t, double c, double s) noexcept {
    for (SampleIndex k = 0; k < count; ++k) {
        const double d = angles[k] - t;
        const double d2 = d * d;
        const double cosMinusOne = d2 * (-0.5 + d2 * (1.0 / 24.0 + d2 * (-1.0 / 720.0)));
        const double sine = d + d * d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0 + d2 * (-1.0 / 5040.0)));
        // The small correction is summed first and added to c last, which keeps its rounding
        // errors far below those of the result.
        angles[k] = c + (c * cosMinusOne - s * sine);
    }
}
[[gnu::noinline]] void seriesBaseline(double* angles, SampleIndex count, double t, double c, double s) noexcept {
    seriesLoop(angles, count, t, c, s);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] void seriesAvx(double* angles, SampleIndex count, double t, double c,
                                                     double s) noexcept {
    seriesLoop(angles, count, t, c, s);
}
const auto runSeries = dsp::widestBuild(&seriesBaseline, &seriesAvx);
} // namespace

void AnchoredCosine::anchorAt(double angle) noexcept {
    anchorAngle = angle;
    anchorCos = std::cos(angle);
    anchorSin = std::sin(angle);
}

void AnchoredCosine::cosines(double* angles, SampleIndex frames, bool monotonic) noexcept {
    const auto within = [this](double angle) { return std::fabs(angle - anchorAngle) <= reach; };  // NaN: never
    SampleIndex n = 0;
    while (n < frames) {
        if (!within(angles[n])) anchorAt(angles[n]);
        // Starting one past n takes in the anchor angle itself, so the loop advances even when
        // that angle is NaN and nothing is within reach.
        SampleIndex end = n + 1;
        if (monotonic && within(angles[frames - 1])) {
            end = frames;  // between two angles within reach of the anchor
        } else {
            while (end < frames && within(angles[end])) ++end;
        }
        runSeries(angles + n, end - n, anchorAngle, anchorCos, anchorSin);
        n = end;
    }
}

} // namespace Patchkit::output
