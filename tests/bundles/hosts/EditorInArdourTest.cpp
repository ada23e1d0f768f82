// The product in Ardour 7, a GTK 2 host people run, on a JACK server of the test's own: a session
// holding the plug-in as LV2 and as VST3 (made by Ardour's own Lua session tool, ardour7-lua)
// opens with both plug-in editors open, as a user's session saved with them open does. The host's
// window is drawn, each editor shows the page, GTK 3 never comes into Ardour, closing the editor
// windows leaves no page-view program behind (Ardour only hides a VST3's), opening them again
// from Ardour's mixer shows the page with the values set meanwhile, and Ardour quits cleanly
// when asked (Ctrl+Q, sent with xdotool) with nothing of the editors' left running.
// ctest runs this on a virtual display (xvfb-run) large enough for the three windows side by side.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/JackServer.h"
#include "tests/bundles/SavedState.h"
#include "tests/bundles/editor/EditorWindows.h"
#include "tests/bundles/hosts/HostProcess.h"

#include <array>
#include <bit>
#include <cmath>
#include <regex>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plumora::test {
namespace {

constexpr const char* pluginUri = "https://orvale.com/plugins/plumora-reverb-vode";
// Where Debian's ardour package keeps its libraries and its VST3 scanner.
constexpr const char* ardourLibraries = "/usr/lib/ardour7";
constexpr const char* ardourScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

/** Ardour's preferences in a home of the test's own: past the first-run wizard, the JACK
    backend started without asking, and the VST3 folder where the copy lies. */
void prepareArdourHome(const std::filesystem::path& home, const std::filesystem::path& vst3Folder) {
    const auto config = home / ".config" / "ardour7";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(home / ".local" / "share");
    std::ofstream(config / ".a7").put('\n');
    std::ofstream(config / "config") << R"(<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="plugin-path-vst3" value=")" << vst3Folder.string() << R"("/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000"
               buffer-size="512" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output=""
               active="1" use-buffered-io="0" midi-option="" lru="1"/>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
)";
}

/** Lua: prints "<key> <value> <label>" for each control Ardour shows of a plug-in insert (its
    generic controls, read by the parameter they stand for); sets a control by its label. */
constexpr const char* controlFunctions = R"lua(local function print_controls (key, insert)
  local controls = insert:to_automatable ()
  for parameter in controls:all_automatable_params ():iter () do
    local control = controls:automation_control (parameter, false)
    print (key, control:get_value (), control:desc ().label)
  end
end
local function set_control (insert, label, value)
  local controls = insert:to_automatable ()
  local found = false
  for parameter in controls:all_automatable_params ():iter () do
    local control = controls:automation_control (parameter, false)
    if control:desc ().label == label then
      control:set_value (value, PBD.GroupControlDisposition.NoGroup)
      found = true
    end
  end
  assert (found, "no control " .. label)
end
)lua";

/** Lua: prints "osc <format> <number>", the number by which Ardour's OSC surface names a
    parameter of a plug-in: it counts the plug-in's control parameters from 1. */
constexpr const char* oscNumberFunction = R"lua(local function print_osc_number (format, p, label)
  local plugin = p:to_insert ():plugin (0)
  local n = 0
  for j = 0, plugin:parameter_count () - 1 do
    if plugin:parameter_is_control (j) then
      n = n + 1
      if plugin:parameter_label (j) == label then print ("osc", format, n) end
    end
  end
end
)lua";

/** One track per format, each with the plug-in; prints "plugin <track> <route id> <processor id>",
    and "inserted <value> <label>" for the LV2's controls as Ardour reads them right after insertion.
    With `tone`, Ardour's own sine generator (-18 dBFS) plays into the plug-in. Made on Ardour's
    dummy backend, which keeps no time: on a loaded machine, JACK now and then refuses a track's
    ports or a plug-in made while others run behind its clock. */
std::string sessionScript(const std::filesystem::path& folder, bool tone = false, bool twoVst3 = false) {
    // With twoVst3, two tracks of the VST3 alone, named One and Two.
    const std::string formats = twoVst3 ? R"lua({ { "One", ARDOUR.PluginType.VST3, "Plumora Reverb Vode" },
                  { "Two", ARDOUR.PluginType.VST3, "Plumora Reverb Vode" } })lua"
                                        : R"lua({ { "LV2", ARDOUR.PluginType.LV2, ")lua" + std::string(pluginUri) + R"lua(" },
                  { "VST3", ARDOUR.PluginType.VST3, "Plumora Reverb Vode" } })lua";
    return controlFunctions + std::string(oscNumberFunction) + std::string(R"lua(AudioEngine:set_backend ("None (Dummy)", "", "")
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
assert (create_session (")lua") + folder.string() + R"lua(", "plumora", 48000), "no session")
local formats = )lua" + formats + R"lua(
local tracks = Session:new_audio_track (2, 2, nil, #formats, "", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true)
assert (tracks:size () == #formats, "Ardour made no tracks")
local i = 0
for track in tracks:iter () do
  i = i + 1
  local t = formats[i]
  track:set_name (t[1])
  local at = 0
  if )lua" + std::string(tone ? "true" : "false") + R"lua( then
    local g = ARDOUR.LuaAPI.new_plugin (Session, "SinGen", ARDOUR.PluginType.Lua, "")
    assert (not g:isnil (), "no sine generator")
    track:to_route ():add_processor_by_index (g, 0, nil, true)
    at = 1
  end
  local p = ARDOUR.LuaAPI.new_plugin (Session, t[3], t[2], "")
  assert (not p:isnil (), "Ardour does not know the " .. t[1] .. " plug-in")
  track:to_route ():add_processor_by_index (p, at, nil, true)
  print ("plugin", t[1], track:to_stateful ():id ():to_s (), p:to_stateful ():id ():to_s ())
  print_osc_number (t[1], p, "Sphere")
  if t[1] == "LV2" then print_controls ("inserted", p:to_insert ()) end
end
Session:save_state ("", false, false, false, false, false)
close_session ()
)lua";
}

/** Copies of both bundles, a home of Ardour's own where its LV2 search path finds the LV2, and
    a JACK server (at 512-frame periods) started by the test. */
// Ardour, built without the sanitizers, does not get through its VST3 scan with a sanitizer's
// runtime preloaded; sanitizer builds leave the plug-in in Ardour to the plain build's runs and
// check it in the hosts built with them.
#ifdef PLUMORA_SANITIZER_BUILD
constexpr bool sanitizerBuild = true;
#else
constexpr bool sanitizerBuild = false;
#endif

/** ardour7-lua on a script written into `folder`, to its end while it moves on (a busy machine
    slows it, a hung one is stopped): its output, with what it wrote to stderr, where Ardour's
    warnings go, in `errors`, apart from the report's lines. It runs in a folder of its own,
    `folder`/`name`.run, where a crash leaves its core dump (where the system writes core dumps to
    the crashing program's folder). */
ProgramRun runArdourLua(const std::filesystem::path& folder, const std::string& name, const std::string& script,
                        const std::vector<std::string>& environment, std::string& errors) {
    const auto file = folder / (name + ".lua");
    const auto errorFile = folder / (name + ".err");
    const auto runFolder = folder / (name + ".run");
    std::filesystem::remove_all(runFolder);
    std::filesystem::create_directories(runFolder);
    std::ofstream(file) << script;
    ProgramRun run = runWhileProgressing(
        {"sh", "-c", "ulimit -c unlimited 2>/dev/null; cd \"$1\" && shift && exec \"$@\" 2>" + quoted(errorFile.string()), "sh",
         runFolder.string(), "ardour7-lua", file.string()},
        environment, folder / (name + ".out"), {errorFile}, std::chrono::seconds(120));
    errors = readBytes(errorFile);
    return run;
}

/** Whether a run of ardour7-lua on the test's JACK server that ended on SIGSEGV is, on the
    evidence, a crash of Ardour's or JACK's and not the plug-in's, and why (or why not). On a
    loaded machine libjack's notification thread now and then misses the server's answer ("Cannot
    callback the server in notification thread!") and Ardour, left without a transport master
    manager, dies. That is believed only with both messages, and with the backtrace of the thread
    that crashed (from the core dump, when the system left one and gdb reads it) showing no frame
    of the plug-in's. Other threads of the plug-in's (sleeping in its poll, say) are no evidence
    either way. */
std::pair<bool, std::string> crashedInJackNotInThePlugin(const ProgramRun& run, const std::string& errors,
                                                         const std::filesystem::path& runFolder,
                                                         const std::vector<std::string>& pluginFiles) {
    if (run.exitCode != 128 + SIGSEGV) return {false, "it did not end on SIGSEGV"};
    for (const char* message : {"Cannot callback the server in notification thread!", "Cannot initialize transport master manager"})
        if ((run.out + errors).find(message) == std::string::npos) return {false, std::string("JACK did not say \"") + message + "\""};
    std::filesystem::path core;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runFolder, error))
        if (entry.path().filename().string().rfind("core", 0) == 0) core = entry.path();
    if (core.empty() || !onPath("gdb")) return {true, "JACK's messages and SIGSEGV; no core dump to read"};
    // A core dump's current thread is the one the signal hit.
    const ProgramRun trace = runCommand({"gdb", "-q", "-batch", "-ex", "bt", std::string(ardourLibraries) + "/luasession",
                                         core.string()},
                                        {});
    std::filesystem::remove(core);
    std::vector<std::string> marks(pluginFiles);
    for (const char* own : {"Orvale::", "Patchkit::", "juce::", "/juce/modules/"}) marks.emplace_back(own);
    for (const auto& line : trace.lines())
        if (line.rfind('#', 0) == 0)
            for (const auto& mark : marks)
                if (line.find(mark) != std::string::npos) return {false, "the plug-in's frame in the crash: " + line + "\n" + trace.out};
    if (trace.out.find("#0") == std::string::npos) return {true, "JACK's messages and SIGSEGV; gdb read no backtrace"};
    return {true, "JACK's messages and SIGSEGV, and no frame of the plug-in's in the crashed thread:\n" + trace.out};
}

