/*
 * Finds named byte blocks in two places: first a registry filled at run time, then a constant
 * table of compiled-in data generated from ResourceList.inc. Registering and unregistering touch
 * only the registry, so an entry there hides a compiled-in one of the same name and erasing it
 * uncovers that one again. One mutex guards the registry; the table never changes and is searched
 * without it.
 */
#include "resources/BinaryData.h"

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

// Begin and end of each resource, defined by the assembled data (ResourceData.s).
#define PLUMORA_RESOURCE(name)                                                              \
    extern "C" __attribute__((visibility("hidden"))) const char plumora_resource_##name##_begin[]; \
    extern "C" __attribute__((visibility("hidden"))) const char plumora_resource_##name##_end[];
#include "ResourceList.inc"
#undef PLUMORA_RESOURCE

namespace BinaryData {

namespace {

struct CompiledIn {
    const char* name;
    const char* begin;
    const char* end;
};

// The list that declared the symbols also fills this table, so each name stays paired with its own
// begin and end.
constexpr CompiledIn compiledIn[] = {
#define PLUMORA_RESOURCE(name) {#name, plumora_resource_##name##_begin, plumora_resource_##name##_end},
#include "ResourceList.inc"
#undef PLUMORA_RESOURCE
};

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const std::vector<char>>, std::less<>> resources;
};

// Built on the first call, so static initialisers in other source files can already use it.
Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes) {
    dataSizeInBytes = 0;
    if (resourceNameUTF8 == nullptr)
        return nullptr;
    {
        Registry& r = registry();
        const std::scoped_lock guard(r.lock);
        if (const auto found = r.resources.find(std::string_view(resourceNameUTF8)); found != r.resources.end()) {
            dataSizeInBytes = static_cast<int>(found->second->size());
            // The pointer outlives the lock because the map still owns the vector.
            return found->second->data();
        }
    }
    for (const CompiledIn& resource : compiledIn) {
        if (std::strcmp(resource.name, resourceNameUTF8) == 0) {
            dataSizeInBytes = static_cast<int>(resource.end - resource.begin);
            return resource.begin;
        }
    }
    return nullptr;
}

void registerNamedResource(const std::string& name, std::vector<char> bytes) {
    // Checked before anything is stored, so a refused call leaves an earlier registration in place
    // and the lookup's cast to int cannot overflow.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("BinaryData: a resource's size must fit in an int");
    Registry& r = registry();
    const std::scoped_lock guard(r.lock);
    r.resources[name] = std::make_shared<const std::vector<char>>(std::move(bytes));
}

void unregisterNamedResource(const std::string& name) {
    Registry& r = registry();
    const std::scoped_lock guard(r.lock);
    r.resources.erase(name);
}

} // namespace BinaryData
