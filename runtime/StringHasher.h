#pragma once
// Patchkit::StringHasher: the hash of state-tree keys. h := h * 65599 + b over the bytes, each
// byte read as a signed 8-bit number, in unsigned 32-bit arithmetic from h = 0.

#include "runtime/String.h"

#include <cstddef>
#include <cstdint>

namespace Patchkit {

struct StringHasher {
    static constexpr std::uint32_t hash(const char* text) noexcept {
        std::uint32_t h = 0;
        for (; *text != '\0'; ++text)
            h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*text)));
        return h;
    }

    std::size_t operator()(const String& key) const noexcept { return hash(key.c_str()); }
};

} // namespace Patchkit
