// The LV2 bundle in Audacity 3.2 (Debian 12), the audio editor most Linux users apply effects in,
// on a virtual display with a home of the test's own: Audacity's start-up scan registers the
// plug-in valid and enabled without its "New Plugins" dialog, and the effect applied to a clip
// through Audacity's scripting module (mod-script-pipe) gives the reverb. What the scripting
// cannot reach (the realtime effects, the effect's dialog and its presets) is driven through
// Audacity's accessibility tree, by the roles and names of its controls, on a bus of the test's
// own. Everything Audacity and the test start is stopped again, and the scripting pipes removed.
// Audacity makes its scripting pipes in /tmp under names of the user's own, so each Audacity here
// runs in a mount namespace whose /tmp is a folder of the test's home: another Audacity of the same
// user (the user's own, another test's) keeps its pipes, and the test its own.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/WavFile.h"
#include "tests/bundles/editor/EditorWindows.h"
#include "tests/bundles/hosts/HostProcess.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plumora::test {
namespace {

constexpr const char* pluginUri = "https://orvale.com/plugins/plumora-reverb-vode";
constexpr const char* scriptModule = "/usr/lib/audacity/modules/mod-script-pipe.so";
constexpr int rate = 48000;
constexpr int clipFrames = 3 * rate;
constexpr int click = rate / 2;
// The plug-in's latency for the blocks Audacity runs (half a 512-sample processing block, the
// limiter's look-ahead, 511), as the other hosts report it.
constexpr int latency = 256 + 240 + 511;

#ifdef PLUMORA_SANITIZER_BUILD
constexpr bool sanitizerBuild = true;
#else
constexpr bool sanitizerBuild = false;
#endif

/** Audacity's preferences: no welcome dialog, its temporary projects in the home, and the
    scripting module enabled. Audacity asks before loading a module whose file date differs from
    the one it recorded, so the date is the file's, in local time as Audacity writes it. */
void prepareAudacityHome(const std::filesystem::path& home) {
    const auto config = home / ".config" / "audacity";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(home / "projects");
    struct stat module {};
    ASSERT_EQ(::stat(scriptModule, &module), 0) << scriptModule << " is missing: run scripts/bootstrap";
    std::tm local{};
    localtime_r(&module.st_mtime, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::ofstream(config / "audacity.cfg") << "PrefsVersion=1.1.1r1\n[Version]\nMajor=3\nMinor=2\nMicro=4\n"
                                              "[GUI]\nShowSplashScreen=0\n"
                                              "[Quality]\nDitherAlgorithm=0\nHQDitherAlgorithm=0\n"
                                              "[Directories]\nTempDir="
                                           << (home / "projects").string() << "\n[Module]\nmod-script-pipe=1\n"
                                           << "[ModulePath]\nmod-script-pipe=" << scriptModule
                                           << "\n[ModuleDateTime]\nmod-script-pipe=" << date << "\n";
}

/** Audacity's scripting pipe of one direction ("to" Audacity, "from" it) in a temporary folder. */
std::filesystem::path scriptPipe(const std::filesystem::path& temporaryFolder, const char* direction) {
    return temporaryFolder / ("audacity_script_pipe." + std::string(direction) + "." + std::to_string(::getuid()));
}

/** The Audacity processes of this machine. */
std::vector<pid_t> audacities() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (readBytes(entry.path() / "comm") == "audacity\n" && !ended(pid)) found.push_back(pid);
    }
    return found;
}

/** The Audacity processes started with `home` as their home: the test's own, and whatever they
    started (they inherit the environment), never another session's Audacity. */
std::vector<pid_t> audacitiesOf(const std::filesystem::path& home) {
    using namespace std::string_literals;
    const std::string entry = "\0HOME="s + home.string() + "\0"s;
    std::vector<pid_t> found;
    for (const pid_t pid : audacities())
        if (("\0"s + readBytes("/proc/" + std::to_string(pid) + "/environ")).find(entry) != std::string::npos)
            found.push_back(pid);
    return found;
}

/** Why an Audacity here cannot have a /tmp of its own ("" when it can): that takes a mount
    namespace, which a user without the right to mount does not get. */