struct ArdourHome {
    ArdourHome() : environment(withLv2(hostEnvironment(home.path), lv2)), jack(home.path, environment, 512) {
        prepareArdourHome(home.path, vst3.bundle.parent_path());
    }

    /** Ardour's VST3 scan of the copy, then the session of sessionScript made by ardour7-lua;
        the tool's output (its scan's too on failure). */
    ProgramRun makeSession(bool tone, bool twoVst3 = false) const {
        // Ardour learns of a VST3 from its scanner, which a user's Ardour runs when asked to look
        // for new plug-ins; the session tool and the GUI then read what it found. Ardour trusts
        // what the scanner found only when it is newer, by the second, than the bundle: an
        // installed bundle is older than the scan, the copy is made so.
        const auto installed = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
        std::filesystem::last_write_time(vst3.bundle, installed);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(vst3.bundle))
            std::filesystem::last_write_time(entry.path(), installed);
        const ProgramRun scanned = runWhileProgressing(
            {ardourScanner, vst3.bundle.string()}, {"HOME=" + home.path.string(), "LD_LIBRARY_PATH=" + std::string(ardourLibraries)},
            home.path / "vst3-scan.out", {}, std::chrono::seconds(60));
        EXPECT_EQ(scanned.exitCode, 0) << scanned.out;
        std::string errors;
        ProgramRun made = runArdourLua(home.path, "make-session", sessionScript(sessionFolder, tone, twoVst3), environment, errors);
        EXPECT_EQ(made.exitCode, 0) << made.out << errors << "\nVST3 scan:\n" << scanned.out;
        return made;
    }

    const CopiedBundle lv2{Format::LV2}, vst3{Format::VST3};
    const TempFolder home;
    const std::filesystem::path sessionFolder = home.path / "plumora"; // Ardour opens a folder named as its session
    const std::vector<std::string> environment;
    JackServer jack;

private:
    static std::vector<std::string> withLv2(std::vector<std::string> e, const CopiedBundle& lv2) {
        e.push_back("LV2_PATH=" + lv2.bundle.parent_path().string());
        return e;
    }
};

/** Marks the plug-ins' editor windows open in the session file, where Ardour keeps them for a
    user who saved with them open, each at its place on the screen; and drops the dummy backend's
    hints, which would make Ardour ask about the changed device when it opens on JACK. */
void openEditorsOnLoad(const std::filesystem::path& sessionFile, const ProgramRun& made) {
    std::string windows;
    int x = 0;
    for (const auto& words : reportLines(made, "plugin")) {
        windows += "      <Window name=\"P-" + words.at(2) + "-" + words.at(3) + "\" visible=\"1\" x-off=\"" +
                   std::to_string(x) + "\" y-off=\"760\" x-size=\"-1\" y-size=\"-1\" custom-ui=\"1\"/>\n";
        x += 1200;
    }
    std::string session = readBytes(sessionFile);
    const auto hints = session.find("<EngineHints ");
    if (hints != std::string::npos) session.erase(hints, session.find('\n', hints) + 1 - hints);
    const auto end = session.rfind("</Session>");
    ASSERT_NE(end, std::string::npos);
    session.insert(end, "  <Extra>\n    <UI>\n" + windows + "    </UI>\n  </Extra>\n");
    std::ofstream(sessionFile, std::ios::binary) << session;
}

/** Ardour's own look in its main window: the dark theme with the green digits of its clocks. A
    window the host never drew is one flat colour. */
bool isArdoursWindow(const ScreenPicture& picture) {
    int green = 0;
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        if (picture.rgb[i + 1] >= 150 && picture.rgb[i + 1] - picture.rgb[i] >= 60 && picture.rgb[i + 1] - picture.rgb[i + 2] >= 60)
            ++green;
    return green >= 200 && lookAt(picture).spread >= 8.0;
}

/** Where two pictures of one size differ: "columns x0-x1, rows y0-y1", or "" when they do not. */
std::string whereTheyDiffer(const ScreenPicture& a, const ScreenPicture& b) {
    if (a.width != b.width || a.height != b.height) return "the window's size";
    int left = a.width, right = -1, top = a.height, bottom = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x)) * 3;
            if (std::equal(a.rgb.begin() + static_cast<std::ptrdiff_t>(at), a.rgb.begin() + static_cast<std::ptrdiff_t>(at + 3),
                           b.rgb.begin() + static_cast<std::ptrdiff_t>(at)))
                continue;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return "";
    return "columns " + std::to_string(left) + "-" + std::to_string(right) + ", rows " + std::to_string(top) + "-" +
           std::to_string(bottom);
}

/** Whether the user's space bar rolls Ardour's transport, and a second one stops it: "" when it
    does, or what failed. The session's window below its menus (whose right end shows the changing
    DSP load) goes on changing while the transport rolls, with its clocks, and stays as it is
    while stopped. A busy machine only slows the drawing: each state is waited for, not timed. The
    answer tells a screen that never settled (the check could not be made) from keys that did not
    arrive (it settled, and the space bar changed nothing), with the pictures in `name`-*.png. */
std::string spaceBarRollsAndStopsTheTransport(const PageUser& user, unsigned long main, const std::string& name) {
    const XScreen& screen = user.screen;
    const auto belowTheMenus = [&] {
        auto shot = screen.grab(main);
        const auto row = static_cast<std::size_t>(shot.width) * 3;
        const auto cut = std::min<std::size_t>(static_cast<std::size_t>(std::max(shot.height, 0)), 25);
        shot.rgb.erase(shot.rgb.begin(), shot.rgb.begin() + static_cast<std::ptrdiff_t>(cut * row));
        shot.height -= static_cast<int>(cut);
        return shot;
    };
    ScreenPicture first, second;
    const auto settled = [&] {
        return PageUser::soon([&] {
            first = belowTheMenus();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            second = belowTheMenus();
            return first.rgb == second.rgb;
        });
    };
    const auto unsettled = [&](const std::string& when) {
        return "the screen never settled " + when + " (it still changed at " + whereTheyDiffer(first, second) + ": " +
               saveArtefact(first, name + "-unsettled-1.png").string() + ", " +
               saveArtefact(second, name + "-unsettled-2.png").string() + ")";
    };
    if (!settled()) return unsettled("before the space bar");
    const auto stopped = second;
    // Where the key goes: a field of the page keeps it from Ardour.
    const bool pageHadTheKeys = user.pageHasTheKeys();
    const std::string focus = runCommand({"xdotool", "getwindowfocus", "getwindowname"}, {}).out;
    PageUser::xdotool({"key", "space"});
    ScreenPicture now;
    // A host starved of the processor draws late: the change is waited for generously.
    const bool rolled = eventually([&] {
        now = belowTheMenus();
        return now.rgb != stopped.rgb;
    });
    // The second space bar only after a roll: sent otherwise, it would start the transport, and
    // every later check would wait for a screen that never settles.
    if (!rolled)
        return std::string(pageHadTheKeys ? "the keys did not arrive: the page's program had the keyboard focus"
                                          : "the keys did not arrive or were not acted on: Ardour had the keyboard focus (\"" +
                                                focus.substr(0, focus.find('\n')) + "\")") +
               ", and the settled screen did not change after the space bar (" +
               saveArtefact(now, name + "-not-rolled.png").string() + ")";
    PageUser::xdotool({"key", "space"});
    if (!settled()) return unsettled("after the second space bar");
    return "";
}

/** Keys the page does not use are Ardour's once no field of the page has them: after a plain
    click in the page (which leaves the keyboard where it was), and after a dial's value typed and
    ended by Escape and by Enter (which hand it back), the space bar, typed with the pointer still
    over the page, runs Ardour's transport. */
