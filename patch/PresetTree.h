#pragma once
// Reading a preset tree without changing it: look-ups that neither insert entries, nor allocate,
// nor throw, so a preset can be checked and applied on the audio thread and the caller's tree
// stays as it was.

#include "runtime/PatcherStateInterface.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace Patchkit {

/** A preset tree the patch cannot apply (a parameter sub-state without a finite number under
 *  "value"). Nothing of such a tree has been applied when this is thrown. */
class InvalidPresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Patchkit

namespace Patchkit::presettree {

/** The sub-state under name, or null when name is missing or holds another kind. */
PatcherStateInterface* findSubState(PatcherStateInterface& tree, const char* name) noexcept;
/** The sub-state at index of name's indexed sub-states, or null. */
PatcherStateInterface* findSubStateAt(PatcherStateInterface& tree, const char* name, std::uint64_t index) noexcept;
/** The number under name as a double (an integer, float or double entry), or nothing. */
std::optional<double> findNumber(const PatcherStateInterface& tree, const char* name) noexcept;
/** True when the tree holds no entry at all. */
bool isEmpty(const PatcherStateInterface& tree) noexcept;

} // namespace Patchkit::presettree
