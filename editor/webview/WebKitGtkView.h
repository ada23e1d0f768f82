#pragma once
// The page host on Linux: a WebKitGTK web view in a process of its own, the page-view program
// PlumoraPageView beside the plug-in's binary (editor/webview/gtk), shown in the editor's window
// through XEmbed (its GtkPlug inside a juce::XEmbedComponent). GTK 3 and the web engine never
// enter the host's process, so hosts built on GTK 2, and hosts that move the framework's message
// thread, are safe from them.
//
// - Resources come only from the resource provider, through a URI scheme of our own: the page's
//   origin is WebBrowserComponent::getResourceProviderRoot(). The program forwards each request
//   over its socket and the provider answers it here, on the message thread. Navigation to
//   anything else is refused, and the page's documents carry a content policy that keeps their
//   subresources on that origin too.
// - The page reaches the native side through a script message handler
//   (window.__JUCE__.postToNative), installed by a user script that runs before the page's own
//   scripts, right after the bridge's start script.
// - Messages to the page are script evaluations that hand the text to the page's bridge.
//
// Making a view is cheap (hosts make editors just to ask whether there is one): the program
// starts when the view first shows in a window, and stops when the view leaves its window or is
// deleted, or once its window has been hidden for a few seconds (hosts that close an editor
// window by hiding it keep the editor); it starts again, and the page loads anew, when the window
// shows. The socket is polled from a timer on the message thread, never waited on, and each
// tick handles only a few of the program's frames and milliseconds; what the program leaves
// unread is bounded. When the program is missing, cannot start, ends, stops answering or stops
// reading, the view shows a plain face that says the page could not be shown, and the log says
// why. Each view has a program of its own.

#include "editor/webview/WebView.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace Orvale {

class WebKitGtkView final : public WebView {
public:
    explicit WebKitGtkView(Client& client, const juce::String& startScript);
    ~WebKitGtkView() override;

    /** A view factory for WebBrowserComponent::Options. */
    static std::unique_ptr<WebView> create(Client& client, const juce::String& startScript);

    void navigate(const juce::String& url) override;
    void unload() override;
    void deliverToPage(const juce::String& text) override;
    void setBounds(juce::Rectangle<int> bounds) override;
    void setVisible(bool visible) override;
    juce::Component* getViewComponent() override;

    /** Runs script in the page; then receives its value as JSON, or nothing when it failed (or
        no page is shown). Not called once the view is gone. */
    void evaluate(const juce::String& script, std::function<void(std::optional<juce::String>)> then);
    /** Writes what the view shows as a PNG file; then receives whether that worked. */
    void saveSnapshot(const juce::File& file, std::function<void(bool)> then);

    /** Whether the last navigation finished loading a page of ours. */
    bool isPageLoaded() const;
    /** Whether the program's window is embedded in the view. */
    bool isEmbedded() const;
    /** Whether the view gave up and shows the plain face. */
    bool hasFailed() const;
    /** Why it gave up (the log's reason); empty while it has not. */
    std::string getFailureReason() const;
    /** The page-view program's process while it runs; -1 otherwise. */
    pid_t getProcessId() const;

    /** What the channel to the program has cost the host so far, over every program this view
        ran: its longest tick (processor time of the host's thread, and time on the clock), the
        most frames one tick handled, and the most bytes held for a program at once. */
    struct ChannelStats {
        std::chrono::nanoseconds longestTickThreadTime{0};
        std::chrono::nanoseconds longestTick{0};
        int mostFramesInATick = 0;
        std::size_t peakHeldBytes = 0;
    };
    ChannelStats getChannelStats() const;

    /** The text of the plain face. */
    static juce::String getFailureText();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Orvale
