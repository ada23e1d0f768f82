#include "patch/spatial/AngleWrap.h"

#include "patch/PatchMath.h"

#include <cmath>
#include <cstdint>

namespace Patchkit {

namespace anglewrap {

namespace {
constexpr double turn = 360.0;
constexpr double halfTurn = 180.0;
// 2^63: whole numbers below it in magnitude convert to a signed 64-bit integer exactly.
constexpr double int64Limit = 9223372036854775808.0;
} // namespace

double remainder360(double v) noexcept {
    if (v >= -int64Limit && v < int64Limit && v == std::trunc(v)) {
        // C++ keeps the sign of the dividend, as the wrap needs.
        return static_cast<double>(static_cast<std::int64_t>(v) % static_cast<std::int64_t>(turn));
    }
    if (v >= turn) {
        if (v < 2.0 * turn) return v - turn;
        const double q = v / turn;
        return (q - std::trunc(q)) * turn;
    }
    if (v <= -turn) {
        if (v > -2.0 * turn) return v + turn;
        const double q = v / turn;
        return (q - std::trunc(q)) * turn;
    }
    return v;
}

double wrap(double v) noexcept {
    // The negative branch divides by -360 in the original object; the remainder is the same.
    return v >= 0.0 ? remainder360(v) - halfTurn : remainder360(v) + halfTurn;
}

} // namespace anglewrap

AngleWrap::AngleWrap() : PatcherBase(PatcherShape{}) {}

void AngleWrap::assignDefaults() {
    azimuthSumDegrees = 0.0;
    foldOffsetDegrees = 0.0;
}

void AngleWrap::processBlock(const BoundBlock& block) {
    for (const ChildSlot& child : slots) child.patcher->process(nullptr, 0, nullptr, 0, block.frames);
}

void AngleWrap::azimuthInput(double degrees) {
    if (!std::isfinite(degrees)) return;
    azimuthSumDegrees = degrees + azimuthBias;
    gate_43_input_number_set(azimuthSumDegrees + foldOffsetDegrees);
}

void AngleWrap::elevationInput(double degrees) {
    if (std::isnan(degrees)) return;
    const double clipped = patchmath::clampValue(degrees, -elevationClip, elevationClip);
    if (inRange(clipped)) {
        foldOffsetDegrees = 0.0;
        eventoutlet_63_in1_number_set(clipped);
    } else {
        firstFold.alignEventTime(patcherTime);
        const double once = firstFold.fold(clipped);
        if (inRange(once)) {
            foldOffsetDegrees = oneFoldOffset;
            eventoutlet_63_in1_number_set(once);
        } else {
            p_59_in1_number_set(once);
        }
    }
    // The azimuth follows with the new turn, after the elevation is in place.
    gate_43_input_number_set(azimuthSumDegrees + foldOffsetDegrees);
}

void AngleWrap::p_59_in1_number_set(double degrees) {
    // No range test after the second fold: inputs beyond +-450 stay past the pole, which still
    // names the same direction.
    secondFold.alignEventTime(patcherTime);
    foldOffsetDegrees = twoFoldOffset;
    eventoutlet_63_in1_number_set(secondFold.fold(degrees));
}

void AngleWrap::eventoutlet_63_in1_number_set(double degrees) {
    if (outputs != nullptr) outputs->elevationResult(degrees);
}

void AngleWrap::gate_43_input_number_set(double sum) {
    if (outputs != nullptr) outputs->azimuthResult(anglewrap::wrap(sum));
}

} // namespace Patchkit
