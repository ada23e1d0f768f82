#pragma once
// Patchkit::PatcherState: the state tree, a hash map from name to value. The map keeps no order;
// two trees with the same entries are equal whatever order they were written in.
//
// Every operation copies the name into a new heap buffer, and every entry is its own heap node:
// trees are for presets and state transfer, not for the audio path.

#include "runtime/PatcherStateInterface.h"
#include "runtime/String.h"
#include "runtime/StringHasher.h"
#include "runtime/ValueHolder.h"

#include <cstddef>
#include <unordered_map>

namespace Patchkit {

class PatcherState : public PatcherStateInterface {
public:
    using Map = std::unordered_map<String, ValueHolder, StringHasher, StringEqual>;

    PatcherState();

    PatcherState& getSubState(const char* name) override;
    PatcherState& getSubStateAt(const char* name, std::uint64_t index) override;
    const PatcherState& getSubState(const char* name) const override;
    const PatcherState& getSubStateAt(const char* name, std::uint64_t index) const override;
    bool isEmpty() const override { return entries.empty(); }

    void add(const char* name, float value) override;
    void add(const char* name, double value) override;
    void add(const char* name, std::int64_t value) override;
    void add(const char* name, std::uint32_t value) override;
    void add(const char* name, std::uint64_t value) override;
    void add(const char* name, bool value) override;
    void add(const char* name, HolderPtr<ExternalBase>& value) override;
    void add(const char* name, PatcherEventTarget* value) override;
    void add(const char* name, const list& value) override;
    void add(const char* name, DataRef& value) override;
    void add(const char* name, MultiDataRef& value) override;
    void add(const char* name, double* value) override;
    void add(const char* name, const char* value) override;
    void add(const char* name, SerializedBuffer& value) override;

    float getFloat(const char* name) override;
    double getDouble(const char* name) override;
    std::int64_t getInt(const char* name) override;
    std::uint32_t getUInt32(const char* name) override;
    std::uint64_t getUInt64(const char* name) override;
    bool getBool(const char* name) override;
    HolderPtr<ExternalBase> getExternalPtr(const char* name) override;
    PatcherEventTarget* getEventTarget(const char* name) override;
    list getList(const char* name) override;
    DataRef& getDataRef(const char* name) override;
    MultiDataRef& getMultiDataRef(const char* name) override;
    double* getSignal(const char* name) override;
    const char* getString(const char* name) override;
    SerializedBuffer& getBuffer(const char* name) override;

    bool containsValue(const char* name) const override;
    bool isDummy() const override { return false; }

    /** The entry of name, or null. Copies nothing, allocates nothing, never throws: usable where
     *  the other operations (which copy the name) are not, e.g. on the audio thread. */
    const ValueHolder* find(const char* name) const noexcept;

    /** The entries, in the hash table's order, for walking the whole tree. */
    Map::const_iterator begin() const noexcept { return entries.begin(); }
    Map::const_iterator end() const noexcept { return entries.end(); }
    std::size_t size() const noexcept { return entries.size(); }

private:
    template <ValueKind K, typename V>
    void insert(const char* name, V&& value);
    template <ValueKind K>
    auto& read(const char* name);

    Map entries;
};

} // namespace Patchkit
