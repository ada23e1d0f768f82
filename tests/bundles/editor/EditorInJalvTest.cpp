// The product editor inside a real host: jalv.gtk3 runs copies of the LV2 bundle on a JACK server
// of the test's own and shows the plug-in's own UI, the editor page, in its window. ctest runs
// this program on a virtual display (xvfb-run) with a window manager (openbox) of the test's own;
// the test looks at the host's windows as a user would, through screenshots, which it keeps in
// test-artefacts/ of the build, and closes them through the window manager.
#include "tests/bundles/JackServer.h"
#include "tests/bundles/editor/EditorWindows.h"

namespace plumora::test {
namespace {

constexpr const char* pluginUri = "https://orvale.com/plugins/plumora-reverb-vode";

/** One jalv.gtk3 process showing the plug-in's UI without jalv's menu, as JACK client `name`. */
struct JalvWindow {
    JalvWindow(const JackServer& jack, const std::filesystem::path& folder, const std::string& jackName)
        : name(jackName), log(folder / (jackName + ".log")),
          jalv({"jalv.gtk3", "--no-menu", "--exact-jack-name", "--jack-name", jackName, pluginUri}, jack.environment,
               log) {}

    /** The window, once the host has shown exactly one. */
    bool find(const XScreen& screen) {
        const auto windows = screen.windowsOf(jalv.id());
        if (windows.size() == 1) window = windows.front();
        return window != 0 || !jalv.running();
    }

    /** What the window shows, once it shows the page (the last picture otherwise). */
    bool showsThePage(const XScreen& screen) {
        picture = screen.grab(window);
        return lookAt(picture).isThePage() || !jalv.running();
    }

    std::string name;
    std::filesystem::path log;
    Background jalv;
    unsigned long window = 0;
    pid_t program = -1;
    ScreenPicture picture;
};

class EditorInJalv : public JalvDesktop {};

TEST_F(EditorInJalv, TwoInstancesShowThePageWhichFollowsTheSoundAndCloseCleanly) {
    const auto& folder = desk.folder;
    JackServer& jack = desk.jack;

    JalvWindow first(jack, folder, "plumora-first");
    JalvWindow second(jack, folder, "plumora-second");
    for (JalvWindow* host : {&first, &second}) {
        ASSERT_TRUE(host->jalv.started());
        ASSERT_TRUE(eventually([&] { return host->find(screen); }));
        ASSERT_TRUE(host->jalv.running()) << readBytes(host->log);
    }
    // One above the other, so each is seen whole.
    WindowManager::move(first.window, 0, 0);
    WindowManager::move(second.window, 0, screen.grab(first.window).height + 60);

    for (JalvWindow* host : {&first, &second}) {
        const bool shown = eventually([&] { return host->showsThePage(screen); });
        const auto artefact = saveArtefact(host->picture, "editor-in-jalv-" + host->name.substr(8) + ".png");
        ASSERT_TRUE(host->jalv.running()) << readBytes(host->log);
        EXPECT_TRUE(shown) << lookAt(host->picture) << " in " << artefact << "\n" << readBytes(host->log);
    }
    const Look silence = lookAt(first.picture);
    // Each host runs one page-view program of its own.
    for (JalvWindow* host : {&first, &second}) {
        const auto programs = pageProgramsOf(host->jalv.id());
        ASSERT_EQ(programs.size(), 1u) << host->name;
        host->program = programs.front();
        // jalv.gtk3 is a GTK 3 program itself; the web engine stays in the page-view program.
        EXPECT_TRUE(mappedLibraries(host->jalv.id(), {"libwebkit2gtk", "libjavascriptcoregtk"}).empty());
    }

    // Sound into the first instance: the page's screen lights up with the meter frames the
    // editor sends while it is showing in the host.
    Background metro({"jack_metro", "-n", "metro", "-b", "240", "-f", "660", "-A", "0.5", "-D", "30"}, jack.environment,
                     folder / "metro.log");
    std::vector<std::string> metroPorts;
    ASSERT_TRUE(eventually([&] { return !(metroPorts = jack.portsOf("metro")).empty(); })) << readBytes(folder / "metro.log");
    const auto inputs = jack.audioPortsOf(first.name, true);
    ASSERT_EQ(inputs.size(), 2u) << jack.run({"jack_lsp", "-t"}).out;
    for (const auto& port : inputs) ASSERT_EQ(jack.run({"jack_connect", metroPorts.front(), port}).exitCode, 0);
    ScreenPicture withSound;
    eventually([&] {
        withSound = screen.grab(first.window);
        return lookAt(withSound).accent > silence.accent + 2000 || !first.jalv.running();
    });
    const auto soundArtefact = saveArtefact(withSound, "editor-in-jalv-with-sound.png");
    EXPECT_GT(lookAt(withSound).accent, silence.accent + 2000) << lookAt(withSound) << " in " << soundArtefact;
    metro.stop();

    // Typing into the page, round after round: three programs saved under names typed into
    // the page's dialog (each round's field focused by the page itself, after the last one was
    // ended by Enter), and Decay's value typed eight times over for each key that ends an edit.
    // The keys come to the page when its field takes the focus and go back to the host when the
    // key that ends the edit has reached the page.
    const PageUser user{screen, first.window, {first.program}};
    EXPECT_TRUE(user.clickLeavesTheKeysToTheHost());
    const auto programs = folder / ".config" / "Tarnwick" / "com.orvale.plumora-lite" / "programs";
    for (const std::string name : {"first take", "second take", "third take"}) {
        ASSERT_TRUE(user.saveAs(name)) << name << "\n" << readBytes(first.log);
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(programs / (name + ".orvp")); })) << name;
    }
    for (const std::string end : {"Return", "Tab", "Escape"})
        for (int round = 0; round < 8; ++round)
            ASSERT_TRUE(user.typeIntoDial(249, 250, std::to_string(20 + round), end)) << end << " " << round;

    // Closed as a user closes the window: the host ends normally, the plug-in's UI and instance
    // torn down on the way, the page's program with them; closing one leaves the other drawing.
    for (JalvWindow* host : {&first, &second}) {
        WindowManager::close(host->window);
        ASSERT_TRUE(eventually([&] { return !host->jalv.running(); })) << readBytes(host->log);
        const auto status = host->jalv.exitStatus();
        ASSERT_TRUE(status.has_value());
        const auto output = readBytes(host->log);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << host->name << " ended with status " << *status << "\n" << output;
        EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
        EXPECT_EQ(output.find("X Window System error"), std::string::npos) << output;
        EXPECT_TRUE(eventually([&] { return ended(host->program); })) << host->name;
        if (host == &first) {
            EXPECT_TRUE(second.jalv.running());
            EXPECT_TRUE(eventually([&] { return second.showsThePage(screen); })) << lookAt(second.picture);
        }
    }
}

} // namespace
} // namespace plumora::test
