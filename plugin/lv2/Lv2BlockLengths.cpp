/*
 * Does all its work in the constructor: it finds the options feature, copies its list, checks the
 * block lengths, rewrites the 8-byte ones as 4-byte Ints and builds a feature list that points at
 * the copy. The host's own arrays are only read. The first problem found is the one kept, and the
 * caller must look at error() before using features(). Types holds the host's numbers for the atom
 * types, against which integerOf and numberOf compare an option.
 */
#include "plugin/lv2/Lv2BlockLengths.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <cstring>
#include <iomanip>
#include <sstream>

namespace Orvale::lv2 {
namespace {

struct Types {
    explicit Types(const LV2_URID_Map& map)
        : intType(map.map(map.handle, LV2_ATOM__Int)), longType(map.map(map.handle, LV2_ATOM__Long)),
          floatType(map.map(map.handle, LV2_ATOM__Float)), doubleType(map.map(map.handle, LV2_ATOM__Double)) {}
    LV2_URID intType, longType, floatType, doubleType;
};

/** An option's value as a 64-bit integer; 8-byte Ints are the hosts' 64-bit integers. */
std::optional<std::int64_t> integerOf(const LV2_Options_Option& option, const Types& types) {
    if (option.type == types.intType && option.size == sizeof(std::int32_t)) {
        std::int32_t v = 0;
        // Copied bytewise, since value is an untyped pointer that promises no alignment.
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    if ((option.type == types.intType || option.type == types.longType) && option.size == sizeof(std::int64_t)) {
        std::int64_t v = 0;
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    return std::nullopt;
}

/** The maximum may also come as a number the framework reads (Float, Double). */
std::optional<double> numberOf(const LV2_Options_Option& option, const Types& types) {
    if (const auto integer = integerOf(option, types)) return static_cast<double>(*integer);
    if (option.type == types.floatType && option.size == sizeof(float)) {
        float v = 0.0f;
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    if (option.type == types.doubleType && option.size == sizeof(double)) {
        double v = 0.0;
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    return std::nullopt;
}

std::string outOfRange(const char* name, double v) {
    std::ostringstream text;
    // With the default 6 digits 4294967296 would print as 4.29497e+09; 15 digits show it in full.
    text << std::setprecision(15) << name << " is " << v << "; the plug-in runs blocks of 1 to "
         << BlockLengthOptions::largestBlockLength << " frames";
    return text.str();
}

} // namespace

BlockLengthOptions::BlockLengthOptions(const LV2_URID_Map& map, const LV2_Feature* const* hostFeatures) {
    const LV2_Options_Option* given = nullptr;
    if (hostFeatures != nullptr)
        for (auto* const* f = hostFeatures; *f != nullptr; ++f)
            if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0) given = static_cast<const LV2_Options_Option*>((*f)->data);
    // Reached for a null feature array, for an array without the options feature and for a feature
    // whose data is null.
    if (given == nullptr) {
        problem = "the host gives no options (" LV2_OPTIONS__options "), so no maximum block length";
        return;
    }
    const Types types(map);
    const LV2_URID minKey = map.map(map.handle, LV2_BUF_SIZE__minBlockLength);
    const LV2_URID maxKey = map.map(map.handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = map.map(map.handle, LV2_BUF_SIZE__nominalBlockLength);

    // The list ends where the framework's reading ends: at the first option without a value.
    std::size_t count = 0;
    while (given[count].value != nullptr) ++count;
    options.assign(given, given + count);
    // At most one value is added per option, so count is enough and push_back never moves values
    // already pointed to.
    values.reserve(count); // the rewritten options point into it
    const auto fail = [this](const std::string& why) {
        if (problem.empty()) problem = why;
    };
    for (auto& option : options) {
        const bool isMax = option.key == maxKey;
        if (!isMax && option.key != minKey && option.key != nominalKey) continue;
        const char* name = isMax ? "bufs:maxBlockLength" : option.key == minKey ? "bufs:minBlockLength" : "bufs:nominalBlockLength";
        if (isMax) {
            const auto number = numberOf(option, types);
            if (!number) {
                fail(std::string(name) + " is no number the plug-in reads (type " + std::to_string(option.type) + ", size " +
                     std::to_string(option.size) + ")");
                continue;
            }
            // The range first: a NaN, infinite or huge Float or Double has no integer to become.
            if (!(*number >= 1.0 && *number <= static_cast<double>(largestBlockLength))) {
                fail(outOfRange(name, *number));
                continue;
            }
            // The fraction is cut off: a Float of 512.7 gives 512, while 0.5 was refused above.
            maxBlock = static_cast<std::int64_t>(*number);
        }
        // Only the 8-byte forms are rewritten; a 4-byte Int (and any other type) goes on as it came.
        if (option.size != sizeof(std::int64_t) || (option.type != types.intType && option.type != types.longType)) continue;
        // Cannot be empty here, since integerOf accepts exactly the types and size just tested.
        const std::int64_t v = *integerOf(option, types);
        // The minimum and nominal lengths may be 0, unlike the maximum: 0 passes here, -1 is
        // refused.
        if (v < 0 || v > largestBlockLength) { // the maximum was checked above
            fail(outOfRange(name, static_cast<double>(v)));
            continue;
        }
        values.push_back(static_cast<std::int32_t>(v));
        // An Int of size 8 holding 1024 thus becomes an Int of size 4 that points at the 1024 in
        // values.
        option.type = types.intType;
        option.size = sizeof(std::int32_t);
        option.value = &values.back();
    }
    if (problem.empty() && !maxBlock) problem = "the host gives no bufs:maxBlockLength option";
    // The copy stopped before the host's terminator, so it needs one of its own.
    options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    // Taken after the last push_back, which may move the array. featureList points to
    // optionsFeature, that to options, and those to values, so the object must stay where it was
    // built.
    optionsFeature.data = options.data();
    // hostFeatures cannot be null here, because given would then be null and the constructor would
    // have returned.
    for (auto* const* f = hostFeatures; *f != nullptr; ++f)
        featureList.push_back(std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0 ? &optionsFeature : *f);
    featureList.push_back(nullptr);
}

} // namespace Orvale::lv2
