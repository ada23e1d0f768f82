#pragma once
// How a client of the engine (the processor, the editor) hears that its channel holds events.
// The engine tells it at the end of a block, on the audio thread, where posting a message is not
// allowed: the framework's message queue takes a lock, grows an array and writes to a socket. So
// on an audio thread the news is only marked in an atomic flag, and one poll thread, shared by
// every client in the process, looks at the flags at the channels' push cadence and posts a
// drain of the marked ones to the message thread. Anywhere else the drain is posted at once: a
// restore on the host's thread or the message thread is heard promptly.
//
// A client can be held: it drains nothing until released, and what arrived meanwhile is drained
// after the release. A plug-in format whose wrapper is still being built around the processor
// holds it that way, so no event reaches the wrapper before it is complete.

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Patchkit {

class PendingEvents {
public:
    /** Interval of the poll thread: the channels push at most every 15 ms of audio. */
    static constexpr int pollIntervalMs = 15;

    /** owner's handleAsyncUpdate drains; it calls beginDrain() first, and is called on the
        message thread by a message of this object's own (the owner's update is not triggered).
        Any thread but an audio thread; held from the start when startHeld is true. */
    explicit PendingEvents(juce::AsyncUpdater& owner, bool startHeld = false);
    /** Calls close(). */
    ~PendingEvents();

    PendingEvents(const PendingEvents&) = delete;
    PendingEvents& operator=(const PendingEvents&) = delete;

    /** Any thread. On a thread marked as an audio thread (Orvale::AudioThreadScope), whatever
        thread it is, and while held, only marks (no lock, no allocation, no system call): the
        poll posts the drain. Other threads post the owner's update at once. */
    void announce() noexcept;

    /** The owner's handleAsyncUpdate, first: false while held (the events wait for release()). */
    bool beginDrain() noexcept;

    /** Any thread but an audio thread: lets drains run; what waits is drained soon after. */
    void release() noexcept;
    bool isHeld() const noexcept { return held.load(); }
    /** How many drains have reached the owner (held or not): a diagnostic for tests. */
    std::uint64_t drainCount() const noexcept { return drainsReached.load(std::memory_order_relaxed); }

    /** Any thread but an audio thread; may be called again. A drain running on the message
        thread finishes first (so the most derived destructor of the owner calls it before its
        bases go), and none starts afterwards. */
    void close();

private:
    friend class PendingEventsPoll;
    /** The poll thread's pick-up: true when something is marked and the client is not held. */
    bool takeMarked() noexcept;
    /** Posts one drain message unless one is waiting. Not on an audio thread. */
    void post() noexcept;

    /** What a drain message holds: the client while it is open, under the lock close() takes. */
    struct Link {
        std::recursive_mutex lock;
        PendingEvents* client = nullptr;
    };

    juce::AsyncUpdater& owner;
    std::shared_ptr<Link> link;
    std::atomic<bool> posted{false};
    bool open = true;
    std::atomic<bool> marked{false};
    std::atomic<bool> held;
    std::atomic<std::uint64_t> drainsReached{0};
};

} // namespace Patchkit
