// PlumoraPageView: the editor page's web view, a program of its own that the editor starts.
//
//   PlumoraPageView --socket FD --parent PID
//
// The web engine (WebKitGTK, GTK 3) lives here and never in the host: hosts that run GTK 2 cannot
// share a process with it, and its threads and main loop are bound to the thread that started
// GTK. The page shows in a GtkPlug that the editor embeds through XEmbed; everything else travels
// over the socket FD (frames of editor/webview/PageViewWire.h). The program ends when that socket
// closes, when the plug is taken away, or when PID is no longer its parent.

#include "editor/webview/PageViewWire.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Orvale::pageview {

namespace {

// Keeps subresources on the page's own origin (inline scripts and styles are the page's own).
constexpr const char* contentPolicy = "default-src 'self' orvale-page: data: blob: 'unsafe-inline'";

// Tells the program when the page's keyboard focus goes into a text field and when it leaves the
// fields (through shadow roots: the dials keep theirs inside). A focus() call counts as well as a
// focus event: while the page lacks the display's focus, the engine holds the events back.
constexpr const char* typingHandlerName = "orvaleTyping";
constexpr const char* typingScript = R"js((() => {
  const deepest = () => {
    let element = document.activeElement;
    while (element && element.shadowRoot && element.shadowRoot.activeElement)
      element = element.shadowRoot.activeElement;
    return element;
  };
  const types = ["text", "search", "number", "email", "password", "tel", "url", ""];
  const isField = (element) =>
    !!element && (element.isContentEditable || element.tagName === "TEXTAREA"
      || (element.tagName === "INPUT" && types.includes((element.getAttribute("type") || "").toLowerCase())));
  // Each focus given to a field asks for the keys again; leaving the fields is told once. A
  // field taken out of the document (a dialog closing) leaves without a focus event, so while a
  // field has the focus, a watch looks again now and then.
  let typing = false;
  let watch = 0;
  const tell = (focusing) => {
    const now = isField(deepest());
    if (now ? focusing || !typing : typing)
      window.webkit.messageHandlers.orvaleTyping.postMessage(now);
    typing = now;
    if (now && !watch) {
      watch = setInterval(() => tell(false), 150);
    } else if (!now && watch) {
      clearInterval(watch);
      watch = 0;
    }
  };
  const later = () => queueMicrotask(() => tell(true));
  addEventListener("focusin", later, true);
  addEventListener("focusout", later, true);
  const focus = HTMLElement.prototype.focus;
  HTMLElement.prototype.focus = function (...options) {
    const result = focus.apply(this, options);
    later();
    return result;
  };
})();)js";

// XEmbed messages and focus detail (the protocol's numbers).
constexpr long xembedWindowActivate = 1;
constexpr long xembedWindowDeactivate = 2;
constexpr long xembedFocusIn = 4;
constexpr long xembedFocusOut = 5;
constexpr long xembedFocusCurrent = 0;

/** The socket to the editor: frames in through the main loop, frames out written whole. */
class Connection {
public:
    explicit Connection(int socket) : socket(socket) {}

