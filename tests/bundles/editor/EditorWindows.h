#pragma once
// What the tests of the editor in real hosts share: a window manager of the test's own on the
// virtual display, what a screenshot of a host's window shows, and the page-view programs a host
// runs.
#include "tests/bundles/JackServer.h"
#include "tests/bundles/editor/XScreen.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

namespace plumora::test {

inline bool onPath(const std::string& program) {
    return runCommand({"sh", "-c", "command -v " + quoted(program)}, {}).exitCode == 0;
}

/** The page-view programs a process started that still run. */
inline std::vector<pid_t> pageProgramsOf(pid_t parent) {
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

/** The libraries of these names that process pid has mapped. */
inline std::vector<std::string> mappedLibraries(pid_t pid, const std::vector<std::string>& names) {
    const auto maps = readBytes("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    for (const auto& name : names)
        if (maps.find(name) != std::string::npos) found.push_back(name);
    return found;
}

/** Whether a process has ended (a zombie has). */
inline bool ended(pid_t pid) {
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
    /** The editor's face when it cannot show the page: dark, a line of light lettering, none of
        the page's orange. */
    bool isPlainFace() const { return pixels > 0 && accent == 0 && light >= 30 && dark >= pixels * 9 / 10; }
};

inline std::ostream& operator<<(std::ostream& out, const Look& l) {
    return out << "{pixels " << l.pixels << ", orange " << l.accent << ", light " << l.light << ", dark " << l.dark
               << ", mean luminance " << l.meanLuminance << ", spread " << l.spread << "}";
}

inline Look lookAt(const ScreenPicture& picture) {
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

/** How lit the page's keys of the second ("II") and the third sphere ("III") are, in a picture
    of a window whose page begins `top` pixels down (below a host's tool bar). */
inline std::pair<int, int> litSphereKeys(ScreenPicture picture, int top = 0) {
    const auto row = static_cast<std::ptrdiff_t>(picture.width) * 3;
    top = std::clamp(top, 0, picture.height);
    picture.rgb.erase(picture.rgb.begin(), picture.rgb.begin() + std::min(static_cast<std::ptrdiff_t>(picture.rgb.size()), top * row));
    picture.height -= top;
    return {lookAtPart(picture, 197.0 / 817.0, 92.0 / 322.0, 245.0 / 817.0, 140.0 / 322.0).accent,
            lookAtPart(picture, 251.0 / 817.0, 92.0 / 322.0, 299.0 / 817.0, 140.0 / 322.0).accent};
}

/** WCAG's relative luminance of an sRGB colour. */
inline double relativeLuminance(int r, int g, int b) {
    const auto linear = [](int value) {
        const double s = value / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** Azimuth's value as it shows with the pointer on its dial ((625, 112) of the page, which begins
    `top` rows into the picture): left of the dial, over the display. Whether its orange glyphs show,
    whether the display just left of it glows (the sources lit by sound), and the WCAG contrast of
    the glyphs' orange against the darker quarter of the value's box, what the glyphs stand on. */
struct AzimuthValue {
    bool glyphsShow = false;
    bool displayLit = false;
    double contrast = 0;
};

inline AzimuthValue azimuthValueIn(const ScreenPicture& picture, int top = 0) {
    const int rowTop = 104 + top, rowBottom = 119 + top;
    constexpr int valueLeft = 566, valueRight = 595, besideLeft = 525, besideRight = 555;
    const auto luminances = [&](int left, int right) {
        std::vector<double> values;
        for (int y = std::max(rowTop, 0); y < std::min(rowBottom, picture.height); ++y)
            for (int x = std::max(left, 0); x < std::min(right, picture.width); ++x) {
                const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width)
                                 + static_cast<std::size_t>(x)) * 3;
                values.push_back(relativeLuminance(picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]));
            }
        std::sort(values.begin(), values.end());
        return values;
    };
    AzimuthValue value;
    int glyphs = 0;
    for (int y = std::max(rowTop, 0); y < std::min(rowBottom, picture.height); ++y)
        for (int x = valueLeft; x < std::min(valueRight, picture.width); ++x) {
            const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width)
                             + static_cast<std::size_t>(x)) * 3;
            const int r = picture.rgb[at], g = picture.rgb[at + 1], b = picture.rgb[at + 2];
            glyphs += r >= 150 && r - g >= 50 && g - b >= 20 ? 1 : 0;
        }
    value.glyphsShow = glyphs >= 10;
    const double orange = relativeLuminance(235, 118, 11);
    const auto beside = luminances(besideLeft, besideRight);
    value.displayLit = !beside.empty() && beside[beside.size() / 2] > orange / 2.0;
    const auto box = luminances(valueLeft, valueRight);
    if (!box.empty()) {
        const double behind = box[box.size() / 4];
        value.contrast = (std::max(orange, behind) + 0.05) / (std::min(orange, behind) + 0.05);
    }
    return value;
}

