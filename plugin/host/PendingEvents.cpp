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

/** The one thread that picks up the marks: every pollInterval it posts a drain for each client
    marked and not held. It runs while any client is registered. It posts under its lock, so a
    client that unregisters waits for a post to it to end. */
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
                if (client->takeMarked()) client->post();
        }
    }

    std::mutex guard;
    std::condition_variable wake;
    std::vector<PendingEvents*> clients;
    std::thread thread;
    bool stopping = false;
};

PendingEvents::PendingEvents(juce::AsyncUpdater& updater, bool startHeld)
    : owner(updater), link(std::make_shared<Link>()), held(startHeld) {
    link->client = this;
    PendingEventsPoll::instance().add(*this);
}

PendingEvents::~PendingEvents() {
    close();
}

void PendingEvents::close() {
    if (!std::exchange(open, false)) return;
    PendingEventsPoll::instance().remove(*this);
    // A drain running on the message thread ends first; a drain posted later finds no client.
    const std::lock_guard lock(link->lock);
    link->client = nullptr;
}

void PendingEvents::post() noexcept {
    if (posted.exchange(true)) return;  // one drain message at a time
    try {
        // The message holds the link, not the client: a client that closes meanwhile is gone
        // from it, and one draining is waited for.
        const bool sent = juce::MessageManager::callAsync([target = link] {
            const std::lock_guard lock(target->lock);
            if (PendingEvents* client = target->client) {
                client->posted.store(false);
                client->owner.handleAsyncUpdate();
            }
        });
        if (sent) return;
    } catch (...) {
    }
    posted.store(false);
    marked.store(true);  // the poll tries again
}

bool PendingEvents::onMessageThread() const noexcept {
    return messageThread.load(std::memory_order_acquire) == juce::Thread::getCurrentThreadId();
}

void PendingEvents::announce() noexcept {
    marked.store(true, std::memory_order_release);
    // Held, the owner may still be being built: not even its update may reach it then.
    if (held.load()) return;
    // A host that runs blocks on the message thread itself (an offline render) may be posted to.
    if (!Orvale::IsAudioThread() || onMessageThread()) post();
}

bool PendingEvents::beginDrain() noexcept {
    messageThread.store(juce::Thread::getCurrentThreadId(), std::memory_order_release);
    if (held.load()) return false;
    marked.store(false);
    return true;
}

void PendingEvents::release() noexcept {
    held.store(false);
    if (marked.load()) post();
}

bool PendingEvents::takeMarked() noexcept {
    return !held.load() && marked.exchange(false, std::memory_order_acq_rel);
}

} // namespace Patchkit
