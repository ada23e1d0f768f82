#pragma once
// Reading the arguments of a native function call. They come from the page, so they are outside
// input: any type may stand anywhere. A missing argument reads as empty (0 as a number, "" as
// text), as the page's own conventions expect; a value that cannot be read as what the function
// needs is refused, so the function can answer with an error instead of guessing.

#include <juce_core/juce_core.h>

#include <optional>

namespace Orvale::NativeArguments {

/** Argument index, void when the page did not pass it. */
juce::var get(const juce::Array<juce::var>& arguments, int index);

/** A finite number: void and null read 0, booleans 0 or 1, numbers themselves, and text that is
    a decimal number in full ("12", " -3.5e2 "; the empty text reads 0). Nothing for other text,
    arrays, objects and numbers that are not finite. */
std::optional<double> toNumber(const juce::var& value);

/** toNumber truncated toward zero, limited to the int range. */
std::optional<int> toInt(const juce::var& value);

/** The argument as text: text itself, numbers and booleans written out, void and null as "". */
juce::String toText(const juce::var& value);

/** A short description of a value for error answers ("text \"abc\"", "an object", ...). */
juce::String describe(const juce::var& value);

} // namespace Orvale::NativeArguments