void expectTheSpaceBarRunsArdoursTransport(const PageUser& user, unsigned long main, const std::string& format) {
    // The window manager activates the editor's window on the click.
    EXPECT_TRUE(user.clickLeavesTheKeysToTheHost());
    EXPECT_EQ(spaceBarRollsAndStopsTheTransport(user, main, "space-" + format + "-click"), "")
        << "after a click in the page";
    for (const std::string end : {"Escape", "Return"}) {
        ASSERT_TRUE(user.typeIntoDial(249, 250, "37", end)) << end;
        EXPECT_EQ(spaceBarRollsAndStopsTheTransport(user, main, "space-" + format + "-" + end), "")
            << "after a value typed and ended by " << end;
    }
}

/** Turns Ardour's OSC surface on in the session: the test changes a plug-in's value through it
    while the editor is closed, as a control surface or Ardour's generic controls do. */
void enableOsc(const std::filesystem::path& sessionFile) {
    std::string session = readBytes(sessionFile);
    const std::string off = R"x(<Protocol name="Open Sound Control (OSC)" active="0"/>)x";
    const auto at = session.find(off);
    ASSERT_NE(at, std::string::npos) << "the session names no OSC surface";
    session.replace(at, off.size(), R"x(<Protocol name="Open Sound Control (OSC)" active="1"/>)x");
    std::ofstream(sessionFile, std::ios::binary) << session;
}

/** The UDP port of Ardour's OSC surface: the one of Ardour's sockets bound in 3819-3838 (Ardour
    takes the next port when one is taken, so parallel runs each have their own); 0 until it
    listens. Read from /proc: Ardour 7.3 writes no address file. */
int oscPort(pid_t ardour) {
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(ardour) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...", addresses in hex.
    for (const auto& line : ProgramRun{0, readBytes("/proc/net/udp")}.lines()) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos || sockets.count(inode) == 0) continue;
        const int port = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
        if (port >= 3819 && port < 3839) return port;
    }
    return 0;
}

/** Sets a plug-in parameter through Ardour's OSC surface: "/strip/plugin/parameter" with the
    strip and the plug-in on it counted from 1 in the session's order, the parameter by its OSC
    number and the value in the plug-in's own range. */
bool sendOscParameter(int port, int strip, int plugin, int parameter, float value) {
    std::string message;
    const auto text = [&](const std::string& s) { message += s; message.append(4 - s.size() % 4, '\0'); };
    const auto word = [&](std::uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((w >> shift) & 0xffu);
    };
    text("/strip/plugin/parameter");
    text(",iiif");
    for (const int i : {strip, plugin, parameter}) word(static_cast<std::uint32_t>(i));
    word(std::bit_cast<std::uint32_t>(value));
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto sent = ::sendto(socket, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(socket);
    return sent == static_cast<ssize_t>(message.size());
}

/** Where Ardour's mixer shows each strip's plug-in, left to right: its entry in the strip's
    processor box, in the dark red of a plug-in placed before the fader (the fader's entry is
    blue, a strip's colour button narrower). Rows of at least 80 such pixels, taken together
    where they overlap; the entry's lettering breaks a few rows. */
std::vector<std::pair<int, int>> pluginEntriesIn(const ScreenPicture& picture) {
    struct Box {
        int left, right, top, bottom;
    };
    std::vector<Box> boxes;
    const auto red = [&](int x, int y) {
        const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 3;
        const int r = picture.rgb[at], g = picture.rgb[at + 1], b = picture.rgb[at + 2];
        return r >= 70 && r <= 170 && r - g >= 30 && std::abs(g - b) <= 10;
    };
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            int end = x;
            while (end < picture.width && red(end, y)) ++end;
            if (end - x >= 80) {
                const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) {
                    return x < b.right && end > b.left && y <= b.bottom + 12;
                });
                if (box == boxes.end())
                    boxes.push_back({x, end, y, y});
                else
                    *box = {std::min(box->left, x), std::max(box->right, end), box->top, y};
            }
            x = end;
        }
    std::vector<std::pair<int, int>> entries;
    for (const auto& b : boxes)
        if (b.bottom - b.top >= 8 && b.bottom - b.top <= 30) entries.emplace_back((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    std::sort(entries.begin(), entries.end());
    return entries;
}

/** The page-view programs of one format's editor (each runs from its own bundle). */
std::vector<pid_t> pageProgramsFor(pid_t host, const std::string& format) {
    const auto bundle = format == "LV2" ? ".lv2/" : ".vst3/";
    std::vector<pid_t> found;
    for (const pid_t program : pageProgramsOf(host))
        if (commandOf(program).find(bundle) != std::string::npos) found.push_back(program);
    return found;
}

/** The editors closed, the user opens them again from Ardour's mixer (a double click on the
    plug-in's entry), four times over: each time the page is drawn and shows the Sphere that
    Ardour's OSC surface set while the editors were closed (III, II, III), one page-view program
    runs per editor, and closing leaves none within a few seconds; the last time the editors are
    opened again at once after closing. Ardour shows the VST3's hidden editor again; the LV2's it
    makes anew. */
template <typename Lost, typename Report>
void reopenTheEditorsAFewTimes(const XScreen& screen, const Background& ardour, unsigned long main, const ProgramRun& made,
                               Lost lost, Report report) {
    const std::vector<std::string> formats{"LV2", "VST3"}; // the strips, in the mixer's order
    std::map<std::string, int> sphere;
    for (const auto& line : reportLines(made, "osc")) sphere[line.at(1)] = std::stoi(line.at(2));
    ASSERT_EQ(sphere.size(), formats.size()) << made.out;
    int port = 0;
    ASSERT_TRUE(eventually([&] { return (port = oscPort(ardour.id())) > 0 || lost(); }) && port > 0) << report();

    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(main), "key", "alt+m"}, {}).exitCode, 0);
    std::vector<std::pair<int, int>> entries;
    ScreenPicture mixer;
    const bool found = eventually([&] {
        entries = pluginEntriesIn(mixer = screen.grab(main));
        return entries.size() == formats.size() || lost();
    }) && entries.size() == formats.size();
    ASSERT_TRUE(found) << "the plug-ins' entries are not found in " << saveArtefact(mixer, "ardour-mixer.png") << "\n" << report();

    const auto shownEditors = [&] {
        std::map<std::string, unsigned long> editors;
        for (const auto window : screen.windowsOf(ardour.id()))
            for (const auto& format : formats)
                if (screen.titleOf(window).rfind(format + ": ", 0) == 0) editors[format] = window;
        return editors;
    };
    const auto doubleClick = [&](const std::pair<int, int>& at) {
        return PageUser::xdotool({"mousemove", "--window", std::to_string(main), std::to_string(at.first),
                                  std::to_string(at.second), "click", "--repeat", "2", "--delay", "80", "1"});
    };
    // The Sphere each opening shows, set while the editors were closed when it changes, and
    // whether they are then closed until their programs ended: the last opening comes at once,
    // while the VST3's hidden editor still has its program.
    struct Opening {
        int sphere;
        bool closedUntilTheEnd;
    };
    int sphereSet = 0;
    int round = 0;
    for (const auto& opening : {Opening{1, true}, Opening{0, true}, Opening{1, false}, Opening{1, true}}) {
        SCOPED_TRACE("reopened " + std::to_string(++round) + " times");
        if (opening.sphere != sphereSet) {
            for (std::size_t strip = 0; strip < formats.size(); ++strip)
                ASSERT_TRUE(sendOscParameter(port, static_cast<int>(strip) + 1, 1, sphere[formats[strip]],
                                             static_cast<float>(opening.sphere)));
            sphereSet = opening.sphere;
            // Ardour's OSC thread takes the value at once; a moment later the editors are opened.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }

        std::map<std::string, unsigned long> editors;
        for (std::size_t strip = 0; strip < formats.size(); ++strip) {
            // A double click split by a busy machine is two single clicks: one more when no window
            // came for a long while (another one would close a window that was only late).
            for (int attempt = 0; attempt < 2 && editors.count(formats[strip]) == 0 && !lost(); ++attempt) {
                ASSERT_TRUE(doubleClick(entries[strip]));
                eventually([&] { return (editors = shownEditors()).count(formats[strip]) == 1 || lost(); });
            }
        }
        ASSERT_EQ(editors.size(), formats.size()) << report();

        for (const auto& format : formats) {
            SCOPED_TRACE(format);
            ScreenPicture picture;
            // Ardour's plug-in window has its tool bar above the page.
            const auto showsTheValue = [&] {
                picture = screen.grab(editors[format]);
                const auto [ii, iii] = litSphereKeys(picture, 34);
                return lookAt(picture).isThePage() && (opening.sphere == 1 ? ii == 0 && iii > 20 : ii > 20 && iii == 0);
            };
            const bool shown = eventually([&] { return showsTheValue() || lost(); }) && showsTheValue();
            const auto artefact = saveArtefact(picture, "editor-in-ardour-" + format + "-reopened-" + std::to_string(round) + ".png");
            EXPECT_TRUE(shown) << lookAt(picture) << ", Sphere keys lit " << litSphereKeys(picture, 34).first << " "
                               << litSphereKeys(picture, 34).second << " (Sphere set to " << opening.sphere << "), in "
                               << artefact;
            // A program the LV2's last editor left may still be on its way out.
            EXPECT_TRUE(eventually([&] { return pageProgramsFor(ardour.id(), format).size() == 1 || lost(); }))
                << pageProgramsFor(ardour.id(), format).size() << " page-view programs\n" << report();
        }

        for (const auto& format : formats)
            screen.askToClose(editors[format]);
        if (!opening.closedUntilTheEnd) {
            ASSERT_TRUE(eventually([&] { return shownEditors().empty() || lost(); }) && !lost()) << report();
            continue;
        }
        const auto closing = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return pageProgramsOf(ardour.id()).empty() || lost(); }) && !lost())
            << "page-view programs left: " << pageProgramsOf(ardour.id()).size() << "\n" << report();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(20));
    }
}

