// The product editor in a GTK 2 host process (our plumora-gtk2-host, built as Ardour and Qtractor
// show X11 plug-in UIs) on a copy of the LV2 bundle: the page is shown and follows the sound, the
// host's own main loop keeps running, GTK 3 and the web engine never come into the host, and
// nothing the editor started outlives it. ctest runs this on a virtual display (xvfb-run) with a
// window manager (openbox) of the test's own.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/JackServer.h"
#include "tests/bundles/SavedState.h"
#include "tests/bundles/editor/EditorWindows.h"
#include "tests/bundles/hosts/HostProcess.h"
#include "tests/bundles/hosts/PageOnDesktop.h"

#include <atomic>
#include <csignal>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <set>
#include <thread>

#include <pthread.h>
#include <sched.h>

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

    /** The lines the host has printed that begin with `prefix`, in order. */
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : ProgramRun{0, readBytes(log)}.lines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

    /** The host's window once the plug-in runs and the window is up; 0 when it never came. */
    unsigned long readyWindow(const XScreen& screen) {
        unsigned long window = 0;
        eventually([&] {
            const auto windows = screen.windowsOf(host.id());
            if (windows.size() == 1 && printed("ready")) window = windows.front();
            return window != 0 || lost();
        });
        return window;
    }

    /** The host started and its window up with the plug-in running: the window, in `window`. */
    testing::AssertionResult showsItsWindow(const XScreen& screen, unsigned long& window) {
        if (!host.started()) return testing::AssertionFailure() << "the host did not start";
        window = readyWindow(screen);
        return window != 0 ? testing::AssertionSuccess() : testing::AssertionFailure() << report();
    }

    /** Opens the editor (SIGUSR1) and waits until the window shows the page; the last picture. */
    ScreenPicture openEditor(const XScreen& screen, unsigned long window) {
        ::kill(host.id(), SIGUSR1);
        ScreenPicture picture;
        eventually([&] {
            picture = screen.grab(window);
            return lookAt(picture).isThePage() || lost();
        });
        return picture;
    }

    /** Sets control input ports as the host's own controls do, and waits until the plug-in has
        run with them ("applied"), or, while the transport is stopped, until the ports hold them
        ("held"). */
    bool setPorts(const std::vector<std::pair<int, float>>& values, const std::string& reached = "applied") {
        std::string commands;
        for (const auto& [port, value] : values) commands += "set " + std::to_string(port) + " " + std::to_string(value) + "\n";
        if (!host.send(commands)) return false;
        portsSet += static_cast<long>(values.size());
        const auto refused = [&] {
            for (const auto& line : linesStartingWith("set "))
                if (line.size() >= 8 && line.compare(line.size() - 8, 8, " refused") == 0) return true;
            return false;
        };
        const auto done = [&] {
            const auto counts = linesStartingWith(reached + " ");
            return !counts.empty() && std::stol(counts.back().substr(reached.size() + 1)) >= portsSet;
        };
        return eventually([&] { return done() || refused() || lost(); }) && done();
    }

    /** Sends a line and waits until the host prints `answer`. */
    bool ask(const std::string& line, const std::string& answer) {
        return host.send(line + "\n") && eventually([&] { return printed(answer) || lost(); }) && printed(answer);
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
    long portsSet = 0;
};

TEST(EditorInGtk2Host, ShowsThePageWithoutGtk3InTheHostAndLeavesNoProcessBehind) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.problem;
    const XScreen& screen = desktop.screen;
    Gtk2Host gtk2;
    ASSERT_TRUE(gtk2.host.started());

    // The plug-in runs, its editor not yet open: what the host has started by now is its own.
    const unsigned long window = gtk2.readyWindow(screen);
    ASSERT_NE(window, 0u) << gtk2.report();
    auto before = childrenOf(gtk2.host.id());
    std::sort(before.begin(), before.end());

    const ScreenPicture silent = gtk2.openEditor(screen, window);
    const auto artefact = saveArtefact(silent, "editor-in-gtk2-host.png");
    ASSERT_EQ(gtk3LibraryIn(gtk2.host.id()), "") << gtk2.report();
    ASSERT_TRUE(gtk2.host.running()) << gtk2.report();
    EXPECT_TRUE(lookAt(silent).isThePage()) << lookAt(silent) << " in " << artefact;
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
            if (!std::binary_search(before.begin(), before.end(), child) && !isFrameworkSettingsProbe(child))
                found.push_back(child);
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

