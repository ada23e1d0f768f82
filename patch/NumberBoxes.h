#pragma once
// The 31 number boxes of the top level. Each holds the value it last passed and a display format:
// 6 passes values unchanged, 0 to 5 cut them toward zero to an integer. They sit on the parameter
// chains and answer messages by their object names, so one table serves both.

#include "patch/MessageTag.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

namespace Patchkit {

/** The boxes by what they carry; the comment is the patch name that addresses them. */
enum class NumberBox : std::size_t {
    Elevation,        // number_obj-5
    Azimuth,          // number_obj-6
    AmountRamp,       // number_obj-13
    SphereKey,        // number_obj-18
    RoomOneGain,      // number_obj-19
    Amount,           // number_obj-22
    DecayRamp,        // number_obj-26
    SizeScaled,       // number_obj-30
    RoomTwoGain,      // number_obj-32
    StyleType,        // number_obj-34
    Crosstalk,        // number_obj-56
    Style,            // number_obj-66
    SphereVode,       // number_obj-70
    SizeFall,         // number_obj-72
    SizeRise,         // number_obj-74
    SphereVodeKey,    // number_obj-85
    Mod,              // number_obj-127
    Lowcut,           // number_obj-136
    Highcut,          // number_obj-137
    MidFreq,          // number_obj-143
    MidGain,          // number_obj-144
    Volume,           // number_obj-148
    BinauralSwitch,   // number_obj-153
    Contour,          // number_obj-166
    RoomOneToTwo,     // number_obj-175
    Predelay,         // number_obj-176
    ContourBypass,    // number_obj-219
    SizeClipped,      // number_obj-223
    Width,            // number_obj-230
    SphereStd,        // number_obj-264
    StoreMode,        // number_obj-266
};

class NumberBoxes {
public:
    static constexpr std::size_t count = 31;
    static constexpr int decimal = 6;
    static constexpr int integer = 0;

    static constexpr std::array<const char*, count> names{
        "number_obj-5",   "number_obj-6",   "number_obj-13",  "number_obj-18",  "number_obj-19",  "number_obj-22",
        "number_obj-26",  "number_obj-30",  "number_obj-32",  "number_obj-34",  "number_obj-56",  "number_obj-66",
        "number_obj-70",  "number_obj-72",  "number_obj-74",  "number_obj-85",  "number_obj-127", "number_obj-136",
        "number_obj-137", "number_obj-143", "number_obj-144", "number_obj-148", "number_obj-153", "number_obj-166",
        "number_obj-175", "number_obj-176", "number_obj-219", "number_obj-223", "number_obj-230", "number_obj-264",
        "number_obj-266"};

    /** The seven boxes of the sphere, contour, style-type and store-mode keys carry integers. */
    static constexpr std::array<NumberBox, 7> integerBoxes{NumberBox::SphereVode, NumberBox::SphereStd,
                                                           NumberBox::SphereVodeKey, NumberBox::SphereKey,
                                                           NumberBox::Contour, NumberBox::StyleType,
                                                           NumberBox::StoreMode};

    /** Start values: value 0, format 6. */
    void reset() {
        values.fill(0.0);
        formats.fill(decimal);
    }
    /** The formats the patch's starting state gives: seven integer boxes, the rest decimal. */
    void setStartFormats() {
        formats.fill(decimal);
        for (const NumberBox box : integerBoxes) formats[index(box)] = integer;
    }

    /** The box takes v, applies its format, keeps the result and returns it for sending on. */
    double pass(NumberBox box, double v) {
        const double passed = formats[index(box)] == decimal ? v : std::trunc(v);
        values[index(box)] = passed;
        return passed;
    }
    /** As pass, with v clamped to [lo, hi] before and the result again after the format. */
    double pass(NumberBox box, double v, double lo, double hi) {
        const double out = clamp(pass(box, clamp(v, lo, hi)), lo, hi);
        values[index(box)] = out;
        return out;
    }

    int format(NumberBox box) const { return formats[index(box)]; }
    void setFormat(NumberBox box, int format) { formats[index(box)] = format; }
    double value(NumberBox box) const { return values[index(box)]; }

    /** The box an object id names, if any. */
    static std::optional<NumberBox> find(MessageTag objectId) {
        for (std::size_t k = 0; k < count; ++k) {
            if (tags[k] == objectId) return static_cast<NumberBox>(k);
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t index(NumberBox box) { return static_cast<std::size_t>(box); }
    static constexpr double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static constexpr std::array<MessageTag, count> tags = [] {
        std::array<MessageTag, count> t{};
        for (std::size_t k = 0; k < count; ++k) t[k] = messageTag(names[k]);
        return t;
    }();

    std::array<double, count> values{};
    std::array<int, count> formats{};
};

} // namespace Patchkit
