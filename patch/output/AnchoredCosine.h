#pragma once
// Cosines of slowly moving angles without a library call per sample. Near an anchor angle t whose
// cosine and sine come from the library, cos(t + d) = cos t + (cos t (cos d - 1) - sin t sin d),
// with both series in d short enough to stay below the last bit while |d| <= reach. An angle out
// of reach (or not finite) becomes the new anchor and gets the library's value itself. The
// anchor is state, not tied to blocks, so how a signal is split into blocks changes nothing.

#include "runtime/Types.h"

namespace Patchkit::output {

class AnchoredCosine {
public:
    /** Farthest an angle may lie from the anchor (radians); the series' remainders, d^8 / 8! and
     *  d^9 / 9!, are then below 3e-17. */
    static constexpr double reach = 1.0 / 32.0;

    /** Replaces each of the frames angles (radians) by its cosine. When the caller knows the
     *  angles never decrease, or never increase, over the block (monotonic), a stretch whose
     *  two ends lie within reach of the anchor is known to lie within it throughout. */
    void cosines(double* angles, SampleIndex frames, bool monotonic = false) noexcept;

    /** Forgets the anchor; the next angle becomes one. */
    void reset() noexcept { anchorAngle = notAnAngle; }

private:
    static constexpr double notAnAngle = __builtin_nan("");
    void anchorAt(double angle) noexcept;

    double anchorAngle = notAnAngle;
    double anchorCos = 0.0;
    double anchorSin = 0.0;
};

} // namespace Patchkit::output