/** Ardour's GUI on a session saved with the plug-ins' editors open, on the test's JACK server. */
struct ArdourOnScreen {
    ArdourOnScreen(const XScreen& screen, const std::filesystem::path& home, const std::filesystem::path& session,
                   const std::vector<std::string>& environment)
        : screen(screen), log(home / "ardour.log"),
          ardour({"ardour", "--no-splash", "--no-announcements", session.string()}, environment, log) {}

    bool lost() { return !ardour.running() || !gtk3LibraryIn(ardour.id()).empty(); }

    /** What the user would see: Ardour's windows by title, each kept as a screenshot, and its log. */
    std::string report() {
        std::string text = "GTK 3 library: " + gtk3LibraryIn(ardour.id()) + "\nwindows:";
        int n = 0;
        for (const auto window : screen.windowsOf(ardour.id()))
            text += " [" + screen.titleOf(window) + "] in " +
                    saveArtefact(screen.grab(window), "ardour-window-" + std::to_string(++n) + ".png").string();
        return text + "\n" + readBytes(log);
    }

    /** Waits for the session's window and the two editors, told apart by their titles. The window
        manager places new windows as it likes; each goes back where the session keeps it, side by
        side, so that no screenshot of one shows another. */
    void findTheWindows() {
        eventually([&] {
            for (const auto window : screen.windowsOf(ardour.id())) {
                const auto title = screen.titleOf(window);
                if (title.rfind("plumora - Ardour", 0) == 0) main = window;
                for (const char* format : {"LV2", "VST3"})
                    if (title.rfind(std::string(format) + ": ", 0) == 0) editors[format] = window;
            }
            return (main != 0 && editors.size() == 2) || lost();
        });
        if (main != 0) WindowManager::move(main, 0, 0);
        for (const auto& [format, window] : editors) WindowManager::move(window, format == "LV2" ? 0 : 1200, 760);
    }

    const XScreen& screen;
    const std::filesystem::path log;
    Background ardour;
    unsigned long main = 0;
    std::map<std::string, unsigned long> editors;
};

/** Ardour's desktop: a virtual display, a window manager (where the keyboard goes after a click is
    its to say, as on a desktop), Ardour's home and the test's JACK server. */
class ArdourDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (sanitizerBuild) GTEST_SKIP() << "Ardour does not run with a sanitizer's runtime preloaded";
        for (const char* program : {"ardour", "ardour7-lua", "xdotool"})
            ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
        ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";
        ASSERT_TRUE(setup.jack.start()) << readBytes(setup.jack.log);
        ASSERT_TRUE(manager.emplace(setup.home.path).start()) << readBytes(setup.home.path / "openbox.log");
    }

    const XScreen screen;
    ArdourHome setup;
    std::optional<WindowManager> manager;
};

class EditorInArdour : public ArdourDesktop {};
class GeometryValuesInArdour : public ArdourDesktop {};

TEST_F(EditorInArdour, ASessionWithThePluginAsLv2AndVst3OpensWithBothEditorsShowingThePage) {
    const ProgramRun made = setup.makeSession(false);
    const auto& sessionFolder = setup.sessionFolder;
    const auto& home = setup.home;
    JackServer& jack = setup.jack;
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    openEditorsOnLoad(sessionFolder / "plumora.ardour", made);
    enableOsc(sessionFolder / "plumora.ardour");

    ArdourOnScreen onScreen{screen, home.path, sessionFolder, jack.environment};
    Background& ardour = onScreen.ardour;
    ASSERT_TRUE(ardour.started());
    const auto lost = [&] { return onScreen.lost(); };
    const auto report = [&] { return onScreen.report(); };
    onScreen.findTheWindows();
    ASSERT_EQ(gtk3LibraryIn(ardour.id()), "") << report();
    ASSERT_NE(onScreen.main, 0u) << report();
    const unsigned long main = onScreen.main;
    auto& editors = onScreen.editors;

    ScreenPicture picture;
    const bool drawn = eventually([&] {
        picture = screen.grab(main);
        return isArdoursWindow(picture) || lost();
    }) && isArdoursWindow(picture);
    const auto sessionArtefact = saveArtefact(picture, "ardour-session.png");
    EXPECT_TRUE(drawn) << lookAt(picture) << " in " << sessionArtefact;

    for (const char* format : {"LV2", "VST3"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(editors.count(format), 1u) << report();
        const bool shown = eventually([&] {
            picture = screen.grab(editors[format]);
            return lookAt(picture).isThePage() || lost();
        }) && lookAt(picture).isThePage();
        const auto artefact = saveArtefact(picture, std::string("editor-in-ardour-") + format + ".png");
        EXPECT_TRUE(shown) << lookAt(picture) << " in " << artefact;
    }
    EXPECT_EQ(gtk3LibraryIn(ardour.id()), "");

    // A name with a space typed into each editor's save dialog: the program is saved under it,
    // and the keys went to the page, not to Ardour's shortcuts (the space bar would start the
    // transport, whose clock would then move in the session's window).
    const auto programs = home.path / ".config" / "Tarnwick" / "com.orvale.plumora-lite" / "programs";
    for (const char* format : {"LV2", "VST3"}) {
        SCOPED_TRACE(format);
        // Ardour's plug-in window has its tool bar above the page.
        const PageUser user{screen, editors[format], pageProgramsOf(ardour.id()), 34};
        const auto name = std::string(format) + " take";
        // The window below its menu bar, whose right end shows the changing DSP load.
        const auto belowTheMenus = [&] {
            auto shot = screen.grab(main);
            const auto row = static_cast<std::size_t>(shot.width) * 3;
            shot.rgb.erase(shot.rgb.begin(), shot.rgb.begin() + static_cast<std::ptrdiff_t>(std::min(shot.rgb.size(), 25 * row)));
            return shot;
        };
        const auto before = belowTheMenus();
        ASSERT_TRUE(user.saveAs(name)) << report();
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(programs / (name + ".orvp")); })) << name;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto after = belowTheMenus();
        EXPECT_TRUE(before.rgb == after.rgb) << "the session's window changed while the name was typed: see "
                                             << saveArtefact(before, "ardour-before-typing.png") << " and "
                                             << saveArtefact(after, "ardour-after-typing.png");
    }

    for (const char* format : {"LV2", "VST3"}) {
        SCOPED_TRACE(format);
        expectTheSpaceBarRunsArdoursTransport(PageUser{screen, editors[format], pageProgramsOf(ardour.id()), 34}, main, format);
    }

    // The user closes both editor windows: Ardour deletes the LV2's editor but only hides the
    // VST3's, whose page-view program ends all the same a few seconds later.
    for (const char* format : {"LV2", "VST3"})
        screen.askToClose(editors[format]);
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return pageProgramsOf(ardour.id()).empty() || lost(); }) && ardour.running())
        << "page-view programs left: " << pageProgramsOf(ardour.id()).size() << "\n" << report();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(20));

    reopenTheEditorsAFewTimes(screen, ardour, main, made, lost, report);

    // Quit as a user does (saving first: the programs saved above changed the plug-ins' state);
    // Ardour ends normally and nothing the editors started lives on.
    const std::vector<pid_t> started = childrenOf(ardour.id());
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(main), "key", "ctrl+s"}, {}).exitCode, 0);
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(main), "key", "ctrl+q"}, {}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return !ardour.running(); })) << report();
    const auto status = ardour.exitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << report();
    for (const pid_t child : started)
        EXPECT_TRUE(ended(child)) << child << " " << commandOf(child);
}

