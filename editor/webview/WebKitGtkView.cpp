#include "editor/webview/WebKitGtkView.h"

#include "editor/webview/HeadlessWebView.h"
#include "editor/webview/WebBrowserComponent.h"
#include "runtime/Log.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>
#include <utility>

namespace Orvale {

namespace {

constexpr const char* messageHandlerName = "orvalePage";

// Keeps subresources on the page's own origin (inline scripts and styles are the page's own).
constexpr const char* contentPolicy = "default-src 'self' orvale-page: data: blob: 'unsafe-inline'";

juce::String pageRoot() {
    return WebBrowserComponent::getResourceProviderRoot();
}

juce::String pageScheme() {
    return pageRoot().upToFirstOccurrenceOf(":", false, false);
}

bool isPageURL(const char* uri) {
    return uri != nullptr && juce::String::fromUTF8(uri).startsWith(pageRoot());
}

/** The page's transport: installed after the bridge's start script, only in documents of ours. */
juce::String makeUserScript(const juce::String& startScript) {
    return "if (location.href.startsWith(" + toPageJson(pageRoot()) + ")) {\n" + startScript
           + "\nwindow.__JUCE__.postToNative = function (text) {\n"
             "  window.webkit.messageHandlers."
           + messageHandlerName + ".postMessage(String(text));\n};\n}\n";
}

} // namespace

/** GTK on the message thread: started once (or found started by a GTK host), its main context
    iterated from a timer while any view exists unless the host's own loop runs it; the one web
    context, whose URI scheme serves every view's resources. */
class GtkPageHost final : private juce::Timer {
public:
    /** The host, or nothing when GTK cannot open the display. Message thread only. */
    static GtkPageHost* get() {
        static GtkPageHost* const host = gtk_init_check(nullptr, nullptr) ? new GtkPageHost() : nullptr;
        return host;
    }

    WebKitWebContext* getContext() const { return context; }

    void add(WebKitWebView* web, WebKitGtkView::Impl* view) {
        views[web] = view;
        if (!isTimerRunning())
            startTimer(iterationIntervalMs);
    }

    void remove(WebKitWebView* web) {
        views.erase(web);
        if (views.empty())
            stopTimer();
    }

    WebKitGtkView::Impl* find(WebKitWebView* web) const {
        const auto found = views.find(web);
        return found == views.end() ? nullptr : found->second;
    }

private:
    static constexpr int iterationIntervalMs = 4;
    static constexpr int maxDispatchesPerTick = 200;

    GtkPageHost() {
        // Ephemeral: the page keeps nothing on disk (no cache, no storage).
        context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context, pageScheme().toRawUTF8(), &GtkPageHost::serve, this, nullptr);
        auto* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, pageScheme().toRawUTF8());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, pageScheme().toRawUTF8());
    }

    void timerCallback() override {
        // A host whose own loop runs GLib's default context on this thread (a GTK host such as
        // jalv.gtk3, or a Qt host on GLib) calls us from inside that loop's dispatch and serves
        // our widgets itself; iterating here would re-enter the host's handlers.
        if (g_main_context_is_owner(g_main_context_default()))
            return;
        for (int i = 0; i < maxDispatchesPerTick && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data);

    WebKitWebContext* context = nullptr;
    std::map<WebKitWebView*, WebKitGtkView::Impl*> views;
};

struct WebKitGtkView::Impl {
    Impl(Client& owner, juce::String script) : client(owner), startScript(std::move(script)) {}

    Client& client;
    const juce::String startScript;
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    std::unique_ptr<juce::XEmbedComponent> embed;
    bool pageCommitted = false;
    bool pageFinished = false;
    // Completions of asynchronous calls hold this weakly: a view gone by then is not called.
    std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

    std::optional<WebViewResource> provide(const juce::String& path) { return client.provideResource(path); }

    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!isPageURL(webkit_web_view_get_uri(impl->web)))
            return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (value == nullptr || !jsc_value_is_string(value))
            return;
        gchar* text = jsc_value_to_string(value);
        const auto message = juce::String::fromUTF8(text);
        g_free(text);
        impl->client.handlePageMessage(message);
    }

    static void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* uri = webkit_web_view_get_uri(web);
        if (event == WEBKIT_LOAD_STARTED) {
            impl->pageCommitted = false;
            impl->pageFinished = false;
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            // The page's scripts run from here on and may call before the load finishes.
            impl->pageCommitted = isPageURL(uri);
        } else if (event == WEBKIT_LOAD_FINISHED && impl->pageCommitted) {
            impl->pageFinished = true;
            impl->client.pageLoaded(juce::String::fromUTF8(uri));
        }
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                             && (isPageURL(uri) || std::strcmp(uri != nullptr ? uri : "", "about:blank") == 0);
        if (allowed)
            return FALSE;
        Log("Refused to leave the editor page for " + std::string(uri != nullptr ? uri : "?"), Msg::Type::UI, "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE; // the page draws its own
    }
};

