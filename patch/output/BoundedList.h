#pragma once
// Lists that the output stage's message handlers keep (message boxes, stored list splits, the
// limiter's last settings). The handlers run on the audio thread, so the storage is reserved when
// the owner is initialised and a copy never allocates: a list longer than the reserved room keeps
// its first values only, which is more than any handler reads.

#include "runtime/List.h"
#include "runtime/Log.h"

#include <algorithm>
#include <span>

namespace Patchkit::output {

/** Room reserved for every kept list; the longest list a handler reads has 11 elements. */
inline constexpr std::size_t keptListCapacity = 32;

/** Empties the list and reserves its room. Allocates: initialisation only. */
inline void reserveKeptList(list& kept) {
    kept.clear();
    kept.reserve(keptListCapacity);
}

/** Copies up to the kept list's capacity of values, allocating nothing. */
inline void assignKept(list& kept, std::span<const double> values) noexcept {
    kept.clear();
    const std::size_t n = std::min(values.size(), kept.capacity());
    for (std::size_t i = 0; i < n; ++i) kept.push(values[i]);  // within capacity: no allocation
}

inline void assignKept(list& kept, const list& values) noexcept {
    assignKept(kept, std::span<const double>(values.begin(), values.size()));
}

/** Writes one error row the first time an owner has to cut a list to its reserved room; reported
 *  marks that it has. Both texts fit a string's own storage, so on the audio thread the row costs
 *  no allocation (the log queues it). */
inline void reportCutOnce(bool& reported, const char* owner) noexcept {
    if (reported) return;
    reported = true;
    Orvale::Error("List cut short", owner);
}

inline std::span<const double> valuesOf(const list& values) noexcept {
    return std::span<const double>(values.begin(), values.size());
}

} // namespace Patchkit::output
