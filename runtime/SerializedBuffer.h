#pragma once
// Patchkit::SerializedBuffer: a typed block of bytes as a preset carries it (in JSON as Base64
// with its data type).

#include "runtime/DataType.h"

#include <cstdint>
#include <vector>

namespace Patchkit {

struct SerializedBuffer {
    DataType type{};
    std::vector<unsigned char> bytes;

    std::uint64_t size() const noexcept { return bytes.size(); }

    friend bool operator==(const SerializedBuffer&, const SerializedBuffer&) = default;
};

} // namespace Patchkit
