#pragma once
// The own tag tables of the output stage's classes: the selectors and object paths a class
// answers to in resolveTag.

#include "patch/MessageTag.h"

#include <span>

namespace Patchkit::output {

/** The name in names whose tag is tag, or null. */
inline const char* findTagName(MessageTag tag, std::span<const char* const> names) noexcept {
    for (const char* name : names) {
        if (messageTag(name) == tag) return name;
    }
    return nullptr;
}

} // namespace Patchkit::output
