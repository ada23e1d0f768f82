#pragma once
// Patchkit::StringHasher: the hash of state-tree keys, and their equality. h := h * 65599 + b over the bytes, each
// byte read as a signed 8-bit number, in unsigned 32-bit arithmetic from h = 0.

#include "runtime/String.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Patchkit {

struct StringHasher {
    static constexpr std::uint32_t hash(const char* text) noexcept {
        std::uint32_t h = 0;
        for (; *text != '\0'; ++text)
            h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*text)));
        return h;
    }

    // Transparent, so a tree can look a name up without copying it into a String.
    using is_transparent = void;

    std::size_t operator()(const String& key) const noexcept { return hash(key.c_str()); }
    std::size_t operator()(const char* key) const noexcept { return hash(key); }
};

/** Key equality of state trees: NUL-terminated texts, compared with or without a String. */
struct StringEqual {
    using is_transparent = void;

    bool operator()(const String& a, const String& b) const noexcept { return a == b; }
    bool operator()(const String& a, const char* b) const noexcept { return std::strcmp(a.c_str(), b) == 0; }
    bool operator()(const char* a, const String& b) const noexcept { return std::strcmp(a, b.c_str()) == 0; }
};

} // namespace Patchkit
