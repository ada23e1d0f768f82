#include "plugin/host/PendingEvents.h"

#include "runtime/Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Patchkit {

/** The one thread that picks up the marks: every pollInterval it posts the update of each client
    marked and not held. It runs while any client is registered. It posts under its lock, so a
    client that unregisters waits for a post to it to end; the drain itself runs on the message
    thread, where the client's destructor cancels a pending update as before. */
class PendingEventsPoll {
public:
    static PendingEventsPoll& instance() {
        // Never destroyed: a client may outlive the program's static objects.
        static auto* poll = new PendingEventsPoll;
        return *poll;
    }

    void add(PendingEvents& client) {
        std::unique_lock lock(guard);
        clients.push_back(&client);
        if (clients.size() == 1) {
            // A thread that is still ending from the last client's removal goes first.
            if (thread.joinable()) {
                lock.unlock();
                thread.join();
                lock.lock();
            }
            stopping = false;
            thread = std::thread([this] { run(); });
        }
    }

    void remove(PendingEvents& client) {
        std::thread ending;
        {
            const std::lock_guard lock(guard);
            clients.erase(std::remove(clients.begin(), clients.end(), &client), clients.end());
            if (!clients.empty() || !thread.joinable()) return;
            stopping = true;
            ending = std::move(thread);
        }
        wake.notify_all();
        ending.join();
    }

private:
    void run() {
        std::unique_lock lock(guard);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(PendingEvents::pollIntervalMs));
            for (PendingEvents* client : clients)
                if (client->takeMarked()) client->owner.triggerAsyncUpdate();
        }
    }

    std::mutex guard;
    std::condition_variable wake;
    std::vector<PendingEvents*> clients;
    std::thread thread;
    bool stopping = false;
};

PendingEvents::PendingEvents(juce::AsyncUpdater& updater, bool startHeld) : owner(updater), held(startHeld) {
    PendingEventsPoll::instance().add(*this);
}

PendingEvents::~PendingEvents() {
    close();
}

void PendingEvents::close() {
    if (std::exchange(open, false)) PendingEventsPoll::instance().remove(*this);
}

bool PendingEvents::onMessageThread() const noexcept {
    return messageThread.load(std::memory_order_acquire) == juce::Thread::getCurrentThreadId();
}

void PendingEvents::announce() noexcept {
    marked.store(true, std::memory_order_release);
    // A host that runs blocks on the message thread itself (an offline render) may be posted to.
    if (!Orvale::IsAudioThread() || onMessageThread()) owner.triggerAsyncUpdate();
}

bool PendingEvents::beginDrain() noexcept {
    messageThread.store(juce::Thread::getCurrentThreadId(), std::memory_order_release);
    if (held.load()) return false;
    marked.store(false);
    return true;
}

void PendingEvents::release() noexcept {
    held.store(false);
    if (marked.load()) owner.triggerAsyncUpdate();
}

bool PendingEvents::takeMarked() noexcept {
    return !held.load() && marked.exchange(false, std::memory_order_acq_rel);
}

} // namespace Patchkit
