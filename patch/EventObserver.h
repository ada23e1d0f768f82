#pragma once
// A window for tests on the events a patcher tree handles. A test hands an observer to the root,
// which passes it on to every member below; the product never sets one, so each hook costs one
// null test and nothing is recorded, formatted or allocated. There is no process-wide state.

#include <span>

namespace Patchkit {

class EventObserver {
public:
    virtual ~EventObserver() = default;
    /** who: the member's name or path ("" never: the root is "reverbpatch"); what: the event or
     *  receive; values: its numbers. Called on the thread that handles the event. */
    virtual void observe(const char* who, const char* what, std::span<const double> values) = 0;
};

} // namespace Patchkit
