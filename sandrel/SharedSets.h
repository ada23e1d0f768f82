#pragma once
// HRIR sets ready to render (read, checked and transformed), shared by every processor that
// renders the same resource bytes at the same frame length. At 192 kHz with frames of 1024
// samples one set carries about 150 MB of spectra: the process keeps one copy, not one per
// plug-in instance. A set lives while any processor holds it.
//
// Preparation only: the functions take a process-wide lock.

#include <numkit/hrirtools>

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

namespace Sandrel {

struct SharedSetKey {
    std::string name;
    std::uint32_t frameLength = 0;
    /** Address and size of the bytes the set was read from: replaced bytes are another set. */
    std::uintptr_t bytes = 0;
    std::uint64_t byteCount = 0;

    auto operator<=>(const SharedSetKey&) const = default;
};

/** The set published under key that some processor still holds; null otherwise. */
std::shared_ptr<const numkit::hrirtools> findSharedSet(const SharedSetKey& key);

/** Publishes set under key and returns the set to use: set itself, or the one another thread
    published under the same key in the meantime (set is then dropped). */
std::shared_ptr<const numkit::hrirtools> shareSet(const SharedSetKey& key, std::shared_ptr<const numkit::hrirtools> set);

} // namespace Sandrel
