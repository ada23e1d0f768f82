/*
 * Shows web pages in GtkPlug windows that another window can embed, and answers their resource
 * requests from callbacks instead of the network. One host owns the web context and a map from web
 * view to page. A request under the page's scheme arrives at the host, is matched to its page
 * through that map, and is answered by that page's resource callback. Script messages, load
 * progress and refused navigations come in as GTK signals and leave through the same set of
 * callbacks. Nothing moves unless GLib's default context is dispatched, by iterate or by a loop
 * that already owns it.
 */
#include "editor/webview/gtk/GtkPage.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>
#include <utility>

namespace Orvale::gtkpage {

namespace {

// Keeps subresources on the page's own origin (inline scripts and styles are the page's own).
constexpr const char* contentPolicy = "default-src 'self' orvale-page: data: blob: 'unsafe-inline'";

class GtkPage;

/** GTK on the message thread, started once (or found started by a GTK host), and the one web
    context, whose URI scheme serves every page's resources. */
class GtkHost final : public Host {
public:
    explicit GtkHost(std::string pageRoot) : root(std::move(pageRoot)), scheme(root.substr(0, root.find(':'))) {
        // Ephemeral: the page keeps nothing on disk (no cache, no storage).
        context = webkit_web_context_new_ephemeral();
        // The context keeps this pointer for every later request, so the host has to outlive it.
        // No destroy notifier is passed, as nothing has to be freed.
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkHost::serve, this, nullptr);
        auto* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    std::unique_ptr<Page> create(PageEvents events, const std::string& userScript) override;

    void iterate() override {
        // A host whose own loop runs GLib's default context on this thread (a GTK host such as
        // jalv.gtk3, or a Qt host on GLib) calls us from inside that loop's dispatch and serves
        // our widgets itself; iterating here would re-enter the host's handlers.
        if (g_main_context_is_owner(g_main_context_default()))
            return;
        // Non-blocking iterations of the default context: the loop ends at the first one that
        // finds nothing ready, or after 200, so a busy page cannot hold the caller indefinitely.
        // What is left waits for the next call.
        for (int i = 0; i < maxDispatchesPerTick && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    // A plain prefix comparison: whatever follows root is accepted, and a null address is not a
    // page address.
    bool isPageURL(const char* uri) const { return uri != nullptr && std::strncmp(uri, root.c_str(), root.size()) == 0; }

    // Pages are not owned here. Each one enters itself at the end of open and leaves in its
    // destructor, so serve finds no pointer to a deleted page.
    void add(WebKitWebView* web, GtkPage* page) { pages[web] = page; }
    void remove(WebKitWebView* web) { pages.erase(web); }

    const std::string root;

private:
    static constexpr int maxDispatchesPerTick = 200;
    static void serve(WebKitURISchemeRequest* request, gpointer data);

    const std::string scheme;
    WebKitWebContext* context = nullptr;
    std::map<WebKitWebView*, GtkPage*> pages;
};

class GtkPage final : public Page {
public:
    GtkPage(GtkHost& owner, PageEvents pageEvents) : host(owner), events(std::move(pageEvents)) {}

    // The order matters. Clearing the flag first silences evaluations and snapshots still under
    // way, which may complete after this object is gone. The signals are disconnected while the
    // web view still exists, since the content manager is reached through it. Destroying the plug
    // comes last and takes the web view inside it along.
    ~GtkPage() override {
        *alive = false;
        host.remove(web);
        g_signal_handlers_disconnect_by_data(web, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web), this);
        gtk_widget_destroy(plug);
    }

    void open(WebKitWebContext* context, const std::string& userScript) {
        auto* manager = webkit_user_content_manager_new();
        // Connected before the handler is registered, so that no message can arrive without a
        // listener. The signal detail after "::" has to be the same name as the one registered
        // below.
        g_signal_connect(manager, (std::string("script-message-received::") + messageHandlerName).c_str(),
                         G_CALLBACK(&GtkPage::onMessage), this);
        webkit_user_content_manager_register_script_message_handler(manager, messageHandlerName);
        // Injected into the top frame only, so frames inside the page do not get the script. With
        // no allow or block list it runs in every top-level document, about:blank included.
        auto* script = webkit_user_script_new(userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);

        // Context and content manager can be given only at construction, hence g_object_new with
        // properties. The view holds its own reference to the manager, so ours is dropped right
        // after.
        web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           manager, nullptr));
        g_object_unref(manager);
        auto* settings = webkit_web_view_get_settings(web);
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        GdkRGBA black{0.0, 0.0, 0.0, 1.0};
        webkit_web_view_set_background_color(web, &black);
        g_signal_connect(web, "load-changed", G_CALLBACK(&GtkPage::onLoadChanged), this);
        g_signal_connect(web, "decide-policy", G_CALLBACK(&GtkPage::onDecidePolicy), this);
        g_signal_connect(web, "context-menu", G_CALLBACK(&GtkPage::onContextMenu), this);

