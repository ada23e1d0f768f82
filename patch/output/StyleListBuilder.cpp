/*
 * Recomputes single entries of a kept level list and calls the listener synchronously after each
 * one, so the listener also sees lists that are only partly updated.
 */
#include "patch/output/StyleListBuilder.h"

#include <cmath>

namespace Patchkit {

namespace {
enum Level : std::size_t { OverallGain, LowLevel, MidLevel, HighLevel };
} // namespace

void StyleListBuilder::assignDefaults() {
    levelsDb = startLevelsDb;
    levelOffsetDb = 0.0;
    styleTermDb = 0.0;
}

void StyleListBuilder::handOver() {
    if (levelListener != nullptr) levelListener->styleLevelsChanged(levelsDb, patcherTime);
}

// With the start-up offset of 9 in place, x = -5.6 gives a high level of -6.672, a low level of
// -0.672 and an overall gain of 9 - 0.3192 - 12 = -3.3192.
void StyleListBuilder::p_28_in2_number_set(double x) {
    const double a = slope * x;
    levelsDb[HighLevel] = a - highLevelOffsetDb;
    handOver();
    levelsDb[LowLevel] = a * lowLevelFactor;
    handOver();
    styleTermDb = styleTermFactor * std::fabs(x);
    levelsDb[OverallGain] = (levelOffsetDb + styleTermDb) - gainOffsetDb;
    handOver();
}

void StyleListBuilder::startupValueSet(double value) {
    // Only the start-up box's 75 ever arrives here.
    levelOffsetDb = startupSlope * value;
    levelsDb[OverallGain] = (levelOffsetDb + styleTermDb) - gainOffsetDb;
    handOver();
}

} // namespace Patchkit
