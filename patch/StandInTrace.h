#pragma once
// Optional trace of the calls that reach the stand-in modules. Until a subsystem replaces its
// stand-ins, this is how the shell's tests see what the root delivered, and in which order.
// Nothing is recorded unless a test installs a trace; production code never does.

#include "runtime/List.h"

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace Patchkit::standin {

struct SeamCall {
    std::string seam;            // "<member patch name>.<what>", e.g. "STORE.sphere"
    std::vector<double> values;

    bool operator==(const SeamCall&) const = default;
};

class Trace {
public:
    std::vector<SeamCall> calls;

    /** The calls whose seam equals name, in order. */
    std::vector<SeamCall> of(const std::string& name) const;
    void clear() { calls.clear(); }
};

/** Installs (or with null removes) the process-wide trace. Test set-up only. */
void setTrace(Trace* trace);
bool tracing();
void record(const char* who, const char* what, std::initializer_list<double> values);
void record(const char* who, const char* what, const list& values);

} // namespace Patchkit::standin
