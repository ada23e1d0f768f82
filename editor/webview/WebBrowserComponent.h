#pragma once
// The editor's page host as a component: a WebView (the platform's, or the headless one) with
// our bridge on top. Options mirror what the editor sets up: native functions by name, one
// resource provider, initialisation data and a user script for the page, and the view to use.

#include "editor/webview/PageBridge.h"
#include "editor/webview/WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Orvale {

class WebBrowserComponent : public juce::Component, private WebView::Client {
public:
    using Resource = WebViewResource;
    /** Answers path with at most largestSize bytes, or with nothing (not found). */
    using ResourceProvider = std::function<std::optional<Resource>(const juce::String& path, std::size_t largestSize)>;
    using ViewFactory = std::function<std::unique_ptr<WebView>(WebView::Client&, const juce::String& startScript)>;

    class Options {
    public:
        [[nodiscard]] Options withNativeFunction(const juce::String& name, NativeFunction fn) const;
        [[nodiscard]] Options withResourceProvider(ResourceProvider provider) const;
        /** Adds value to the list of values of name (the page reads initialisationData[name][0]). */
        [[nodiscard]] Options withInitialisationData(const juce::String& name, const juce::var& value) const;
        /** Script run after the bridge's start script and before the page's own scripts. */
        [[nodiscard]] Options withUserScript(const juce::String& script) const;
        /** The page host to use; the headless view when none is given. */
        [[nodiscard]] Options withViewFactory(ViewFactory factory) const;
        /** Keep the page loaded while the component is hidden (off by default: hiding unloads it). */
        [[nodiscard]] Options withKeepPageLoadedWhenHidden(bool keep) const;

        const std::vector<std::pair<juce::String, NativeFunction>>& getNativeFunctions() const { return nativeFunctions; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        /** {name: [values]} in the order names were first given. */
        juce::var getInitialisationData() const;
        const juce::String& getUserScript() const { return userScript; }
        const ViewFactory& getViewFactory() const { return viewFactory; }
        bool keepsPageLoadedWhenHidden() const { return keepPageLoaded; }

    private:
        std::vector<std::pair<juce::String, NativeFunction>> nativeFunctions;
        ResourceProvider resourceProvider;
        std::vector<std::pair<juce::String, juce::Array<juce::var>>> initialisationData;
        juce::String userScript;
        ViewFactory viewFactory;
        bool keepPageLoaded = false;
    };

    explicit WebBrowserComponent(const Options& options);
    ~WebBrowserComponent() override;

    /** The origin the resource provider answers for, followed by "/". */
    static juce::String getResourceProviderRoot();

    /** The script the view runs before the page: initialisation data, then the user script. */
    static juce::String makeStartScript(const Options& options);

    /** Loads url (the root page: getResourceProviderRoot()). */
    void goToURL(const juce::String& url);

    /** Sends an event to the page while this component is visible; dropped, not queued, otherwise. */
    void emitEventIfBrowserIsVisible(const juce::String& eventId, const juce::var& value);

    /** Called when a page finished loading. */
    virtual void pageFinishedLoading(const juce::String& url);
    /** Called when the view gave up showing the page and shows a plain face instead. */
    void pageCouldNotBeShown(const juce::String& reason) override;

    WebView& getWebView() const { return *view; }
    const PageBridge& getBridge() const { return bridge; }

    void resized() override;
    void visibilityChanged() override;

private:
    void handlePageMessage(const juce::String& text) override;
    std::optional<WebViewResource> provideResource(const juce::String& path, std::size_t largestSize) override;
    void pageLoaded(const juce::String& url) override;

    ResourceProvider resourceProvider;
    bool keepPageLoaded;
    juce::String currentURL;
    bool pageUnloaded = false;
    PageBridge bridge;
    std::unique_ptr<WebView> view;
};

} // namespace Orvale
