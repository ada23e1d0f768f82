/*
 * Reaches other programs' windows through one Xlib connection, which the constructor opens and the
 * destructor closes. When no display could be opened, the queries answer with an empty result or
 * false, and a request to close does nothing. Windows are found by walking the window tree, either
 * by the process they state or by their XEmbed property, and the ids found serve as arguments to
 * the other methods. An id can go stale at any moment, so the error handler, which holds for the
 * whole process, swallows X errors and the code relies on the return values of its calls instead.
 */
#include "tests/bundles/editor/XScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace plumora::test {

struct XScreen::Connection {
    Display* display = nullptr;
};

XScreen::XScreen() : connection(std::make_unique<Connection>()) {
    // A window may go between finding it and reading it (a host closing): that error is no
    // reason to end the test program, which is what Xlib's own handler would do.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    connection->display = XOpenDisplay(nullptr);
}

XScreen::~XScreen() {
    if (connection->display != nullptr)
        XCloseDisplay(connection->display);
}

bool XScreen::isOpen() const {
    return connection->display != nullptr;
}

namespace {

/** The _NET_WM_PID a window states, or -1. */
long processOf(Display* display, Window window) {
    // True asks only for an existing atom: when no client has ever named this property, no window
    // can carry it.
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Success alone does not mean the property is there: for a missing one Xlib reports success
    // with type None and no data, hence the checks that follow.
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data)
            == Success
        && data != nullptr) {
        // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, so the value is
        // read as an unsigned long and not as a 32-bit integer.
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr)
        XFree(data);
    return pid;
}

/** Calls visit with each child of a window, bottom to top (none when the window is gone). */
template <typename Visit>
void forEachChild(Display* display, Window window, Visit visit) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
        visit(children[i]);
    if (children != nullptr)
        XFree(children);
}

} // namespace

std::vector<unsigned long> XScreen::windowsOf(pid_t pid) const {
    std::vector<unsigned long> found;
    Display* display = connection->display;
    if (display == nullptr)
        return found;
    // Without a window manager the program's windows are the root's children; with one, each
    // sits in a frame of the manager's, one level further down.
    const auto visit = [&](Window parentWindow, int depth, const auto& self) -> void {
        // IsViewable also demands that the ancestors are mapped, so a window in a hidden frame is
        // left out. The root's children are depth 0 and a frame's content depth 1, where the
        // search ends. A window that matches is not searched further, which keeps its own
        // subwindows out of the result.
        forEachChild(display, parentWindow, [&](Window child) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, child, &attributes) == 0 || attributes.map_state != IsViewable
                || attributes.width < 32 || attributes.height < 32)
                return;
            if (processOf(display, child) == pid)
                found.push_back(child);
            else if (depth == 0)
                self(child, depth + 1, self);
        });
    };
    visit(DefaultRootWindow(display), 0, visit);
    return found;
}

std::vector<unsigned long> XScreen::embeddedIn(unsigned long window) const {
    std::vector<unsigned long> found;
    Display* display = connection->display;
    if (display == nullptr)
        return found;
    const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
    const auto visit = [&](Window parentWindow, const auto& self) -> void {
        forEachChild(display, parentWindow, [&](Window child) {
            int properties = 0;
            Atom* names = XListProperties(display, child, &properties);
            if (names != nullptr && std::find(names, names + properties, info) != names + properties)
                found.push_back(child);
            if (names != nullptr)
                XFree(names);
            // The search goes on below a match too, so a plug nested in another is found as well,
            // after the outer one.
            self(child, self);
        });
    };
    visit(window, visit);
    return found;
}

bool XScreen::restateEmbedInfo(unsigned long window, int times) const {
    Display* display = connection->display;
    if (display == nullptr)
        return false;
    const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, info, 0, 2, False, info, &type, &format, &count, &remaining, &data)
            != Success
        || data == nullptr)
        return false;
    const bool stated = type == info && format == 32 && count == 2;
    if (stated) {
        // The two words are copied as longs, the form in which XChangeProperty expects format 32
        // data. With times at 0 nothing is written and the answer is still true.
        const long words[2] = {reinterpret_cast<long*>(data)[0], reinterpret_cast<long*>(data)[1]};
        for (int i = 0; i < times; ++i)
            XChangeProperty(display, window, info, info, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(words), 2);
        // Without this the writes could wait in Xlib's output buffer after the method has
        // returned.
        XSync(display, False);
    }
    XFree(data);
    return stated;
}

void XScreen::askToClose(unsigned long window) const {
    Display* display = connection->display;
    if (display == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

std::string XScreen::titleOf(unsigned long window) const {
    Display* display = connection->display;
    if (display == nullptr)
        return {};
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr)
        return {};
    std::string title(name);
    XFree(name);
    return title;
}

ScreenPicture XScreen::grab(unsigned long window) const {
    ScreenPicture picture;
    Display* display = connection->display;
    if (display == nullptr)
        return picture;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return picture;
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    // The window's own x and y are relative to its parent, which may be a window manager's frame,
    // so its origin is translated to root coordinates.
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    // XGetImage fails on a rectangle reaching outside the root, so the right and bottom edges are
    // clipped: a window 1200 wide at x 1000 on a screen 1920 wide gives 920 columns. One that
    // starts left of or above the screen gives an empty picture.
    const int width = std::min(attributes.width, screen.width - x);
    const int height = std::min(attributes.height, screen.height - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return picture;
    XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return picture;
    // Scales a colour channel of any mask width to 0-255. For the mask 0xf800 the shift is 11 and
    // the maximum 31, so a channel value of 16 becomes 16 * 255 / 31 = 131. A zero mask has no set
    // bit for the loop to stop at, so it is answered first.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return std::uint8_t{0};
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        const unsigned long maximum = mask >> shift;
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / maximum);
    };
    picture.width = width;
    picture.height = height;
    picture.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            picture.rgb.push_back(channel(pixel, image->red_mask));
            picture.rgb.push_back(channel(pixel, image->green_mask));
            picture.rgb.push_back(channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    return picture;
}

} // namespace plumora::test
