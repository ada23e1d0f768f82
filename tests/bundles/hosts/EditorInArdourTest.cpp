// The product in Ardour 7, a GTK 2 host people run, on a JACK server of the test's own: a session
// holding the plug-in as LV2 and as VST3 (made by Ardour's own Lua session tool, ardour7-lua)
// opens with both plug-in editors open, as a user's session saved with them open does. The host's
// window is drawn, each editor shows the page, GTK 3 never comes into Ardour, and Ardour quits
// cleanly when asked (Ctrl+Q, sent with xdotool) with nothing of the editors' left running.
// ctest runs this on a virtual display (xvfb-run) large enough for the three windows side by side.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/JackServer.h"
#include "tests/bundles/editor/EditorWindows.h"
#include "tests/bundles/hosts/HostProcess.h"

#include <map>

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

/** One track per format, each with the plug-in; prints "plugin <track> <route id> <processor id>".
    With `tone`, Ardour's own sine generator (-18 dBFS) plays into the plug-in. Made on Ardour's
    dummy backend, which keeps no time: on a loaded machine, JACK now and then refuses a track's
    ports or a plug-in made while others run behind its clock. */
std::string sessionScript(const std::filesystem::path& folder, bool tone = false) {
    return R"lua(AudioEngine:set_backend ("None (Dummy)", "", "")
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
assert (create_session (")lua" + folder.string() + R"lua(", "plumora", 48000), "no session")
local formats = { { "LV2", ARDOUR.PluginType.LV2, ")lua" + pluginUri + R"lua(" },
                  { "VST3", ARDOUR.PluginType.VST3, "Plumora Reverb Vode" } }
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
end
Session:save_state ("", false, false, false, false, false)
close_session ()
)lua";
}

/** Copies of both bundles, a home of Ardour's own where its LV2 search path finds the LV2, and
    a JACK server (at 512-frame periods) started by the test. */
struct ArdourHome {
    ArdourHome() : environment(withLv2(hostEnvironment(home.path), lv2)), jack(home.path, environment, 512) {
        prepareArdourHome(home.path, vst3.bundle.parent_path());
    }

    /** Ardour's VST3 scan of the copy, then the session of sessionScript made by ardour7-lua;
        the tool's output (its scan's too on failure). */
    ProgramRun makeSession(bool tone) const {
        // Ardour learns of a VST3 from its scanner, which a user's Ardour runs when asked to look
        // for new plug-ins; the session tool and the GUI then read what it found. Ardour trusts
        // what the scanner found only when it is newer, by the second, than the bundle: an
        // installed bundle is older than the scan, the copy is made so.
        const auto installed = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
        std::filesystem::last_write_time(vst3.bundle, installed);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(vst3.bundle))
            std::filesystem::last_write_time(entry.path(), installed);
        const ProgramRun scanned = runCommand({"timeout", "-k", "5", "60", ardourScanner, vst3.bundle.string()},
                                              {"HOME=" + home.path.string(), "LD_LIBRARY_PATH=" + std::string(ardourLibraries)});
        EXPECT_EQ(scanned.exitCode, 0) << scanned.out;
        std::ofstream(home.path / "make-session.lua") << sessionScript(sessionFolder, tone);
        ProgramRun made =
            runCommand({"timeout", "-k", "5", "90", "ardour7-lua", (home.path / "make-session.lua").string()}, environment);
        EXPECT_EQ(made.exitCode, 0) << made.out << "\nVST3 scan:\n" << scanned.out;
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

TEST(EditorInArdour, ASessionWithThePluginAsLv2AndVst3OpensWithBothEditorsShowingThePage) {
    for (const char* program : {"ardour", "ardour7-lua", "xdotool"})
        ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
    const XScreen screen;
    ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";

    ArdourHome setup;
    ASSERT_TRUE(setup.jack.start()) << readBytes(setup.jack.log);

    const ProgramRun made = setup.makeSession(false);
    const auto& sessionFolder = setup.sessionFolder;
    const auto& home = setup.home;
    JackServer& jack = setup.jack;
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    openEditorsOnLoad(sessionFolder / "plumora.ardour", made);

    const auto log = home.path / "ardour.log";
    Background ardour({"ardour", "--no-splash", "--no-announcements", sessionFolder.string()}, jack.environment, log);
    ASSERT_TRUE(ardour.started());
    const auto lost = [&] { return !ardour.running() || !gtk3LibraryIn(ardour.id()).empty(); };
    // What the user would see: Ardour's windows by title, each kept as a screenshot.
    const auto report = [&] {
        std::string text = "GTK 3 library: " + gtk3LibraryIn(ardour.id()) + "\nwindows:";
        int n = 0;
        for (const auto window : screen.windowsOf(ardour.id()))
            text += " [" + screen.titleOf(window) + "] in " +
                    saveArtefact(screen.grab(window), "ardour-window-" + std::to_string(++n) + ".png").string();
        return text + "\n" + readBytes(log);
    };

    // The session's window and the two editors, told apart by their titles.
    unsigned long main = 0;
    std::map<std::string, unsigned long> editors;
    eventually([&] {
        for (const auto window : screen.windowsOf(ardour.id())) {
            const auto title = screen.titleOf(window);
            if (title.rfind("plumora - Ardour", 0) == 0) main = window;
            for (const char* format : {"LV2", "VST3"})
                if (title.rfind(std::string(format) + ": ", 0) == 0) editors[format] = window;
        }
        return (main != 0 && editors.size() == 2) || lost();
    });
    ASSERT_EQ(gtk3LibraryIn(ardour.id()), "") << report();
    ASSERT_NE(main, 0u) << report();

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

    // Quit as a user does; Ardour ends normally and nothing the editors started lives on.
    const std::vector<pid_t> started = childrenOf(ardour.id());
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(main), "key", "ctrl+q"}, {}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return !ardour.running(); })) << report();
    const auto status = ardour.exitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << report();
    for (const pid_t child : started)
        EXPECT_TRUE(ended(child)) << child << " " << commandOf(child);
}