        // An id of 0 makes a plug without a socket; the embedding side takes it in later by the id
        // windowId returns.
        plug = gtk_plug_new(0);
        gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(web));
        gtk_widget_show_all(plug);
        host.add(web, this);
    }

    unsigned long windowId() const override { return static_cast<unsigned long>(gtk_plug_get_id(GTK_PLUG(plug))); }

    void navigate(const std::string& url) override {
        // Cleared here as well as in onLoadChanged, because the load's signals come later: until
        // then the previous page would still count as loaded.
        committed = false;
        finished = false;
        webkit_web_view_load_uri(web, url.c_str());
    }

    // Fire and forget: without a callback, the script's result and any exception are dropped. The
    // length of -1 means the text ends at its null character.
    void run(const std::string& script) override {
        webkit_web_view_evaluate_javascript(web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void resize(int width, int height) override { gtk_window_resize(GTK_WINDOW(plug), width, height); }

    bool isCommitted() const override { return committed; }
    bool isLoaded() const override { return finished; }

    void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> then) override {
        using Call = Pending<std::function<void(std::optional<std::string>)>>;
        // Ownership passes through the C callback as a raw pointer, and the unique_ptr there takes
        // it back, so the call is freed whether or not the page is still alive.
        auto* call = new Call{alive, std::move(then), {}};
        webkit_web_view_evaluate_javascript(
            web, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> pending(static_cast<Call*>(data));
                GError* error = nullptr;
                // A script that throws yields no value, and json stays empty. A value without a
                // JSON form, such as undefined, becomes the text "null", so the receiver can tell
                // "no result" from "failed".
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                std::optional<std::string> json;
                if (value != nullptr) {
                    gchar* text = jsc_value_to_json(value, 0);
                    json = text != nullptr ? std::string(text) : std::string("null");
                    g_free(text);
                    g_object_unref(value);
                }
                if (error != nullptr)
                    g_error_free(error);
                // The page may have been deleted while the script ran; then the result is dropped
                // and the callback is not called.
                if (*pending->alive)
                    pending->then(json);
            },
            call);
    }

    void snapshot(const std::string& path, std::function<void(bool)> then) override {
        using Call = Pending<std::function<void(bool)>>;
        auto* call = new Call{alive, std::move(then), path};
        webkit_web_view_get_snapshot(
            web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> pending(static_cast<Call*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                bool written = false;
                if (surface != nullptr) {
                    // The PNG is written inside the completion, on the thread that dispatches it.
                    // A failed snapshot and a failed write both report false.
                    written = cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
                    cairo_surface_destroy(surface);
                }
                if (error != nullptr)
                    g_error_free(error);
                if (*pending->alive)
                    pending->then(written);
            },
            call);
    }

