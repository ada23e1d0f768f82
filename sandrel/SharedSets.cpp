/*
 * The registry holds only weak references, so an entry alone never keeps a set alive, and both
 * functions hold its one mutex throughout.
 */
#include "sandrel/SharedSets.h"

#include <map>
#include <mutex>
#include <utility>

namespace Sandrel {

namespace {

struct Registry {
    std::mutex lock;
    std::map<SharedSetKey, std::weak_ptr<const numkit::hrirtools>> sets;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

std::shared_ptr<const numkit::hrirtools> findSharedSet(const SharedSetKey& key) {
    Registry& r = registry();
    const std::scoped_lock guard(r.lock);
    const auto found = r.sets.find(key);
    return found != r.sets.end() ? found->second.lock() : nullptr;
}

std::shared_ptr<const numkit::hrirtools> shareSet(const SharedSetKey& key, std::shared_ptr<const numkit::hrirtools> set) {
    Registry& r = registry();
    const std::scoped_lock guard(r.lock);
    // Lookups leave expired entries in place, so they are cleared here before the map can grow.
    std::erase_if(r.sets, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<const numkit::hrirtools>& slot = r.sets[key];
    // Two threads can both miss in findSharedSet; the second to publish gets the first one's set.
    if (auto published = slot.lock())
        return published;
    slot = set;
    return set;
}

} // namespace Sandrel