// Two instances of the VST3, each with its editor open, on the one run loop Ardour hands every
// plug-in window: one editor goes (with its plug-in, the only way Ardour 7.3 lets an editor go),
// and a value Ardour's controls then set on the other (Sphere, through Ardour's OSC surface, as
// its generic controls do) still shows on the other's page.
TEST_F(EditorInArdour, ClosingOneOfTwoVst3EditorsLeavesTheOtherFollowingArdoursControls) {
    const ProgramRun made = setup.makeSession(false, true);
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    std::map<std::string, int> sphere; // the OSC number of Sphere, by track
    for (const auto& line : reportLines(made, "osc")) sphere[line.at(1)] = std::stoi(line.at(2));
    ASSERT_EQ(sphere.size(), 2u) << made.out;
    openEditorsOnLoad(setup.sessionFolder / "plumora.ardour", made);
    enableOsc(setup.sessionFolder / "plumora.ardour");

    ArdourOnScreen onScreen{screen, setup.home.path, setup.sessionFolder, setup.jack.environment};
    Background& ardour = onScreen.ardour;
    const auto lost = [&] { return onScreen.lost(); };
    const auto report = [&] { return onScreen.report(); };
    std::map<std::string, unsigned long> editors;
    eventually([&] {
        for (const auto window : screen.windowsOf(ardour.id()))
            for (const char* track : {"One", "Two"})
                if (screen.titleOf(window).rfind(std::string(track) + ": ", 0) == 0) editors[track] = window;
        return editors.size() == 2 || lost();
    });
    ASSERT_EQ(editors.size(), 2u) << report();
    WindowManager::move(editors["One"], 0, 760);
    WindowManager::move(editors["Two"], 1200, 760);
    // Ardour's plug-in window has its tool bar above the page.
    const auto showsSphere = [&](const std::string& track, int value, ScreenPicture& picture) {
        picture = screen.grab(editors[track]);
        const auto [ii, iii] = litSphereKeys(picture, 34);
        return lookAt(picture).isThePage() && (value == 1 ? ii == 0 && iii > 20 : ii > 20 && iii == 0);
    };
    ScreenPicture picture;
    for (const char* track : {"One", "Two"})
        ASSERT_TRUE(eventually([&] { return showsSphere(track, 0, picture) || lost(); }) && !lost())
            << track << ": " << lookAt(picture) << " in " << saveArtefact(picture, std::string("ardour-two-vst3-") + track + ".png");

    // The first editor closed for good: Ardour only hides a plug-in window that is closed, and
    // lets the editor go when its plug-in goes, so the user removes the first plug-in in the
    // mixer (a click on its entry in the first strip, then the Delete key). Its page-view
    // program ends with it, the other's goes on.
    unsigned long main = 0;
    for (const auto window : screen.windowsOf(ardour.id()))
        if (screen.titleOf(window).rfind("plumora - Ardour", 0) == 0) main = window;
    ASSERT_NE(main, 0u) << report();
    WindowManager::move(main, 0, 0);
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(main), "key", "alt+m"}, {}).exitCode, 0);
    std::vector<std::pair<int, int>> entries;
    ScreenPicture mixer;
    ASSERT_TRUE(eventually([&] { return (entries = pluginEntriesIn(mixer = screen.grab(main))).size() == 2 || lost(); }) &&
                entries.size() == 2)
        << "the plug-ins' entries are not found in " << saveArtefact(mixer, "ardour-two-vst3-mixer.png") << "\n" << report();
    ASSERT_TRUE(PageUser::xdotool({"mousemove", "--window", std::to_string(main), std::to_string(entries[0].first),
                                   std::to_string(entries[0].second), "click", "1"}));
    ASSERT_TRUE(PageUser::xdotool({"key", "Delete"}));
    ASSERT_TRUE(eventually([&] { return pageProgramsOf(ardour.id()).size() == 1 || lost(); }) && !lost())
        << pageProgramsOf(ardour.id()).size() << " page-view programs\n" << report();
    ASSERT_TRUE(eventually([&] { return pluginEntriesIn(screen.grab(main)).size() == 1 || lost(); }) && !lost())
        << "the first plug-in is still there: " << saveArtefact(screen.grab(main), "ardour-two-vst3-removed.png") << "\n"
        << report();

    int port = 0;
    ASSERT_TRUE(eventually([&] { return (port = oscPort(ardour.id())) > 0 || lost(); }) && port > 0) << report();
    ASSERT_TRUE(sendOscParameter(port, 2, 1, sphere["Two"], 1.0f));
    const bool followed = eventually([&] { return showsSphere("Two", 1, picture) || lost(); }) && !lost();
    EXPECT_TRUE(followed) << "the open page does not show Sphere III: " << lookAt(picture) << " in "
                          << saveArtefact(picture, "ardour-two-vst3-after-one-closed.png") << "\n" << report();
    ardour.stop();
}

// The geometry values in Ardour's editors while Ardour's sine generator plays into the plug-in
// (both formats): Azimuth 90° typed into the page turns the source towards the side its value
// shows over, and with the pointer on Azimuth's dial the value shows over the lit display,
// readably. The pictures are kept in test-artefacts/ of the build.
TEST_F(GeometryValuesInArdour, AValueShowsReadablyOverTheDisplayLitByTheTone) {
    const ProgramRun made = setup.makeSession(true);
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    openEditorsOnLoad(setup.sessionFolder / "plumora.ardour", made);

    ArdourOnScreen onScreen{screen, setup.home.path, setup.sessionFolder, setup.jack.environment};
    ASSERT_TRUE(onScreen.ardour.started());
    onScreen.findTheWindows();
    ASSERT_EQ(onScreen.editors.size(), 2u) << onScreen.report();
    for (const std::string format : {"LV2", "VST3"}) {
        SCOPED_TRACE(format);
        const auto window = onScreen.editors[format];
        ScreenPicture picture;
        const bool shown = eventually([&] {
            picture = screen.grab(window);
            return lookAt(picture).isThePage() || onScreen.lost();
        }) && lookAt(picture).isThePage();
        ASSERT_TRUE(shown) << lookAt(picture) << "\n" << onScreen.report();
        // Ardour's plug-in window has its tool bar above the page.
        const PageUser user{screen, window, pageProgramsOf(onScreen.ardour.id()), 34};
        ASSERT_TRUE(user.typeIntoDial(625, 112, "90", "Return")) << "Azimuth took no value\n" << onScreen.report();
        ASSERT_TRUE(user.pointAt(625, 112));
        AzimuthValue value;
        const bool lit = eventually([&] {
            picture = screen.grab(window);
            value = azimuthValueIn(picture, 34);
            return (value.glyphsShow && value.displayLit) || onScreen.lost();
        }) && value.glyphsShow && value.displayLit;
        const auto artefact = saveArtefact(picture, "geometry-value-in-ardour-" + format + "-with-sound.png");
        ASSERT_TRUE(lit) << "the display beside Azimuth's value never lit up, or the value never showed: " << artefact
                         << "\n" << onScreen.report();
        EXPECT_GE(value.contrast, 4.5) << "Azimuth's value over the lit display: " << artefact;
    }
}

/** Lua that opens the session on an engine (`backend`, as Ardour names it) and measures the LV2
    track's output: `peak` is the louder channel's peak over a tenth of a second (dBFS); `meter`
    waits for a reading that has reached the side expected (or a generous while), then prints
    "meter <state> <lowest> <loudest>" of that reading and the next second's. A second of readings
    tells the steady tone from the wet sound, whose level wanders by several dB from one tenth to
    the next. A tenth in which the engine processed less than half a tenth of audio (a busy
    machine: the server late, cycles lost) says nothing of the plug-in and is taken again; the
    engine's own count of processed samples tells; "retaken <n>" counts them. */
std::string openingScript(const std::filesystem::path& folder, const std::string& backend) {
    return controlFunctions + std::string(R"lua(AudioEngine:set_backend (")lua") + backend + R"lua(", "", "")
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (load_session (")lua" + folder.string() + R"lua(", "plumora"), "no session")
local route = Session:route_by_name ("LV2")
local insert = route:nth_plugin (1):to_insert ()
local retaken = 0
local function peak ()
  local meter = route:peak_meter ()
  for attempt = 1, 600 do
    meter:reset_max ()
    local before = AudioEngine:processed_samples ()
    ARDOUR.LuaAPI.usleep (100000)
    local ran = AudioEngine:processed_samples () - before
    local level = math.max (meter:meter_level (0, ARDOUR.MeterType.MeterPeak), meter:meter_level (1, ARDOUR.MeterType.MeterPeak))
    if ran >= Session:nominal_sample_rate () / 20 then return level end
    retaken = retaken + 1
  end
  error ("the engine processed no audio for a minute")
end
local function meter (state, reached)
  local level
  for i = 1, 300 do
    level = peak ()
    if i > 5 and reached (level) then break end
  end
  local lowest, loudest = level, level
  for i = 1, 9 do
    level = peak ()
    lowest = math.min (lowest, level)
    loudest = math.max (loudest, level)
  end
  print ("meter", state, lowest, loudest)
  print ("retaken", retaken)
end
local tone = function (level) return math.abs (level + 18) < 0.05 end
)lua";
}

/** The first opening of the session, on the test's JACK server: prints "engine <rate>
    <period>", "latency <track> <samples>" for each plug-in, "control <value> <label>" for each
    control of the LV2 instance, and the meter with the plug-in playing the tone at Volume -18 dB, bypassed by Ardour, playing
    again, and at Decay 80, Sphere 1 and Amount 0 (the dry tone alone); then saves these values,
    which the reopened session must bring back. */
