/*
 * Keeps a stack of watches per thread, linked through outer, so report() reaches only the
 * innermost one; watches must therefore be destroyed in reverse order.
 */
#include "plugin/host/StateRestoreWatch.h"

namespace Orvale {

namespace {
thread_local StateRestoreWatch* watching = nullptr;
}

StateRestoreWatch::StateRestoreWatch() noexcept : outer(watching) { watching = this; }

StateRestoreWatch::~StateRestoreWatch() { watching = outer; }

void StateRestoreWatch::report(bool restored, const juce::String& reason) {
    if (watching == nullptr) return;
    ++watching->restores;
    watching->lastRefused = !restored;
    watching->lastReason = restored ? juce::String() : reason;
}

} // namespace Orvale
