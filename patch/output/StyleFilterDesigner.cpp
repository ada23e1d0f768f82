#include "patch/output/StyleFilterDesigner.h"

#include "patch/MessageTag.h"
#include "patch/output/TagNames.h"

#include <algorithm>
#include <cmath>

namespace Patchkit {

using namespace tag_literals;

namespace {
constexpr double pi = 3.141592653589793;
constexpr const char* loadbangBox = "OUT/p_obj-74/p_obj-29/loadbang_obj-3";
constexpr ClockId loadbangClock = static_cast<ClockId>(messageTag(loadbangBox));

/** A quotient whose divisor is 0 gives 0. */
double divide(double a, double b) { return b == 0.0 ? 0.0 : a / b; }
double fromDb(double levelDb) { return std::pow(10.0, 0.05 * levelDb); }
/** K / sqrt(gain): the prewarped pole of a shelf section, 0 for a gain of 0 or below. */
double shelfPole(double k, double gain) { return gain > 0.0 ? divide(k, std::sqrt(gain)) : 0.0; }

bool allFinite(const dsp::BiquadCoefficients& c) {
    return std::isfinite(c.a0) && std::isfinite(c.a1) && std::isfinite(c.a2) && std::isfinite(c.b1)
           && std::isfinite(c.b2);
}
} // namespace

void StyleFilterDesigner::assignDefaults() {
    stored = {};
    storedCount = 0;
    k1 = k2 = tangentRate = 0.0;
    highLevelDb = midLevelDb = highGain = 0.0;
    upperPole = upperZero = upperScale = 0.0;
    lowerPole = lowerZero = lowerScale = 0.0;
    shelfGain = shelfP1 = shelfP2 = 0.0;
    designed = {};
}

void StyleFilterDesigner::computeTangents() {
    tangentRate = sampleRate;
    const double ratio = divide(upperShelfHz, sampleRate);
    k1 = std::tan(pi * ratio);
    k2 = std::tan((ratio / lowerShelfDivisor) * pi);
}

void StyleFilterDesigner::loadbang() {
    computeTangents();
    design();
}

void StyleFilterDesigner::prepareObjects(const PrepareChange&) {
    // Only a new rate matters: a new block size alone recomputes nothing.
    if (sampleRate != tangentRate) loadbang();
}

void StyleFilterDesigner::unjoin_01_input_set(std::span<const double> levels) {
    storedCount = std::min(levels.size(), levelCount);
    std::copy_n(levels.begin(), storedCount, stored.begin());
    design();
}

void StyleFilterDesigner::design() {
    const std::size_t n = storedCount;
    if (n == 0) return;
    if (n > 3) {
        highLevelDb = stored[3];
        highGain = fromDb(highLevelDb);
    }
    if (n > 2) {
        // 1000 Hz shelf from the mid to the high level.
        const double f = fromDb(stored[2] - highLevelDb);
        const double u = shelfPole(k1, f);
        upperPole = divide(u - 1.0, 1.0 + u);
        upperZero = divide(f * u - 1.0, 1.0 + f * u);
        upperScale = divide(f * u + 1.0, 1.0 + u);
        midLevelDb = stored[2];
    }
    if (n > 1) {
        // 250 Hz shelf from the low to the mid level; the two first-order sections multiply out.
        const double e = fromDb(stored[1] - midLevelDb);
        const double o = shelfPole(k2, e);
        lowerPole = divide(o - 1.0, 1.0 + o);
        lowerZero = divide(o * e - 1.0, 1.0 + o * e);
        lowerScale = divide(o * e + 1.0, 1.0 + o);
        designed.b2 = lowerPole * upperPole;
        designed.b1 = lowerPole + upperPole;
        shelfGain = (lowerScale * highGain) * upperScale;
        shelfP1 = (lowerZero + upperZero) * shelfGain;
        shelfP2 = (upperZero * lowerZero) * shelfGain;
    }
    const double g = fromDb(stored[0]);
    designed.a0 = g * shelfGain;
    designed.a1 = g * shelfP1;
    designed.a2 = g * shelfP2;
    // A design that is not finite (levels out of any sensible range) is not sent, so the Style
    // filter keeps its previous coefficients and no NaN reaches its state.
    if (coefficientTarget != nullptr && allFinite(designed)) coefficientTarget->setStyleFilterCoefficients(designed, patcherTime);
}

void StyleFilterDesigner::scheduleStartupEvents() { scheduleOwnClock(loadbangClock); }

void StyleFilterDesigner::handleClockEvent(ClockId id, bool, ParameterValue) {
    if (id == loadbangClock) loadbang();
}

void StyleFilterDesigner::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == "startupbang"_tag && objectId == messageTag(loadbangBox)) loadbang();
}

const char* StyleFilterDesigner::ownTagName(MessageTag tag) const {
    static constexpr std::array<const char*, 2> names{"startupbang", loadbangBox};
    return output::findTagName(tag, names);
}

} // namespace Patchkit