std::string measureScript(const std::filesystem::path& folder) {
    return openingScript(folder, "JACK") + R"lua(print ("engine", Session:nominal_sample_rate (), Session:get_block_size ())
for _, name in ipairs ({ "LV2", "VST3" }) do
  print ("latency", name, Session:route_by_name (name):nth_plugin (1):to_insert ():signal_latency ())
end
print_controls ("control", insert)
set_control (insert, "Volume", -18)
local quiet = function (level) return level < -24 end
meter ("playing", quiet)
insert:deactivate ()
meter ("bypassed", tone)
insert:activate ()
meter ("playing-again", quiet)
set_control (insert, "Decay", 80)
set_control (insert, "Sphere", 1)
set_control (insert, "Amount", 0)
meter ("dry", tone)
Session:save_state ("", false, false, false, false, false)
close_session ()
)lua";
}

/** The session saved by measureScript, opened again: prints "restored <value> <label>" for the
    LV2's controls, and the meter as restored (Amount 0: the dry tone), with Amount back at 100
    (the wet sound at the restored Volume -18 dB) and then at Volume 0 dB as well. On Ardour's
    dummy backend, as the session was made: a second JACK client started on a loaded machine
    now and then fails to register its ports and takes Ardour down. */
std::string reopenScript(const std::filesystem::path& folder) {
    return openingScript(folder, "None (Dummy)") + R"lua(print_controls ("restored", insert)
meter ("restored", tone)
set_control (insert, "Amount", 100)
meter ("wet", function (level) return level < -21 end)
set_control (insert, "Volume", 0)
meter ("wet-at-0-dB", function (level) return level >= -21 end)
close_session ()
)lua";
}

/** "<key> <value> <label words>" lines as label -> value. */
std::map<std::string, double> controlValues(const ProgramRun& run, const std::string& key) {
    std::map<std::string, double> values;
    for (const auto& line : reportLines(run, key)) {
        std::string label;
        for (std::size_t i = 2; i < line.size(); ++i) label += (i > 2 ? " " : "") + line[i];
        values[label] = std::stod(line.at(1));
    }
    return values;
}

struct Readings {
    double lowest = 0, loudest = 0;
};

std::map<std::string, Readings> meterReadings(const ProgramRun& run) {
    std::map<std::string, Readings> meter;
    for (const auto& line : reportLines(run, "meter")) meter[line.at(1)] = {std::stod(line.at(2)), std::stod(line.at(3))};
    return meter;
}

/** The tone at -18 dBFS, steady for a second. */
void expectTheTone(const Readings& readings, const std::string& out) {
    EXPECT_NEAR(readings.lowest, -18.0, 0.05) << out;
    EXPECT_NEAR(readings.loudest, -18.0, 0.05) << out;
}

// The acceptance of the LV2 bundle in Ardour 7 at 48 kHz with 512-frame periods: Ardour gives
// LV2 plug-ins a maximum block of 8192, which once made the LV2's latency 12 527 samples; it is the
// VST3's 1007 now (a 512-sample processing block: half of it, the look-ahead and 511). Ardour's
// bypass is the LV2's only one (the host's enabled port; no "Bypass" among its controls), and it
// works: the tone at -18 dBFS comes out unchanged, where the plug-in playing at -18 dB is far
// quieter. Ardour's controls read the plug-in's values right after insertion and after the
// session is opened again (where they once all read 0), and the reopened plug-in runs with them:
// Amount 0 gives the dry tone exactly, and its wet sound stays quiet at Volume -18 dB until Volume
// is back at 0 dB. Ardour never warns of a patch:Set for an unknown property (the plug-in's
// parameter announcements, which Ardour 7.3 took for unknown properties).
TEST(Lv2InArdour, LatencyIsTheVst3sAndArdoursBypassIsTheOneThatWorks) {
    if (sanitizerBuild) GTEST_SKIP() << "Ardour does not run with a sanitizer's runtime preloaded";
    for (const char* program : {"ardour7-lua", "jackd"})
        ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
    ArdourHome setup;
    ASSERT_TRUE(setup.jack.start()) << readBytes(setup.jack.log);

    const ProgramRun made = setup.makeSession(true);
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    const std::map<std::string, double> defaults{{"Free Wheeling", 0},   {"Enabled", 1}, {"Sphere", 0},
                                                 {"Decay", 50},          {"Amount", 100}, {"Azimuth", 0},
                                                 {"Elevation", 0},       {"Width", 100},  {"Volume", 0}};
    EXPECT_EQ(controlValues(made, "inserted"), defaults) << made.out;

    std::string errors;
    ProgramRun measured =
        runArdourLua(setup.home.path, "measure", measureScript(setup.sessionFolder), setup.jack.environment, errors);
    std::vector<std::string> pluginFiles;
    for (const auto* bundle : {&setup.lv2.bundle, &setup.vst3.bundle})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(*bundle))
            if (entry.path().extension() == ".so") pluginFiles.push_back(entry.path().filename().string());
    if (const auto [notOurs, why] = crashedInJackNotInThePlugin(measured, errors, setup.home.path / "measure.run", pluginFiles);
        notOurs) {
        // Not the plug-in's crash: said so, and tried once more.
        std::cout << "ardour7-lua crashed in JACK's client setup, not in the plug-in (" << why << "); measuring again\n";
        measured = runArdourLua(setup.home.path, "measure-again", measureScript(setup.sessionFolder), setup.jack.environment, errors);
    } else if (measured.exitCode == 128 + SIGSEGV) {
        ADD_FAILURE() << "ardour7-lua crashed: " << why;
    }
    ASSERT_EQ(measured.exitCode, 0) << measured.out << errors;
    constexpr const char* unknownProperty = "patch:Set for unknown property";
    EXPECT_EQ((measured.out + errors).find(unknownProperty), std::string::npos) << errors;

    const auto words = [&](const std::string& key) { return reportLines(measured, key); };
    ASSERT_EQ(words("engine"), (std::vector<std::vector<std::string>>{{"engine", "48000", "512"}})) << measured.out;
    std::map<std::string, int> latency;
    for (const auto& line : words("latency")) latency[line.at(1)] = std::stoi(line.at(2));
    EXPECT_EQ(latency, (std::map<std::string, int>{{"LV2", 1007}, {"VST3", 1007}})) << measured.out;

    const auto controls = controlValues(measured, "control");
    EXPECT_EQ(controls, defaults) << measured.out;
    std::vector<std::string> bypasses;
    for (const auto& [label, value] : controls) {
        std::string lower = label;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("bypass") != std::string::npos || lower.find("enable") != std::string::npos) bypasses.push_back(label);
    }
    EXPECT_EQ(bypasses, std::vector<std::string>{"Enabled"}) << measured.out;

    auto meter = meterReadings(measured);
    ASSERT_EQ(meter.size(), 4u) << measured.out;
    EXPECT_LT(meter["playing"].loudest, -24.0) << measured.out;
    expectTheTone(meter["bypassed"], measured.out);
    EXPECT_LT(meter["playing-again"].loudest, -24.0) << measured.out;
    expectTheTone(meter["dry"], measured.out);

    // A fresh Ardour on the saved session.
    const ProgramRun reopened =
        runArdourLua(setup.home.path, "reopen", reopenScript(setup.sessionFolder), setup.environment, errors);
    ASSERT_EQ(reopened.exitCode, 0) << reopened.out << errors;
    EXPECT_EQ((reopened.out + errors).find(unknownProperty), std::string::npos) << errors;
    auto saved = defaults;
    saved["Decay"] = 80;
    saved["Sphere"] = 1;
    saved["Amount"] = 0;
    saved["Volume"] = -18;
    EXPECT_EQ(controlValues(reopened, "restored"), saved) << reopened.out;

    // At Decay 80 and Sphere 1 the wet sound's loudest tenth of a second in a second lies
    // between about -18 and -9 dBFS at Volume 0 dB: the restored -18 dB keeps it under -21 by a
    // wide margin, and Volume 0 dB brings it above.
    meter = meterReadings(reopened);
    ASSERT_EQ(meter.size(), 3u) << reopened.out;
    expectTheTone(meter["restored"], reopened.out);
    EXPECT_LT(meter["wet"].loudest, -21.0) << reopened.out;
    EXPECT_GE(meter["wet-at-0-dB"].loudest, -21.0) << reopened.out;
}

/** The session with the tone, opened on Ardour's dummy backend (audio plays into the VST3): saves
    two Ardour presets of the VST3 (Ardour's "+"), "wet" (Amount 100, Decay 20, Sphere 0) and
    "dry" (Amount 0, Decay 80, Sphere 1), moves the values away, then loads "dry" and "wet" back
    from the plug-in's preset list. Prints "preset <label> <user>" for the list, "loaded
    <preset>" after each load returned, "<preset> <value> <label>" for the VST3's controls after
    each load, and the meter after each. */