// The host's controls and the page stay in step through the ports, as in an LV2 host that shows
// its own controls: the page shows what the host set on its ports, a dial the user turns on the
// page reaches the host as a write of the parameter's plain value to its port (the host then
// gives the port that value), and the values the host set come back as no write at all.
TEST(EditorInGtk2Host, ThePageAndTheHostsPortsFollowEachOtherAndNoHostValueComesBack) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.problem;
    Gtk2Host gtk2;
    unsigned long window = 0;
    ASSERT_TRUE(gtk2.showsItsWindow(desktop.screen, window));

    // Ports after the framework's nine: 9 Sphere, 10 Decay, 11 Amount, 12 Azimuth,
    // 13 Elevation, 14 Width, 15 Volume (dB). Some move before the editor opens, some while it
    // is open; values that are no exact binary fractions of their ranges included.
    ASSERT_TRUE(gtk2.setPorts({{10, 30.0f}, {15, -6.3f}, {12, 45.0f}})) << gtk2.report();
    const ScreenPicture page = gtk2.openEditor(desktop.screen, window);
    ASSERT_TRUE(lookAt(page).isThePage()) << lookAt(page) << "\n" << gtk2.report();
    // The page follows the host's ports: Sphere 1 lights the key of the third sphere ("III")
    // instead of the second's.
    const auto [second, third] = litSphereKeys(page);
    EXPECT_TRUE(second > 20 && third == 0) << second << " " << third;
    ASSERT_TRUE(gtk2.setPorts({{13, -20.0f}, {14, 70.0f}, {9, 1.0f}})) << gtk2.report();
    ScreenPicture followed;
    const auto thirdLit = [&] {
        const auto [ii, iii] = litSphereKeys(followed = desktop.screen.grab(window));
        return ii == 0 && iii > 20;
    };
    EXPECT_TRUE(eventually([&] { return thirdLit() || gtk2.lost(); }) && thirdLit())
        << "see " << saveArtefact(followed, "editor-in-gtk2-host-following-the-host.png");

    // A double click on a dial returns it to its default: Decay 50 %, then Volume 0 dB. Where
    // the page draws the two dials, as fractions of its size.
    const auto doubleClick = [&](double x, double y) {
        return runCommand({"xdotool", "mousemove", "--window", std::to_string(window),
                           std::to_string(std::lround(x * page.width)), std::to_string(std::lround(y * page.height)),
                           "click", "--repeat", "2", "--delay", "80", "1"},
                          {}).exitCode == 0;
    };
    const auto written = [&](const std::string& line) {
        return eventually([&] { return gtk2.printed(line) || gtk2.lost(); }) && gtk2.printed(line);
    };
    ASSERT_TRUE(doubleClick(249.0 / 817.0, 250.0 / 322.0));
    EXPECT_TRUE(written("write 10 50")) << gtk2.report();
    ASSERT_TRUE(doubleClick(744.0 / 817.0, 120.0 / 322.0));
    EXPECT_TRUE(written("write 15 0")) << gtk2.report();

    // The host set the next value on its own and runs the plug-in with it: no write comes back
    // for it before the editor closes, nor for any value set before.
    ASSERT_TRUE(gtk2.setPorts({{11, 40.0f}})) << gtk2.report();
    ::kill(gtk2.host.id(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return gtk2.printed("editor closed") || gtk2.lost(); })) << gtk2.report();
    std::set<std::string> writes;
    for (const auto& line : gtk2.linesStartingWith("write ")) writes.insert(line);
    EXPECT_EQ(writes, (std::set<std::string>{"write 10 50", "write 15 0"})) << gtk2.report();
}

/** A loaded machine in a part of this one: half the processors the test may use (at least one),
    each with a busy thread of the test's own, and what is started while it pins (the host, and
    the page-view program and web engine the host starts) confined to them. There the host runs
    as on a machine loaded through; the other processors stay free for the tests ctest runs
    beside this one. */