    void send(std::string_view kind, std::uint64_t id, std::string_view payload) const {
        const auto frame = encodeFrame(kind, id, payload);
        std::size_t done = 0;
        while (done < frame.size()) {
            const auto n = ::send(socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                _exit(0); // the editor is gone
        }
    }

    /** Reads what has arrived; false once the editor closed its end. */
    bool read(FrameReader& reader) const {
        char chunk[65536];
        for (;;) {
            const auto n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                reader.append(chunk, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    const int socket;
};

/** The one page of this process: a web view in a plug, on the origin root. */
class Page {
public:
    Page(const Connection& connection, std::string pageRoot, const std::string& userScript)
        : link(connection), root(std::move(pageRoot)), scheme(root.substr(0, root.find(':'))) {
        // Ephemeral: the page keeps nothing on disk (no cache, no storage).
        context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Page::serve, this, nullptr);
        auto* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

        auto* manager = webkit_user_content_manager_new();
        g_signal_connect(manager, (std::string("script-message-received::") + messageHandlerName).c_str(),
                         G_CALLBACK(&Page::onMessage), this);
        webkit_user_content_manager_register_script_message_handler(manager, messageHandlerName);
        auto* script = webkit_user_script_new(userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
        g_signal_connect(manager, (std::string("script-message-received::") + typingHandlerName).c_str(),
                         G_CALLBACK(&Page::onTyping), this);
        webkit_user_content_manager_register_script_message_handler(manager, typingHandlerName);
        auto* typing = webkit_user_script_new(typingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, typing);
        webkit_user_script_unref(typing);

        web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           manager, nullptr));
        g_object_unref(manager);
        auto* settings = webkit_web_view_get_settings(web);
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        GdkRGBA black{0.0, 0.0, 0.0, 1.0};
        webkit_web_view_set_background_color(web, &black);
        g_signal_connect(web, "load-changed", G_CALLBACK(&Page::onLoadChanged), this);
        g_signal_connect(web, "decide-policy", G_CALLBACK(&Page::onDecidePolicy), this);
        g_signal_connect(web, "context-menu", G_CALLBACK(&Page::onContextMenu), this);

        plug = gtk_plug_new(0);
        gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(web));
        // The editor taking the plug away (its window closing) ends the program.
        g_signal_connect(plug, "delete-event", G_CALLBACK(&Page::onPlugGone), nullptr);
        g_signal_connect(plug, "destroy", G_CALLBACK(&Page::onPlugGone), nullptr);
        // Unembedded, a plug is not mapped by showing it: the editor maps it once embedded.
        gtk_widget_show_all(plug);
    }

    unsigned long windowId() const { return static_cast<unsigned long>(gtk_plug_get_id(GTK_PLUG(plug))); }

    void handle(const Frame& frame) {
        if (frame.kind == "navigate") {
            committed = false;
            webkit_web_view_load_uri(web, frame.payload.c_str());
        } else if (frame.kind == "deliver") {
            if (committed)
                webkit_web_view_evaluate_javascript(web, frame.payload.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
        } else if (frame.kind == "size") {
            int width = 0, height = 0;
            if (std::sscanf(frame.payload.c_str(), "%d %d", &width, &height) == 2 && width > 0 && height > 0)
                gtk_window_resize(GTK_WINDOW(plug), width, height);
        } else if (frame.kind == "evaluate") {
            evaluate(frame.id, frame.payload);
        } else if (frame.kind == "snapshot") {
            snapshot(frame.id, frame.payload);
        } else if (frame.kind == "resource" || frame.kind == "missing") {
            answer(frame);
        } else if (frame.kind == "ping") {
            link.send("pong", frame.id, {});
        }
    }

private:
    bool isPageURL(const char* uri) const {
        return uri != nullptr && std::strncmp(uri, root.c_str(), root.size()) == 0;
    }

    void evaluate(std::uint64_t id, const std::string& script) {
        struct Call {
            Page* page;
            std::uint64_t id;
        };
        webkit_web_view_evaluate_javascript(
            web, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value != nullptr) {
                    gchar* text = jsc_value_to_json(value, 0);
                    call->page->link.send("value", call->id, text != nullptr ? text : "null");
                    g_free(text);
                    g_object_unref(value);
                } else {
                    call->page->link.send("failed", call->id, {});
                }
                if (error != nullptr)
                    g_error_free(error);
            },
            new Call{this, id});
    }

