#pragma once
// What the editor needs of the platform's page host (a system web view): load a page from the
// resource-provider origin, run the bridge's start script before the page's own scripts, carry
// message texts both ways and follow the component's bounds and visibility. Everything above this
// line (native functions, events, resources) is ours and platform-free; a platform implements
// this interface and nothing else. WebKitGtkView (its engine in a program of its own) is the one on Linux; HeadlessWebView, without
// any browser engine, is used by the unit tests.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace Orvale {

/** One answer of the resource provider: a copy of the bytes and their MIME type. */
struct WebViewResource {
    std::vector<std::byte> data;
    juce::String mimeType;
};

class WebView {
public:
    /** The side that owns the view (WebBrowserComponent). Called on the message thread. */
    class Client {
    public:
        /** One message text from the page (page -> native wire format). */
        virtual void handlePageMessage(const juce::String& text) = 0;
        /** A request addressed to the resource-provider origin; path begins with "/". An answer
            of more than largestSize bytes is not made (the view could not carry it): none. */
        virtual std::optional<WebViewResource> provideResource(const juce::String& path, std::size_t largestSize) = 0;
        /** The page at url finished loading. */
        virtual void pageLoaded(const juce::String& url) = 0;
        /** The view gave up showing the page (it shows a plain face instead); reason is for the
            log. */
        virtual void pageCouldNotBeShown(const juce::String& reason) = 0;

    protected:
        ~Client() = default;
    };

    virtual ~WebView() = default;

    /** Loads url; the start script runs before any script of the page. */
    virtual void navigate(const juce::String& url) = 0;
    /** Drops the page (the view is hidden and does not keep it). */
    virtual void unload() = 0;
    /** Hands one message text (native -> page wire format) to the loaded page; dropped when none. */
    virtual void deliverToPage(const juce::String& text) = 0;
    /** Follows the owning component. */
    virtual void setBounds(juce::Rectangle<int> bounds) = 0;
    virtual void setVisible(bool visible) = 0;
    /** The component that shows the page, which the owner makes its child; none for a view that
        shows nothing (the headless one). */
    virtual juce::Component* getViewComponent() { return nullptr; }
};

} // namespace Orvale