class LoadedProcessors {
public:
    LoadedProcessors() {
        CPU_ZERO(&own);
        CPU_ZERO(&loaded);
        if (sched_getaffinity(0, sizeof own, &own) != 0) return;
        const int half = std::max(1, CPU_COUNT(&own) / 2);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < half; ++cpu)
            if (CPU_ISSET(cpu, &own)) {
                CPU_SET(cpu, &loaded);
                ++taken;
            }
        pinned = sched_setaffinity(0, sizeof loaded, &loaded) == 0;
    }
    ~LoadedProcessors() {
        unpin();
        busy = false;
        for (auto& t : threads) t.join();
    }
    LoadedProcessors(const LoadedProcessors&) = delete;
    LoadedProcessors& operator=(const LoadedProcessors&) = delete;

    /** This thread back on all its processors; what it starts from now on is not confined. */
    void unpin() {
        if (std::exchange(pinned, false)) sched_setaffinity(0, sizeof own, &own);
    }

    /** One busy thread on each loaded processor, until the end. */
    void load() {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &loaded)) continue;
            threads.emplace_back([this] {
                // The atomic load in each turn keeps the loop.
                while (busy.load(std::memory_order_relaxed)) {
                }
            });
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(threads.back().native_handle(), sizeof one, &one);
        }
    }

private:
    cpu_set_t own;
    cpu_set_t loaded;
    bool pinned = false;
    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
};

