#pragma once
// AngleWrap ("modulo"): brings one virtual source's azimuth and elevation sums into the normal
// ranges. An elevation past a pole is folded back (at most twice), each fold turning the
// azimuth by 180 degrees; the azimuth is then wrapped into -180 ... 180. Both results go to the
// owning voice, the elevation first, so the voice never passes on a new azimuth with an old
// elevation. All angles are degrees; everything happens in the handlers, nothing per sample.

#include "patch/PatcherBase.h"
#include "patch/spatial/PoleFold.h"

#include <array>

namespace Patchkit {

namespace anglewrap {

/** The remainder of v divided by 360 with the sign of v (truncating division). Whole numbers
 *  that fit a signed 64-bit integer use integer arithmetic, so they come out exact. */
double remainder360(double v) noexcept;

/** v wrapped into [-180, 180): rem(v) - 180 from 0 up, rem(v) + 180 below 0. A sum that is a
 *  negative whole multiple of 360 gives +180. */
double wrap(double v) noexcept;

} // namespace anglewrap

class AngleWrap final : public PatcherBase {
public:
    using PatchkitSubpatcher_693 = PoleFold;  // "p_obj-60", the first fold
    using PatchkitSubpatcher_694 = PoleFold;  // "p_obj-61", the second fold

    /** Added to every azimuth input before the wrap. */
    static constexpr double azimuthBias = 180.0;
    /** Elevation inputs are clamped into this range before any fold. */
    static constexpr double elevationClip = 540.0;
    /** Both ends inclusive: an elevation of exactly +-90 is in range. */
    static constexpr double elevationInRange = 90.0;
    /** The fold offsets: one fold turns the azimuth by half a turn, two by a whole turn. */
    static constexpr double oneFoldOffset = -180.0;
    static constexpr double twoFoldOffset = -360.0;

    /** Where the results go: the owning voice's output boxes. */
    class Outputs {
    public:
        /** Writes the elevation into the voice's direction and passes nothing on. */
        virtual void elevationResult(double degrees) = 0;
        /** Writes the azimuth into the voice's direction and passes the direction on. */
        virtual void azimuthResult(double degrees) = 0;

    protected:
        ~Outputs() = default;
    };

    AngleWrap();

    /** Installed by the owner; results are dropped while none is installed. */
    void setOutputs(Outputs* receiver) { outputs = receiver; }
    std::span<const ChildSlot> children() const override { return slots; }

    /** Azimuth inlet (degrees). A non-finite azimuth names no direction: it changes nothing and
     *  passes nothing on. Handler thread, allocates nothing. */
    void azimuthInput(double degrees);
    /** Elevation inlet (degrees). Infinities are clamped like any value beyond +-540; a NaN
     *  changes nothing and passes nothing on. Handler thread, allocates nothing. */
    void elevationInput(double degrees);

    /** The wrap of an azimuth sum, ending in the azimuth result. */
    void gate_43_input_number_set(double sum);
    /** The second fold ("p_obj-61"), ending in the elevation result. */
    void p_59_in1_number_set(double degrees);
    /** The elevation outlet. */
    void eventoutlet_63_in1_number_set(double degrees);

    double azimuthSum() const { return azimuthSumDegrees; }
    /** 0, -180 or -360: how far the last elevation input turned the azimuth. */
    double foldOffset() const { return foldOffsetDegrees; }
    const PoleFold& fold(int k) const { return k == 0 ? firstFold : secondFold; }

protected:
    void assignDefaults() override;
    void processBlock(const BoundBlock& block) override;

private:
    static bool inRange(double degrees) { return degrees >= -elevationInRange && degrees <= elevationInRange; }

    PoleFold firstFold;
    PoleFold secondFold;
    const std::array<ChildSlot, 2> slots{ChildSlot{"p_obj-60", &firstFold}, ChildSlot{"p_obj-61", &secondFold}};
    Outputs* outputs = nullptr;
    double azimuthSumDegrees = 0.0;
    double foldOffsetDegrees = 0.0;
};

} // namespace Patchkit
