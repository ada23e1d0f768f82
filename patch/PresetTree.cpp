/*
 * Each look-up by name goes through findHolder and checks the entry's kind before the typed get. A
 * missing name and an entry of another kind therefore give the same answer: null, or an empty
 * optional for numbers. The returned pointers carry no ownership.
 */
#include "patch/PresetTree.h"

#include "runtime/PatcherState.h"
#include "runtime/ValueHolder.h"

namespace Patchkit::presettree {

namespace {
// The tree's own look-up by text builds no key, so it neither allocates nor inserts.
const ValueHolder* findHolder(const PatcherStateInterface& tree, const char* name) noexcept {
    // The pointer form of dynamic_cast yields null for any other implementation of the interface,
    // so such a tree reads as having no entries instead of throwing.
    const auto* state = dynamic_cast<const PatcherState*>(&tree);
    return state != nullptr ? state->find(name) : nullptr;
}
} // namespace

PatcherStateInterface* findSubState(PatcherStateInterface& tree, const char* name) noexcept {
    const ValueHolder* holder = findHolder(tree, name);
    if (holder == nullptr || holder->kind() != ValueKind::SubState) return nullptr;
    return holder->get<ValueKind::SubState>().get();
}

PatcherStateInterface* findSubStateAt(PatcherStateInterface& tree, const char* name, std::uint64_t index) noexcept {
    const ValueHolder* holder = findHolder(tree, name);
    if (holder == nullptr || holder->kind() != ValueKind::IndexedSubStates) return nullptr;
    const auto& indexed = holder->get<ValueKind::IndexedSubStates>();
    if (!indexed) return nullptr;
    const auto entry = indexed->find(index);
    // The order matters: the end iterator must be ruled out before it is dereferenced, and a null
    // holder before its kind is asked.
    if (entry == indexed->end() || !entry->second || entry->second->kind() != ValueKind::SubState) return nullptr;
    return entry->second->get<ValueKind::SubState>().get();
}

std::optional<double> findNumber(const PatcherStateInterface& tree, const char* name) noexcept {
    const ValueHolder* holder = findHolder(tree, name);
    if (holder == nullptr) return std::nullopt;
    switch (holder->kind()) {
    case ValueKind::Double: return holder->get<ValueKind::Double>();
    case ValueKind::Float: return static_cast<double>(holder->get<ValueKind::Float>());
    case ValueKind::Int: return static_cast<double>(holder->get<ValueKind::Int>());
    case ValueKind::UInt32: return static_cast<double>(holder->get<ValueKind::UInt32>());
    // Above 2^53 a double cannot hold every integer, so 9007199254740993 comes back as
    // 9007199254740992.
    case ValueKind::UInt64: return static_cast<double>(holder->get<ValueKind::UInt64>());
    // Nothing rather than 0, so a caller can tell an unusable entry from a stored zero.
    default: return std::nullopt;
    }
}

bool isEmpty(const PatcherStateInterface& tree) noexcept { return tree.isEmpty(); }

} // namespace Patchkit::presettree