// Presets loaded by the host while the plug-in plays and its page is open, hundreds of times,
// as jalv.gtk3 loads them: the audio paused between two blocks, the state restored, the ports set
// to the preset's values, the UI told at its next update. After every load the host's ports, the
// state the plug-in saves and the sphere the page lights are the preset's: nothing the UI writes
// back to the ports after a load is a value from before it (preset B loaded after t1 must not keep
// t1's Sphere and Width beside B's Decay and Azimuth). Some loads follow another at once, so the
// one before is still on its way through the plug-in and the UI. The host runs on processors
// busy threads of the test's own load meanwhile, as the fault shows on a loaded machine.
TEST(EditorInGtk2Host, APresetTheHostLoadsWhilePlayingIsWhatThePortsThePageAndTheStateHoldEveryTime) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.problem;
    LoadedProcessors loaded;
    Gtk2Host gtk2;
    loaded.unpin();
    unsigned long window = 0;
    ASSERT_TRUE(gtk2.showsItsWindow(desktop.screen, window));

    // The two presets, saved by the LV2 test host after running with their values: the state and
    // the ports' values beside it, as a preset bundle holds them.
    struct Preset {
        std::string name;
        std::vector<std::string> ports;
        std::filesystem::path file;
        std::map<std::string, double> values; // on the ports
        std::map<std::string, double> state;  // in the state (doubles the ports' floats rounded to)
    };
    std::vector<Preset> presets{
        {"t1", {"Sphere_Vode=0", "Decay=30", "Azimuth=-45", "Width=100", "Elevation=10", "Amount=70", "Volume=-3"}, {}, {}, {}},
        {"B", {"Sphere_Vode=1", "Decay=80", "Azimuth=90", "Width=40", "Elevation=-20", "Amount=55", "Volume=-9"}, {}, {}, {}}};
    const auto folder = gtk2.copy.folder.path;
    writeFloats(folder / "in.f32", std::vector<float>(2 * 4800, 0.0f));
    for (auto& preset : presets) {
        preset.file = folder / ("preset-" + preset.name);
        std::vector<std::string> args{"render", "48000", "512", (folder / "in.f32").string(), (folder / "out.f32").string()};
        for (const auto& port : preset.ports) args.insert(args.end(), {"--port", port});
        args.insert(args.end(), {"--save", preset.file.string()});
        const ProgramRun saved = runHost(gtk2.copy, args);
        ASSERT_EQ(saved.exitCode, 0) << saved.out;
        for (const auto& port : preset.ports) {
            const auto equals = port.find('=');
            preset.values[port.substr(0, equals)] = std::stod(port.substr(equals + 1));
        }
        preset.state = savedValues(readBytes(preset.file));
        ASSERT_EQ(preset.state.size(), preset.values.size()) << preset.name;
        for (const auto& [symbol, value] : preset.values) ASSERT_NEAR(preset.state.at(symbol), value, 1e-4) << preset.name << " " << symbol;
    }
    const std::map<int, std::string> symbolOfPort{{9, "Sphere_Vode"}, {10, "Decay"}, {11, "Amount"}, {12, "Azimuth"},
                                                  {13, "Elevation"}, {14, "Width"}, {15, "Volume"}};

    const ScreenPicture page = gtk2.openEditor(desktop.screen, window);
    ASSERT_TRUE(lookAt(page).isThePage()) << lookAt(page) << "\n" << gtk2.report();

    loaded.load();

    // The host's output from where the last check ended.
    std::size_t readFrom = 0;
    long loads = 0;
    constexpr int rounds = 300;
    int wrong = 0;
    std::string firstWrong;
    for (int round = 0; round < rounds && wrong < 5; ++round) {
        const Preset& target = presets[static_cast<std::size_t>(round % 2)];
        const Preset& other = presets[static_cast<std::size_t>((round + 1) % 2)];
        // Every third round loads the other preset first, right before this one.
        std::string commands;
        if (round % 3 == 2) {
            commands += "preset " + other.file.string() + "\n";
            ++loads;
        }
        commands += "preset " + target.file.string() + "\ncheck\n";
        ++loads;
        ASSERT_TRUE(gtk2.host.send(commands)) << gtk2.report();
        const std::string checked = "checked " + std::to_string(round + 1);
        std::vector<std::string> lines;
        const bool answered = eventually([&] {
            const auto text = readBytes(gtk2.log);
            lines = ProgramRun{0, text.substr(std::min(readFrom, text.size()))}.lines();
            return std::find(lines.begin(), lines.end(), checked) != lines.end() || gtk2.lost();
        });
        ASSERT_TRUE(answered && !gtk2.lost()) << "round " << round << "\n" << gtk2.report();
        readFrom = readBytes(gtk2.log).size();

        std::map<std::string, double> ports, state;
        for (const auto& line : lines) {
            std::istringstream words(line);
            std::string verb;
            words >> verb;
            if (verb == "port") {
                int port = 0;
                double value = 0;
                words >> port >> value;
                if (symbolOfPort.count(port) != 0) ports[symbolOfPort.at(port)] = value;
            } else if (verb == "state") {
                std::string value;
                words >> value;
                state = savedValues("key\ntype\n" + value);
            }
        }
        // The page: the preset's sphere lit, the other's not.
        ScreenPicture shown;
        const auto pageShows = [&] {
            const auto [ii, iii] = litSphereKeys(shown = desktop.screen.grab(window));
            return target.values.at("Sphere_Vode") == 0 ? ii > 20 && iii == 0 : ii == 0 && iii > 20;
        };
        const bool pageRight = eventually([&] { return pageShows() || gtk2.lost(); }) && pageShows();
        // (The state may carry a port's value through the audio thread's normalised road: the same
        // within far less than a float's step.)
        const bool stateRight = state.size() == target.state.size() &&
                                std::all_of(target.state.begin(), target.state.end(), [&](const auto& saved) {
                                    return state.count(saved.first) != 0 && std::abs(state.at(saved.first) - saved.second) <= 1e-9;
                                });
        if (ports != target.values || !stateRight || !pageRight) {
            ++wrong;
            std::ostringstream what;
            what << std::setprecision(17) << "round " << round << " (" << loads << " loads), preset " << target.name << ":";
            for (const auto& [symbol, value] : target.values)
                what << "\n  " << symbol << " preset " << value << ", port " << (ports.count(symbol) ? ports.at(symbol) : NAN)
                     << ", state " << (state.count(symbol) ? state.at(symbol) : NAN) << " (saved "
                     << target.state.at(symbol) << ")";
            what << "\n  page " << (pageRight ? "right" : "wrong, see " + saveArtefact(shown, "preset-loads-page.png").string());
            if (firstWrong.empty()) firstWrong = what.str();
            ADD_FAILURE() << what.str();
        }
    }
    EXPECT_EQ(wrong, 0) << firstWrong << "\nwrites:\n" << [&] {
        std::string text;
        for (const auto& line : gtk2.linesStartingWith("write ")) text += line + "\n";
        return text;
    }();
}

