#pragma once
// The X display the test runs on (Xvfb), seen as a user sees it: the top-level windows of a
// program and what they show on screen. Xlib stays inside XScreen.cpp, away from the
// framework's headers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace plumora::test {

/** Pixels as the screen shows them, 8-bit RGB, row by row. */
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

class XScreen {
public:
    /** The display named by DISPLAY; isOpen() tells whether there was one. */
    XScreen();
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool isOpen() const;

    /** The mapped top-level windows of the process `pid` that are larger than a few pixels. */
    std::vector<unsigned long> windowsOf(pid_t pid) const;

    /** A top-level window's title ("" when it has none). */
    std::string titleOf(unsigned long window) const;

    /** Asks a top-level window to close as a window manager does when the user closes it
        (WM_DELETE_WINDOW); what then happens is the program's choice. */
    void askToClose(unsigned long window) const;

    /** The part of the screen a window covers (what is on top there is what the user sees). */
    ScreenPicture grab(unsigned long window) const;

    /** The windows embedded inside `window`, at any depth: those that state XEmbed information
        (_XEMBED_INFO), as the plug of a program shown through XEmbed does. */
    std::vector<unsigned long> embeddedIn(unsigned long window) const;

    /** Writes an embedded window's XEmbed information again, unchanged, `times` over, and
        returns once the display has done it: its embedder is told of each write, as when the
        window's program changes it. False when the window has no such information (or is gone). */
    bool restateEmbedInfo(unsigned long window, int times) const;


private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

} // namespace plumora::test
