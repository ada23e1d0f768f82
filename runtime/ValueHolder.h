#pragma once
// Patchkit::ValueHolder: one value of a state tree, of one of seventeen kinds. The kind is the
// variant's index, so the order of ValueKind and of the alternatives is fixed.

#include "runtime/DataRef.h"
#include "runtime/ExternalBase.h"
#include "runtime/List.h"
#include "runtime/MultiDataRef.h"
#include "runtime/SerializedBuffer.h"
#include "runtime/String.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>

namespace Patchkit {

class PatcherState;
class PatcherEventTarget;

enum class ValueKind : std::size_t {
    None = 0,
    Float,
    Double,
    Int,
    UInt32,
    Bool,
    External,
    SubState,
    EventTarget,
    IndexedSubStates,
    List,
    DataRef,
    MultiDataRef,
    Signal,
    String,
    UInt64,
    Buffer,
};

class ValueHolder {
public:
    /** Indexed sub-states: index to holder, indices in any order and with gaps. */
    using IndexedMap = std::unordered_map<std::uint64_t, std::shared_ptr<ValueHolder>>;

    using Value = std::variant<std::monostate,                 // None
                               float,                          // Float
                               double,                         // Double
                               std::int64_t,                   // Int
                               std::uint32_t,                  // UInt32
                               bool,                           // Bool
                               HolderPtr<ExternalBase>,        // External
                               std::shared_ptr<PatcherState>,  // SubState
                               PatcherEventTarget*,            // EventTarget, not owned
                               std::shared_ptr<IndexedMap>,    // IndexedSubStates
                               list,                           // List
                               Patchkit::DataRef,              // DataRef
                               Patchkit::MultiDataRef,         // MultiDataRef
                               std::unique_ptr<double[]>,      // Signal, owned
                               Patchkit::String,               // String
                               std::uint64_t,                  // UInt64
                               SerializedBuffer>;              // Buffer

    ValueHolder() noexcept = default;
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    ValueHolder(ValueHolder&&) noexcept = default;
    ValueHolder& operator=(ValueHolder&&) noexcept = default;

    ValueKind kind() const noexcept { return static_cast<ValueKind>(value.index()); }

    /** Replaces the held value by a value of kind K built from args. Always selects by index:
     *  the converting form would confuse bool, double and the integer kinds. */
    template <ValueKind K, typename... Args>
    auto& emplace(Args&&... args) {
        return value.template emplace<static_cast<std::size_t>(K)>(std::forward<Args>(args)...);
    }

    /** The held value of kind K; std::bad_variant_access for any other kind. */
    template <ValueKind K>
    auto& get() {
        return std::get<static_cast<std::size_t>(K)>(value);
    }
    template <ValueKind K>
    const auto& get() const {
        return std::get<static_cast<std::size_t>(K)>(value);
    }

    /** Replaces whatever the holder held (a sub-state too) by a new, empty sub-state. */
    PatcherState& allocateSubState();

    /** The sub-state at index of an indexed holder; std::bad_variant_access when the holder is
     *  of another kind, std::out_of_range when the index is missing. An entry that is not a
     *  sub-state yet becomes one: the index map is shared, so this read may change the shared
     *  tree while the holder itself stays as it was. */
    PatcherState& operator[](std::uint64_t index) const;

private:
    Value value;
};

} // namespace Patchkit