void GtkPageHost::serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<GtkPageHost*>(data);
    auto* impl = host->find(webkit_uri_scheme_request_get_web_view(request));
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<WebViewResource> resource;
    if (impl != nullptr && isPageURL(uri))
        resource = impl->provide(juce::String::fromUTF8(webkit_uri_scheme_request_get_path(request)));
    if (!resource) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a resource of the page",
                                   uri != nullptr ? uri : "?");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gsize>(resource->data.size());
    GBytes* bytes = g_bytes_new(resource->data.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, resource->mimeType.toRawUTF8());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", contentPolicy);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::unique_ptr<WebKitGtkView> WebKitGtkView::create(Client& client, const juce::String& startScript) {
    auto* host = GtkPageHost::get();
    if (host == nullptr)
        return nullptr;
    auto impl = std::make_unique<Impl>(client, startScript);

    auto* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, (std::string("script-message-received::") + messageHandlerName).c_str(),
                     G_CALLBACK(&Impl::onMessage), impl.get());
    webkit_user_content_manager_register_script_message_handler(manager, messageHandlerName);
    auto* script = webkit_user_script_new(makeUserScript(startScript).toRawUTF8(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    impl->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host->getContext(),
                                             "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    auto* settings = webkit_web_view_get_settings(impl->web);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    GdkRGBA black{0.0, 0.0, 0.0, 1.0};
    webkit_web_view_set_background_color(impl->web, &black);
    g_signal_connect(impl->web, "load-changed", G_CALLBACK(&Impl::onLoadChanged), impl.get());
    g_signal_connect(impl->web, "decide-policy", G_CALLBACK(&Impl::onDecidePolicy), impl.get());
    g_signal_connect(impl->web, "context-menu", G_CALLBACK(&Impl::onContextMenu), impl.get());

    impl->plug = gtk_plug_new(0);
    gtk_container_add(GTK_CONTAINER(impl->plug), GTK_WIDGET(impl->web));
    gtk_widget_show_all(impl->plug);
    impl->embed = std::make_unique<juce::XEmbedComponent>(gtk_plug_get_id(GTK_PLUG(impl->plug)), true, false);
    host->add(impl->web, impl.get());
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
    impl->self.reset();
    if (auto* host = GtkPageHost::get())
        host->remove(impl->web);
    g_signal_handlers_disconnect_by_data(impl->web, impl.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(impl->web), impl.get());
    impl->embed.reset();
    gtk_widget_destroy(impl->plug);
}

void WebKitGtkView::navigate(const juce::String& url) {
    impl->pageCommitted = false;
    impl->pageFinished = false;
    webkit_web_view_load_uri(impl->web, url.toRawUTF8());
}

void WebKitGtkView::unload() {
    impl->pageCommitted = false;
    impl->pageFinished = false;
    webkit_web_view_load_uri(impl->web, "about:blank");
}

void WebKitGtkView::deliverToPage(const juce::String& text) {
    if (!impl->pageCommitted)
        return;
    const auto script = "window.__JUCE__ && window.__JUCE__.backend && window.__JUCE__.backend.receiveFromNative("
                        + toPageJson(text) + ");";
    webkit_web_view_evaluate_javascript(impl->web, script.toRawUTF8(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void WebKitGtkView::setBounds(juce::Rectangle<int> bounds) {
    impl->embed->setBounds(bounds);
    if (bounds.getWidth() > 0 && bounds.getHeight() > 0)
        gtk_window_resize(GTK_WINDOW(impl->plug), bounds.getWidth(), bounds.getHeight());
}

void WebKitGtkView::setVisible(bool visible) {
    impl->embed->setVisible(visible);
}

juce::Component* WebKitGtkView::getViewComponent() {
    return impl->embed.get();
}

bool WebKitGtkView::isPageLoaded() const {
    return impl->pageFinished;
}

namespace {

template <typename Then>
struct Pending {
    std::weak_ptr<WebKitGtkView::Impl*> view;
    Then then;
    juce::String path;
};

} // namespace

void WebKitGtkView::evaluate(const juce::String& script, std::function<void(std::optional<juce::String>)> then) {
    using Call = Pending<std::function<void(std::optional<juce::String>)>>;
    auto* call = new Call{impl->self, std::move(then), {}};
    webkit_web_view_evaluate_javascript(
        impl->web, script.toRawUTF8(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> pending(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<juce::String> json;
            if (value != nullptr) {
                gchar* text = jsc_value_to_json(value, 0);
                json = text != nullptr ? juce::String::fromUTF8(text) : juce::String("null");
                g_free(text);
                g_object_unref(value);
            }
            if (error != nullptr)
                g_error_free(error);
            if (!pending->view.expired())
                pending->then(json);
        },
        call);
}

void WebKitGtkView::saveSnapshot(const juce::File& file, std::function<void(bool)> then) {
    using Call = Pending<std::function<void(bool)>>;
    auto* call = new Call{impl->self, std::move(then), file.getFullPathName()};
    webkit_web_view_get_snapshot(
        impl->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> pending(static_cast<Call*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool written = false;
            if (surface != nullptr) {
                written = cairo_surface_write_to_png(surface, pending->path.toRawUTF8()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            if (error != nullptr)
                g_error_free(error);
            if (!pending->view.expired())
                pending->then(written);
        },
        call);
}

} // namespace Orvale
