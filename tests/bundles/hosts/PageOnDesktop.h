#pragma once
// What the tests of the editor in GTK 2 and Qt hosts share: a window manager on the test's
// display, as on a desktop.
#include "tests/bundles/editor/EditorWindows.h"

namespace plumora::test {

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
