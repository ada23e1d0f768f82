#pragma once
// A JUCE message loop for tests without a display: the calling thread becomes the message
// thread, and dispatchUntil runs its queue until a condition holds or time runs out. The build
// permits no modal loops, so the framework's own dispatch loop is not available.

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce {
// The framework's per-platform dispatch step (internal, with external linkage).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace plumora::test {

/** Keeps the framework initialised (message manager on this thread) for its lifetime. */
class MessageThread {
public:
    MessageThread() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }

private:
    juce::ScopedJuceInitialiser_GUI juce;
};

/** Dispatches queued messages until done() holds or timeoutMs pass; returns done(). */
inline bool dispatchUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/** Dispatches everything already queued (and what that posts) for about timeoutMs. */
inline void dispatchPending(int timeoutMs = 50) {
    dispatchUntil([] { return false; }, timeoutMs);
}

} // namespace plumora::test