    void snapshot(std::uint64_t id, const std::string& path) {
        struct Call {
            Page* page;
            std::uint64_t id;
            std::string path;
        };
        webkit_web_view_get_snapshot(
            web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                bool written = false;
                if (surface != nullptr) {
                    written = cairo_surface_write_to_png(surface, call->path.c_str()) == CAIRO_STATUS_SUCCESS;
                    cairo_surface_destroy(surface);
                }
                if (error != nullptr)
                    g_error_free(error);
                call->page->link.send("snapshot", call->id, written ? "1" : "0");
            },
            new Call{this, id, path});
    }

    /** A request to the origin goes to the editor, whose resource provider answers it. */
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* page = static_cast<Page*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (webkit_uri_scheme_request_get_web_view(request) != page->web || !page->isPageURL(uri)) {
            refuse(request);
            return;
        }
        const auto id = ++page->lastRequest;
        page->requests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        page->link.send("request", id, webkit_uri_scheme_request_get_path(request));
    }

    static void refuse(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a resource of the page",
                                   uri != nullptr ? uri : "?");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    void answer(const Frame& frame) {
        const auto found = requests.find(frame.id);
        if (found == requests.end())
            return;
        WebKitURISchemeRequest* request = found->second;
        requests.erase(found);
        const auto split = frame.payload.find('\n');
        if (frame.kind == "missing" || split == std::string::npos) {
            refuse(request);
            g_object_unref(request);
            return;
        }
        const std::string mimeType = frame.payload.substr(0, split);
        GBytes* bytes = g_bytes_new(frame.payload.data() + split + 1, frame.payload.size() - split - 1);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, mimeType.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", contentPolicy);
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
        g_object_unref(request);
    }

    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* page = static_cast<Page*>(data);
        if (!page->isPageURL(webkit_web_view_get_uri(page->web)))
            return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (value == nullptr || !jsc_value_is_string(value))
            return;
        gchar* text = jsc_value_to_string(value);
        page->link.send("message", 0, text);
        g_free(text);
    }

    /** The page focused a text field, or left the fields. A field the page focuses by itself (a
        dialog's, a dial's) takes keys only where the display's keyboard focus is in the plug, so
        the plug takes it; leaving the fields gives it back. */
    static void onTyping(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* page = static_cast<Page*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (value == nullptr || !jsc_value_is_boolean(value) || !page->isPageURL(webkit_web_view_get_uri(page->web)))
            return;
        if (jsc_value_to_boolean(value) == FALSE) {
            page->returnFocus();
            return;
        }
        page->requestFocus();
    }

    /** Takes the display's keyboard focus into the plug. The editor's embedder grants no focus
        request: a click in the page must leave the host its keys, and the page takes them only
        while it types. So the plug takes the focus itself, at the current time, and tells itself
        what a granting embedder would (its window active and focused), which its toolkit needs
        before it hands keys to the page. */
    void requestFocus() const {
        // A Tab the page left to GTK may have moved the plug's own focus off the web view.
        if (!gtk_widget_is_focus(GTK_WIDGET(web)))
            gtk_widget_grab_focus(GTK_WIDGET(web));
        GdkWindow* own = gtk_widget_get_window(plug);
        GdkWindow* socket = gtk_plug_get_socket_window(GTK_PLUG(plug));
        if (own == nullptr || socket == nullptr || !gdk_window_is_viewable(own))
            return;
        Display* display = GDK_WINDOW_XDISPLAY(socket);
        // Granted already: taking it again would blur the field for a moment, which ends its edit.
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        if (focused == GDK_WINDOW_XID(own) && gtk_window_has_toplevel_focus(GTK_WINDOW(plug)))
            return;
        XSetInputFocus(display, GDK_WINDOW_XID(own), RevertToParent, CurrentTime);
        sendXEmbed(display, GDK_WINDOW_XID(own), xembedWindowActivate);
        sendXEmbed(display, GDK_WINDOW_XID(own), xembedFocusIn, xembedFocusCurrent);
        XFlush(display);
    }

    static void sendXEmbed(Display* display, Window to, long message, long detail = 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = to;
        event.xclient.message_type = XInternAtom(display, "_XEMBED", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = message;
        event.xclient.data.l[2] = detail;
        XSendEvent(display, to, False, NoEventMask, &event);
    }

    /** With no field to type into, the keys go back to the host's window, whose shortcuts (the
        space bar's transport) they are; the plug keeps them only while the page types. The host
        is asked to take the focus as its window manager would ask it (WM_TAKE_FOCUS): a toolkit
        puts it on a window of its own for keys, and a top-level window given the focus directly
        would pass each key on to the window under the pointer, which may well be the page. */
    void returnFocus() const {
        GdkWindow* own = gtk_widget_get_window(plug);
        if (own == nullptr)
            return;
        Display* display = GDK_WINDOW_XDISPLAY(own);
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        if (focused != GDK_WINDOW_XID(own))
            return;
        sendXEmbed(display, GDK_WINDOW_XID(own), xembedFocusOut);
        sendXEmbed(display, GDK_WINDOW_XID(own), xembedWindowDeactivate);
        const Window host = hostWindow(display, GDK_WINDOW_XID(own));
        if (host == 0) {
            XFlush(display);
            return;
        }
        const Atom takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
        if (takesFocus(display, host, takeFocus)) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = host;
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(takeFocus);
            event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(own));
            XSendEvent(display, host, False, NoEventMask, &event);
        } else {
            XSetInputFocus(display, host, RevertToParent, CurrentTime);
        }
        XFlush(display);
    }

    /** Whether a window lists the protocol `takeFocus` among its WM_PROTOCOLS. */
    static bool takesFocus(Display* display, Window window, Atom takeFocus) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(display, window, &protocols, &count) == 0)
            return false;
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == takeFocus;
        XFree(protocols);
        return found;
    }

    /** The host's top-level window around the plug: the highest ancestor the window manager
        manages (the one with WM_STATE), else the one right under the root. */
    static Window hostWindow(Display* display, Window window) {
        const Atom state = XInternAtom(display, "WM_STATE", True);
        Window managed = 0, top = 0;
        for (Window at = window;;) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, at, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                XFree(children);
            if (parent == 0 || parent == root)
                break;
            at = top = parent;
            if (state != None) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, at, state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                       &left, &data) == Success && type != None)
                    managed = at;
                if (data != nullptr)
                    XFree(data);
            }
        }
        return managed != 0 ? managed : top;
    }

    static void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
        auto* page = static_cast<Page*>(data);
        const char* uri = webkit_web_view_get_uri(web);
        if (event == WEBKIT_LOAD_STARTED) {
            page->committed = false;
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            // The page's scripts run from here on and may call before the load finishes.
            page->committed = page->isPageURL(uri);
        } else if (event == WEBKIT_LOAD_FINISHED && page->committed) {
            page->link.send("loaded", 0, uri);
        }
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        auto* page = static_cast<Page*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                             && (page->isPageURL(uri) || std::strcmp(uri != nullptr ? uri : "", "about:blank") == 0);
        if (allowed)
            return FALSE;
        page->link.send("log", 0, "Refused to leave the editor page for " + std::string(uri != nullptr ? uri : "?"));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE; // the page draws its own
    }

    static gboolean onPlugGone(GtkWidget*, gpointer) {
        _exit(0);
    }

    const Connection& link;
    const std::string root;
    const std::string scheme;
    WebKitWebContext* context = nullptr;
    WebKitWebView* web = nullptr;
    GtkWidget* plug = nullptr;
    bool committed = false;
    std::uint64_t lastRequest = 0;
    std::map<std::uint64_t, WebKitURISchemeRequest*> requests;
};

