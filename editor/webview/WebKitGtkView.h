#pragma once
// The page host on Linux: a WebKitGTK web view, embedded into the editor's window through XEmbed
// (a GTK plug inside a juce::XEmbedComponent). The GTK side lives in the module PlumoraPageView.so
// beside the binary that holds this code (editor/webview/gtk), loaded when the first view is made.
//
// - Resources come only from the resource provider, through a URI scheme of our own: the page's
//   origin is WebBrowserComponent::getResourceProviderRoot(). Navigation to anything else is
//   refused, and the page's documents carry a content policy that keeps their subresources on
//   that origin too.
// - The page reaches the native side through a script message handler
//   (window.__JUCE__.postToNative), installed by a user script that runs before the page's own
//   scripts, right after the bridge's start script.
// - Messages to the page are script evaluations that hand the text to the page's bridge.
//
// GTK runs on the message thread: its main context is iterated there from a timer, unless a GTK
// host (jalv.gtk3) already runs it on that thread and calls us from its loop. One web
// context serves every view of the process; the scheme handler finds the view a request
// belongs to, so several editors can be open at once.

#include "editor/webview/WebView.h"

#include <functional>
#include <memory>
#include <optional>

namespace Orvale {

class WebKitGtkView final : public WebView {
public:
    /** A view when GTK can open the display; nothing otherwise (no display, no GTK). */
    static std::unique_ptr<WebKitGtkView> create(Client& client, const juce::String& startScript);

    ~WebKitGtkView() override;

    void navigate(const juce::String& url) override;
    void unload() override;
    void deliverToPage(const juce::String& text) override;
    void setBounds(juce::Rectangle<int> bounds) override;
    void setVisible(bool visible) override;
    juce::Component* getViewComponent() override;

    /** Runs script in the page; then receives its value as JSON, or nothing when it failed. */
    void evaluate(const juce::String& script, std::function<void(std::optional<juce::String>)> then);
    /** Writes what the view shows as a PNG file; then receives whether that worked. */
    void saveSnapshot(const juce::File& file, std::function<void(bool)> then);

    /** Whether the last navigation finished loading a page of ours. */
    bool isPageLoaded() const;

    /** A view factory for WebBrowserComponent::Options: this view where a display is available,
        the headless view elsewhere. */
    static std::unique_ptr<WebView> createOrHeadless(Client& client, const juce::String& startScript);

    /** The GTK side; defined in the implementation only. */
    struct Impl;

private:
    explicit WebKitGtkView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Orvale
