#pragma once
// The content of a program file: one JSON object of published parameter values, keyed by the
// parameter names without their type suffix, each a floating-point number.

#include "runtime/PatcherState.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Orvale {

/** The members of a program file that count: top-level members whose value is written as a
    floating-point number (with a fraction or an exponent) and is finite. */
using ProgramFileValues = std::map<std::string, double, std::less<>>;

/** Reads program file text. Anything that is not a JSON object, or not JSON at all, reads as no
    values; nesting of any depth is walked without recursion. */
ProgramFileValues parseProgramFile(std::string_view text);

/** The text of a program file: the values in the given order, each rounded to single precision,
    in the framework's multi-line JSON layout (an integral value keeps a fraction: 50.0). */
std::string writeProgramFile(const std::vector<std::pair<std::string, double>>& values);

/** The parameter rules of the host layer: whether a patch parameter id belongs in programs, and
    its name without type suffix. */
struct ParameterNaming {
    std::function<bool(std::string_view id)> isParameterCompatible;
    std::function<std::string(std::string_view id)> getParameterName;
};

/**
    The preset a user program applies: every parameter entry of the default program's tree,
    with the program file's value where the file holds one for a parameter that belongs in
    programs, the default tree's entry otherwise. Entries that are not sub-trees are left out.
*/
std::unique_ptr<Patchkit::PatcherState> buildUserProgramPreset(const Patchkit::PatcherState& defaults,
                                                              const ProgramFileValues& values,
                                                              const ParameterNaming& naming);

} // namespace Orvale
