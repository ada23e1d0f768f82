/*
 * Creates sub-states inside holders, either in place of a holder's own value or on demand for one
 * index of a shared map.
 */
#include "runtime/ValueHolder.h"

#include "runtime/PatcherState.h"

#include <stdexcept>

namespace Patchkit {

PatcherState& ValueHolder::allocateSubState() {
    auto fresh = std::make_shared<PatcherState>();
    PatcherState& state = *fresh;
    emplace<ValueKind::SubState>(std::move(fresh));
    return state;
}

PatcherState& ValueHolder::operator[](std::uint64_t index) const {
    const auto& indexed = get<ValueKind::IndexedSubStates>();
    const auto found = indexed->find(index);
    if (found == indexed->end())
        throw std::out_of_range("unordered_map::at: key not found");
    // A reference into the map, so a holder made for a null entry is stored there and the next
    // lookup finds it.
    std::shared_ptr<ValueHolder>& entry = found->second;
    if (!entry)
        entry = std::make_shared<ValueHolder>();
    if (entry->kind() != ValueKind::SubState)
        return entry->allocateSubState();
    return *entry->get<ValueKind::SubState>();
}

} // namespace Patchkit