// A host that runs no plug-in while its transport is stopped (Qtractor) and reopens a session:
// it restores the plug-in's state, its ports hold other values (the user set them after the state
// was saved), and it opens the editor without playing. The page shows the ports' values, and the
// UI writes nothing to the host: no value of the state comes back over the user's. A control the
// host moves while stopped moves the page; playing afterwards writes nothing either.
TEST(EditorInGtk2Host, WhileStoppedThePageShowsTheHostsPortsAndNothingIsWrittenBack) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.problem;
    Gtk2Host gtk2;
    ASSERT_TRUE(gtk2.host.started());
    // The state: Sphere 3 (port 9 at 1), Decay 80 %, Volume -12 dB, saved by another host process.
    const auto folder = gtk2.copy.folder.path;
    writeFloats(folder / "in.f32", std::vector<float>(2 * 4800, 0.0f));
    const ProgramRun saved = runHost(gtk2.copy, {"render", "48000", "512", (folder / "in.f32").string(),
                                                 (folder / "out.f32").string(), "--port", "Sphere_Vode=1", "--port",
                                                 "Decay=80", "--port", "Volume=-12", "--save", (folder / "state").string()});
    ASSERT_EQ(saved.exitCode, 0) << saved.out;

    const unsigned long window = gtk2.readyWindow(desktop.screen);
    ASSERT_NE(window, 0u) << gtk2.report();
    ASSERT_TRUE(gtk2.ask("stop", "stopped")) << gtk2.report();
    ASSERT_TRUE(gtk2.ask("restore " + (folder / "state").string(), "restored")) << gtk2.report();
    // The session's values on the ports: Sphere 2, Decay 30 %, Volume -6.3 dB; the UI opens
    // without being told them.
    ASSERT_TRUE(gtk2.setPorts({{9, 0.0f}, {10, 30.0f}, {15, -6.3f}}, "held")) << gtk2.report();

    const ScreenPicture page = gtk2.openEditor(desktop.screen, window);
    ASSERT_TRUE(lookAt(page).isThePage()) << lookAt(page) << "\n" << gtk2.report();
    ScreenPicture shown;
    const auto lit = [&](bool third) {
        const auto [ii, iii] = litSphereKeys(shown = desktop.screen.grab(window));
        return third ? ii == 0 && iii > 20 : ii > 20 && iii == 0;
    };
    EXPECT_TRUE(eventually([&] { return lit(false) || gtk2.lost(); }) && lit(false))
        << "see " << saveArtefact(shown, "editor-in-gtk2-host-stopped-after-restore.png");
    // The UI idles a while (the host's idle runs every 30 ms).
    const long ticksOpen = gtk2.ticks();
    ASSERT_TRUE(eventually([&] { return gtk2.ticks() >= ticksOpen + 10 || gtk2.lost(); })) << gtk2.report();
    EXPECT_TRUE(gtk2.linesStartingWith("write ").empty()) << gtk2.report();

    // The host's control moves while stopped: the page follows at once, told by the port event
    // alone (the host now keeps the value from the port until it runs the plug-in).
    ASSERT_TRUE(gtk2.host.send("defer\nset 9 1\n"));
    gtk2.portsSet += 1;
    EXPECT_TRUE(eventually([&] { return lit(true) || gtk2.lost(); }) && lit(true))
        << "see " << saveArtefact(shown, "editor-in-gtk2-host-stopped-following-the-host.png");

    // Playing: the plug-in runs with the ports' values; still nothing comes back.
    ASSERT_TRUE(gtk2.ask("play", "playing")) << gtk2.report();
    const long ticksPlaying = gtk2.ticks();
    ASSERT_TRUE(eventually([&] { return gtk2.ticks() >= ticksPlaying + 10 || gtk2.lost(); })) << gtk2.report();
    EXPECT_TRUE(lit(true)) << "see " << saveArtefact(shown, "editor-in-gtk2-host-playing-after-restore.png");
    EXPECT_TRUE(gtk2.linesStartingWith("write ").empty()) << gtk2.report();
    ::kill(gtk2.host.id(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return gtk2.printed("editor closed") || gtk2.lost(); })) << gtk2.report();
}