const std::string& privateTemporaryFolderRefused() {
    static const std::string refused = [] {
        const ProgramRun tried = runCommand({"unshare", "-m", "sh", "-c", "mount -t tmpfs plumora-test /tmp 2>&1"}, {});
        return tried.exitCode == 0 ? std::string() : "unshare -m: " + (tried.out.empty() ? std::string("refused") : tried.out);
    }();
    return refused;
}

/** The client's side of Audacity's scripting pipes: a command line in, its reply out. */
class Script {
public:
    ~Script() {
        for (int fd : {to, from})
            if (fd >= 0) ::close(fd);
    }

    /** Audacity's pipe server opens the command pipe for reading, then the reply pipe for writing. */
    bool connect(Background& audacity, const std::filesystem::path& temporaryFolder) {
        eventually([&] {
            to = ::open(scriptPipe(temporaryFolder, "to").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return to >= 0 || !audacity.running();
        });
        if (to < 0) return false;
        ::fcntl(to, F_SETFL, 0);
        from = ::open(scriptPipe(temporaryFolder, "from").c_str(), O_RDONLY | O_CLOEXEC);
        return from >= 0;
    }

    /** The reply to one command, up to and with Audacity's "BatchCommand finished: ..." line;
        nothing when none came (a modal dialog holds Audacity) in a generous while. */
    std::optional<std::string> command(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(to, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
        std::string reply;
        for (int waited = 0; waited < 300;) {
            const auto finished = reply.find("BatchCommand finished:");
            if (finished != std::string::npos && reply.find("\n\n", finished) != std::string::npos) return reply;
            pollfd readable{from, POLLIN, 0};
            const int ready = ::poll(&readable, 1, 1000);
            if (ready == 0) {
                ++waited;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ready > 0 ? ::read(from, chunk, sizeof chunk) : -1;
            if (n <= 0 && errno != EINTR) return std::nullopt;
            if (n > 0) reply.append(chunk, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

private:
    int to = -1, from = -1;
};

/** A stereo 16-bit WAV file: silence with one click of 0.5 on both channels. */
void writeClickWav(const std::filesystem::path& path) {
    std::string data(static_cast<std::size_t>(clipFrames) * 4, '\0');
    const std::int16_t half = 16384;
    std::memcpy(&data[static_cast<std::size_t>(click) * 4], &half, 2);
    std::memcpy(&data[static_cast<std::size_t>(click) * 4 + 2], &half, 2);
    const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream(path, std::ios::binary) << "RIFF" << u32(static_cast<std::uint32_t>(36 + data.size())) << "WAVEfmt "
                                          << u32(16) << u16(1) << u16(2) << u32(rate) << u32(rate * 4) << u16(4) << u16(16)
                                          << "data" << u32(static_cast<std::uint32_t>(data.size())) << data;
}

/** The section of an Audacity settings file whose lines include `line`, or "". */
std::string sectionHolding(const std::string& file, const std::string& line) {
    const auto at = file.find("\n" + line + "\n");
    if (at == std::string::npos) return "";
    const auto begin = file.rfind("\n[", at);
    const auto end = file.find("\n[", at + 1);
    return file.substr(begin == std::string::npos ? 0 : begin, end == std::string::npos ? std::string::npos : end - begin);
}

/** One Audacity in the home, until the test ends: it is killed (Audacity has no way to quit
    without asking about the changed project), its pipes and temporary project removed. */
struct Audacity {
    Audacity(const CopiedBundle& copy, const std::string& logName, const std::vector<std::string>& extraEnvironment = {})
        : home(copy.folder.path), temporaryFolder(privateTemporaryFolderRefused().empty() ? home / "tmp" : "/tmp"),
          process(command(home, temporaryFolder), environment(copy, extraEnvironment), home / logName),
          log(home / logName) {}
    ~Audacity() {
        process.stop();
        std::filesystem::remove(scriptPipe(temporaryFolder, "to"));
        std::filesystem::remove(scriptPipe(temporaryFolder, "from"));
        std::filesystem::remove_all(home / "projects");
        std::filesystem::create_directories(home / "projects");
    }

    /** Audacity run in the home, with `temporaryFolder` as its /tmp when that is not /tmp itself:
        in a mount namespace of its own, where the folder is mounted over /tmp and the home, when
        it lies below /tmp, is mounted back at its place inside that folder. (unshare keeps the
        namespace's mounts to itself.) */
    static std::vector<std::string> command(const std::filesystem::path& home, const std::filesystem::path& temporaryFolder) {
        const std::string run = "cd " + quoted(home.string()) + " && exec audacity";
        if (temporaryFolder == "/tmp") return {"sh", "-c", run};
        std::filesystem::create_directories(temporaryFolder);
        std::string mounts;
        const auto below = home.lexically_relative("/tmp");
        if (!below.empty() && *below.begin() != "..") {
            std::filesystem::create_directories(temporaryFolder / below);
            mounts = "mount --bind " + quoted(home.string()) + " " + quoted((temporaryFolder / below).string()) + " && ";
        }
        mounts += "mount --rbind " + quoted(temporaryFolder.string()) + " /tmp && ";
        return {"unshare", "-m", "sh", "-c", mounts + run};
    }

    /** Audacity searches, besides LV2_PATH, a folder "lv2" relative to where it runs, and lilv
        crashes on a relative bundle path: it runs in the home, which holds none. The display's
        key (xvfb-run keeps it in /tmp) is copied into the home, where Audacity's /tmp does not
        hide it. */
    static std::vector<std::string> environment(const CopiedBundle& copy, const std::vector<std::string>& extra) {
        auto e = hostEnvironment(copy.folder.path);
        e.push_back("LV2_PATH=" + copy.bundle.parent_path().string());
        if (const char* key = std::getenv("XAUTHORITY"); key != nullptr && std::filesystem::exists(key)) {
            const auto copied = copy.folder.path / ".Xauthority";
            std::filesystem::copy_file(key, copied, std::filesystem::copy_options::overwrite_existing);
            e.push_back("XAUTHORITY=" + copied.string());
        }
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }

    /** Its top-level windows with this title. */
    std::vector<unsigned long> windowsTitled(const XScreen& screen, const std::string& title) {
        std::vector<unsigned long> found;
        for (const auto window : screen.windowsOf(process.id()))
            if (screen.titleOf(window) == title) found.push_back(window);
        return found;
    }

    /** The titles of its windows, once its project window shows (commands sent before are lost):
        "[Audacity]" and any dialog's. */
    std::string titlesOnceShown(const XScreen& screen) {
        std::string titles;
        eventually([&] {
            titles.clear();
            for (const auto window : screen.windowsOf(process.id())) titles += "[" + screen.titleOf(window) + "]";
            return titles.find("[Audacity]") != std::string::npos || !process.running();
        });
        return titles;
    }

    std::string report(const XScreen& screen) {
        std::string text = "windows:";
        int n = 0;
        for (const auto window : screen.windowsOf(process.id()))
            text += " [" + screen.titleOf(window) + "] in " +
                    saveArtefact(screen.grab(window), "audacity-window-" + std::to_string(++n) + ".png").string();
        return text + "\n" + readBytes(log);
    }

    std::filesystem::path home;
    std::filesystem::path temporaryFolder; // where its scripting pipes are
    Background process;
    std::filesystem::path log;
};

/** An accessibility bus of the test's own, with its registry, through which the driver finds
    Audacity's controls. The bus has no service folder, so nothing is started on demand that could
    outlive the test; Audacity is given it as its session bus too, so it starts no bus of its own. */
struct AccessibilityBus {
    explicit AccessibilityBus(const std::filesystem::path& home)
        : socket(home / "a11y-bus"), address("unix:path=" + socket.string()),
          daemon({"dbus-daemon", "--nofork", "--config-file=" + writeConfig(home, address).string()}, {}, home / "a11y-bus.log"),
          registry(startRegistry(home)) {}

    static std::filesystem::path writeConfig(const std::filesystem::path& home, const std::string& address) {
        const auto file = home / "a11y-bus.conf";
        std::ofstream(file) << "<busconfig><type>accessibility</type><listen>" << address
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        return file;
    }

    /** The registry, once the bus listens: an application that starts before the registry
        answers is never listed. */
    std::unique_ptr<Background> startRegistry(const std::filesystem::path& home) {
        if (!eventually([&] { return std::filesystem::exists(socket) || !daemon.running(); }) || !daemon.running()) return nullptr;
        auto started = std::make_unique<Background>(std::vector<std::string>{"/usr/libexec/at-spi2-registryd"}, environment(),
                                                    home / "a11y-registry.log");
        if (drive({"-", "registry"}).exitCode != 0) return nullptr;
        return started;
    }

    bool ready() const { return registry != nullptr; }

    std::vector<std::string> environment() const {
        return {"AT_SPI_BUS_ADDRESS=" + address, "DBUS_SESSION_BUS_ADDRESS=" + address};
    }

    /** One command of the driver (tests/hosts/a11y/AccessibleDriver.cpp) on Audacity's controls. */
    ProgramRun drive(std::vector<std::string> args) const {
        if (args.empty() || args.front() != "-") args.insert(args.begin(), "audacity");
        args.insert(args.begin(), PLUMORA_A11Y_DRIVER);
        return runCommand(args, environment());
    }

    /** The driver's command, which must be done. */
    void act(const std::vector<std::string>& args) const {
        const auto run = drive(args);
        std::string line;
        for (const auto& a : args) line += " " + quoted(a);
        ASSERT_EQ(run.exitCode, 0) << "driver" << line << ": " << run.out;
    }

    std::filesystem::path socket;
    std::string address;
    Background daemon;
    std::unique_ptr<Background> registry;
};

/** Sends the lines, each of which must be done. */
void runScript(Script& script, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const auto reply = script.command(line);
        ASSERT_TRUE(reply.has_value()) << line << ": no reply";
        EXPECT_NE(reply->find("BatchCommand finished: OK"), std::string::npos) << line << ": " << *reply;
    }
}

std::string exportLine(const std::filesystem::path& out) { return "Export2: Filename=" + out.string() + " NumChannels=2"; }

/** Imports the click, applies the plug-in with Audacity's current settings for it, exports the
    result to `out`. */
void applyToTheClick(Script& script, const std::filesystem::path& clip, const std::filesystem::path& out) {
    runScript(script, {"Import2: Filename=" + clip.string(), "SelectAll:", "PlumoraReverbVode:", exportLine(out)});
}

/** The exported click with the reverb, as Audacity gives it: nothing before the plug-in's
    latency has passed, a tail long after the click. */
void expectLateReverb(const std::filesystem::path& exported) {
    const auto wet = wavChannels(exported);
    ASSERT_EQ(wet.size(), 2u);
    for (const auto& channel : wet) {
        ASSERT_EQ(channel.size(), static_cast<std::size_t>(clipFrames));
        for (int t = 0; t < click + latency; ++t) ASSERT_LT(std::fabs(channel[static_cast<std::size_t>(t)]), 1e-3) << "frame " << t;
        double tail = 0.0; // from a tenth of a second after the click on
        for (auto t = static_cast<std::size_t>(click + latency + rate / 10); t < channel.size(); ++t) tail += channel[t] * channel[t];
        EXPECT_GT(tail, 1e-3) << "no reverb tail";
    }
}

/** The exported click through the dry path alone: the click the latency late, nothing else. */
void expectDryClickLate(const std::filesystem::path& exported) {
    const auto dry = wavChannels(exported);
    ASSERT_EQ(dry.size(), 2u);
    for (const auto& channel : dry) {
        ASSERT_EQ(channel.size(), static_cast<std::size_t>(clipFrames));
        for (std::size_t t = 0; t < channel.size(); ++t)
            ASSERT_NEAR(channel[t], t == static_cast<std::size_t>(click + latency) ? 0.5 : 0.0, 1e-3) << "frame " << t;
    }
}

/** What a start of Audacity here needs: the program, a display, and scripting pipes of its own.
    Where Audacity cannot have a /tmp of its own, the pipes in /tmp are free once no other
    Audacity runs: the test waits a while for that. */
void expectAudacityCanStart(const XScreen& screen) {
    ASSERT_TRUE(onPath("audacity")) << "audacity is not installed: run scripts/bootstrap";
    ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";
    if (privateTemporaryFolderRefused().empty()) return;
    ASSERT_TRUE(eventually([] { return audacities().empty(); }))
        << "another Audacity of this user holds the scripting pipes in /tmp, and this Audacity cannot have a /tmp of its "
           "own ("
        << privateTemporaryFolderRefused() << ")";
    std::filesystem::remove(scriptPipe("/tmp", "to"));
    std::filesystem::remove(scriptPipe("/tmp", "from"));
}

/** The parameters of one of the plug-in's sections in Audacity's plug-in settings (section names
    escape spaces), each with a space before and after, or "". */
std::string pluginSettingsLine(const std::filesystem::path& file, const std::string& section) {
    const std::string settings = readBytes(file);
    const auto plugin = settings.find("UGx1bW9yYSBSZXZlcmIgVm9kZQ"); // base64 of the plug-in's name, in its id
    if (plugin == std::string::npos) return "";
    const auto at = settings.find("/private/" + section + "]\nParameters=", plugin);
    if (at == std::string::npos) return "";
    const auto begin = settings.find('=', at) + 1;
    return " " + settings.substr(begin, settings.find('\n', begin) - begin) + " ";
}

// At its first start Audacity validates the plug-in (it once failed there: Audacity gives the
// block lengths as 8-byte Ints) and registers it valid and enabled, with no "New Plugins" dialog
// about incompatible plug-ins. Applied to a click through Audacity's scripting, the plug-in
// gives the reverb: a tail long after the click. Audacity 3.2 does not move an LV2's output back
// by the latency it reports (it never asks for it when applying), so the output comes that
// latency late: the dry path alone (Amount 0, as Audacity's current settings of the effect, which
// it applies when scripted without parameters) puts the click exactly that many samples later and
// nothing else; the wet sound starts no earlier.
TEST(Lv2InAudacity, IsRegisteredValidAndAppliesTheReverbLateByItsLatency) {
    if (sanitizerBuild) GTEST_SKIP() << "Audacity does not run with a sanitizer's runtime preloaded";
    const XScreen screen;
    expectAudacityCanStart(screen);
    if (HasFatalFailure()) return;

    const CopiedBundle copy(Format::LV2);
    const auto& home = copy.folder.path;
    prepareAudacityHome(home);
    const auto clip = home / "click.wav";
    writeClickWav(clip);
    const auto settingsFile = home / ".config" / "audacity" / "pluginsettings.cfg";
    const std::string effectId = "Path=" + std::string(pluginUri);

    {
        Audacity audacity(copy, "audacity-first.log");
        ASSERT_TRUE(audacity.process.started());
        Script script;
        ASSERT_TRUE(script.connect(audacity.process, audacity.temporaryFolder)) << audacity.report(screen);
        std::string registry;
        eventually([&] {
            registry = sectionHolding(readBytes(home / ".config" / "audacity" / "pluginregistry.cfg"), effectId);
            return !registry.empty() || !audacity.process.running();
        });
        EXPECT_NE(registry.find("\nValid=1"), std::string::npos) << registry;
        EXPECT_NE(registry.find("\nEnabled=1"), std::string::npos) << registry;
        const std::string titles = audacity.titlesOnceShown(screen);
        ASSERT_NE(titles.find("[Audacity]"), std::string::npos) << audacity.report(screen);
        EXPECT_EQ(titles.find("[New Plugins]"), std::string::npos) << audacity.report(screen);

        applyToTheClick(script, clip, home / "wet.wav");
        if (HasFatalFailure()) FAIL() << audacity.report(screen);
    }
    expectLateReverb(home / "wet.wav");
    if (HasFatalFailure()) return;

    // Audacity keeps the effect's settings in its plug-in settings, where the user's last values
    // of the dialog are: Amount 0 there, and a second Audacity applies the dry path.
    std::string settings = readBytes(settingsFile);
    const auto current = settings.find("/private/CurrentSettings]\nParameters=", settings.find("UGx1bW9yYSBSZXZlcmIgVm9kZQ"));
    ASSERT_NE(current, std::string::npos) << settings;
    const auto amount = settings.find("Amount=\"100\"", current);
    ASSERT_NE(amount, std::string::npos) << settings.substr(current, 400);
    settings.replace(amount, std::strlen("Amount=\"100\""), "Amount=\"0\"");
    std::ofstream(settingsFile, std::ios::binary) << settings;
    {
        Audacity audacity(copy, "audacity-second.log");
        Script script;
        ASSERT_TRUE(script.connect(audacity.process, audacity.temporaryFolder)) << audacity.report(screen);
        ASSERT_NE(audacity.titlesOnceShown(screen).find("[Audacity]"), std::string::npos) << audacity.report(screen);
        applyToTheClick(script, clip, home / "dry.wav");
        if (HasFatalFailure()) FAIL() << audacity.report(screen);
    }
    expectDryClickLate(home / "dry.wav");
    EXPECT_TRUE(audacitiesOf(home).empty());
}

/** A fresh home with the bundle and the click, an accessibility bus of its own, and Audacity on
    both with its project window shown and its scripting connected. Audacity is stopped before the
    bus, the bus before the home goes. */
struct DrivenAudacity {
    explicit DrivenAudacity(const XScreen& s) : screen(s) {}

    void start(const std::string& logName) {
        expectAudacityCanStart(screen);
        if (::testing::Test::HasFatalFailure()) return;
        prepareAudacityHome(home);
        if (::testing::Test::HasFatalFailure()) return;
        writeClickWav(clip);
        bus.emplace(home);
        ASSERT_TRUE(bus->ready()) << readBytes(home / "a11y-bus.log") << readBytes(home / "a11y-registry.log");
        audacity.emplace(copy, logName, bus->environment());
        ASSERT_TRUE(script.connect(audacity->process, audacity->temporaryFolder)) << report();
        ASSERT_NE(audacity->titlesOnceShown(screen).find("[Audacity]"), std::string::npos) << report();
    }

    std::string report() { return audacity ? audacity->report(screen) : std::string(); }

    /** Ends Audacity (what it exported stays in the home). */
    void stop() { audacity.reset(); }

    const XScreen& screen;
    const CopiedBundle copy{Format::LV2};
    const std::filesystem::path home = copy.folder.path;
    const std::filesystem::path clip = home / "click.wav";
    std::optional<AccessibilityBus> bus;
    std::optional<Audacity> audacity;
    Script script;
};

// Audacity 3.2 adds realtime effects in its side panel ("Add effect", then the plug-in under its
// vendor's name), which its scripting does not reach: the scripting command opens the panel, and
// its button and menu are driven through the accessibility tree. Audacity renders a track's
// realtime effects into what it exports: the export has the reverb, late by the latency as when
// the effect is applied, and it is the sound of the effect applied to the clip with the same
// (first-start) settings.
TEST(Lv2InAudacity, AsARealtimeEffectOnATrackItIsInTheExportedAudio) {
    if (sanitizerBuild) GTEST_SKIP() << "Audacity does not run with a sanitizer's runtime preloaded";
    const XScreen screen;
    DrivenAudacity session(screen);
    session.start("audacity-realtime.log");
    if (HasFatalFailure()) return;
    const auto& home = session.home;
    auto& bus = *session.bus;
    runScript(session.script, {"Import2: Filename=" + session.clip.string(), "SelectAll:", "AddRealtimeEffects:"});
    // The panel's "Add effect" button is drawn by Audacity and has no accessible name: it is the
    // control just before the hint the empty panel shows.
    const auto where = bus.drive({"centre-before", "Realtime effects are"});
    ASSERT_EQ(where.exitCode, 0) << session.report();
    int x = -1, y = -1;
    std::istringstream(where.out) >> x >> y;
    ASSERT_EQ(runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, {}).exitCode, 0);
    bus.act({"press", "menu", "Tarnwick by Orvale"});
    bus.act({"press", "menu item", "Plumora Reverb Vode"});
    bus.act({"hidden", "Realtime effects are"}); // the hint gives way to the effect's row
    if (HasFatalFailure()) FAIL() << session.report();
    runScript(session.script, {exportLine(home / "realtime.wav"), "SelectAll:", "RemoveTracks:"});
    applyToTheClick(session.script, session.clip, home / "applied.wav");
    if (HasFatalFailure()) FAIL() << session.report();
    session.stop();

    expectLateReverb(home / "realtime.wav");
    if (HasFatalFailure()) return;
    const auto realtime = wavChannels(home / "realtime.wav");
    const auto applied = wavChannels(home / "applied.wav");
    ASSERT_EQ(applied.size(), realtime.size());
    for (std::size_t c = 0; c < realtime.size(); ++c) {
        ASSERT_EQ(applied[c].size(), realtime[c].size());
        double largest = 0.0;
        for (std::size_t t = 0; t < realtime[c].size(); ++t) largest = std::max(largest, std::fabs(double(realtime[c][t]) - applied[c][t]));
        EXPECT_LT(largest, 1e-3) << "channel " << c << ": the realtime effect does not sound as the applied one";
    }
    EXPECT_TRUE(audacitiesOf(session.home).empty());
}

// The effect's dialog (Audacity's generic controls for an LV2) is opened from the Effect menu and
// closed again five times over (as a user closes its window, or by applying), and Audacity lives
// on. On the way, a user preset: values typed into the dialog are saved as a preset under
// "Presets & settings", and the dialog is closed without applying, so Audacity's current settings
// keep Amount 100; Audacity stores the preset with the plug-in's parameters. Chosen in a new
// dialog, the preset brings its values back into the controls and, applied, the dry path alone
// (its Amount 0) into the clip.
TEST(Lv2InAudacity, ItsDialogOpensAndClosesRepeatedlyAndAPresetSavedThereLoadsBack) {
    if (sanitizerBuild) GTEST_SKIP() << "Audacity does not run with a sanitizer's runtime preloaded";
    const XScreen screen;
    DrivenAudacity session(screen);
    session.start("audacity-dialog.log");
    if (HasFatalFailure()) return;
    const auto& home = session.home;
    auto& bus = *session.bus;
    auto& audacity = *session.audacity;
    const auto settingsFile = home / ".config" / "audacity" / "pluginsettings.cfg";
    runScript(session.script, {"Import2: Filename=" + session.clip.string(), "SelectAll:"});
    if (HasFatalFailure()) FAIL() << session.report();

    const std::string title = "Plumora Reverb Vode";
    const auto dialogs = [&] { return audacity.windowsTitled(screen, title); };
    const auto openDialog = [&] {
        bus.act({"press", "menu item", title + "..."});
        return !HasFatalFailure() && eventually([&] { return !dialogs().empty() || !audacity.process.running(); }) &&
               dialogs().size() == 1;
    };
    const auto closeDialog = [&] {
        for (const auto window : dialogs()) screen.askToClose(window);
        return eventually([&] { return dialogs().empty(); }) && audacity.process.running();
    };
    const auto field = [&](const std::string& label) {
        const auto run = bus.drive({"read", label});
        return run.exitCode == 0 ? std::strtod(run.out.c_str(), nullptr) : std::nan("");
    };
    // Three rounds here, two more with the preset below.
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(openDialog()) << "opening " << round << ": " << session.report();
        ASSERT_TRUE(closeDialog()) << "closing " << round << ": " << session.report();
    }

    ASSERT_TRUE(openDialog()) << session.report();
    bus.act({"fill", "Amount(pc):", "0"});
    bus.act({"fill", "Decay(pc):", "20"});
    bus.act({"press", "push button", "Presets & settings"});
    bus.act({"press", "menu item", "Save Preset..."});
    bus.act({"fill", "Preset name:", "Quiet room"});
    bus.act({"press", "push button", "OK"});
    if (HasFatalFailure()) FAIL() << session.report();
    std::string preset;
    eventually([&] { return !(preset = pluginSettingsLine(settingsFile, "UserPresets/Quiet\\ room")).empty(); });
    EXPECT_NE(preset.find(" Amount=\"0\" "), std::string::npos) << preset;
    EXPECT_NE(preset.find(" Decay=\"20\" "), std::string::npos) << preset;
    EXPECT_NE(preset.find(" Width=\"100\" "), std::string::npos) << preset;
    ASSERT_TRUE(closeDialog()) << session.report();
    EXPECT_NE(pluginSettingsLine(settingsFile, "CurrentSettings").find(" Amount=\"100\" "), std::string::npos);

    ASSERT_TRUE(openDialog()) << session.report();
    EXPECT_EQ(field("Amount(pc):"), 100.0);
    bus.act({"press", "push button", "Presets & settings"});
    bus.act({"press", "*", "User Presets"});
    bus.act({"press", "menu item", "Quiet room"});
    if (HasFatalFailure()) FAIL() << session.report();
    bool loaded = false;
    for (int look = 0; look < 50 && !loaded; ++look) {
        loaded = field("Amount(pc):") == 0.0 && field("Decay(pc):") == 20.0;
        if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(loaded) << "Amount " << field("Amount(pc):") << ", Decay " << field("Decay(pc):");
    bus.act({"press", "push button", "Apply"});
    ASSERT_TRUE(eventually([&] { return dialogs().empty(); })) << session.report();
    runScript(session.script, {exportLine(home / "preset.wav")});
    if (HasFatalFailure()) FAIL() << session.report();
    EXPECT_TRUE(audacity.process.running());
    session.stop();

    expectDryClickLate(home / "preset.wav");
    EXPECT_TRUE(audacitiesOf(session.home).empty());
}

} // namespace
} // namespace plumora::test
