#pragma once
// Records what a patcher tree shows its event observer: the receives of the settings store and
// the voices, the clock and bang events, the tag look-ups. Install it on a root with
// setEventObserver; each call is kept as "<who>.<what>" with its numbers.

#include "patch/EventObserver.h"

#include <span>
#include <string>
#include <vector>

namespace plumora::test {

struct ObservedCall {
    std::string seam;  // "<member name or path>.<what>", e.g. "STORE.sphere"
    std::vector<double> values;

    bool operator==(const ObservedCall&) const = default;
};

class EventTrace final : public Patchkit::EventObserver {
public:
    std::vector<ObservedCall> calls;

    void observe(const char* who, const char* what, std::span<const double> values) override {
        calls.push_back(ObservedCall{std::string(who) + "." + what, std::vector<double>(values.begin(), values.end())});
    }

    /** The calls whose seam equals name, in order. */
    std::vector<ObservedCall> of(const std::string& name) const {
        std::vector<ObservedCall> found;
        for (const ObservedCall& call : calls) {
            if (call.seam == name) found.push_back(call);
        }
        return found;
    }
    void clear() { calls.clear(); }
};

} // namespace plumora::test