// A host that runs no plug-in while its transport is stopped: the plug-in has played its starting
// program (Factory/Default, Decay 50 %); stopped, Decay is typed to 10 on the page and the host
// gives the port that write, which the plug-in never sees run. The page then goes back to 50: the
// program picked again (the header's reload), the dial back to its default (a double click), 50
// typed. Each time 50 is written to the port, although the port last showed the plug-in 50; and
// once the host plays, its port and the plug-in's state hold 50.
TEST(EditorInGtk2Host, StoppedAPageChangeBackToTheValueThePortLastShowedReachesThePortAndPlays) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.problem;
    Gtk2Host gtk2;
    ASSERT_TRUE(gtk2.host.started());
    const unsigned long window = gtk2.readyWindow(desktop.screen);
    ASSERT_NE(window, 0u) << gtk2.report();
    ASSERT_TRUE(lookAt(gtk2.openEditor(desktop.screen, window)).isThePage()) << gtk2.report();
    const PageUser user{desktop.screen, window, pageProgramsOf(gtk2.host.id())};
    ASSERT_TRUE(gtk2.ask("stop", "stopped")) << gtk2.report();

    // Decay is port 10.
    const auto writes = [&](const std::string& value) {
        const auto lines = gtk2.linesStartingWith("write 10 ");
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return std::abs(std::stod(line.substr(9)) - std::stod(value)) < 1e-3;
        });
    };
    const struct {
        const char* way;
        std::function<bool()> back;
    } ways[] = {
        {"the program picked again", [&] { return user.pointAt(332, 15, 1); }},
        {"the dial's default", [&] {
             return PageUser::xdotool({"mousemove", "--window", std::to_string(window), "249", "250", "click", "--repeat",
                                       "2", "--delay", "100", "1"});
         }},
        {"50 typed", [&] { return user.typeIntoDial(249, 250, "50", "Return"); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        const auto tens = writes("10"), fifties = writes("50");
        ASSERT_TRUE(user.typeIntoDial(249, 250, "10", "Return")) << gtk2.report();
        ASSERT_TRUE(eventually([&] { return writes("10") > tens || gtk2.lost(); }) && !gtk2.lost()) << gtk2.report();
        ASSERT_TRUE(way.back()) << gtk2.report();
        EXPECT_TRUE(eventually([&] { return writes("50") > fifties || gtk2.lost(); }) && !gtk2.lost())
            << "50 never reached the port, which holds 10\n" << gtk2.report();
    }

    ASSERT_TRUE(gtk2.ask("play", "playing")) << gtk2.report();
    ASSERT_TRUE(gtk2.ask("check", "checked 1")) << gtk2.report();
    double port = NAN;
    std::map<std::string, double> state;
    for (const auto& line : gtk2.linesStartingWith("port 10 ")) port = std::stod(line.substr(8));
    for (const auto& line : gtk2.linesStartingWith("state ")) state = savedValues("key\ntype\n" + line.substr(6));
    EXPECT_EQ(port, 50.0) << gtk2.report();
    EXPECT_EQ(state.count("Decay") != 0 ? state.at("Decay") : NAN, 50.0) << gtk2.report();
}

// Typing into the page's text fields, as a user does, round after round: whatever ended the last
// edit (Enter, Tab, Escape), the next field the page focuses by itself gets the keys, and the keys
// go back to the host when it ends. Three programs saved under names typed into the page's
// dialog; Decay typed eight times over for each way of ending an edit, each typed value reaching
// the host's port, none ended by Escape.
TEST(EditorInGtk2Host, EveryFieldThePageFocusesTakesTheKeysWhateverEndedTheLastEdit) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.problem;
    Gtk2Host gtk2;
    ASSERT_TRUE(gtk2.host.started());
    const unsigned long window = gtk2.readyWindow(desktop.screen);
    ASSERT_NE(window, 0u) << gtk2.report();
    ASSERT_TRUE(lookAt(gtk2.openEditor(desktop.screen, window)).isThePage()) << gtk2.report();
    const PageUser user{desktop.screen, window, pageProgramsOf(gtk2.host.id())};
    ASSERT_EQ(user.programs.size(), 1u);
    EXPECT_TRUE(user.clickLeavesTheKeysToTheHost());

    const auto folder = gtk2.copy.folder.path / ".config" / "Tarnwick" / "com.orvale.plumora-lite" / "programs";
    for (const std::string name : {"first take", "second take", "third take"}) {
        ASSERT_TRUE(user.saveAs(name)) << name << "\n" << gtk2.report();
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / (name + ".orvp")); })) << name;
    }

    // Decay is port 10, 0 to 100 %; each round types a value of its own (which reaches the port
    // through the parameter's normalised value, so as the nearest float). An edit ended by Escape
    // is followed by one ended by Enter, which shows the Escape arrived: a lost one would leave
    // its digits in the field, and the Enter would apply them all (100 after clamping).
    const auto wrote = [&](double expected) {
        for (const auto& line : gtk2.linesStartingWith("write 10 "))
            if (std::abs(std::stod(line.substr(9)) - expected) < 1e-3) return true;
        return false;
    };
    int value = 10;
    for (const std::string end : {"Return", "Tab", "Escape"})
        for (int round = 0; round < 8; ++round) {
            const auto text = std::to_string(++value);
            if (end == "Escape") {
                ASSERT_TRUE(user.typeIntoDial(249, 250, "9" + text, "Escape")) << round << "\n" << gtk2.report();
            }
            ASSERT_TRUE(user.typeIntoDial(249, 250, text, end == "Escape" ? "Return" : end))
                << end << " " << round << "\n" << gtk2.report();
            EXPECT_TRUE(eventually([&] { return wrote(value) || gtk2.lost(); }) && wrote(value))
                << end << " " << round << "\n" << gtk2.report();
        }
    EXPECT_FALSE(wrote(100.0)) << gtk2.report();
    EXPECT_TRUE(gtk2.host.running()) << gtk2.report();
}

