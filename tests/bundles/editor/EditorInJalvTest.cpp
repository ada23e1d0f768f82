// The product editor inside a real host: jalv.gtk3 runs copies of the LV2 bundle on a JACK server
// of the test's own and shows the plug-in's own UI, the editor page, in its window. ctest runs
// this program on a virtual display (xvfb-run) with a window manager (openbox) of the test's own;
// the test looks at the host's windows as a user would, through screenshots, which it keeps in
// test-artefacts/ of the build, and closes them through the window manager.
#include "tests/bundles/JackServer.h"
#include "tests/bundles/editor/XScreen.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace plumora::test {
namespace {

constexpr const char* pluginUri = "https://orvale.com/plugins/plumora-reverb-vode";

bool onPath(const std::string& program) {
    return runCommand({"sh", "-c", "command -v " + quoted(program)}, {}).exitCode == 0;
}

/** The page-view programs a process started that still run. */
std::vector<pid_t> pageProgramsOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = readBytes(entry.path() / "stat"); // pid (comm) state ppid ...
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(PlumoraPageView)") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z') found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

/** Whether a process has ended (a zombie has). */
bool ended(pid_t pid) {
    const auto stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

/** What a screenshot shows, in the terms that tell the editor page from an empty or foreign
    window: the page is a dark face with light lettering and orange marks (the screen's width
    arcs, the dial labels, the selected sphere). An empty window is one colour, GTK's own widgets
    are light grey, an error page is white; none has the orange. */
struct Look {
    int pixels = 0;
    int accent = 0; // orange: red high, green well below it, blue well below green
    int light = 0;  // lettering
    int dark = 0;
    double meanLuminance = 0.0;
    double spread = 0.0; // standard deviation of the luminance

    bool isThePage() const {
        return pixels > 0 && accent >= 200 && light >= 100 && dark >= pixels * 8 / 10 && spread >= 8.0;
    }
};

std::ostream& operator<<(std::ostream& out, const Look& l) {
    return out << "{pixels " << l.pixels << ", orange " << l.accent << ", light " << l.light << ", dark " << l.dark
               << ", mean luminance " << l.meanLuminance << ", spread " << l.spread << "}";
}

Look lookAt(const ScreenPicture& picture) {
    Look look;
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
        const int r = picture.rgb[i], g = picture.rgb[i + 1], b = picture.rgb[i + 2];
        const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        sum += luminance;
        squares += luminance * luminance;
        ++look.pixels;
        if (r >= 150 && r - g >= 50 && g - b >= 20) ++look.accent;
        if (luminance > 200.0) ++look.light;
        if (luminance < 64.0) ++look.dark;
    }
    if (look.pixels > 0) {
        look.meanLuminance = sum / look.pixels;
        look.spread = std::sqrt(std::max(0.0, squares / look.pixels - look.meanLuminance * look.meanLuminance));
    }
    return look;
}

std::filesystem::path saveArtefact(const ScreenPicture& picture, const std::string& name) {
    const std::filesystem::path folder = PLUMORA_TEST_ARTEFACTS_DIR;
    std::filesystem::create_directories(folder);
    const auto path = folder / name;
    std::filesystem::remove(path);
    if (picture.width <= 0 || picture.height <= 0) return path;
    juce::Image image(juce::Image::RGB, picture.width, picture.height, false);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 3;
            image.setPixelAt(x, y, juce::Colour(picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]));
        }
    juce::FileOutputStream out(juce::File(path.string()));
    if (out.openedOk()) {
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    return path;
}

/** The hex id of a window, as wmctrl takes it. */
std::string windowArgument(unsigned long window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

/** openbox on the test's display, until the test ends. */
struct WindowManager {
    explicit WindowManager(const std::filesystem::path& folder)
        : openbox({"openbox", "--sm-disable"}, {}, folder / "openbox.log") {}

    bool start() {
        return openbox.started() && eventually([&] { return runCommand({"wmctrl", "-m"}, {}).exitCode == 0; });
    }
    static void move(unsigned long window, int x, int y) {
        runCommand({"wmctrl", "-i", "-r", windowArgument(window), "-e",
                    "0," + std::to_string(x) + "," + std::to_string(y) + ",-1,-1"},
                   {});
    }
    /** What a click on the title bar's close button does. */
    static void close(unsigned long window) { runCommand({"wmctrl", "-i", "-c", windowArgument(window)}, {}); }

    Background openbox;
};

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

TEST(EditorInJalv, TwoInstancesShowThePageWhichFollowsTheSoundAndCloseCleanly) {
    for (const char* program : {"jalv.gtk3", "openbox", "wmctrl"})
        ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
    const XScreen screen;
    ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";

    CopiedBundle copy(Format::LV2);
    const auto& folder = copy.folder.path;
    WindowManager manager(folder);
    ASSERT_TRUE(manager.start()) << readBytes(folder / "openbox.log");
    std::vector<std::string> environment = hostEnvironment(folder);
    environment.push_back("LV2_PATH=" + (folder / "plugins").string());
    JackServer jack(folder, environment, 512);
    ASSERT_TRUE(jack.start()) << readBytes(jack.log);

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
    }

    // Sound into the first instance: the page's screen lights up with the meter frames the
    // editor sends while it is showing in the host.
    Background metro({"jack_metro", "-n", "metro", "-b", "240", "-f", "660", "-A", "0.5", "-D", "30"}, jack.environment,
                     folder / "metro.log");
    ASSERT_TRUE(eventually([&] { return !jack.portsOf("metro").empty(); })) << readBytes(folder / "metro.log");
    const auto inputs = jack.audioPortsOf(first.name, true);
    ASSERT_EQ(inputs.size(), 2u) << jack.run({"jack_lsp", "-t"}).out;
    for (const auto& port : inputs) ASSERT_EQ(jack.run({"jack_connect", jack.portsOf("metro").front(), port}).exitCode, 0);
    ScreenPicture withSound;
    eventually([&] {
        withSound = screen.grab(first.window);
        return lookAt(withSound).accent > silence.accent + 2000 || !first.jalv.running();
    });
    const auto soundArtefact = saveArtefact(withSound, "editor-in-jalv-with-sound.png");
    EXPECT_GT(lookAt(withSound).accent, silence.accent + 2000) << lookAt(withSound) << " in " << soundArtefact;
    metro.stop();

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
