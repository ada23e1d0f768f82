#pragma once
// How the edit controller shell reads the text a host types into a parameter's value box before
// the framework sees it: the framework's parameters read any text as a number, so "abc" or an
// empty box would set the parameter to the value of 0.

#include <pluginterfaces/vst/vsttypes.h>

#include <optional>
#include <string>
#include <string_view>

namespace Orvale::vst3 {

/** The host's text, at most a String128 long; none when it does not end within that or holds a
    lone surrogate (no text a person typed). */
std::optional<std::u16string> boundedText(const Steinberg::Vst::TChar* text);

/** The text without the blanks around it. */
std::u16string_view trimmed(std::u16string_view text);

/** Whether text is a finite decimal number (digits, a point, an exponent; no "nan", "inf" or
    hexadecimal, and none beyond a double's range), with blanks around it and, when units is not
    empty, optionally the parameter's units after it ("12.5 ms"). */
bool isNumberText(std::u16string_view text, std::u16string_view units);

} // namespace Orvale::vst3
