#pragma once
// What the VST3 binary's shells share: each of our objects stands in front of one of the
// framework's, counts its own references, and runs every call of the host's under the guard of
// EntryShield.h, so no exception of the plug-in reaches the host.

#include "bundles/EntryShield.h"

#include <pluginterfaces/base/funknown.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace Orvale::vst3 {

using namespace Steinberg;

/** Runs an entry point's body under the guard of EntryShield.h; the host gets `failed`. */
template <typename Result, typename Body>
Result shielded(Result failed, Body&& body) {
    return Orvale::entry::shielded("VST3", failed, std::forward<Body>(body));
}

inline bool sameIid(const void* a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

/** Answers a query with `answer` (one of the shell's interfaces), counting the reference. */
template <typename Interface>
tresult handOut(Interface* answer, void** obj) {
    answer->addRef();
    *obj = answer;
    return kResultOk;
}

// The interfaces are released, never deleted, through their base pointers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** One of our objects over one of the framework's: counts its references, and is deleted by
    the release that takes the last. */
template <typename... Interfaces>
class Shell : public Interfaces... {
public:
    virtual ~Shell() = default;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --references;
        if (left == 0) shielded<int>(0, [this] { delete this; return 0; });
        return left;
    }

private:
    std::atomic<uint32> references{1};
};

#pragma GCC diagnostic pop

/** The framework's interface Interface of object, with a reference the caller releases, or null. */
template <typename Interface>
Interface* innerInterface(FUnknown* object) {
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &found) != kResultOk) return nullptr;
    return static_cast<Interface*>(found);
}

/** Releases a reference taken by innerInterface, if one was. */
template <typename Interface>
void releaseInner(Interface*& held) {
    if (held != nullptr) held->release();
    held = nullptr;
}

} // namespace Orvale::vst3
