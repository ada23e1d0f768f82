// The product editor in a GTK 2 host process (our plumora-gtk2-host, built as Ardour and Qtractor
// show X11 plug-in UIs) on a copy of the LV2 bundle: the page is shown and follows the sound, the
// host's own main loop keeps running, GTK 3 and the web engine never come into the host, and
// nothing the editor started outlives it. ctest runs this on a virtual display (xvfb-run) with a
// window manager (openbox) of the test's own.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/JackServer.h"
#include "tests/bundles/editor/EditorWindows.h"
#include "tests/bundles/hosts/HostProcess.h"

#include <csignal>

namespace plumora::test {
namespace {

/** The host on a copy of the LV2 bundle, and what it has printed. */
struct Gtk2Host {
    Gtk2Host()
        : log(copy.folder.path / "gtk2-host.log"),
          host({PLUMORA_GTK2_HOST, copy.bundle.string()}, hostEnvironment(copy.folder.path), log) {}

    /** The last count of the host's timer, -1 before the first. */
    long ticks() const {
        long last = -1;
        for (const auto& line : ProgramRun{0, readBytes(log)}.lines())
            if (line.rfind("tick ", 0) == 0) last = std::stol(line.substr(5));
        return last;
    }

    bool printed(const std::string& line) const {
        const auto lines = ProgramRun{0, readBytes(log)}.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    /** Whether the host is past trouble: ended, or GTK 3 in it (it never comes back from that). */
    bool lost() { return !host.running() || !gtk3LibraryIn(host.id()).empty(); }

    /** The main loop is alive: its timer ticks on from where it was. */
    bool keepsTicking() {
        const long before = ticks();
        return eventually([&] { return ticks() > before || lost(); }) && ticks() > before;
    }

    std::string report() { return "GTK 3 library: " + gtk3LibraryIn(host.id()) + "\n" + readBytes(log); }

    CopiedBundle copy{Format::LV2};
    std::filesystem::path log;
    Background host;
};

TEST(EditorInGtk2Host, ShowsThePageWithoutGtk3InTheHostAndLeavesNoProcessBehind) {
    for (const char* program : {"openbox", "wmctrl"})
        ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
    const XScreen screen;
    ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";
    // The window manager runs first, as on a desktop: GTK 2 ends its program on the X error it
    // can get from a manager that starts while its window is being made.
    const TempFolder managerFolder;
    WindowManager manager(managerFolder.path);
    ASSERT_TRUE(manager.start()) << readBytes(managerFolder.path / "openbox.log");
    Gtk2Host gtk2;
    ASSERT_TRUE(gtk2.host.started());

    // The plug-in runs, its editor not yet open: what the host has started by now is its own.
    unsigned long window = 0;
    ASSERT_TRUE(eventually([&] {
        const auto windows = screen.windowsOf(gtk2.host.id());
        if (windows.size() == 1 && gtk2.printed("ready")) window = windows.front();
        return window != 0 || gtk2.lost();
    })) << gtk2.report();
    auto before = childrenOf(gtk2.host.id());
    std::sort(before.begin(), before.end());

    ::kill(gtk2.host.id(), SIGUSR1);
    ScreenPicture silent;
    const bool shown = eventually([&] {
        silent = screen.grab(window);
        return lookAt(silent).isThePage() || gtk2.lost();
    });
    const auto artefact = saveArtefact(silent, "editor-in-gtk2-host.png");
    ASSERT_EQ(gtk3LibraryIn(gtk2.host.id()), "") << gtk2.report();
    ASSERT_TRUE(gtk2.host.running()) << gtk2.report();
    EXPECT_TRUE(shown && lookAt(silent).isThePage()) << lookAt(silent) << " in " << artefact;
    EXPECT_TRUE(gtk2.keepsTicking()) << gtk2.report();

    // The metronome into the plug-in: the page's meters light up, the host's loop runs on.
    ::kill(gtk2.host.id(), SIGUSR2);
    ScreenPicture sounding;
    eventually([&] {
        sounding = screen.grab(window);
        return lookAt(sounding).accent > lookAt(silent).accent + 2000 || gtk2.lost();
    });
    const auto soundArtefact = saveArtefact(sounding, "editor-in-gtk2-host-with-sound.png");
    EXPECT_GT(lookAt(sounding).accent, lookAt(silent).accent + 2000) << lookAt(sounding) << " in " << soundArtefact;
    EXPECT_TRUE(gtk2.keepsTicking()) << gtk2.report();
    EXPECT_EQ(gtk3LibraryIn(gtk2.host.id()), "");

    // The editor closed while the host goes on: what it started has ended and been reaped.
    const auto whileOpen = childrenOf(gtk2.host.id());
    ::kill(gtk2.host.id(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return gtk2.printed("editor closed") || gtk2.lost(); })) << gtk2.report();
    const auto startedByTheEditor = [&] {
        std::vector<pid_t> found;
        for (const pid_t child : childrenOf(gtk2.host.id()))
            if (!std::binary_search(before.begin(), before.end(), child)) found.push_back(child);
        return found;
    };
    eventually([&] { return startedByTheEditor().empty() || gtk2.lost(); });
    for (const pid_t child : startedByTheEditor())
        ADD_FAILURE() << "left behind: " << child << " " << readBytes("/proc/" + std::to_string(child) + "/stat");
    EXPECT_TRUE(gtk2.keepsTicking()) << gtk2.report();
    EXPECT_EQ(gtk3LibraryIn(gtk2.host.id()), "");

    // Closed as a user closes the window: the host ends normally.
    WindowManager::close(window);
    ASSERT_TRUE(eventually([&] { return !gtk2.host.running(); })) << gtk2.report();
    const auto status = gtk2.host.exitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << gtk2.report();
    for (const pid_t child : whileOpen) {
        if (!std::binary_search(before.begin(), before.end(), child)) {
            EXPECT_TRUE(ended(child)) << child;
        }
    }
}

} // namespace
} // namespace plumora::test
