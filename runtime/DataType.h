#pragma once
// The data type record of a data reference or a serialized buffer.

#include <cstdint>

namespace Patchkit {

struct DataType {
    /** Type numbers as stored; 3 is unused and any other number counts as unknown. */
    enum Type : std::int32_t {
        Untyped = 0,
        Float32AudioBuffer = 1,
        Float64AudioBuffer = 2,
        TypedArray = 4,
    };

    Type type = Untyped;
    std::uint64_t channels = 0;
    double sampleRate = 0.0;

    friend bool operator==(const DataType&, const DataType&) = default;
};

} // namespace Patchkit
