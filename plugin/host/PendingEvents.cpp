#include "plugin/host/PendingEvents.h"

#include "runtime/Log.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Patchkit {

/** The one thread that picks up the marks: every pollInterval it posts a drain for each client
    marked and not held. It runs while any client is registered. It posts under its lock, so a
    client that unregisters waits for a post to it to end.

    Each thread started has a stop flag of its own: a client added while the last one's removal
    waits for the thread to end starts a new thread, and cannot undo that stop. */
class PendingEventsPoll {
public:
    static PendingEventsPoll& instance() {
        // Never destroyed: a client may outlive the program's static objects.
        static auto* poll = new PendingEventsPoll;
        return *poll;
    }

    void add(PendingEvents& client) {
        const std::lock_guard lock(guard);
        clients.push_back(&client);
        if (running) return;
        auto started = std::make_unique<Runner>();
        Runner& runner = *started;
        runner.thread = std::thread([this, &runner] { run(runner); });
        running = std::move(started);
    }

    void remove(PendingEvents& client) {
        std::unique_ptr<Runner> ending;
        {
            const std::lock_guard lock(guard);
            clients.erase(std::remove(clients.begin(), clients.end(), &client), clients.end());
            if (!clients.empty() || !running) return;
            running->stopping = true;
            ending = std::move(running);
        }
        wake.notify_all();
        ending->thread.join();
    }

private:
    struct Runner {
        std::thread thread;
        bool stopping = false;  // under guard
    };

    void run(const Runner& runner) {
        std::unique_lock lock(guard);
        while (!runner.stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(PendingEvents::pollIntervalMs));
            if (runner.stopping) break;
            for (PendingEvents* client : clients)
                if (client->takeMarked()) client->post();
        }
    }

    std::mutex guard;
    std::condition_variable wake;
    std::vector<PendingEvents*> clients;
    /** The thread serving the registered clients; one that is ending is owned by its remove(). */
    std::unique_ptr<Runner> running;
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

void PendingEvents::announce() noexcept {
    marked.store(true, std::memory_order_release);
    // Held, the owner may still be being built: not even its update may reach it then.
    if (held.load()) return;
    // An audio thread never posts, whichever thread it is: a host that runs blocks on its
    // message thread (an offline render) is served by the poll like any other.
    if (!Orvale::IsAudioThread()) post();
}

bool PendingEvents::beginDrain() noexcept {
    drainsReached.fetch_add(1, std::memory_order_relaxed);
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