std::string vst3PresetScript(const std::filesystem::path& folder) {
    std::string script = openingScript(folder, "None (Dummy)");
    // The measures follow the VST3's track, not the LV2's.
    const std::string lv2Route = "Session:route_by_name (\"LV2\")\nlocal insert = route:nth_plugin (1):to_insert ()";
    script.replace(script.find(lv2Route), lv2Route.size(), "Session:route_by_name (\"VST3\")\nlocal insert = route:nth_plugin (1):to_insert ()");
    return script + R"lua(local plugin = insert:plugin (0)
local wet = function (level) return math.abs (level + 18) > 0.5 end
local controls = insert:to_automatable ()
local function value_of (label)
  for parameter in controls:all_automatable_params ():iter () do
    local control = controls:automation_control (parameter, false)
    if control:desc ().label == label then return control:get_value () end
  end
end
-- Ardour shows the VST3's values normalised: Amount 0 or 100 %, Decay 80 or 20 %, Sphere 2 or 3.
local values = { dry = { 0, 0.8, 1 }, wet = { 1, 0.2, 0 } }
local function set_all (v)
  set_control (insert, "Amount", v[1])
  set_control (insert, "Decay", v[2])
  set_control (insert, "Sphere", v[3])
end
local function shows (v)
  return math.abs (value_of ("Amount") - v[1]) < 1e-3 and math.abs (value_of ("Decay") - v[2]) < 1e-3
     and math.abs (value_of ("Sphere") - v[3]) < 1e-3
end
set_all (values.wet)
meter ("saving-wet", wet)
assert (plugin:save_preset ("wet").valid, "Ardour saved no preset")
set_all (values.dry)
meter ("saving-dry", tone)
assert (plugin:save_preset ("dry").valid, "Ardour saved no preset")
for preset in plugin:get_info ():get_presets (false):iter () do print ("preset", preset.label, preset.user) end
-- Ardour hands the values set from its controls to the plug-in's controller when it next loads a
-- preset (headless, no editor of Ardour's does it sooner): the first load, of the values that
-- are set, lets them through; then each preset is loaded over the other.
for i, name in ipairs ({ "dry", "wet", "dry" }) do
  local preset = plugin:preset_by_label (name)
  assert (preset and preset.valid, "no preset " .. name .. " in Ardour's list")
  plugin:load_preset (preset)
  print ("loaded", name)
  -- The plug-in tells Ardour of the restored values once Ardour's call is over; Ardour's
  -- controls follow then. Waited for while the engine runs (a minute of it at most).
  for i = 1, 600 do
    if shows (values[name]) then break end
    peak ()
  end
  if i > 1 then
    print_controls (name .. i, insert)
    meter (name .. i, name == "dry" and tone or wet)
  end
end
close_session ()
)lua";
}

// Ardour 7.3 holds its plug-in's process lock around loading a preset and takes it again when a
// VST3 asks it to restart: loading an Ardour preset of the VST3 while audio played once froze it
// for good. Ardour answers: each load returns, the controls show the preset's values, and the
// sound is the preset's (Amount 0 is the dry tone exactly, Amount 100 the wet sound). The
// plug-in offers hosts no programs of its own (its factory programs are the editor's), so
// Ardour's list holds the user's presets alone.
TEST(Vst3InArdour, LoadingPresetsWhileAudioPlaysAnswersWithThePresetsValuesAndSound) {
    if (sanitizerBuild) GTEST_SKIP() << "Ardour does not run with a sanitizer's runtime preloaded";
    ASSERT_TRUE(onPath("ardour7-lua")) << "ardour7-lua is not installed: run scripts/bootstrap";
    ArdourHome setup;
    const ProgramRun made = setup.makeSession(true);
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    std::string errors;
    const ProgramRun run = runArdourLua(setup.home.path, "vst3-presets", vst3PresetScript(setup.sessionFolder), setup.environment, errors);
    EXPECT_EQ(reportLines(run, "loaded"),
              (std::vector<std::vector<std::string>>{{"loaded", "dry"}, {"loaded", "wet"}, {"loaded", "dry"}}))
        << "Ardour did not answer: " << run.out << errors;
    ASSERT_EQ(run.exitCode, 0) << run.out << errors;
    EXPECT_EQ(reportLines(run, "preset"),
              (std::vector<std::vector<std::string>>{{"preset", "dry", "true"}, {"preset", "wet", "true"}})) << run.out;

    const struct {
        const char* preset;
        double amount, decay, sphere;
    } presets[] = {{"wet2", 1, 0.2, 0}, {"dry3", 0, 0.8, 1}}; // normalised, as Ardour shows a VST3's
    for (const auto& p : presets) {
        SCOPED_TRACE(p.preset);
        const auto values = controlValues(run, p.preset);
        for (const auto& [label, want] : {std::pair{"Amount", p.amount}, {"Decay", p.decay}, {"Sphere", p.sphere}}) {
            const auto found = values.find(label);
            ASSERT_NE(found, values.end()) << label << "\n" << run.out;
            EXPECT_NEAR(found->second, want, 1e-3) << label << "\n" << run.out;
        }
    }
    auto meter = meterReadings(run);
    ASSERT_EQ(meter.size(), 4u) << run.out;
    expectTheTone(meter["saving-dry"], run.out);
    EXPECT_GT(std::abs(meter["wet2"].loudest + 18.0), 0.5) << run.out;
    expectTheTone(meter["dry3"], run.out);
}

/** Three presets of the LV2, each value different from the preset before and after it in the
    loading order (Sphere has two values: lA and lC share it, lB differs from both), as Ardour's
    controls name them and as the plug-in's ports do. */
struct Lv2Preset {
    const char* name;
    std::map<std::string, double> values; // by control label
};
const std::array<Lv2Preset, 3> lv2Presets{{
    {"lA", {{"Sphere", 0}, {"Decay", 20}, {"Amount", 30}, {"Azimuth", -90}, {"Elevation", 20}, {"Width", 10}, {"Volume", -9}}},
    {"lB", {{"Sphere", 1}, {"Decay", 90}, {"Amount", 80}, {"Azimuth", 90}, {"Elevation", 45}, {"Width", 40}, {"Volume", -3.5}}},
    {"lC", {{"Sphere", 0}, {"Decay", 50}, {"Amount", 55}, {"Azimuth", 0}, {"Elevation", -45}, {"Width", 70}, {"Volume", 0}}},
}};
/** Control label -> port symbol. */
const std::map<std::string, std::string> lv2PortSymbols{{"Sphere", "Sphere_Vode"}, {"Decay", "Decay"},
                                                        {"Amount", "Amount"},     {"Azimuth", "Azimuth"},
                                                        {"Elevation", "Elevation"}, {"Width", "Width"},
                                                        {"Volume", "Volume"}};

/** Lua on the dummy backend: each preset's values set on Ardour's controls of the LV2, run with,
    and saved as an Ardour preset (Ardour's "+"); prints "saved <name>". */
std::string lv2PresetsScript(const std::filesystem::path& folder) {
    std::string script = openingScript(folder, "None (Dummy)");
    for (const auto& preset : lv2Presets) {
        for (const auto& [label, value] : preset.values)
            script += "set_control (insert, \"" + label + "\", " + std::to_string(value) + ")\n";
        script += std::string("peak ()\npeak ()\nassert (insert:plugin (0):save_preset (\"") + preset.name +
                  "\").valid, \"Ardour saved no preset\")\nprint (\"saved\", \"" + preset.name + "\")\n";
    }
    return script + "close_session ()\n";
}

/** What a saved Ardour session holds of its LV2 instance: the preset Ardour last loaded, its port
    values and the plug-in's state (its patch values, what it plays). */
struct Lv2InTheSession {
    std::string preset;
    std::map<std::string, double> ports, state;
};

Lv2InTheSession lv2InTheSession(const std::filesystem::path& sessionFolder) {
    Lv2InTheSession found;
    const std::string session = readBytes(sessionFolder / "plumora.ardour");
    std::smatch processor;
    if (!std::regex_search(session, processor, std::regex(R"re(<Processor id="(\d+)"[^>]*type="lv2"[^>]*>)re"))) return found;
    const std::string from = session.substr(static_cast<std::size_t>(processor.position(0)));
    std::smatch lv2;
    if (!std::regex_search(from, lv2, std::regex(R"re(<lv2 [^>]*last-preset-label="([^"]*)"[^>]*state-dir="([^"]*)")re"))) return found;
    found.preset = lv2[1];
    const std::string ports = from.substr(0, from.find("</lv2>"));
    const std::regex port(R"re(<Port symbol="([^"]+)" value="([^"]+)"/>)re");
    for (auto it = std::sregex_iterator(ports.begin(), ports.end(), port); it != std::sregex_iterator(); ++it)
        found.ports[(*it)[1]] = std::stod((*it)[2]);
    const std::string state = readBytes(sessionFolder / "plugins" / processor[1].str() / lv2[2].str() / "state.ttl");
    const std::string key = ":StateString> \"";
    const auto at = state.find(key);
    if (at == std::string::npos) return found;
    const auto value = state.substr(at + key.size(), state.find('"', at + key.size()) - at - key.size());
    found.state = savedValues("key\ntype\n" + value);
    return found;
}

