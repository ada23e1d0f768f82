#pragma once
// How a client of the engine (the processor, the editor) hears that its channel holds events.
// The engine tells it at the end of a block, on the audio thread, where posting a message is not
// allowed: the framework's message queue takes a lock, grows an array and writes to a socket. So
// on an audio thread the news is only marked in an atomic flag, and one poll thread, shared by
// every client in the process, looks at the flags at the channels' push cadence and posts the
// update of the marked ones, which drains them on the message thread. Anywhere else the client's
// asynchronous update is posted at once, as before: a restore on the host's thread or the
// message thread is heard promptly.
//
// A client can be held: it drains nothing until released, and what arrived meanwhile is drained
// after the release. A plug-in format whose wrapper is still being built around the processor
// holds it that way, so no event reaches the wrapper before it is complete.

#include <juce_events/juce_events.h>

#include <atomic>

namespace Patchkit {

class PendingEvents {
public:
    /** Interval of the poll thread: the channels push at most every 15 ms of audio. */
    static constexpr int pollIntervalMs = 15;

    /** owner's handleAsyncUpdate drains; it calls beginDrain() first. Any thread but an audio
        thread; held from the start when startHeld is true. */
    explicit PendingEvents(juce::AsyncUpdater& owner, bool startHeld = false);
    /** Calls close(). */
    ~PendingEvents();

    PendingEvents(const PendingEvents&) = delete;
    PendingEvents& operator=(const PendingEvents&) = delete;

    /** Any thread. On an audio thread only marks (no lock, no allocation, no system call); the
        message thread itself and other threads also post the owner's update. */
    void announce() noexcept;

    /** The owner's handleAsyncUpdate, first: false while held (the events wait for release()). */
    bool beginDrain() noexcept;

    /** Any thread but an audio thread: lets drains run; what waits is drained soon after. */
    void release() noexcept;
    bool isHeld() const noexcept { return held.load(); }

    /** Any thread but an audio thread; may be called again. A post of the poll thread to this
        client finishes first, and it starts none afterwards. */
    void close();

private:
    friend class PendingEventsPoll;
    /** The poll thread's pick-up: true when something is marked and the client is not held. */
    bool takeMarked() noexcept;
    bool onMessageThread() const noexcept;

    juce::AsyncUpdater& owner;
    bool open = true;
    std::atomic<bool> marked{false};
    std::atomic<bool> held;
    /** The thread the owner's drains run on, once one has run. */
    std::atomic<juce::Thread::ThreadID> messageThread{nullptr};
};

} // namespace Patchkit