// The page-view program killed at the worst moment for the editor's embedding, round after round:
// just after its plug's XEmbed information changed many times over, so the embedding reads that
// property again once the plug is gone. GTK 2's X error handler ends its program on any X error
// it hears; these fail on the plug-in's own display connection and never reach it. Each editor
// shows its plain face, and the host closes it and opens the next.
TEST(EditorInGtk2Host, AProgramKilledWhileItsPlugChangesLeavesTheHostRunning) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.problem;
    const XScreen& screen = desktop.screen;
    Gtk2Host gtk2;
    ASSERT_TRUE(gtk2.host.started());
    const unsigned long window = gtk2.readyWindow(screen);
    ASSERT_NE(window, 0u) << gtk2.report();
    const auto count = [&](const std::string& line) {
        const auto lines = ProgramRun{0, readBytes(gtk2.log)}.lines();
        return std::count(lines.begin(), lines.end(), line);
    };
    constexpr int rounds = 6;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScreenPicture picture = gtk2.openEditor(screen, window);
        ASSERT_TRUE(lookAt(picture).isThePage()) << lookAt(picture) << "\n" << gtk2.report();
        const auto programs = pageProgramsOf(gtk2.host.id());
        ASSERT_EQ(programs.size(), 1u);
        ASSERT_TRUE(killWhileItsPlugChanges(screen, window, programs.front()));
        const bool plain = eventually([&] { return lookAt(picture = screen.grab(window)).isPlainFace() || gtk2.lost(); });
        ASSERT_TRUE(gtk2.host.running()) << "status " << gtk2.host.exitStatus().value_or(-1) << "\n" << gtk2.report();
        EXPECT_TRUE(plain) << lookAt(picture) << " in "
                           << saveArtefact(picture, "editor-in-gtk2-host-program-killed-while-its-plug-changes.png");
        EXPECT_TRUE(gtk2.keepsTicking()) << gtk2.report();
        ::kill(gtk2.host.id(), SIGUSR1);
        ASSERT_TRUE(eventually([&] { return count("editor closed") == round || gtk2.lost(); }) && !gtk2.lost())
            << gtk2.report();
    }
    EXPECT_EQ(gtk3LibraryIn(gtk2.host.id()), "");
    WindowManager::close(window);
    ASSERT_TRUE(eventually([&] { return !gtk2.host.running(); })) << gtk2.report();
    const auto status = gtk2.host.exitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << gtk2.report();
}

} // namespace
} // namespace plumora::test
