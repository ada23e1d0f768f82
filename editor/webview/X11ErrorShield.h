#pragma once
// Xlib has one X error handler for the whole process, and it is the host's: the framework sets
// none in a plug-in. The editor's embedding talks to the page-view program's window over the
// framework's own display connection, and once that program dies its window is gone between an
// event about it and the framework's next request on it. The error that request gets is no
// business of the host's, yet its handler would see it, and most hosts' handlers end the process
// (Xlib's own exits; GTK 2's aborts).
//
// While a shield exists, errors on the framework's display connection stop at a handler of ours;
// every other error (the host's own connections) goes on to the handler that was there before,
// as it did without us. The handler goes when the last shield does, if it is still the one
// installed; one a host has put its own on top of stays in the chain (passing everything on) and
// keeps this library loaded, so the host's handler never calls into an unloaded library.

#include <cstdint>
#include <optional>

namespace Orvale {

class X11ErrorShield {
public:
    /** On the message thread, while the framework's display is open. */
    X11ErrorShield();
    ~X11ErrorShield();
    X11ErrorShield(const X11ErrorShield&) = delete;
    X11ErrorShield& operator=(const X11ErrorShield&) = delete;

    /** Errors the shields kept from the host's handler. */
    struct Absorbed {
        std::uint64_t count = 0;
        /** The last one's error code, request and resource. */
        int errorCode = 0;
        int requestCode = 0;
        unsigned long resource = 0;
    };

    /** The errors kept from the host since the last call, if any: the handler itself may not
        log (it runs inside Xlib, on whatever thread made the failing request). */
    static std::optional<Absorbed> takeUnreported();
};

} // namespace Orvale
