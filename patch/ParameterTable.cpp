/*
 * Turns row numbers into descriptions and moves values between the plain range and 0..1, working
 * from one constant table. The functions share no state beyond that table, so they can be called
 * in any order. Each reads its row without a bounds check, so the caller must pass an index below
 * count. toNormalized and fromNormalized mirror each other: the first applies the curve and then
 * snaps to steps, the second snaps and then applies the inverse curve.
 */
#include "patch/ParameterTable.h"

#include "patch/PatchMath.h"

#include <cmath>

namespace Patchkit::parameters {

namespace {
// In these text lists the position is the plain value: for sphereStdTexts the value 2 selects the
// text "3". A list needs as many texts as its row has steps.
constexpr const char* sphereStdTexts[] = {"1", "2", "3", "4"};
constexpr const char* sphereVodeTexts[] = {"2", "3"};
constexpr const char* contourTexts[] = {"0", "1", "2", "3"};
constexpr const char* offOnTexts[] = {"OFF", "ON"};
constexpr const char* lowerOffOnTexts[] = {"off", "ON"};
// Here 0 means ON and 1 means BYPASS, the reverse of the OFF/ON lists, so rows using it start at
// ON with an initial value of 0.
constexpr const char* onBypassTexts[] = {"ON", "BYPASS"};
constexpr const char* proVodeTexts[] = {"Pro", "Vode"};

// Row order must match the Index enum, because that number is the only link between an enum name
// and its row.
constexpr std::array<Description, count> table{{
    {"Sphere_Std", "Sphere", "", 0, 3, 1, 1, 4, sphereStdTexts},
    {"Sphere_Vode", "Sphere", "", 0, 1, 0, 1, 2, sphereVodeTexts},
    {"Contour_Std", "Contour", "", 0, 3, 1, 1, 4, contourTexts},
    {"Decay", "Decay", "%", 0, 100, 50, 1, 0, nullptr},
    {"Style_Std", "Style", "", -50, 50, 0, 1, 0, nullptr},
    {"Size_Std", "Size", "%", 0, 100, 50, 1, 0, nullptr},
    {"Predelay_Std", "Predelay", "ms", 0, 500, 0, 2, 0, nullptr},
    {"Amount", "Amount", "%", 0, 100, 100, 1, 0, nullptr},
    {"Azimuth", "Orientation", "&deg;", -180, 180, 0, 1, 0, nullptr},
    {"Elevation", "Elevation", "&deg;", -90, 90, 0, 1, 0, nullptr},
    {"Width", "Width", "%", 0, 100, 100, 1, 0, nullptr},
    {"Volume", "Volume", "dB", -18, 18, 0, 1, 0, nullptr},
    {"Mod_Std", "", "", 0, 1, 1, 1, 2, offOnTexts},
    {"Lowcut_Std", "\"Low cut\"", "Hz", 20, 1000, 20, 2, 0, nullptr},
    {"Highcut_Std", "\"High cut\"", "Hz", 500, 20000, 20000, 2, 0, nullptr},
    {"Mid-freq_Std", "\"Freq\"", "Hz", 100, 10000, 2550, 2, 0, nullptr},
    {"Mid-gain_Std", "\"Mid gain\"", "dB", -18, 18, 0, 1, 0, nullptr},
    {"D-room1_debug", "", "", 0, 1, 1, 1, 2, offOnTexts},
    {"D-room1to2_debug", "", "", 0, 1, 1, 1, 2, offOnTexts},
    {"D-room2_debug", "", "", 0, 1, 1, 1, 2, offOnTexts},
    {"D-Sandrel-A_debug", "", "", 0, 1, 1, 1, 2, lowerOffOnTexts},
    {"D-Sandrel-B_debug", "", "", 0, 1, 1, 1, 2, lowerOffOnTexts},
    {"D-Sandrel-C_debug", "", "", 0, 1, 1, 1, 2, lowerOffOnTexts},
    {"D-countour_debug", "", "", 0, 1, 0, 1, 2, onBypassTexts},
    {"D-Sandrel_debug", "", "", 0, 1, 0, 1, 2, onBypassTexts},
    {"D-Crosstalk_debug", "", "", 0, 1, 0, 1, 2, onBypassTexts},
    {"D-Sphere_debug", "", "", 0, 1, 0, 1, 2, proVodeTexts},
    {"Bypass", "", "", 0, 1, 0, 1, 1, nullptr},
}};

// Step width of the enumerated parameters: the double nearest 1/3 for four steps.
double stepWidth(int steps) { return 1.0 / static_cast<double>(steps - 1); }

// The square-root and square curves of exponent 2, floored so that ln never sees 0.
constexpr double curveFloor = 1e-10;
} // namespace

const Description& describe(ParameterIndex index) { return table[index]; }

void fillInfo(ParameterIndex index, ParameterInfo& info) {
    const Description& d = table[index];
    info.type = ParameterTypeNumber;
    info.ioType = IOTypeUndefined;
    info.minimum = d.minimum;
    info.maximum = d.maximum;
    info.initialValue = d.initialValue;
    info.exponent = d.exponent;
    info.steps = d.steps;
    info.debug = false;
    info.saveable = true;
    info.transmittable = true;
    info.initialized = true;
    info.visible = true;
    // The cast only fits the record's field type. The texts are constants, so nothing may write
    // through this pointer.
    info.enumValues = const_cast<const char**>(d.enumValues);
    info.displayName = d.displayName;
    info.unit = d.unit;
    info.signalIndex = INVALID_INDEX;
}

double constrain(ParameterIndex index, double value) {
    const Description& d = table[index];
    // Tested first because clampValue lets NaN through.
    if (std::isnan(value)) return d.minimum;
    double v = patchmath::clampValue(value, d.minimum, d.maximum);
    // Rounding after the clamp cannot leave the range, since the stepped rows have whole-number
    // limits. A value of 2.5 for Sphere_Std becomes 3, and 7 is clamped to 3.
    if (d.steps >= 1) v = patchmath::roundHalfAway(v);
    return v;
}

double toNormalized(ParameterIndex index, double value) {
    const Description& d = table[index];
    if (std::isnan(value) || value < d.minimum) return 0.0;
    double n = (std::min(value, d.maximum) - d.minimum) / (d.maximum - d.minimum);
    // The factor 0.5 is a square root, which fits exponent 2, the only exponent besides 1 in the
    // table. Predelay_Std at 125 of 500 gives 0.25 and then 0.5. Skipping 0 keeps the minimum at
    // exactly 0, where the floor would give 0.00001.
    if (d.exponent != 1.0 && n != 0.0) n = std::exp(std::log(std::max(n, curveFloor)) * 0.5);
    if (d.steps >= 2) {
        const double s = stepWidth(d.steps);
        n = patchmath::roundHalfAway(n / s) * s;
    } else if (d.steps == 1 && n > 0.0) {
        n = 1.0;
    }
    return n;
}

double fromNormalized(ParameterIndex index, double normalized) {
    const Description& d = table[index];
    double n = std::isnan(normalized) || normalized < 0.0 ? 0.0 : std::min(normalized, 1.0);
    if (d.steps >= 2) {
        const double s = stepWidth(d.steps);
        // With four steps the width is 1/3, so 0.4 becomes 1.2 steps, rounds to 1 and lands on
        // 1/3, the plain value 1.
        n = patchmath::roundHalfAway(n / s) * s;
    } else if (d.steps == 1 && n > 0.0) {
        n = 1.0;
    }
    // Squares the position, undoing the root: 0.5 for Highcut_Std becomes 0.25, which gives 500 +
    // 0.25 * 19500 = 5375.
    if (d.exponent != 1.0 && n != 0.0) n = std::exp(std::log(std::max(n, curveFloor)) * 2.0);
    return d.minimum + n * (d.maximum - d.minimum);
}

} // namespace Patchkit::parameters
