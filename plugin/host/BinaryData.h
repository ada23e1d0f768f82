#pragma once
// Named blocks of data compiled into the plug-in, looked up by the adapter for the patch's
// external data references. This product hands over an empty table.

#include <cstddef>
#include <string>
#include <unordered_map>

namespace Patchkit {

/** One named block: its bytes (not owned; static storage) and their count. */
struct BinaryDataEntry {
    const void* data = nullptr;
    std::size_t size = 0;
};

class BinaryData {
public:
    virtual ~BinaryData() = default;
    /** On a hit copies the entry and returns true; otherwise leaves entry as it was. */
    virtual bool get(const std::string& name, BinaryDataEntry& entry) const = 0;
};

class BinaryDataImpl : public BinaryData {
public:
    bool get(const std::string& name, BinaryDataEntry& entry) const override {
        const auto found = entries.find(name);
        if (found == entries.end()) return false;
        entry = found->second;
        return true;
    }

    void add(std::string name, BinaryDataEntry entry) { entries.insert_or_assign(std::move(name), entry); }

private:
    std::unordered_map<std::string, BinaryDataEntry> entries;
};

} // namespace Patchkit
