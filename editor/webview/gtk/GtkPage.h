#pragma once
// The WebKitGTK side of the editor's page view, built as a module of its own that the plug-in
// loads when the first editor opens. A host that never opens the editor never maps the web engine
// and what it links (tens of MiB). The interface carries standard types only: the module holds no
// framework code, so the framework exists once, in the plug-in.
//
// Everything here runs on the thread that runs GTK (the plug-in's message thread).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvale::gtkpage {

/** The script message handler the page's documents post to (window.webkit.messageHandlers.…). */
inline constexpr const char* messageHandlerName = "orvalePage";

struct Resource {
    std::vector<std::byte> data;
    std::string mimeType;
};

/** What a page tells its owner. */
struct PageEvents {
    /** One message text from the page's documents of our origin. */
    std::function<void(const std::string&)> message;
    /** A request to the page's origin; path begins with "/". Nothing answers "not found". */
    std::function<std::optional<Resource>(const std::string& path)> resource;
    /** A document of our origin finished loading. */
    std::function<void(const std::string& url)> loaded;
    /** A line for the product's log (refused navigations). */
    std::function<void(const std::string&)> log;
};

/** One web view in a GTK plug window of its own. */
class Page {
public:
    virtual ~Page() = default;
    /** The X window id of the plug, for an XEmbed socket. */
    virtual unsigned long windowId() const = 0;
    virtual void navigate(const std::string& url) = 0;
    /** Runs script in the page and forgets its value. */
    virtual void run(const std::string& script) = 0;
    virtual void resize(int width, int height) = 0;
    /** Whether a document of our origin has been committed (its scripts may run). */
    virtual bool isCommitted() const = 0;
    /** Whether the last navigation finished loading a document of our origin. */
    virtual bool isLoaded() const = 0;
    /** Runs script; then receives its value as JSON, or nothing when it failed. Not called once
        the page is gone. */
    virtual void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> then) = 0;
    /** Writes what the view shows as a PNG file; then receives whether that worked. */
    virtual void snapshot(const std::string& path, std::function<void(bool)> then) = 0;
};

/** GTK and the one web context of the process. */
class Host {
public:
    /** A page on the host's origin whose documents run userScript first. */
    virtual std::unique_ptr<Page> create(PageEvents events, const std::string& userScript) = 0;
    /** Dispatches GTK's pending events unless a host's own loop runs GLib on this thread. */
    virtual void iterate() = 0;

protected:
    ~Host() = default;
};

/** The module's entry: the host for pages on root, or null when GTK cannot open the display.
    Created on the first call; root must be the same on every call. */
using HostEntry = Host* (*)(const char* root);

} // namespace Orvale::gtkpage

extern "C" Orvale::gtkpage::Host* orvale_gtk_page_host(const char* root);
