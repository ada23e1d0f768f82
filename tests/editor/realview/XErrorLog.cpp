/*
 * Routes Xlib errors to a handler that prints and counts them, so a caller can read the total
 * later.
 */
#include "tests/editor/realview/XErrorLog.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace plumora::test {

namespace {

std::atomic<int> errors{0};

int logError(Display* display, XErrorEvent* event) {
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, static_cast<int>(event->request_code));
    ++errors;
    // Xlib ignores this value; returning at all lets the process go on.
    return 0;
}

} // namespace

void logXErrorsInsteadOfExiting() {
    XSetErrorHandler(&logError);
}

int xErrorCount() {
    return errors.load();
}

} // namespace plumora::test
