#include "editor/webview/WebKitGtkView.h"

#include "editor/webview/HeadlessWebView.h"
#include "editor/webview/WebBrowserComponent.h"
#include "editor/webview/gtk/GtkPage.h"
#include "runtime/Log.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <utility>

namespace Orvale {

namespace {

// Beside the binary that holds this code (the plug-in in its bundle, or a test program).
constexpr const char* pageModuleName = "PlumoraPageView.so";

juce::String pageRoot() {
    return WebBrowserComponent::getResourceProviderRoot();
}

/** The page's transport: installed after the bridge's start script, only in documents of ours. */
juce::String makeUserScript(const juce::String& startScript) {
    return "if (location.href.startsWith(" + toPageJson(pageRoot()) + ")) {\n" + startScript
           + "\nwindow.__JUCE__.postToNative = function (text) {\n"
             "  window.webkit.messageHandlers."
           + gtkpage::messageHandlerName + ".postMessage(String(text));\n};\n}\n";
}

void* openPageModule() {
    std::vector<std::filesystem::path> folders;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&openPageModule), &info) != 0 && info.dli_fname != nullptr
        && info.dli_fname[0] != '\0')
        folders.push_back(std::filesystem::path(info.dli_fname).parent_path());
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back(program.parent_path());
    for (const auto& folder : folders) {
        const auto path = folder / pageModuleName;
        // Kept loaded: the web engine's threads outlive any one view.
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            return module;
        if (std::filesystem::exists(path, error))
            Log("The editor page's view module did not load: " + std::string(dlerror()), Msg::Type::UI, "");
    }
    return nullptr;
}

/** The module's host, loaded on first use; none without the module or without a display.
    Message thread only. */
gtkpage::Host* pageHost() {
    static gtkpage::Host* const host = []() -> gtkpage::Host* {
        void* module = openPageModule();
        if (module == nullptr)
            return nullptr;
        const auto entry = reinterpret_cast<gtkpage::HostEntry>(dlsym(module, "orvale_gtk_page_host"));
        return entry != nullptr ? entry(pageRoot().toRawUTF8()) : nullptr;
    }();
    return host;
}

/** Iterates GTK's main context on the message thread while any view exists. */
class GtkIteration final : private juce::Timer {
public:
    static GtkIteration& get() {
        static GtkIteration* const instance = new GtkIteration(); // outlives every view
        return *instance;
    }
    void add(const void* view) {
        views.insert(view);
        if (!isTimerRunning())
            startTimer(iterationIntervalMs);
    }
    void remove(const void* view) {
        views.erase(view);
        if (views.empty())
            stopTimer();
    }

private:
    static constexpr int iterationIntervalMs = 4;
    void timerCallback() override {
        if (auto* host = pageHost())
            host->iterate();
    }
    std::set<const void*> views;
};

} // namespace

struct WebKitGtkView::Impl {
    std::unique_ptr<gtkpage::Page> page;
    std::unique_ptr<juce::XEmbedComponent> embed;
};

std::unique_ptr<WebKitGtkView> WebKitGtkView::create(Client& client, const juce::String& startScript) {
    auto* host = pageHost();
    if (host == nullptr)
        return nullptr;
    gtkpage::PageEvents events;
    events.message = [&client](const std::string& text) { client.handlePageMessage(juce::String::fromUTF8(text.c_str())); };
    events.resource = [&client](const std::string& path) -> std::optional<gtkpage::Resource> {
        auto resource = client.provideResource(juce::String::fromUTF8(path.c_str()));
        if (!resource)
            return std::nullopt;
        return gtkpage::Resource{std::move(resource->data), resource->mimeType.toStdString()};
    };
    events.loaded = [&client](const std::string& url) { client.pageLoaded(juce::String::fromUTF8(url.c_str())); };
    events.log = [](const std::string& line) { Log(line, Msg::Type::UI, ""); };

    auto impl = std::make_unique<Impl>();
    impl->page = host->create(std::move(events), makeUserScript(startScript).toStdString());
    impl->embed = std::make_unique<juce::XEmbedComponent>(impl->page->windowId(), true, false);
    GtkIteration::get().add(impl.get());
    return std::unique_ptr<WebKitGtkView>(new WebKitGtkView(std::move(impl)));
}

std::unique_ptr<WebView> WebKitGtkView::createOrHeadless(Client& client, const juce::String& startScript) {
    if (auto view = create(client, startScript))
        return view;
    Log("No display for the editor page: it runs without a view", Msg::Type::UI, "");
    return std::make_unique<HeadlessWebView>(client, startScript);
}

WebKitGtkView::WebKitGtkView(std::unique_ptr<Impl> implementation) : impl(std::move(implementation)) {}

WebKitGtkView::~WebKitGtkView() {
    GtkIteration::get().remove(impl.get());
    impl->embed.reset();
    impl->page.reset();
}

void WebKitGtkView::navigate(const juce::String& url) {
    impl->page->navigate(url.toStdString());
}

void WebKitGtkView::unload() {
    impl->page->navigate("about:blank");
}

void WebKitGtkView::deliverToPage(const juce::String& text) {
    if (!impl->page->isCommitted())
        return;
    impl->page->run("window.__JUCE__ && window.__JUCE__.backend && window.__JUCE__.backend.receiveFromNative("
                    + toPageJson(text).toStdString() + ");");
}

void WebKitGtkView::setBounds(juce::Rectangle<int> bounds) {
    impl->embed->setBounds(bounds);
    if (bounds.getWidth() > 0 && bounds.getHeight() > 0)
        impl->page->resize(bounds.getWidth(), bounds.getHeight());
}

void WebKitGtkView::setVisible(bool visible) {
    impl->embed->setVisible(visible);
}

juce::Component* WebKitGtkView::getViewComponent() {
    return impl->embed.get();
}

bool WebKitGtkView::isPageLoaded() const {
    return impl->page->isLoaded();
}

void WebKitGtkView::evaluate(const juce::String& script, std::function<void(std::optional<juce::String>)> then) {
    impl->page->evaluate(script.toStdString(), [then = std::move(then)](std::optional<std::string> json) {
        then(json ? std::optional<juce::String>(juce::String::fromUTF8(json->c_str())) : std::nullopt);
    });
}

void WebKitGtkView::saveSnapshot(const juce::File& file, std::function<void(bool)> then) {
    impl->page->snapshot(file.getFullPathName().toStdString(), std::move(then));
}

} // namespace Orvale
