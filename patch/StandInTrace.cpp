/*
 * Both record overloads view their values as a span and hand them to add, which appends a copy to
 * the one installed trace.
 */
#include "patch/StandInTrace.h"

namespace Patchkit::standin {

namespace {
// Borrowed, never deleted here: the trace must stay alive until setTrace replaces it or clears it
// with null.
Trace* installed = nullptr;

void add(const char* who, const char* what, std::span<const double> values) {
    // Tested before the name and vector are built, so an untraced call allocates nothing here.
    if (installed == nullptr) return;
    installed->calls.push_back(SeamCall{std::string(who) + "." + what, std::vector<double>(values.begin(), values.end())});
}
} // namespace

std::vector<SeamCall> Trace::of(const std::string& name) const {
    std::vector<SeamCall> found;
    for (const SeamCall& call : calls) {
        if (call.seam == name) found.push_back(call);
    }
    return found;
}

void setTrace(Trace* trace) { installed = trace; }
bool tracing() { return installed != nullptr; }

void record(const char* who, const char* what, std::initializer_list<double> values) {
    add(who, what, std::span<const double>(values.begin(), values.size()));
}

void record(const char* who, const char* what, const list& values) {
    add(who, what, std::span<const double>(values.begin(), values.size()));
}

} // namespace Patchkit::standin
