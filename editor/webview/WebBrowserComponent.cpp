/*
 * Connects one web view to the bridge and the resource provider, and keeps its page in step with
 * the component's visibility. Options are built up by copying, then read once by the constructor,
 * which fills the bridge and hands the start script to the view it creates. Page messages come in
 * through the client callbacks and go to the bridge, whose outgoing texts return to the page
 * through the view. The last address is remembered so that a page unloaded by hiding can be loaded
 * again.
 */
#include "editor/webview/WebBrowserComponent.h"

#include "editor/webview/HeadlessWebView.h"

namespace Orvale {

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction(const juce::String& name,
                                                                              NativeFunction fn) const {
    // Changing a copy leaves the options this is called on as they were, so calls can be chained
    // and a common base reused.
    auto copy = *this;
    copy.nativeFunctions.emplace_back(name, std::move(fn));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider(ResourceProvider provider) const {
    auto copy = *this;
    copy.resourceProvider = std::move(provider);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData(const juce::String& name,
                                                                                  const juce::var& value) const {
    auto copy = *this;
    // A repeated name extends its list: adding "a" with 1, then "a" with 2, gives {"a": [1, 2]}.
    for (auto& [existing, values] : copy.initialisationData)
        if (existing == name) {
            values.add(value);
            return copy;
        }
    copy.initialisationData.emplace_back(name, juce::Array<juce::var>{value});
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withUserScript(const juce::String& script) const {
    auto copy = *this;
    copy.userScript = script;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withViewFactory(ViewFactory factory) const {
    auto copy = *this;
    copy.viewFactory = std::move(factory);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenHidden(bool keep) const {
    auto copy = *this;
    copy.keepPageLoaded = keep;
    return copy;
}

juce::var WebBrowserComponent::Options::getInitialisationData() const {
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, values] : initialisationData)
        object->setProperty(name, values);
    return object.release();
}

WebBrowserComponent::WebBrowserComponent(const Options& options)
    : resourceProvider(options.getResourceProvider()),
      keepPageLoaded(options.keepsPageLoadedWhenHidden()),
      bridge([this](const juce::String& text) {
          // The bridge is built before the view exists, so its sender has to cope with a null
          // view; such a text is dropped.
          if (view != nullptr)
              view->deliverToPage(text);
      }) {
    // Functions are registered before the view is created, so that its first page message already
    // finds them.
    for (const auto& [name, fn] : options.getNativeFunctions())
        bridge.addFunction(name, fn);
    const auto script = makeStartScript(options);
    WebView::Client& client = *this;
    view = options.getViewFactory() ? options.getViewFactory()(client, script)
                                    : std::make_unique<HeadlessWebView>(client, script);
    if (auto* shown = view->getViewComponent())
        addAndMakeVisible(shown);
    // Later changes arrive through visibilityChanged(); this passes on the state the component
    // starts with.
    view->setVisible(isVisible());
}

WebBrowserComponent::~WebBrowserComponent() {
    // The view goes first, so nothing it does on its way out reaches a half-destroyed bridge.
    if (auto* shown = view->getViewComponent())
        removeChildComponent(shown);
    view.reset();
}

juce::String WebBrowserComponent::getResourceProviderRoot() {
    static const juce::String root = "orvale-page://plugin/";
    return root;
}

juce::String WebBrowserComponent::makeStartScript(const Options& options) {
    // The page's bridge module keeps what is set here and adds its backend; the view adds its own
    // transport (window.__JUCE__.postToNative) in the same place.
    return "window.__JUCE__ = window.__JUCE__ || {};\n"
           "window.__JUCE__.initialisationData = "
           + toPageJson(options.getInitialisationData()) + ";\n" + options.getUserScript();
}

void WebBrowserComponent::goToURL(const juce::String& url) {
    currentURL = url;
    // A page requested while hidden loads at once, and clearing the flag keeps the next show from
    // loading it a second time.
    pageUnloaded = false;
    view->navigate(url);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::String& eventId, const juce::var& value) {
    // Only this component's own flag counts here, so a hidden parent does not stop the event.
    if (isVisible())
        bridge.sendEvent(eventId, value);
}

void WebBrowserComponent::pageFinishedLoading(const juce::String&) {}

void WebBrowserComponent::pageCouldNotBeShown(const juce::String&) {}

void WebBrowserComponent::resized() {
    view->setBounds(getLocalBounds());
}

void WebBrowserComponent::visibilityChanged() {
    view->setVisible(isVisible());
    if (keepPageLoaded)
        return;
    // Hiding keeps currentURL, which showing navigates to again. The flag makes repeated calls
    // harmless, and with no address yet there is nothing to unload.
    if (!isVisible() && !pageUnloaded && currentURL.isNotEmpty()) {
        pageUnloaded = true;
        view->unload();
    } else if (isVisible() && pageUnloaded) {
        pageUnloaded = false;
        view->navigate(currentURL);
    }
}

void WebBrowserComponent::handlePageMessage(const juce::String& text) {
    bridge.handleMessage(text);
}

std::optional<WebViewResource> WebBrowserComponent::provideResource(const juce::String& path,
                                                                    std::size_t largestSize) {
    if (!resourceProvider)
        return std::nullopt;
    try {
        auto resource = resourceProvider(path, largestSize);
        // The provider may ignore the limit, so its answer is measured again: with a limit of
        // 1000, 1000 bytes pass and 1001 count as not found.
        if (resource && resource->data.size() > largestSize)
            return std::nullopt;
        return resource;
    } catch (...) {
        // An exception from the provider becomes "not found" instead of travelling into the view
        // that asked.
        return std::nullopt;
    }
}

void WebBrowserComponent::pageLoaded(const juce::String& url) {
    pageFinishedLoading(url);
}

} // namespace Orvale
