/*
 * Keeps a tree of named values in which each entry holds one value of one kind, and sub-states are
 * further trees inside entries. The add overloads go through insert, or repeat its steps for
 * signals, so the first value under a name stays. The typed getters go through read, which can
 * enter an empty entry, while the const lookups go through find and leave the tree as it is.
 * Rehashing does not move the elements of an unordered_map, so a reference to an entry's value
 * survives later additions to the tree.
 */
#include "runtime/PatcherState.h"

#include <stdexcept>
#include <utility>

namespace Patchkit {

namespace {

// The text a missing name or index reports, whichever standard library is in use.
constexpr const char* keyNotFound = "unordered_map::at: key not found";

} // namespace

PatcherState::PatcherState() {
    // Allows one entry per bucket on average: a table of 8 buckets grows when a ninth entry comes
    // in.
    entries.max_load_factor(1.0f);
}

// Enters the name first with an empty holder and fills it afterwards. The value is forwarded only
// once the name is known to be new, which is why a refused add leaves a moved-in object with the
// caller.
template <ValueKind K, typename V>
void PatcherState::insert(const char* name, V&& value) {
    const auto [entry, entered] = entries.try_emplace(String(name));
    if (!entered)
        return;
    // Building the value can throw, for example when copying a text runs out of memory. Without
    // the erase, an empty entry would stay behind and make every later add of this name do
    // nothing.
    try {
        entry->second.template emplace<K>(std::forward<V>(value));
    } catch (...) {
        entries.erase(entry);
        throw;
    }
}

// The lookup inserts, so getDouble on a missing name leaves an entry of kind none and then throws
// from get. A later add under that name is refused because the name now exists; ask containsValue
// first when the name may be missing.
template <ValueKind K>
auto& PatcherState::read(const char* name) {
    return entries[String(name)].template get<K>();
}

PatcherState& PatcherState::getSubState(const char* name) {
    ValueHolder& holder = entries[String(name)];
    // Covers both a name just entered and one holding another kind, whose old value is lost.
    if (holder.kind() != ValueKind::SubState)
        return holder.allocateSubState();
    return *holder.get<ValueKind::SubState>();
}

PatcherState& PatcherState::getSubStateAt(const char* name, std::uint64_t index) {
    ValueHolder& holder = entries[String(name)];
    // On an empty tree, asking for index 2 makes the index map here, then the holder at 2, then
    // its sub-state; indices 0 and 1 are not made.
    if (holder.kind() != ValueKind::IndexedSubStates)
        holder.emplace<ValueKind::IndexedSubStates>(std::make_shared<ValueHolder::IndexedMap>());
    std::shared_ptr<ValueHolder>& entry = (*holder.get<ValueKind::IndexedSubStates>())[index];
    // The map's operator[] enters a null pointer for a new index, so a holder is needed before its
    // kind can be read.
    if (!entry)
        entry = std::make_shared<ValueHolder>();
    if (entry->kind() != ValueKind::SubState)
        return entry->allocateSubState();
    return *entry->get<ValueKind::SubState>();
}

const PatcherState& PatcherState::getSubState(const char* name) const {
    const ValueHolder* holder = find(name);
    if (holder == nullptr)
        throw std::out_of_range(keyNotFound);
    return *holder->get<ValueKind::SubState>();
}

const PatcherState& PatcherState::getSubStateAt(const char* name, std::uint64_t index) const {
    const ValueHolder* holder = find(name);
    if (holder == nullptr)
        throw std::out_of_range(keyNotFound);
    return (*holder)[index];
}

void PatcherState::add(const char* name, float value) { insert<ValueKind::Float>(name, value); }
void PatcherState::add(const char* name, double value) { insert<ValueKind::Double>(name, value); }
void PatcherState::add(const char* name, std::int64_t value) { insert<ValueKind::Int>(name, value); }
void PatcherState::add(const char* name, std::uint32_t value) {
    insert<ValueKind::UInt32>(name, value);
}
void PatcherState::add(const char* name, std::uint64_t value) {
    insert<ValueKind::UInt64>(name, value);
}
void PatcherState::add(const char* name, bool value) { insert<ValueKind::Bool>(name, value); }
// The std::move is only a cast; the object leaves the caller's holder inside insert, when the
// entry is filled.
void PatcherState::add(const char* name, HolderPtr<ExternalBase>& value) {
    insert<ValueKind::External>(name, std::move(value));
}
void PatcherState::add(const char* name, PatcherEventTarget* value) {
    insert<ValueKind::EventTarget>(name, value);
}
void PatcherState::add(const char* name, const list& value) { insert<ValueKind::List>(name, value); }
void PatcherState::add(const char* name, DataRef& value) {
    insert<ValueKind::DataRef>(name, std::move(value));
}
void PatcherState::add(const char* name, MultiDataRef& value) {
    insert<ValueKind::MultiDataRef>(name, std::move(value));
}
void PatcherState::add(const char* name, double* value) {
    // Ownership passes only when the entry is made; otherwise the caller keeps the buffer.
    const auto [entry, entered] = entries.try_emplace(String(name));
    if (entered)
        entry->second.emplace<ValueKind::Signal>(value);
}
void PatcherState::add(const char* name, const char* value) {
    insert<ValueKind::String>(name, value);
}
void PatcherState::add(const char* name, SerializedBuffer& value) {
    insert<ValueKind::Buffer>(name, std::move(value));
}

float PatcherState::getFloat(const char* name) { return read<ValueKind::Float>(name); }
double PatcherState::getDouble(const char* name) { return read<ValueKind::Double>(name); }
std::int64_t PatcherState::getInt(const char* name) { return read<ValueKind::Int>(name); }
std::uint32_t PatcherState::getUInt32(const char* name) { return read<ValueKind::UInt32>(name); }
std::uint64_t PatcherState::getUInt64(const char* name) { return read<ValueKind::UInt64>(name); }
bool PatcherState::getBool(const char* name) { return read<ValueKind::Bool>(name); }
HolderPtr<ExternalBase> PatcherState::getExternalPtr(const char* name) {
    return std::move(read<ValueKind::External>(name));
}
PatcherEventTarget* PatcherState::getEventTarget(const char* name) {
    return read<ValueKind::EventTarget>(name);
}
list PatcherState::getList(const char* name) { return read<ValueKind::List>(name); }
DataRef& PatcherState::getDataRef(const char* name) { return read<ValueKind::DataRef>(name); }
MultiDataRef& PatcherState::getMultiDataRef(const char* name) {
    return read<ValueKind::MultiDataRef>(name);
}
// The release clears the entry's pointer, so destroying the tree does not free a buffer the caller
// now owns.
double* PatcherState::getSignal(const char* name) { return read<ValueKind::Signal>(name).release(); }
const char* PatcherState::getString(const char* name) {
    return read<ValueKind::String>(name).c_str();
}
SerializedBuffer& PatcherState::getBuffer(const char* name) { return read<ValueKind::Buffer>(name); }

bool PatcherState::containsValue(const char* name) const {
    return find(name) != nullptr;
}

const ValueHolder* PatcherState::find(const char* name) const noexcept {
    // A null name is replaced before the search, so the hasher never sees a null pointer.
    const auto found = entries.find(name != nullptr ? name : "");
    return found != entries.end() ? &found->second : nullptr;
}

} // namespace Patchkit
