// The LV2 bundle in Audacity 3.2 (Debian 12), the audio editor most Linux users apply effects in,
// on a virtual display with a home of the test's own: Audacity's start-up scan registers the
// plug-in valid and enabled without its "New Plugins" dialog, and the effect applied to a clip
// through Audacity's scripting module (mod-script-pipe) gives the reverb. Everything Audacity
// starts is stopped again, and its scripting pipes are removed.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/WavFile.h"
#include "tests/bundles/editor/EditorWindows.h"
#include "tests/bundles/hosts/HostProcess.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>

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

std::string scriptPipe(const char* direction) {
    return "/tmp/audacity_script_pipe." + std::string(direction) + "." + std::to_string(::getuid());
}

void removeScriptPipes() {
    std::filesystem::remove(scriptPipe("to"));
    std::filesystem::remove(scriptPipe("from"));
}

/** The other Audacity processes of this machine: the scripting pipes are one pair per user. */
std::vector<pid_t> otherAudacities(pid_t self) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid != self && readBytes(entry.path() / "comm") == "audacity\n" && !ended(pid)) found.push_back(pid);
    }
    return found;
}

/** The client's side of Audacity's scripting pipes: a command line in, its reply out. */
class Script {
public:
    ~Script() {
        for (int fd : {to, from})
            if (fd >= 0) ::close(fd);
    }

    /** Audacity's pipe server opens the command pipe for reading, then the reply pipe for writing. */
    bool connect(Background& audacity) {
        eventually([&] {
            to = ::open(scriptPipe("to").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return to >= 0 || !audacity.running();
        });
        if (to < 0) return false;
        ::fcntl(to, F_SETFL, 0);
        from = ::open(scriptPipe("from").c_str(), O_RDONLY | O_CLOEXEC);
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
    Audacity(const CopiedBundle& copy, const std::string& logName)
        : home(copy.folder.path),
          process({"sh", "-c", "cd " + quoted(home.string()) + " && exec audacity"}, environment(copy), home / logName),
          log(home / logName) {}
    ~Audacity() {
        process.stop();
        removeScriptPipes();
        std::filesystem::remove_all(home / "projects");
        std::filesystem::create_directories(home / "projects");
    }

    /** Audacity searches, besides LV2_PATH, a folder "lv2" relative to where it runs, and lilv
        crashes on a relative bundle path: it runs in the home, which holds none. */
    static std::vector<std::string> environment(const CopiedBundle& copy) {
        auto e = hostEnvironment(copy.folder.path);
        e.push_back("LV2_PATH=" + copy.bundle.parent_path().string());
        return e;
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
    Background process;
    std::filesystem::path log;
};

/** Imports the click, applies the plug-in with Audacity's current settings for it, exports the
    result to `out`. */
void applyToTheClick(Script& script, const std::filesystem::path& clip, const std::filesystem::path& out) {
    for (const std::string& line : {"Import2: Filename=" + clip.string(), std::string("SelectAll:"), std::string("PlumoraReverbVode:"),
                                   "Export2: Filename=" + out.string() + " NumChannels=2"}) {
        const auto reply = script.command(line);
        ASSERT_TRUE(reply.has_value()) << line << ": no reply";
        EXPECT_NE(reply->find("BatchCommand finished: OK"), std::string::npos) << line << ": " << *reply;
    }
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
    ASSERT_TRUE(onPath("audacity")) << "audacity is not installed: run scripts/bootstrap";
    const XScreen screen;
    ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";
    ASSERT_TRUE(eventually([] { return otherAudacities(0).empty(); })) << "another Audacity holds the scripting pipes";
    removeScriptPipes();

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
        ASSERT_TRUE(script.connect(audacity.process)) << audacity.report(screen);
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
    const auto wet = wavChannels(home / "wet.wav");
    ASSERT_EQ(wet.size(), 2u);
    for (const auto& channel : wet) {
        ASSERT_EQ(channel.size(), static_cast<std::size_t>(clipFrames));
        for (int t = 0; t < click + latency; ++t) ASSERT_LT(std::fabs(channel[static_cast<std::size_t>(t)]), 1e-3) << "frame " << t;
        double tail = 0.0; // from a tenth of a second after the click on
        for (auto t = static_cast<std::size_t>(click + latency + rate / 10); t < channel.size(); ++t) tail += channel[t] * channel[t];
        EXPECT_GT(tail, 1e-3) << "no reverb tail";
    }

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
        ASSERT_TRUE(script.connect(audacity.process)) << audacity.report(screen);
        ASSERT_NE(audacity.titlesOnceShown(screen).find("[Audacity]"), std::string::npos) << audacity.report(screen);
        applyToTheClick(script, clip, home / "dry.wav");
        if (HasFatalFailure()) FAIL() << audacity.report(screen);
    }
    const auto dry = wavChannels(home / "dry.wav");
    ASSERT_EQ(dry.size(), 2u);
    for (const auto& channel : dry) {
        ASSERT_EQ(channel.size(), static_cast<std::size_t>(clipFrames));
        for (std::size_t t = 0; t < channel.size(); ++t)
            ASSERT_NEAR(channel[t], t == static_cast<std::size_t>(click + latency) ? 0.5 : 0.0, 1e-3) << "frame " << t;
    }
    EXPECT_TRUE(otherAudacities(0).empty());
}

} // namespace
} // namespace plumora::test
