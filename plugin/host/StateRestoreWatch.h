#pragma once
// The format wrappers hand a host's restore to the framework's wrappers, which call
// setStateInformation and report success to the host whatever came of it. A wrapper that wants
// the outcome watches the restore it forwards: the processor tells the watch on the calling
// thread whether it restored the state, and why not.

#include <juce_core/juce_core.h>

namespace Orvale {

class StateRestoreWatch {
public:
    /** Watches the restores on this thread until destroyed; a watch set up inside another
        hides it until then. */
    StateRestoreWatch() noexcept;
    ~StateRestoreWatch();
    StateRestoreWatch(const StateRestoreWatch&) = delete;
    StateRestoreWatch& operator=(const StateRestoreWatch&) = delete;

    /** Called by the processor at the end of each restore; does nothing when nobody watches. */
    static void report(bool restored, const juce::String& reason);

    /** A restore reached the processor while watched. */
    bool reached() const noexcept { return restores > 0; }
    /** The last restore that reached the processor was refused (and changed nothing). */
    bool refused() const noexcept { return lastRefused; }
    const juce::String& reason() const noexcept { return lastReason; }

private:
    StateRestoreWatch* outer;
    int restores = 0;
    bool lastRefused = false;
    juce::String lastReason;
};

} // namespace Orvale