/** The geometry of a visible window of Ardour's that was not there before: the menu a click opened. */
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<WindowPlace> newMenuOf(pid_t ardour, const std::set<std::string>& before) {
    for (const auto& id : runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(ardour)}, {}).lines()) {
        if (id.empty() || before.count(id) != 0) continue;
        WindowPlace place;
        for (const auto& line : runCommand({"xdotool", "getwindowgeometry", "--shell", id}, {}).lines()) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            const auto name = line.substr(0, equals);
            const int number = std::atoi(line.c_str() + equals + 1);
            if (name == "X") place.x = number;
            if (name == "Y") place.y = number;
            if (name == "WIDTH") place.width = number;
            if (name == "HEIGHT") place.height = number;
        }
        // The preset menu: one row of 18 pixels per preset, a few pixels of frame.
        if (place.height >= 18 * static_cast<int>(lv2Presets.size()) && place.height < 18 * static_cast<int>(lv2Presets.size()) + 40)
            return place;
    }
    return std::nullopt;
}

std::set<std::string> visibleWindowsOf(pid_t ardour) {
    const auto lines = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(ardour)}, {}).lines();
    return {lines.begin(), lines.end()};
}

// Ardour 7.3's own presets of the LV2 loaded from the preset list of the plug-in's window, its
// editor open (the page and its port traffic), 30 times stopped and 100 times while the tone
// plays, some right after another. Ardour runs the plug-in between the preset's state and its
// ports (which it sets one by one), so a run takes the previous preset's port values; their change
// notices once reached the page's write-back after the ports held the new preset and turned
// Ardour's controls back to the previous preset's values (5 loads of 46). After every load, once
// the plug-in has run on for a while, the session Ardour saves holds the preset's values in
// Ardour's controls (its port values) and in the plug-in's state (the patch's values, what plays).
class Lv2PresetsInArdour : public ArdourDesktop {};

TEST_F(Lv2PresetsInArdour, LoadedFromThePluginWindowTheyAreWhatArdoursControlsAndThePluginHold) {
    const ProgramRun made = setup.makeSession(true);
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    std::string errors;
    const ProgramRun saved =
        runArdourLua(setup.home.path, "lv2-presets", lv2PresetsScript(setup.sessionFolder), setup.environment, errors);
    ASSERT_EQ(saved.exitCode, 0) << saved.out << errors;
    ASSERT_EQ(reportLines(saved, "saved").size(), lv2Presets.size()) << saved.out << errors;
    openEditorsOnLoad(setup.sessionFolder / "plumora.ardour", made);

    // Ardour finds its LV2 presets in ~/.lv2, beside the bundle's folder.
    std::vector<std::string> environment = setup.jack.environment;
    for (auto& variable : environment)
        if (variable.rfind("LV2_PATH=", 0) == 0) variable += ":" + (setup.home.path / ".lv2").string();
    // The log on: while an editor is open the plug-in writes there how many blocks it has run.
    const auto logFolder = setup.home.path / ".config" / "Tarnwick" / "com.orvale.plumora-lite";
    std::filesystem::create_directories(logFolder);
    std::ofstream(logFolder / "log.html").flush();
    const auto blockRows = [&] {
        const std::string log = readBytes(logFolder / "log.html");
        std::size_t rows = 0;
        for (auto at = log.find("Processed "); at != std::string::npos; at = log.find("Processed ", at + 1)) ++rows;
        return rows;
    };

    ArdourOnScreen onScreen{screen, setup.home.path, setup.sessionFolder, environment};
    ASSERT_TRUE(onScreen.ardour.started());
    const auto lost = [&] { return onScreen.lost(); };
    const auto report = [&] { return onScreen.report(); };
    onScreen.findTheWindows();
    ASSERT_EQ(onScreen.editors.count("LV2"), 1u) << report();
    const unsigned long editor = onScreen.editors["LV2"];
    const pid_t ardour = onScreen.ardour.id();
    ScreenPicture picture;
    ASSERT_TRUE(eventually([&] {
        picture = screen.grab(editor);
        return lookAt(picture).isThePage() || lost();
    }) && !lost()) << lookAt(picture) << " in " << saveArtefact(picture, "ardour-lv2-presets.png") << "\n" << report();

    const auto xdotool = [](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return runCommand(args, {}).exitCode == 0;
    };
    // A preset picked from the list: a click on the list (where its name shows, however long),
    // the menu it opens, the preset's row picked there, the menu gone.
    const auto load = [&](std::size_t index) {
        const auto before = visibleWindowsOf(ardour);
        std::optional<WindowPlace> menu;
        if (!xdotool({"mousemove", "--window", std::to_string(editor), "585", "16", "click", "1"}) ||
            !PageUser::soon([&] { return (menu = newMenuOf(ardour, before)).has_value() || lost(); }) || !menu)
            return false;
        // The menu holds the keyboard: its first row, down to the preset's, and Enter (the menu
        // opens with the current preset's row under the pointer, wherever that puts the rest).
        std::vector<std::string> keys{"key", "Home"};
        for (std::size_t i = 0; i < index; ++i) keys.emplace_back("Down");
        keys.emplace_back("Return");
        return xdotool(keys) && PageUser::soon([&] { return !newMenuOf(ardour, before).has_value(); });
    };
    // Ardour saves the session (Ctrl+S in its main window) once the plug-in has run on for a
    // while after the load (two more rows of blocks in the log); what the session holds then.
    const auto sessionFile = setup.sessionFolder / "plumora.ardour";
    const auto savedAfterRunning = [&](Lv2InTheSession& inSession) {
        const auto rows = blockRows();
        if (!whileProgressing([&] { return blockRows() >= rows + 2 || lost(); }, blockRows, std::chrono::seconds(30)) || lost())
            return false;
        const auto before = std::filesystem::last_write_time(sessionFile);
        if (!xdotool({"windowfocus", "--sync", std::to_string(onScreen.main), "key", "ctrl+s"})) return false;
        if (!eventually([&] { return std::filesystem::last_write_time(sessionFile) != before || lost(); }) || lost())
            return false;
        // The file is written whole before Ardour moves on; read it once it parses.
        return eventually([&] {
            inSession = lv2InTheSession(setup.sessionFolder);
            return inSession.state.size() == lv2PortSymbols.size() || lost();
        }) && !lost();
    };

    struct Mix {
        int load;
        std::string preset, what;
    };
    std::vector<Mix> mixes;
    int loads = 0;
    std::size_t last = lv2Presets.size(); // none yet
    for (const bool playing : {false, true}) {
        if (playing) {
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(onScreen.main), "key", "space"})) << report();
        }
        const int rounds = playing ? 100 : 30;
        for (int round = 0; round < rounds; ++round) {
            // Every preset after every other; every fourth load right after a load of another.
            const std::size_t index = (last + 1 + static_cast<std::size_t>(round / 3 % 2)) % lv2Presets.size();
            if (round % 4 == 3) {
                const std::size_t other = (index + 1) % lv2Presets.size();
                ASSERT_TRUE(load(other)) << "load " << loads << " of " << lv2Presets[other].name << "\n" << report();
                ++loads;
            }
            ASSERT_TRUE(load(index)) << "load " << loads << " of " << lv2Presets[index].name << "\n" << report();
            ++loads;
            last = index;
            const auto& preset = lv2Presets[index];
            Lv2InTheSession inSession;
            ASSERT_TRUE(savedAfterRunning(inSession)) << "load " << loads << "\n" << report();
            ASSERT_EQ(inSession.preset, preset.name) << "the list's click loaded another preset, load " << loads;
            for (const auto& [label, want] : preset.values) {
                const auto& symbol = lv2PortSymbols.at(label);
                const double port = inSession.ports.count(symbol) != 0 ? inSession.ports.at(symbol) : std::nan("");
                const double state = inSession.state.count(symbol) != 0 ? inSession.state.at(symbol) : std::nan("");
                if (!(std::abs(port - want) < 1e-4))
                    mixes.push_back({loads, preset.name, label + " in Ardour's control " + std::to_string(port)});
                if (!(std::abs(state - want) < 1e-4))
                    mixes.push_back({loads, preset.name, label + " in the plug-in's state " + std::to_string(state)});
            }
        }
    }
    std::string listed;
    for (const auto& mix : mixes)
        listed += "load " + std::to_string(mix.load) + " (" + mix.preset + "): " + mix.what + "\n";
    EXPECT_TRUE(mixes.empty()) << mixes.size() << " values not the preset's after " << loads << " loads:\n" << listed;
    xdotool({"windowfocus", "--sync", std::to_string(onScreen.main), "key", "space"});
}

} // namespace
} // namespace plumora::test
