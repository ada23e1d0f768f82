#include "editor/webview/WebKitGtkView.h"

#include "editor/webview/PageViewProcess.h"
#include "editor/webview/WebBrowserComponent.h"
#include "editor/webview/X11ErrorShield.h"
#include "editor/webview/X11WindowState.h"
#include "runtime/Log.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include <sys/wait.h>

namespace Orvale {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int pollIntervalMs = 10;
/** What one tick may take of the host's thread: it stops handling the program's frames after
    this many, or once this much time has gone since the tick began (checked before every frame,
    the first one too), and goes on at the next tick. The rest waits unread in the socket, so a
    program that sends faster than that only slows itself. */
constexpr int maxFramesPerTick = 64;
constexpr auto tickBudget = std::chrono::milliseconds(4);
/** The program answers a ping within its main loop's next turn; one whose ping stays unanswered
    this long hangs. Time in which the host's own thread did not tick (a busy or stopped host)
    is not counted against the program. */
constexpr auto pingInterval = std::chrono::seconds(1);
constexpr auto hangTimeout = std::chrono::seconds(10);
constexpr auto longestCountedGap = std::chrono::milliseconds(250);
/** A host may close its editor window by hiding it and keep the editor: the program ends once
    the view has been off screen this long, and starts again when it shows. A hidden view looks
    this often. */
constexpr auto hiddenGrace = std::chrono::seconds(3);
constexpr int hiddenPollMs = 250;

/** Processor time the calling thread has used: what a tick cost the host's thread, whatever
    else the machine runs meanwhile. */
std::chrono::nanoseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

juce::String pageRoot() {
    return WebBrowserComponent::getResourceProviderRoot();
}

/** The page's transport: installed after the bridge's start script, only in documents of ours. */
juce::String makeUserScript(const juce::String& startScript) {
    return "if (location.href.startsWith(" + toPageJson(pageRoot()) + ")) {\n" + startScript
           + "\nwindow.__JUCE__.postToNative = function (text) {\n"
             "  window.webkit.messageHandlers."
           + pageview::messageHandlerName + ".postMessage(String(text));\n};\n}\n";
}

std::string toStd(const juce::String& text) {
    return std::string(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String fromStd(const std::string& text) {
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

/** Embeddings taken out of their views, until they can go. The framework's embedding answers a
    change of its plug's size with a call it posts to itself, which would reach a deleted
    embedding all the same: each goes once what was posted before it has run, or, when the
    framework shuts down first, before the framework's display does (they are made after it). */
class RetiredEmbeddings final : private juce::DeletedAtShutdown {
public:
    static void add(std::unique_ptr<juce::XEmbedComponent> embed) {
        if (instance == nullptr)
            instance = new RetiredEmbeddings;
        auto* const retired = embed.get();
        instance->held.push_back(std::move(embed));
        juce::MessageManager::callAsync([retired] {
            if (instance != nullptr)
                std::erase_if(instance->held, [retired](const auto& held) { return held.get() == retired; });
        });
    }

private:
    ~RetiredEmbeddings() override { instance = nullptr; }

    static inline RetiredEmbeddings* instance = nullptr;
    std::vector<std::unique_ptr<juce::XEmbedComponent>> held;
};

std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace

struct WebKitGtkView::Impl final : private juce::Timer {
    /** What the view shows: the page once embedded, dark until then, the plain face after a
        failure. */
    class Face final : public juce::Component {
    public:
        explicit Face(Impl& owner) : owner(owner) { setOpaque(true); }

        void paint(juce::Graphics& g) override {
            g.fillAll(juce::Colours::black);
            if (!failed)
                return;
            g.setColour(juce::Colour(0xffd0d0d0));
            g.setFont(15.0f);
            g.drawFittedText(getFailureText(), getLocalBounds().reduced(16), juce::Justification::centred, 3);
        }

        void resized() override { owner.faceResized(); }

        bool failed = false;

    private:
        Impl& owner;
    };

    /** Starts and stops the program as the view enters and leaves a window on screen. */
    class Watcher final : public juce::ComponentMovementWatcher {
    public:
        Watcher(Face& face, Impl& owner) : juce::ComponentMovementWatcher(&face), owner(owner) {}
        void componentMovedOrResized(bool, bool) override {}
        void componentPeerChanged() override { owner.placementChanged(); }
        void componentVisibilityChanged() override { owner.placementChanged(); }

    private:
        Impl& owner;
    };

    enum class State { idle, starting, running, failed };

    Impl(Client& client, const juce::String& startScript)
        : client(client), userScript(toStd(makeUserScript(startScript))), face(*this), watcher(face, *this) {
        if (!hasDisplay()) {
            Log("The editor page cannot be shown: no X display", Msg::Type::UI, "");
            state = State::failed;
            face.failed = true;
        }
    }

    static bool hasDisplay() {
        const char* display = std::getenv("DISPLAY");
        return display != nullptr && display[0] != '\0';
    }

    ~Impl() override { stop(); }

    void placementChanged() {
        if (face.getPeer() == nullptr) {
            stop();
            return;
        }
        if (state == State::idle && face.isShowing())
            start();
    }

    void start() {
        if (!hasDisplay()) {
            fail("no X display");
            return;
        }
        const auto program = PageViewProcess::findProgram();
        if (!program) {
            fail(std::string("the program ") + PageViewProcess::programName + " is missing beside the plug-in");
            return;
        }
        // From the first embedding on, the embedding's requests on a window that died under it
        // fail quietly instead of in the host's handler.
        if (!shield)
            shield.emplace();
        std::string error;
        process = PageViewProcess::start(*program, error);
        if (!process) {
            fail("the program " + program->string() + " did not start: " + error);
            return;
        }
        state = State::starting;
        pendingPing = 0;
        lastTick = lastPing = lastLook = Clock::now();
        hiddenSince.reset();
        process->send("open", 0, toStd(pageRoot()) + "\n" + userScript);
        if (!url.empty())
            process->send("navigate", 0, url);
        startTimer(pollIntervalMs);
    }

    /** Ends the program (the view is leaving its window, or going). */
    void stop() {
        stopTimer();
        // The plug goes back to the program before its window goes away; when the program died
        // first, its window is gone, and what the embedding still asks of it fails in the shield.
        if (embed != nullptr) {
            embed->removeClient();
            face.removeChildComponent(embed.get());
            RetiredEmbeddings::add(std::move(embed));
        }
        plug = 0;
        reportKeptXErrors();
        if (process) {
            stats.peakHeldBytes = std::max(stats.peakHeldBytes, process->peakHeldBytes());
            process->stop();
            process.reset();
        }
        evaluations.clear();
        snapshots.clear();
        loaded = false;
        parked = false;
        if (state != State::failed)
            state = State::idle;
    }

    void fail(const std::string& reason) {
        failureReason = reason;
        Log("The editor page could not be shown: " + reason, Msg::Type::UI, "");
        stopSettlingRequests([this] {
            stop();
            state = State::failed;
            face.failed = true;
            face.repaint();
        });
        client.pageCouldNotBeShown(fromStd(reason));
    }

    /** Runs end (which stops the program), then answers what was still asked of the page. */
    template <typename End>
    void stopSettlingRequests(End end) {
        auto pendingEvaluations = std::exchange(evaluations, {});
        auto pendingSnapshots = std::exchange(snapshots, {});
        end();
        for (auto& [id, then] : pendingEvaluations)
            then(std::nullopt);
        for (auto& [id, then] : pendingSnapshots)
            then(false);
    }

    /** Whether the view is on screen: showing in the framework, and its window viewable on the
        display (the framework does not see a host hiding a window that holds ours). */
    bool isOnScreen() const {
        auto* peer = face.getPeer();
        return peer != nullptr && face.isShowing() && isWindowViewable(peer->getNativeHandle()).value_or(true);
    }

    /** Ends the program once the view has been off screen for the grace period. */
    void watchScreen(Clock::time_point now) {
        if (now - lastLook < std::chrono::milliseconds(hiddenPollMs))
            return;
        lastLook = now;
        if (isOnScreen()) {
            hiddenSince.reset();
            return;
        }
        if (!hiddenSince) {
            hiddenSince = now;
            return;
        }
        if (now - *hiddenSince < hiddenGrace)
            return;
        stopSettlingRequests([this] {
            stop();
        });
        parked = true;
        startTimer(hiddenPollMs);
    }

    void reportKeptXErrors() {
        if (const auto kept = X11ErrorShield::takeUnreported())
            Log("X errors on the editor's display connection, kept from the host: " + std::to_string(kept->count)
                    + " (the last: error " + std::to_string(kept->errorCode) + " on request "
                    + std::to_string(kept->requestCode) + " for resource 0x"
                    + juce::String::toHexString(static_cast<juce::int64>(kept->resource)).toStdString() + ")",
                Msg::Type::UI, "");
    }

    void timerCallback() override {
        reportKeptXErrors();
        if (!process) {
            if (parked && isOnScreen())
                start();
            return;
        }
        const auto began = Clock::now();
        const auto cpuBegan = threadTime();
        const bool framesLeft = handleFrames(began);
        if (process) {
            process->flush();
            checkConnection(framesLeft);
        }
        if (process)
            checkAnswering(began);
        if (process)
            watchScreen(began);
        stats.longestTickThreadTime = std::max(stats.longestTickThreadTime, threadTime() - cpuBegan);
        stats.longestTick = std::max(stats.longestTick, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            Clock::now() - began));
        if (process)
            stats.peakHeldBytes = std::max(stats.peakHeldBytes, process->peakHeldBytes());
    }

    /** Handles the program's frames within the tick's budget; true when it stopped with some left. */
    bool handleFrames(Clock::time_point began) {
        process->flush();
        int handled = 0;
        bool left = true;
        while (handled < maxFramesPerTick && Clock::now() - began < tickBudget) {
            auto frame = process->receive();
            if (!frame) {
                left = false;
                break;
            }
            ++handled;
            handle(*frame);
            if (!process)
                break;
        }
        stats.mostFramesInATick = std::max(stats.mostFramesInATick, handled);
        return left;
    }

    void checkConnection(bool framesLeft) {
        if (process->stoppedReading()) {
            fail("the page view program stopped reading what the editor sends");
            return;
        }
        if (process->isConnected() || framesLeft)
            return;
        const auto status = process->exitStatus();
        fail(std::string("the page view program ended")
             + (status ? " (" + describeStatus(*status) + ")" : std::string(" or broke its connection")));
    }

    void checkAnswering(Clock::time_point now) {
        // A gap between ticks is the host's, not the program's.
        const auto gap = now - lastTick;
        lastTick = now;
        if (gap > longestCountedGap) {
            pingSent += gap - longestCountedGap;
            lastPing += gap - longestCountedGap;
        }
        if (pendingPing != 0) {
            if (now - pingSent > hangTimeout)
                fail("the page view program stopped answering");
            return;
        }
        if (now - lastPing >= pingInterval) {
            pendingPing = ++lastId;
            pingSent = lastPing = now;
            process->send("ping", pendingPing, {});
        }
    }

    void handle(pageview::Frame& frame) {
        if (frame.kind == "plug") {
            plugArrived(std::strtoul(frame.payload.c_str(), nullptr, 10));
        } else if (frame.kind == "message") {
            client.handlePageMessage(fromStd(frame.payload));
        } else if (frame.kind == "loaded") {
            loaded = true;
            client.pageLoaded(fromStd(frame.payload));
        } else if (frame.kind == "request") {
            answerRequest(frame.id, fromStd(frame.payload));
        } else if (frame.kind == "log") {
            Log(frame.payload, Msg::Type::UI, "");
        } else if (frame.kind == "value" || frame.kind == "failed") {
            if (auto found = evaluations.find(frame.id); found != evaluations.end()) {
                auto then = std::move(found->second);
                evaluations.erase(found);
                then(frame.kind == "value" ? std::optional<juce::String>(fromStd(frame.payload)) : std::nullopt);
            }
        } else if (frame.kind == "snapshot") {
            if (auto found = snapshots.find(frame.id); found != snapshots.end()) {
                auto then = std::move(found->second);
                snapshots.erase(found);
                then(frame.payload == "1");
            }
        } else if (frame.kind == "pong") {
            // One answer per ping: anything else is not a program of ours.
            if (frame.id != pendingPing || pendingPing == 0)
                fail("the page view program answered a ping it was never sent");
            pendingPing = 0;
        }
    }

    void plugArrived(unsigned long window) {
        if (window == 0 || plug != 0) {
            fail("the page view program sent no window to show");
            return;
        }
        plug = window;
        state = State::running;
        faceResized();
    }

    /** Embeds the plug once the face has a size: the page loads unembedded, and an embedding of
        no size is one the display refuses. */
    void embedWhenSized() {
        if (embed != nullptr || plug == 0 || face.getLocalBounds().isEmpty())
            return;
        // The embedding does not take the keyboard: the framework would grant the plug's
        // every focus request, a plain click in the page among them, and the host's shortcuts
        // would go to the page from then on. The program takes the keys itself while the page
        // types into a field, and gives them back after.
        embed = std::make_unique<juce::XEmbedComponent>(plug, false, false);
        embed->setBounds(face.getLocalBounds());
        face.addAndMakeVisible(*embed);
    }

    /** An answer that would take the queue for the program past its bound is not made at all
        (the page's resources are a few hundred kilobytes; the HRIR sets, which the same names
        reach, tens of megabytes): the page gets "not found". */
    void answerRequest(std::uint64_t id, const juce::String& path) {
        const auto room = process->roomForPayload();
        std::optional<WebViewResource> resource;
        try {
            resource = client.provideResource(path, room);
        } catch (...) {
        }
        const auto mimeLine = resource ? toStd(resource->mimeType) + "\n" : std::string();
        if (!resource || resource->data.size() > room - std::min(room, mimeLine.size())) {
            process->send("missing", id, {});
            return;
        }
        process->send("resource", id, mimeLine,
                      std::string_view(reinterpret_cast<const char*>(resource->data.data()), resource->data.size()));
    }

    void faceResized() {
        const auto bounds = face.getLocalBounds();
        embedWhenSized();
        if (embed != nullptr && !bounds.isEmpty())
            embed->setBounds(bounds);
        if (process && !bounds.isEmpty())
            process->send("size", 0, std::to_string(bounds.getWidth()) + " " + std::to_string(bounds.getHeight()));
    }

    void navigate(std::string target) {
        url = std::move(target);
        loaded = false;
        if (process)
            process->send("navigate", 0, url);
    }

    Client& client;
    /** Outlives the embedding, whose last requests it covers. */
    std::optional<X11ErrorShield> shield;
    const std::string userScript;
    Face face;
    Watcher watcher;
    State state = State::idle;
    std::unique_ptr<PageViewProcess> process;
    unsigned long plug = 0;
    std::unique_ptr<juce::XEmbedComponent> embed;
    std::string url;
    bool loaded = false;
    std::uint64_t lastId = 0;
    std::uint64_t pendingPing = 0;
    Clock::time_point pingSent, lastPing, lastTick, lastLook;
    /** Since when the view has been off screen; whether its program ended for that. */
    std::optional<Clock::time_point> hiddenSince;
    bool parked = false;
    ChannelStats stats;
    std::string failureReason;
    std::map<std::uint64_t, std::function<void(std::optional<juce::String>)>> evaluations;
    std::map<std::uint64_t, std::function<void(bool)>> snapshots;
};

WebKitGtkView::WebKitGtkView(Client& client, const juce::String& startScript)
    : impl(std::make_unique<Impl>(client, startScript)) {}

WebKitGtkView::~WebKitGtkView() = default;

std::unique_ptr<WebView> WebKitGtkView::create(Client& client, const juce::String& startScript) {
    return std::make_unique<WebKitGtkView>(client, startScript);
}

juce::String WebKitGtkView::getFailureText() {
    return "The editor page could not be shown.";
}

void WebKitGtkView::navigate(const juce::String& url) {
    impl->navigate(toStd(url));
}

void WebKitGtkView::unload() {
    impl->navigate("about:blank");
}

void WebKitGtkView::deliverToPage(const juce::String& text) {
    if (!impl->process)
        return;
    impl->process->send("deliver", 0,
                        toStd("window.__JUCE__ && window.__JUCE__.backend && window.__JUCE__.backend.receiveFromNative("
                              + toPageJson(text) + ");"));
}

void WebKitGtkView::setBounds(juce::Rectangle<int> bounds) {
    impl->face.setBounds(bounds);
}

void WebKitGtkView::setVisible(bool visible) {
    impl->face.setVisible(visible);
}

juce::Component* WebKitGtkView::getViewComponent() {
    return &impl->face;
}

void WebKitGtkView::evaluate(const juce::String& script, std::function<void(std::optional<juce::String>)> then) {
    if (!impl->process) {
        then(std::nullopt);
        return;
    }
    const auto id = ++impl->lastId;
    impl->evaluations[id] = std::move(then);
    impl->process->send("evaluate", id, toStd(script));
}

void WebKitGtkView::saveSnapshot(const juce::File& file, std::function<void(bool)> then) {
    if (!impl->process) {
        then(false);
        return;
    }
    const auto id = ++impl->lastId;
    impl->snapshots[id] = std::move(then);
    impl->process->send("snapshot", id, toStd(file.getFullPathName()));
}

bool WebKitGtkView::isPageLoaded() const {
    return impl->loaded;
}

bool WebKitGtkView::isEmbedded() const {
    return impl->embed != nullptr;
}

bool WebKitGtkView::hasFailed() const {
    return impl->state == Impl::State::failed;
}

std::string WebKitGtkView::getFailureReason() const {
    return impl->failureReason;
}

WebKitGtkView::ChannelStats WebKitGtkView::getChannelStats() const {
    return impl->stats;
}

pid_t WebKitGtkView::getProcessId() const {
    return impl->process ? impl->process->processId() : -1;
}

} // namespace Orvale
