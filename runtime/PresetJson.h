#pragma once
// The JSON form of a preset tree and the conversions between trees and JSON.
//
// JSON keeps only what a preset needs: numbers (every number reads back as a double), strings,
// lists of numbers, sub-states, arrays of sub-states and typed buffers (Base64). Objects come
// out sorted by key in byte order, whatever order the tree holds. Integers of signed kind,
// bools, pointers, data references and signals are not written; non-finite numbers are left
// out rather than written as something that would not read back.
//
// All conversions run on the calling thread, allocate, and share no state: never on the audio
// thread. Errors are exceptions derived from std::exception: the JSON library's parse and type
// errors, Base64Error, and PresetFormatError.

#include "runtime/Base64.h"
#include "runtime/PatcherState.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace Patchkit {

/** A JSON value a preset cannot come from (nested too deep, a channel count that is not a
 *  count). */
class PresetFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** Objects and arrays nested deeper than this are refused before any of them is converted. */
inline constexpr int maxPresetJsonDepth = 64;

/** Indexed sub-states are written as an array of length highest index + 1, null where an index
 *  is missing; indices at or above this bound are left out. */
inline constexpr std::uint64_t maxSavedSubStateIndex = 65535;

/** The tree as a JSON object, null when nothing in it is written. Never throws for a tree the
 *  state tree accepts (except std::bad_alloc), and what it writes reads back to the same
 *  values. */
nlohmann::json convertPresetToJSONObj(const PatcherState& preset);

/** Adds the members of object to preset through add, getSubState and getSubStateAt; names the
 *  preset already holds keep their values. Never modifies object.
 *
 *  On an error, what was added before it stays in preset: to apply a preset only when it is
 *  whole, convert into a fresh tree and apply that tree once the conversion has succeeded. */
void convertJSONObjToPreset(const nlohmann::json& object, PatcherStateInterface& preset);

/** Parses text as strict JSON (no comments, nothing after the value) into a new tree. */
std::unique_ptr<PatcherState> convertJSONToPreset(std::string text);

/** Deep copy of the numbers, lists, buffers, sub-states and indexed sub-states of src into
 *  dst, each of its own kind; strings and the other kinds are not copied. Names dst already
 *  holds keep their values. The same advice as for convertJSONObjToPreset applies. */
void copyPreset(const PatcherState& src, PatcherStateInterface& dst);

} // namespace Patchkit
