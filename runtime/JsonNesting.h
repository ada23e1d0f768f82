#pragma once
// How deeply a JSON text nests its arrays and objects, read without parsing it. Outside JSON
// (page messages, host state documents, service replies) is checked with this before it reaches
// a recursive parser, whose stack a deep enough text would exhaust.

#include <string_view>

namespace Orvale {

/** True when no array or object of text lies deeper than limit levels (the outermost is level 1).
    Brackets inside strings do not count; text that is not JSON is judged only by its brackets. */
bool jsonNestsWithin(std::string_view text, int limit) noexcept;

} // namespace Orvale
