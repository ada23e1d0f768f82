/*
 * Turns loosely typed argument values into numbers, integers, text or short descriptions. get
 * yields a void value for a missing argument, which the converters accept: toNumber gives 0 and
 * toText an empty string. toInt builds on toNumber, so both refuse the same values, and an empty
 * optional means the value could not be read as a finite number.
 */
#include "editor/NativeArguments.h"

#include "editor/webview/PageBridge.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace Orvale::NativeArguments {

juce::var get(const juce::Array<juce::var>& arguments, int index) {
    return juce::isPositiveAndBelow(index, arguments.size()) ? arguments.getReference(index) : juce::var();
}

std::optional<double> toNumber(const juce::var& value) {
    double number = 0.0;
    if (value.isVoid() || value.isUndefined())
        number = 0.0;
    else if (value.isBool())
        number = static_cast<bool>(value) ? 1.0 : 0.0;
    else if (value.isInt() || value.isInt64() || value.isDouble())
        number = static_cast<double>(value);
    else if (value.isString()) {
        // Kept in a local because begin and end point into it.
        const std::string text = value.toString().trim().toStdString();
        if (text.empty())
            return 0.0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        if (*begin == '+')
            ++begin;
        const auto [stop, error] = std::from_chars(begin, end, number);
        // The whole text must be used up: "12px" stops at "p" and gives no number.
        if (error != std::errc{} || stop != end)
            return std::nullopt;
    } else
        return std::nullopt;
    // from_chars also reads "inf" and "nan", so this catches them in text as well as in doubles.
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<int> toInt(const juce::var& value) {
    const auto number = toNumber(value);
    if (!number)
        return std::nullopt;
    const double truncated = std::trunc(*number);
    // Clamped before the cast, which is undefined for a double outside int's range: 3e9 becomes
    // 2147483647, while -2.7 is cut to -2.
    if (truncated <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (truncated >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(truncated);
}

juce::String toText(const juce::var& value) {
    if (value.isVoid() || value.isUndefined())
        return {};
    // Spelled out because a JUCE var turns a bool into "1" or "0".
    if (value.isBool())
        return static_cast<bool>(value) ? "true" : "false";
    if (value.isArray() || value.isObject() || value.isMethod() || value.isBinaryData())
        return toPageJson(value);
    return value.toString();
}

juce::String describe(const juce::var& value) {
    if (value.isVoid() || value.isUndefined())
        return "nothing";
    if (value.isString()) {
        const auto text = value.toString();
        // At most 40 characters of the text are shown, so a long argument cannot swell the
        // message.
        return "text " + (text.length() > 40 ? text.substring(0, 40) + "..." : text).quoted();
    }
    if (value.isArray())
        return "an array";
    if (value.isObject())
        return "an object";
    if (value.isDouble() && !std::isfinite(static_cast<double>(value)))
        return "a number that is not finite";
    return value.toString();
}

} // namespace Orvale::NativeArguments
