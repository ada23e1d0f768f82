#pragma once
// Message tags and object ids of the patch: the sdbm hash of a selector or object path name.

#include "runtime/Types.h"

#include <span>
#include <string_view>

namespace Patchkit {

/** The sdbm string hash, h := c + (h << 6) + (h << 16) - h over the bytes, modulo 2^32, from h = 0.
 *  Selectors ("valin") and object paths ("p_obj-73/message_obj-3") are hashed alike; the empty
 *  name gives 0. */
constexpr MessageTag messageTag(std::string_view name) noexcept {
    MessageTag h = 0;
    for (const char c : name) {
        h = static_cast<MessageTag>(static_cast<unsigned char>(c)) + (h << 6) + (h << 16) - h;
    }
    return h;
}

/** The tables of the selectors and object names a class answers to (resolveTag). */
namespace tagtable {

struct NamedTag {
    MessageTag tag;
    const char* name;
};

constexpr NamedTag named(const char* name) { return NamedTag{messageTag(name), name}; }

/** The name whose tag is tag, or null. */
constexpr const char* find(std::span<const NamedTag> table, MessageTag tag) {
    for (const NamedTag& entry : table) {
        if (entry.tag == tag) return entry.name;
    }
    return nullptr;
}

} // namespace tagtable

namespace tag_literals {
/** "valin"_tag: the tag of a name, computed at compile time. */
consteval MessageTag operator""_tag(const char* text, std::size_t length) {
    return messageTag(std::string_view(text, length));
}
} // namespace tag_literals

} // namespace Patchkit
