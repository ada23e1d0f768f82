#pragma once
// What the tests of the editor in GTK 2 and Qt hosts share: a window manager on the test's
// display, as on a desktop, and what the page shows in parts of a screenshot.
#include "tests/bundles/editor/EditorWindows.h"

namespace plumora::test {

/** What part of a picture shows: the rectangle from (left, top) to (right, bottom), in fractions
    of the picture's size. */
inline Look lookAtPart(const ScreenPicture& picture, double left, double top, double right, double bottom) {
    ScreenPicture part;
    const auto x0 = static_cast<int>(left * picture.width), x1 = static_cast<int>(right * picture.width);
    const auto y0 = static_cast<int>(top * picture.height), y1 = static_cast<int>(bottom * picture.height);
    for (int y = std::max(y0, 0); y < std::min(y1, picture.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, picture.width); ++x)
            for (int c = 0; c < 3; ++c)
                part.rgb.push_back(picture.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                                static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)]);
    return lookAt(part);
}

/** How lit the page's keys of the second ("II") and the third sphere ("III") are. */
inline std::pair<int, int> litSphereKeys(const ScreenPicture& picture) {
    return {lookAtPart(picture, 197.0 / 817.0, 92.0 / 322.0, 245.0 / 817.0, 140.0 / 322.0).accent,
            lookAtPart(picture, 251.0 / 817.0, 92.0 / 322.0, 299.0 / 817.0, 140.0 / 322.0).accent};
}

/** The window manager on the test's display, started first as on a desktop: GTK 2 ends its
    program on the X error it can get from a manager that starts while its window is being
    made. */
struct Desktop {
    bool start() {
        for (const char* program : {"openbox", "wmctrl", "xdotool"})
            if (!onPath(program)) {
                problem = std::string(program) + " is not installed: run scripts/bootstrap";
                return false;
            }
        if (!screen.isOpen()) {
            problem = "no X display: ctest runs this test under xvfb-run";
            return false;
        }
        if (!manager.start()) {
            problem = readBytes(managerFolder.path / "openbox.log");
            return false;
        }
        return true;
    }

    const XScreen screen;
    const TempFolder managerFolder;
    WindowManager manager{managerFolder.path};
    std::string problem;
};

} // namespace plumora::test