inline std::filesystem::path saveArtefact(const ScreenPicture& picture, const std::string& name) {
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

/** Kills a host's page-view program at the worst moment for the editor's embedding: right after
    the XEmbed information of its plug in `window` changed `times` over, so the embedding still
    has the news of those changes to handle, and reads the property each time, once the plug is
    gone. False when there was no one plug in the window to do it with. */
inline bool killWhileItsPlugChanges(const XScreen& screen, unsigned long window, pid_t program, int times = 2000) {
    const auto plugs = screen.embeddedIn(window);
    // The editor's own window may state XEmbed information for the host; the plug is the
    // innermost.
    return !plugs.empty() && screen.restateEmbedInfo(plugs.back(), times) && ::kill(program, SIGKILL) == 0;
}

/** The hex id of a window, as wmctrl takes it. */
inline std::string windowArgument(unsigned long window) {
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

/** What a jalv.gtk3 test stands on: the LV2 bundle copied to a folder of the test's own (also the
    hosts' home), a window manager and a JACK server whose clients find the copied bundle. */
struct JalvDesk {
    static std::vector<std::string> clientEnvironment(const std::filesystem::path& folder) {
        std::vector<std::string> environment = hostEnvironment(folder);
        environment.push_back("LV2_PATH=" + (folder / "plugins").string());
        return environment;
    }

    CopiedBundle copy{Format::LV2};
    const std::filesystem::path& folder = copy.folder.path;
    WindowManager manager{folder};
    JackServer jack{folder, clientEnvironment(folder), 512};
};

/** A jalv.gtk3 test's desktop, started: the display, its window manager and the JACK server. */
class JalvDesktop : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef PLUMORA_ASAN_RUNTIME
        GTEST_SKIP() << "jalv.gtk3 hangs in gtk_init with the address sanitizer's runtime preloaded";
#endif
        for (const char* program : {"jalv.gtk3", "openbox", "wmctrl", "xdotool"})
            ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
        ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";
        ASSERT_TRUE(desk.manager.start()) << readBytes(desk.folder / "openbox.log");
        ASSERT_TRUE(desk.jack.start()) << readBytes(desk.jack.log);
    }

    const XScreen screen;
    JalvDesk desk;
};

/** A user at the keyboard and mouse of a host window showing the page (817 x 322, the editor's
    default size), through xdotool. Where the keyboard focus is tells whether the page types: the
    page's program takes it into its window while a text field of the page is focused and gives
    it back to the host when the field ends. */
struct PageUser {
    const XScreen& screen;
    unsigned long window = 0; // the host's window
    std::vector<pid_t> programs; // the page-view programs of the host (one shows in the window)
    int top = 0;                 // where the page begins in the window (below a host's tool bar)

    /** Waits up to 15 s: the page answers a key or a click within a moment, even on a loaded
        machine; a round that fails should not hold the test for long. */
    template <typename Check>
    static bool soon(Check check) {
        for (int i = 0; i < 150; ++i) {
            if (check()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return check();
    }

    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return runCommand(args, {}).exitCode == 0;
    }

    /** Whether the display's keyboard focus is on a window of a page's program. */
    bool pageHasTheKeys() const {
        const auto focus = runCommand({"xdotool", "getwindowfocus", "-f"}, {}).out;
        if (focus.empty()) return false;
        const auto focused = std::stoul(focus);
        for (const pid_t program : programs)
            for (const auto& line : runCommand({"xdotool", "search", "--pid", std::to_string(program)}, {}).lines())
                if (!line.empty() && std::stoul(line) == focused) return true;
        return false;
    }

    /** Moves the pointer to (x, y) of the 817 x 322 page; clicks `button` when given. */
    bool pointAt(int x, int y, int button = 0) const {
        std::vector<std::string> args{"mousemove", "--window", std::to_string(window), std::to_string(x),
                                      std::to_string(y + top)};
        if (button != 0) args.insert(args.end(), {"click", std::to_string(button)});
        return xdotool(args);
    }

    /** A plain click on the page's background (between the screen and Volume): the page takes
        no keys for it, they stay with the host. A page that took them would have them within
        moments of the click. */
    bool clickLeavesTheKeysToTheHost() const {
        if (!pointAt(720, 146, 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return !pageHasTheKeys();
    }

    /** Types `text` into the field the page focused once the page holds the keys, ends it with
        `endKey` and waits until the keys are back with the host; false when either never came. */
    bool typeAndEnd(const std::string& text, const std::string& endKey) const {
        if (!soon([&] { return pageHasTheKeys(); })) return false;
        xdotool({"type", "--delay", "30", text});
        xdotool({"key", endKey});
        return soon([&] { return !pageHasTheKeys(); });
    }

    /** A right click on the dial at (x, y), a value typed, and the edit ended with `endKey`. */
    bool typeIntoDial(int x, int y, const std::string& text, const std::string& endKey) const {
        return pointAt(x, y, 3) && typeAndEnd(text, endKey);
    }

    /** Whether the header's save menu shows: its two items' light lettering below the button. */
    bool saveMenuShows() const {
        const auto picture = screen.grab(window);
        if (picture.width < 400 || picture.height < top + 100) return false;
        int light = 0;
        for (int y = top + 40; y < top + 90; ++y)
            for (int x = 290; x < 400; ++x) {
                const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 3;
                if (picture.rgb[at] > 180 && picture.rgb[at + 1] > 180 && picture.rgb[at + 2] > 180) ++light;
            }
        return light >= 40;
    }

    /** "SAVE AS ..." from the header's save menu (it shows while the pointer is over the save
        button), a name typed into the dialog that opens and Enter. */
    bool saveAs(const std::string& name) const {
        pointAt(300, 15);
        return soon([&] { return saveMenuShows(); }) && pointAt(330, 76, 1) && typeAndEnd(name, "Return");
    }
};

} // namespace plumora::test