    std::optional<Resource> provide(const std::string& path) { return events.resource(path); }

private:
    // Completions of asynchronous calls check this: a page gone by then is not called.
    template <typename Then>
    struct Pending {
        // Shared with the page, so the flag can still be read after the page is deleted.
        std::shared_ptr<bool> alive;
        Then then;
        // Used by snapshots only; evaluations leave it empty.
        std::string path;
    };

    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* page = static_cast<GtkPage*>(data);
        // The handler is present in whatever document the view shows, so messages are taken only
        // while its address is under root. Values that are not strings are dropped below.
        if (!page->host.isPageURL(webkit_web_view_get_uri(page->web)))
            return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (value == nullptr || !jsc_value_is_string(value))
            return;
        gchar* text = jsc_value_to_string(value);
        const std::string message(text);
        g_free(text);
        page->events.message(message);
    }

    static void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
        auto* page = static_cast<GtkPage*>(data);
        const char* uri = webkit_web_view_get_uri(web);
        // Also covers loads the page starts itself, which do not pass through navigate.
        if (event == WEBKIT_LOAD_STARTED) {
            page->committed = false;
            page->finished = false;
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            // The page's scripts run from here on and may call before the load finishes.
            page->committed = page->host.isPageURL(uri);
        } else if (event == WEBKIT_LOAD_FINISHED && page->committed) {
            // Reached only after a commit under root: a load that fails before committing, or
            // about:blank, finishes without being reported. The flag is set before the callback,
            // so isLoaded is already true inside it.
            page->finished = true;
            page->events.loaded(uri);
        }
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        auto* page = static_cast<GtkPage*>(data);
        // A response decision is not a navigation decision, so the cast below would be wrong for
        // it. FALSE leaves it to the engine's default handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Requests for a new window are refused whatever their address, because only the
        // navigation type can pass. A link to a path under root in the same window goes through;
        // the same link opened in a new window is ignored and logged.
        const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                             && (page->host.isPageURL(uri) || std::strcmp(uri != nullptr ? uri : "", "about:blank") == 0);
        if (allowed)
            return FALSE;
        page->events.log("Refused to leave the editor page for " + std::string(uri != nullptr ? uri : "?"));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE; // the page draws its own
    }

    GtkHost& host;
    const PageEvents events;
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    bool committed = false;
    bool finished = false;
    // Set to false once, in the destructor; pending calls hold copies of the pointer.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    friend class GtkHost;
};

// The page keeps a reference to this host, so it must not outlive it. It is returned with its plug
// and web view already made, which the other methods rely on.
std::unique_ptr<Page> GtkHost::create(PageEvents events, const std::string& userScript) {
    auto page = std::make_unique<GtkPage>(*this, std::move(events));
    page->open(context, userScript);
    return page;
}

void GtkHost::serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    const auto found = host->pages.find(webkit_uri_scheme_request_get_web_view(request));
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<Resource> resource;
    // Both conditions are needed: the view must belong to a living page, and the address must lie
    // under root, since the scheme alone would also match other hosts. Anything else, or a path
    // the callback has no answer for, ends as a not-found error.
    if (found != host->pages.end() && host->isPageURL(uri))
        resource = found->second->provide(webkit_uri_scheme_request_get_path(request));
    if (!resource) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a resource of the page",
                                   uri != nullptr ? uri : "?");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gsize>(resource->data.size());
    // Copies the data, because the engine may read the stream after this function has returned and
    // resource is gone. An empty resource gives a stream of length 0.
    GBytes* bytes = g_bytes_new(resource->data.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, resource->mimeType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Sent with every answer, not only with documents; no-store keeps the engine from reusing an
    // old copy.
    soup_message_headers_append(headers, "Content-Security-Policy", contentPolicy);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and response hold their own references by now, so these release only ours.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

} // namespace Orvale::gtkpage

extern "C" __attribute__((visibility("default"))) Orvale::gtkpage::Host* orvale_gtk_page_host(const char* root) {
    // Made on the first call and never deleted, which keeps the pointer given to the web context
    // valid. Later calls return the same host and ignore their root. If GTK cannot start, for
    // instance without a display, the null is kept too and no later call tries again.
    static Orvale::gtkpage::GtkHost* const host =
        gtk_init_check(nullptr, nullptr) ? new Orvale::gtkpage::GtkHost(root != nullptr ? root : "") : nullptr;
    return host;
}