/** Opens the session on the running JACK server and prints what Ardour sees: "engine <rate>
    <period>", "latency <track> <samples>" for each plug-in, "control <label>" for each control of
    the LV2 instance, and "meter <state> <dBFS>" at the LV2 track's output with the plug-in
    playing the tone at Volume -18 dB, bypassed by Ardour, and playing again. A meter reading is
    taken once it has reached the side it is expected on (or after a generous wait). */
std::string measureScript(const std::filesystem::path& folder) {
    return R"lua(AudioEngine:set_backend ("JACK", "", "")
assert (AudioEngine:start (false) == 0, "JACK did not start")
assert (load_session (")lua" + folder.string() + R"lua(", "plumora"), "no session")
print ("engine", Session:nominal_sample_rate (), Session:get_block_size ())
for _, name in ipairs ({ "LV2", "VST3" }) do
  print ("latency", name, Session:route_by_name (name):nth_plugin (1):to_insert ():signal_latency ())
end
local route = Session:route_by_name ("LV2")
local insert = route:nth_plugin (1):to_insert ()
local controls = insert:to_automatable ()
for parameter in controls:all_automatable_params ():iter () do
  local control = controls:automation_control (parameter, false)
  print ("control", control:desc ().label)
  if control:desc ().label == "Volume" then control:set_value (-18, PBD.GroupControlDisposition.NoGroup) end
end
local function meter (state, reached)
  local level
  for i = 1, 300 do
    ARDOUR.LuaAPI.usleep (100000)
    level = route:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)
    route:peak_meter ():reset_max ()
    if i > 5 and reached (level) then break end
  end
  print ("meter", state, level)
end
local quiet = function (level) return level < -24 end
meter ("playing", quiet)
insert:deactivate ()
meter ("bypassed", function (level) return math.abs (level + 18) < 0.05 end)
insert:activate ()
meter ("playing-again", quiet)
close_session ()
)lua";
}

// The acceptance of the LV2 bundle in Ardour 7 at 48 kHz with 512-frame periods: Ardour gives
// LV2 plug-ins a maximum block of 8192, which once made the LV2's latency 12 527 samples; it is the
// VST3's 1007 now (a 512-sample processing block: half of it, the look-ahead and 511). Ardour's
// bypass is the LV2's only one (the host's enabled port; no "Bypass" among its controls), and it
// works: the tone at -18 dBFS comes out unchanged, where the plug-in playing at -18 dB is far
// quieter.
TEST(Lv2InArdour, LatencyIsTheVst3sAndArdoursBypassIsTheOneThatWorks) {
    for (const char* program : {"ardour7-lua", "jackd"})
        ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
    ArdourHome setup;
    ASSERT_TRUE(setup.jack.start()) << readBytes(setup.jack.log);

    const ProgramRun made = setup.makeSession(true);
    const auto& home = setup.home;
    ASSERT_EQ(reportLines(made, "plugin").size(), 2u) << made.out;
    std::ofstream(home.path / "measure.lua") << measureScript(setup.sessionFolder);
    const ProgramRun measured =
        runCommand({"timeout", "-k", "5", "120", "ardour7-lua", (home.path / "measure.lua").string()}, setup.jack.environment);
    ASSERT_EQ(measured.exitCode, 0) << measured.out;

    const auto words = [&](const std::string& key) { return reportLines(measured, key); };
    ASSERT_EQ(words("engine"), (std::vector<std::vector<std::string>>{{"engine", "48000", "512"}})) << measured.out;
    std::map<std::string, int> latency;
    for (const auto& line : words("latency")) latency[line.at(1)] = std::stoi(line.at(2));
    EXPECT_EQ(latency, (std::map<std::string, int>{{"LV2", 1007}, {"VST3", 1007}})) << measured.out;

    std::vector<std::string> bypasses;
    for (const auto& line : words("control")) {
        std::string label;
        for (std::size_t i = 1; i < line.size(); ++i) label += (i > 1 ? " " : "") + line[i];
        std::string lower = label;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("bypass") != std::string::npos || lower.find("enable") != std::string::npos) bypasses.push_back(label);
    }
    EXPECT_EQ(bypasses, std::vector<std::string>{"Enabled"}) << measured.out;

    std::map<std::string, double> meter;
    for (const auto& line : words("meter")) meter[line.at(1)] = std::stod(line.at(2));
    ASSERT_EQ(meter.size(), 3u) << measured.out;
    EXPECT_NEAR(meter["bypassed"], -18.0, 0.05) << measured.out;
    EXPECT_LT(meter["playing"], -24.0) << measured.out;
    EXPECT_LT(meter["playing-again"], -24.0) << measured.out;
}

} // namespace
} // namespace plumora::test