struct Program {
    explicit Program(int socket) : link(socket) {}

    /** Frames from the editor; the first opens the page. */
    static gboolean onReadable(gint, GIOCondition, gpointer data) {
        auto* program = static_cast<Program*>(data);
        if (!program->link.read(program->reader))
            _exit(0); // the editor closed the socket: it is gone or done with us
        while (auto frame = program->reader.next())
            program->handle(*frame);
        if (program->reader.broken())
            _exit(2);
        return G_SOURCE_CONTINUE;
    }

    void handle(const Frame& frame) {
        if (page != nullptr) {
            page->handle(frame);
            return;
        }
        if (frame.kind != "open")
            return;
        const auto split = frame.payload.find('\n');
        page = std::make_unique<Page>(link, frame.payload.substr(0, split),
                                      split == std::string::npos ? std::string() : frame.payload.substr(split + 1));
        const auto window = page->windowId();
        // The window must exist on the display before the editor, on a connection of its own,
        // embeds it.
        gdk_display_sync(gdk_display_get_default());
        link.send("plug", 0, std::to_string(window));
    }

    Connection link;
    FrameReader reader;
    std::unique_ptr<Page> page;
};

pid_t expectedParent = 0;

gboolean checkParent(gpointer) {
    // A parent's death re-parents us (PR_SET_PDEATHSIG fires only when the thread that started
    // us ends, which in a host need not be the process ending).
    if (::getppid() != expectedParent)
        _exit(0);
    return G_SOURCE_CONTINUE;
}

} // namespace

} // namespace Orvale::pageview

int main(int argc, char** argv) {
    using namespace Orvale::pageview;
    int socket = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--socket") == 0)
            socket = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--parent") == 0)
            expectedParent = static_cast<pid_t>(std::atol(argv[i + 1]));
    }
    if (socket < 0 || expectedParent <= 0 || ::fcntl(socket, F_GETFD) < 0) {
        std::fprintf(stderr, "usage: PlumoraPageView --socket FD --parent PID (started by the editor)\n");
        return 2;
    }
    ::fcntl(socket, F_SETFD, FD_CLOEXEC); // the web engine's own processes do not need it
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != expectedParent)
        return 0;
    std::signal(SIGPIPE, SIG_IGN);

    if (!gtk_init_check(nullptr, nullptr)) {
        Program(socket).link.send("log", 0, "The editor page's view cannot open the display");
        return 1;
    }
    Program program(socket);
    g_unix_fd_add(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Program::onReadable, &program);
    g_timeout_add_seconds(1, &checkParent, nullptr);
    gtk_main();
    return 0;
}
