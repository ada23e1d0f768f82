// The framework's X declarations come with its module header only when asked for; Xlib is the
// one the framework loaded at run time, this library does not link it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/webview/X11ErrorShield.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace Orvale {

namespace {

// What the handler reads: it runs on any thread that made a failing request, the host's among
// them, so only atomics.
std::atomic<::Display*> ownDisplay{nullptr};
std::atomic<XErrorHandler> previousHandler{nullptr};
std::atomic<std::uint64_t> absorbedCount{0};
std::atomic<std::uint64_t> reportedCount{0};
std::atomic<int> lastErrorCode{0};
std::atomic<int> lastRequestCode{0};
std::atomic<unsigned long> lastResource{0};

int handleError(::Display* display, XErrorEvent* event) {
    if (display != nullptr && display == ownDisplay.load()) {
        lastErrorCode = event->error_code;
        lastRequestCode = event->request_code;
        lastResource = event->resourceid;
        ++absorbedCount;
        return 0;
    }
    // Only the moment between putting ours in and learning what was there finds nothing.
    const XErrorHandler previous = previousHandler.load();
    return previous != nullptr ? previous(display, event) : 0;
}

struct Chain {
    std::mutex lock;
    int shields = 0;
    /** Whether our handler is in the process's chain of handlers. */
    bool linked = false;
    bool libraryKept = false;
};

Chain& chain() {
    static Chain instance;
    return instance;
}

/** Marks the library holding this code to stay loaded until the process ends. */
void keepThisLibraryLoaded(Chain& c) {
    if (c.libraryKept)
        return;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&handleError), &info) != 0 && info.dli_fname != nullptr)
        c.libraryKept = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace

X11ErrorShield::X11ErrorShield() {
    auto* windowSystem = juce::XWindowSystem::getInstance();
    ::Display* const display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    auto& c = chain();
    const std::lock_guard lock(c.lock);
    ++c.shields;
    if (display != nullptr)
        ownDisplay = display;
    // One left in the chain under a host's handler is not put in again: the host's would pass
    // errors to ours, and ours back to the host's.
    if (c.linked || display == nullptr)
        return;
    previousHandler = juce::X11Symbols::getInstance()->xSetErrorHandler(&handleError);
    c.linked = previousHandler.load() != nullptr;
}

X11ErrorShield::~X11ErrorShield() {
    auto& c = chain();
    const std::lock_guard lock(c.lock);
    if (--c.shields > 0)
        return;
    ownDisplay = nullptr;
    if (!c.linked)
        return;
    auto* symbols = juce::X11Symbols::getInstance();
    const XErrorHandler current = symbols->xSetErrorHandler(previousHandler.load());
    if (current == &handleError) {
        c.linked = false;
        return;
    }
    // A handler put in after ours may hand errors on to ours: it goes back on top, ours stays
    // under it passing everything on, and the code it calls stays loaded.
    symbols->xSetErrorHandler(current);
    keepThisLibraryLoaded(c);
}

std::optional<X11ErrorShield::Absorbed> X11ErrorShield::takeUnreported() {
    const auto count = absorbedCount.load();
    auto before = reportedCount.load();
    do {
        if (count <= before)
            return std::nullopt;
    } while (!reportedCount.compare_exchange_weak(before, count));
    return Absorbed{count - before, lastErrorCode.load(), lastRequestCode.load(), lastResource.load()};
}

} // namespace Orvale
