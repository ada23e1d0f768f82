// The LV2 bundle in Qtractor 0.9, a Qt host that runs no plug-in while its transport is stopped,
// on a JACK server of the test's own. A user's saved session holds the plug-in with Qtractor's
// controls (Sphere 2, Decay 30 %, Volume -6.3 dB) set after the plug-in last ran, so the plug-in's
// own state inside the session still holds older values (Sphere 3, Decay 80 %, Volume -12 dB,
// and an editor 1000 pixels wide). Reopened, and the plug-in's editor opened with the transport
// stopped: the page shows the session's values, and the session is neither changed nor marked
// modified. The test drives Qtractor as a session manager does (the NSM protocol over OSC: open,
// show the window, save, hear whether the session became dirty) and opens the editor with the
// keys a user presses. A test that plays opens its session from the command line and saves with
// the keys (under the session manager Qtractor's transport ends it here). ctest runs this on a
// virtual display (xvfb-run); openbox is the window manager.
#include "tests/bundles/BundleFixture.h"
#include "tests/bundles/JackServer.h"
#include "tests/bundles/SavedState.h"
#include "tests/bundles/editor/EditorWindows.h"
#include "tests/bundles/hosts/HostProcess.h"
#include "tests/bundles/hosts/PageOnDesktop.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <iomanip>
#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace plumora::test {
namespace {

constexpr const char* pluginUri = "https://orvale.com/plugins/plumora-reverb-vode";

/** One OSC message: its address and its string and integer arguments, as text. */
struct OscMessage {
    std::string path;
    std::vector<std::string> arguments;
};

/** A session manager as Qtractor sees one (the NSM protocol, OSC over UDP on this machine): it
    answers the client's announcement, sends it requests and keeps everything the client said. */
class SessionManager {
public:
    SessionManager() {
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SessionManager() {
        if (socket >= 0) ::close(socket);
    }
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    bool isOpen() const { return port != 0; }
    std::string url() const { return "osc.udp://127.0.0.1:" + std::to_string(port) + "/"; }

    /** Takes in what has arrived; the client's announcement is answered at once. */
    void receive() {
        for (;;) {
            pollfd ready{socket, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0) return;
            char datagram[65536];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto n = ::recvfrom(socket, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) return;
            const auto message = parse(std::string(datagram, static_cast<std::size_t>(n)));
            if (message.path.empty()) continue;
            heard.push_back(message);
            if (message.path == "/nsm/server/announce") {
                client = from;
                send("/reply", {"/nsm/server/announce", "welcome", "plumora-test", ":server-control:optional-gui:"});
            }
        }
    }

    /** Sends a message with string arguments to the client that announced itself. */
    void send(const std::string& path, const std::vector<std::string>& arguments = {}) const {
        std::string message = padded(path) + padded("," + std::string(arguments.size(), 's'));
        for (const auto& a : arguments) message += padded(a);
        ::sendto(socket, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
    }

    /** How many messages to `path` the client sent, counting only those whose first argument is
        `first` when one is given. */
    std::size_t count(const std::string& path, const std::string& first = "") const {
        return static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), [&](const OscMessage& m) {
            return m.path == path && (first.empty() || (!m.arguments.empty() && m.arguments[0] == first));
        }));
    }

    std::string transcript() const {
        std::string text;
        for (const auto& m : heard) {
            text += m.path;
            for (const auto& a : m.arguments) text += " '" + a + "'";
            text += "\n";
        }
        return text;
    }

    std::vector<OscMessage> heard;

private:
    static std::string padded(const std::string& text) {
        std::string p = text;
        p.append(4 - text.size() % 4, '\0');
        return p;
    }

    /** The address and arguments of a plain message (the path, its type tags, then each
        argument, strings padded to four bytes); an empty path for anything else. */
    static OscMessage parse(const std::string& bytes) {
        OscMessage message;
        std::size_t at = 0;
        const auto text = [&](std::string& out) {
            const auto end = bytes.find('\0', at);
            if (end == std::string::npos) return false;
            out = bytes.substr(at, end - at);
            at = (end + 4) & ~std::size_t{3};
            return true;
        };
        std::string path, tags;
        if (!text(path) || path.empty() || path[0] != '/' || !text(tags) || tags.empty() || tags[0] != ',') return {};
        for (const char tag : tags.substr(1)) {
            if (tag == 's') {
                std::string s;
                if (!text(s)) return {};
                message.arguments.push_back(s);
            } else if (tag == 'i' || tag == 'f') {
                if (at + 4 > bytes.size()) return {};
                std::uint32_t word = 0;
                std::memcpy(&word, bytes.data() + at, 4);
                word = ntohl(word);
                at += 4;
                if (tag == 'i') {
                    message.arguments.push_back(std::to_string(static_cast<std::int32_t>(word)));
                } else {
                    float f = 0;
                    std::memcpy(&f, &word, 4);
                    message.arguments.push_back(std::to_string(f));
                }
            } else {
                return {};
            }
        }
        message.path = path;
        return message;
    }

    int socket = -1;
    int port = 0;
    sockaddr_in client{};
};

/** A control as Qtractor keeps it: its name in Qtractor's form, the port's symbol and index. */
struct Control {
    const char* name;
    const char* symbol;
    int index;
};

constexpr Control controls[] = {
    {"Free Wheeling", "freeWheeling", 7}, {"Enabled", "enabled", 8}, {"Sphere", "Sphere_Vode", 9},
    {"Decay", "Decay", 10},               {"Amount", "Amount", 11},  {"Azimuth", "Azimuth", 12},
    {"Elevation", "Elevation", 13},       {"Width", "Width", 14},    {"Volume", "Volume", 15}};

/** The user's settings in the session: Sphere 2, Decay 30 %, Volume -6.3 dB, the rest at the
    plug-in's start values. */
const std::map<std::string, double> sessionValues{{"freeWheeling", 0}, {"enabled", 1}, {"Sphere_Vode", 0},
                                                  {"Decay", 30},       {"Amount", 100}, {"Azimuth", 0},
                                                  {"Elevation", 0},    {"Width", 100},  {"Volume", -6.3}};

/** A number as Turtle reads a decimal ("30.0", "-6.3"). */
std::string decimal(double value) {
    std::ostringstream out;
    out << std::setprecision(9) << value;
    auto text = out.str();
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

/** What Qtractor stores of an LV2 plug-in's state in a session: a preset in Turtle holding its
    own port values and the plug-in's state, compressed by zlib after the text's length in four
    bytes (most significant first), in Base64. */
std::string qtractorStateBlock(const std::string& stateString) {
    std::string text = "<urn:qtractor:state>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + std::string(pluginUri) + "> ;\n\tlv2:port ";
    bool first = true;
    for (const auto& [symbol, value] : sessionValues) {
        text += std::string(first ? "" : " , ") + "[\n\t\tlv2:symbol \"" + symbol + "\" ;\n\t\tpset:value " + decimal(value) + "\n\t]";
        first = false;
    }
    text += " ;\n\tstate:state [\n\t\t<" + std::string(pluginUri) + ":StateString> \"" + stateString + "\"\n\t] .\n\n";
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib(compressed, 9);
        zlib.write(text.data(), text.size());
    }
    std::string block(4, '\0');
    const auto size = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>((size >> (24 - 8 * i)) & 0xff);
    block.append(static_cast<const char*>(compressed.getData()), compressed.getDataSize());
    return juce::Base64::toBase64(block.data(), block.size()).toStdString();
}

/** A Qtractor session (as Qtractor 0.9.31 writes one) with one audio track holding the plug-in,
    Qtractor's controls at sessionValues and the plug-in's state `stateString`. */
std::string sessionDocument(const std::filesystem::path& folder, const std::string& stateString) {
    std::string params;
    for (const auto& control : controls)
        params += "      <param name=\"" + std::string(control.name) + "\" index=\"" + std::to_string(control.index) + "\">" +
                  juce::String(sessionValues.at(control.symbol)).toStdString() + "</param>\n";
    return R"(<!DOCTYPE qtractorSession>
<session name="plumora" version="Qtractor 0.9.31">
 <properties>
  <directory>)" + folder.string() + R"(</directory>
  <description></description>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <state>
  <loop-start>0</loop-start>
  <loop-end>0</loop-end>
  <punch-in>0</punch-in>
  <punch-out>0</punch-out>
 </state>
 <files>
  <audio-list/>
  <midi-list/>
 </files>
 <devices>
  <audio-engine>
   <audio-control>
    <transport-mode>duplex</transport-mode>
    <timebase>1</timebase>
   </audio-control>
   <audio-bus name="Master" mode="duplex">
    <monitor>0</monitor>
    <channels>2</channels>
    <auto-connect>1</auto-connect>
    <input-gain>1</input-gain>
    <input-panning>0</input-panning>
    <input-controllers/>
    <input-plugins/>
    <input-connects/>
    <output-gain>1</output-gain>
    <output-panning>0</output-panning>
    <output-controllers/>
    <output-plugins/>
    <output-connects/>
   </audio-bus>
  </audio-engine>
  <midi-engine>
   <midi-control>
    <mmc-mode>duplex</mmc-mode>
    <mmc-device>127</mmc-device>
    <spp-mode>duplex</spp-mode>
    <clock-mode>none</clock-mode>
   </midi-control>
   <midi-bus name="Master" mode="duplex">
    <monitor>0</monitor>
    <input-gain>1</input-gain>
    <input-panning>0</input-panning>
    <input-controllers/>
    <input-plugins/>
    <input-connects/>
    <output-gain>1</output-gain>
    <output-panning>0</output-panning>
    <output-controllers/>
    <output-plugins/>
    <output-connects/>
   </midi-bus>
  </midi-engine>
 </devices>
 <tracks>
  <view>
   <pixels-per-beat>32</pixels-per-beat>
   <horizontal-zoom>100</horizontal-zoom>
   <vertical-zoom>100</vertical-zoom>
   <snap-per-beat>4</snap-per-beat>
   <edit-head>0</edit-head>
   <edit-tail>0</edit-tail>
  </view>
  <track name="Track 1" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>0</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <view>
    <height>96</height>
    <background-color>#ccffff</background-color>
    <foreground-color>#667f7f</foreground-color>
   </view>
   <controllers/>
   <clips/>
   <plugins>
    <plugin type="LV2">
     <filename>)" + pluginUri + R"(</filename>
     <index>0</index>
     <label>Plumora_Reverb_Vode</label>
     <preset></preset>
     <direct-access-param>-1</direct-access-param>
     <activated>1</activated>
     <configs>
      <config type="urn:qtractor:state#type" key="urn:qtractor:state#key">)" + qtractorStateBlock(stateString) + R"(</config>
     </configs>
     <params>
)" + params + R"(     </params>
     <controllers/>
     <editor-pos>40,300</editor-pos>
     <form-pos>0,0</form-pos>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
)";
}

/** The plug-in's state after it ran with Sphere 3, Decay 80 % and Volume -12 dB, saved by the
    LV2 test host, with the editor's width set to `editorWidth` pixels when it is not 0 (as a
    user who widened it leaves it): a width only the state holds, so the editor's size shows
    that the host restored it. */
std::string olderPluginState(const CopiedBundle& copy, int editorWidth) {
    const auto folder = copy.folder.path;
    writeFloats(folder / "in.f32", std::vector<float>(2 * 4800, 0.0f));
    const ProgramRun saved = runHost(copy, {"render", "48000", "512", (folder / "in.f32").string(), (folder / "out.f32").string(),
                                            "--port", "Sphere_Vode=1", "--port", "Decay=80", "--port", "Volume=-12", "--save",
                                            (folder / "older-state").string()});
    EXPECT_EQ(saved.exitCode, 0) << saved.out;
    // The file: the state key, its type and the value, each on a line of its own.
    std::istringstream file(readBytes(folder / "older-state"));
    std::string key, type, value;
    std::getline(file, key);
    std::getline(file, type);
    std::getline(file, value, '\0');
    juce::MemoryBlock document;
    if (!document.fromBase64Encoding(value)) return {};
    std::string text(static_cast<const char*>(document.getData()), document.getSize());
    if (editorWidth == 0) return value;
    const std::string unsized = "\"ui_w\": 0,";
    const auto at = text.find(unsized);
    if (at == std::string::npos) return {};
    text.replace(at, unsized.size(), "\"ui_w\": " + std::to_string(editorWidth) + ",");
    juce::MemoryBlock widened(text.data(), text.size());
    return widened.toBase64Encoding().toStdString();
}

/** Qtractor's preferences in a home of the test's own: its messages also go to a file, and
    auto-monitoring is off, so selecting the track does not pass its input through its plug-ins
    while the transport is stopped. (With it on, selecting the track in this test ended Qtractor
    0.9.31 with a fault in its own audio thread, also in a session without any plug-in.) */
void prepareQtractorHome(const std::filesystem::path& home) {
    const auto folder = home / ".config" / "rncbc.org";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Qtractor.conf") << "[Default]\nAutoMonitor=false\n\n[Options]\nLogging\\MessagesLog=true\nLogging\\MessagesLogPath="
                                            << (home / "qtractor-messages.log").string() << "\n";
}

#ifdef PLUMORA_SANITIZER_BUILD
constexpr bool sanitizerBuild = true;
#else
constexpr bool sanitizerBuild = false;
#endif

/** What a Qtractor test stands on: a desktop, the LV2 bundle copied to a home of the test's own
    and a session manager; once a session is opened, a JACK server of the test's own and Qtractor
    on it, and once the editor is opened, its window. */
class EditorInQtractor : public ::testing::Test {
protected:
    void SetUp() override {
        if (sanitizerBuild) GTEST_SKIP() << "Qtractor does not load the plug-in with a sanitizer's runtime preloaded";
        for (const char* program : {"qtractor", "jackd"})
            ASSERT_TRUE(onPath(program)) << program << " is not installed: run scripts/bootstrap";
        ASSERT_TRUE(desktop.start()) << desktop.problem;
        ASSERT_TRUE(manager.isOpen());
        std::filesystem::create_directories(sessionFolder);
        prepareQtractorHome(home);
    }

    /** Qtractor ends on SIGTERM (it passes over SIGINT); killed, it could leave its JACK server
        unable to end in time, and a server killed keeps its place in JACK's table of servers for
        the whole machine, which has room for eight. */
    void TearDown() override {
        if (qtractor != nullptr) qtractor->stop(SIGTERM);
        if (jack != nullptr) jack->stop();
    }

    /** Writes `document` as the session, starts the JACK server and Qtractor, and has the session
        manager open the session and show Qtractor's main window. */
    void openSession(const std::string& document) {
        std::ofstream(sessionFile, std::ios::binary) << document;
        std::vector<std::string> environment = hostEnvironment(home);
        environment.push_back("LV2_PATH=" + lv2.bundle.parent_path().string());
        environment.push_back("NSM_URL=" + manager.url());
        // Qtractor's engine needs an ALSA sequencer; where the machine has none, one with nothing on it.
        if (!std::filesystem::exists("/dev/snd/seq")) environment.push_back("LD_PRELOAD=" PLUMORA_EMPTY_ALSA_SEQUENCER);
        jack = std::make_unique<JackServer>(home, environment, 512);
        ASSERT_TRUE(jack->start()) << readBytes(jack->log);
        qtractor = std::make_unique<Background>(std::vector<std::string>{"qtractor"}, jack->environment, home / "qtractor.log");
        ASSERT_TRUE(qtractor->started());

        // The session manager opens the session; Qtractor's engine comes up on the test's server
        // (its JACK client is named after the client id).
        ASSERT_TRUE(heard("/nsm/server/announce")) << report();
        manager.send("/nsm/client/open", {sessionFolder.string(), "plumora", "nPlumora"});
        ASSERT_TRUE(heard("/reply", "/nsm/client/open")) << report();
        ASSERT_TRUE(eventually([&] { return !jack->portsOf("nPlumora").empty() || lost(); }) && !lost()) << report();
        manager.send("/nsm/client/show_optional_gui");
        ASSERT_TRUE(heard("/nsm/client/gui_is_shown")) << report();
        ASSERT_TRUE(eventually([&] { return (main = windowTitled("plumora")) != 0 || lost(); }) && main != 0) << report();
    }

    /** The editor, opened as a user does with the keyboard: the first track (Track, Navigate,
        First), its properties (Shift+F2), the plug-ins' page, the plug-in's menu and Edit. Each
        key waits for what the last one opened (a menu, a dialog), so a key never lands in a window
        that has not come yet; a round that loses its way before Edit is closed and tried again.
        Edit is chosen once the plug-in's menu closes on its key: from then on the editor must
        come. Once its window shows the page, `page` is a picture of it (saved as `artefact` when
        the page never shows). */
    void openEditor(ScreenPicture& page, const std::string& artefact) {
        std::string pressed; // the keys of the rounds, for the report
        const auto press = [&](const std::string& key) {
            pressed += " " + key;
            this->press(key);
        };
        bool edit = false;
        for (int round = 0; round < 3 && !edit && !lost(); ++round) {
            unsigned long track = 0;
            const bool menuShown = focus(main) && (press("alt+t"), waitFor([&] { return menus() == 1; })) &&
                                   (press("n"), waitFor([&] { return menus() == 2; })) && (press("f"), waitFor([&] { return menus() == 0; })) &&
                                   focus(main) && (press("shift+F2"), waitFor([&] { return (track = windowTitled("Track")) != 0; })) &&
                                   focus(track) && (press("ctrl+Tab"), press("Tab"), press("Home"), press("Menu"), waitFor([&] { return menus() == 1; }));
            edit = menuShown && (press("e"), waitFor([&] { return menus() == 0; }));
            if (edit) eventually([&] { return (editor = windowTitled("Plumora Reverb Vode")) != 0 || lost(); });
            // Whatever the round reached, its menus and the track's dialog close again.
            for (int i = 0; i < 4; ++i) {
                if (menus() > 0) {
                    press("Escape");
                } else if (const auto dialog = windowTitled("Track")) {
                    focus(dialog);
                    press("Escape");
                } else {
                    break;
                }
            }
        }
        ASSERT_TRUE(edit) << "the keys never reached the plug-in's Edit; keys:" << pressed << "\n" << report();
        ASSERT_NE(editor, 0u) << "Edit was chosen in the plug-in's menu and no editor came; keys:" << pressed << "\n" << report();
        focus(editor);
        const bool shown = eventually([&] {
            page = screen.grab(editor);
            return lookAt(page).isThePage() || lost();
        }) && lookAt(page).isThePage();
        ASSERT_TRUE(shown) << lookAt(page) << " in " << saveArtefact(page, artefact) << "\n" << report();
    }

    /** Writes `document` as the session and opens it as a user does without a session manager,
        from the command line. (Under the session manager Qtractor 0.9.31 starts its engine before
        the manager's open and again on it, setting callbacks on its active JACK client; its
        transport then ends it with a fault in its own audio thread. Opened this way it plays.) */
    void openSessionFile(const std::string& document) {
        std::ofstream(sessionFile, std::ios::binary) << document;
        std::vector<std::string> environment = hostEnvironment(home);
        environment.push_back("LV2_PATH=" + lv2.bundle.parent_path().string());
        if (!std::filesystem::exists("/dev/snd/seq")) environment.push_back("LD_PRELOAD=" PLUMORA_EMPTY_ALSA_SEQUENCER);
        jack = std::make_unique<JackServer>(home, environment, 512);
        ASSERT_TRUE(jack->start()) << readBytes(jack->log);
        qtractor = std::make_unique<Background>(std::vector<std::string>{"qtractor", sessionFile.string()}, jack->environment,
                                                home / "qtractor.log");
        ASSERT_TRUE(qtractor->started());
        ASSERT_TRUE(eventually([&] { return !jack->portsOf("Qtractor").empty() || lost(); }) && !lost()) << report();
        ASSERT_TRUE(eventually([&] { return (main = windowTitled(sessionFile.string())) != 0 || lost(); }) && main != 0)
            << report();
    }

    /** Saves as a user does (Ctrl+S in the main window); true once the session file changed and
        is whole (Qtractor writes it in pieces). */
    bool saveWithKeys() {
        const std::string before = readBytes(sessionFile);
        if (!focus(main)) return false;
        press("ctrl+s");
        const auto saved = [&] {
            const std::string now = readBytes(sessionFile);
            return now != before && now.find("</session>") != std::string::npos;
        };
        return eventually([&] { return saved() || lost(); }) && saved();
    }

    /** The session manager asks for a save; true once Qtractor answered it. */
    bool save() {
        manager.receive();
        const auto replies = manager.count("/reply", "/nsm/client/save");
        manager.send("/nsm/client/save");
        return eventually([&] {
            manager.receive();
            return manager.count("/reply", "/nsm/client/save") > replies || lost();
        }) && !lost();
    }

    bool lost() { return qtractor == nullptr || !qtractor->running(); }

    bool heard(const std::string& path, const std::string& first = "") {
        return eventually([&] {
            manager.receive();
            return manager.count(path, first) > 0 || lost();
        }) && manager.count(path, first) > 0;
    }

    std::string report() {
        manager.receive();
        const auto status = qtractor ? qtractor->exitStatus() : std::nullopt;
        std::string text = (status ? "Qtractor ended, status " + std::to_string(*status) + "\n" : std::string()) + "Qtractor said (NSM):\n" + manager.transcript() + "windows:";
        int n = 0;
        for (const auto window : qtractorWindows())
            text += " [" + runCommand({"xdotool", "getwindowname", std::to_string(window)}, {}).out + "] in " +
                    saveArtefact(screen.grab(window), "qtractor-window-" + std::to_string(++n) + ".png").string();
        return text + "\nmessages:\n" + readBytes(home / "qtractor-messages.log") + "\noutput:\n" + readBytes(home / "qtractor.log");
    }

    std::vector<unsigned long> qtractorWindows() {
        return qtractor != nullptr && !lost() ? screen.windowsOf(qtractor->id()) : std::vector<unsigned long>{};
    }

    /** Qt names its windows in UTF-8 ("plumora — Qtractor"), which xdotool reads whole. */
    static std::string titleOf(unsigned long window) {
        auto title = runCommand({"xdotool", "getwindowname", std::to_string(window)}, {}).out;
        while (!title.empty() && title.back() == '\n') title.pop_back();
        return title;
    }

    unsigned long windowTitled(const std::string& start) {
        for (const auto window : qtractorWindows())
            if (titleOf(window).rfind(start, 0) == 0) return window;
        return 0ul;
    }

    /** Qtractor's open menus (windows titled "Qtractor"). */
    std::size_t menus() {
        std::size_t n = 0;
        for (const auto window : qtractorWindows())
            if (titleOf(window) == "Qtractor") ++n;
        return n;
    }

    template <typename Check>
    bool waitFor(const Check& check) {
        for (int i = 0; i < 100 && !lost(); ++i) {
            if (check()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return check();
    }

    static bool focus(unsigned long window) {
        return runCommand({"timeout", "10", "xdotool", "windowactivate", "--sync", std::to_string(window)}, {}).exitCode == 0;
    }

    static void press(const std::string& key) {
        runCommand({"xdotool", "key", key}, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    Desktop desktop;
    const XScreen& screen = desktop.screen;
    const CopiedBundle lv2{Format::LV2};
    const std::filesystem::path home = lv2.folder.path;
    const std::filesystem::path sessionFolder = home / "sessions" / "plumora";
    const std::filesystem::path sessionFile = sessionFolder / "session.qtr"; // the file Qtractor keeps under a session manager
    SessionManager manager;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<Background> qtractor;
    unsigned long main = 0;
    unsigned long editor = 0;
};

TEST_F(EditorInQtractor, TheEditorOpenedInAReopenedSessionShowsTheSessionsValuesAndChangesNothing) {
    const std::string stateString = olderPluginState(lv2, 1000);
    ASSERT_FALSE(stateString.empty()) << "the plug-in's saved state has no editor width to set";
    const std::string saved = sessionDocument(sessionFolder, stateString);
    std::ofstream(std::filesystem::path(PLUMORA_TEST_ARTEFACTS_DIR) / "qtractor-session.qtr", std::ios::binary) << saved;
    ASSERT_NO_FATAL_FAILURE(openSession(saved));
    ASSERT_EQ(manager.count("/nsm/client/is_dirty"), 0u) << report();
    ScreenPicture page;
    ASSERT_NO_FATAL_FAILURE(openEditor(page, "editor-in-qtractor.png"));

    // The page shows in the window of the width the plug-in's state holds: the state was
    // restored. The sphere lit is the session's, not the state's.
    EXPECT_EQ(page.width, 1000) << report();
    const auto litSecond = [&] {
        const auto [ii, iii] = litSphereKeys(page = screen.grab(editor));
        return ii > 20 && iii == 0;
    };
    EXPECT_TRUE(eventually([&] { return litSecond() || lost(); }) && litSecond())
        << "see " << saveArtefact(page, "editor-in-qtractor-sphere.png") << "\n" << report();
    saveArtefact(page, "editor-in-qtractor.png");

    // The editor runs a while: nothing reaches Qtractor's controls, so the session stays clean,
    // and a save leaves the file as it was.
    const auto opened = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - opened < std::chrono::seconds(5) && !lost()) {
        manager.receive();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(manager.count("/nsm/client/is_dirty"), 0u) << report();
    EXPECT_EQ(titleOf(main).find("modified"), std::string::npos) << titleOf(main);
    ASSERT_TRUE(save()) << report();
    // (Qtractor writes a dirty session only: an untouched file is also one it found clean.)
    const auto now = readBytes(sessionFile);
    const auto controlsIn = [](const std::string& document) {
        std::string lines;
        for (const auto& line : ProgramRun{0, document}.lines())
            if (line.find("<param ") != std::string::npos) lines += line + "\n";
        return lines;
    };
    EXPECT_TRUE(now == saved) << "the session changed; its controls now:\n" << controlsIn(now);
    EXPECT_EQ(manager.count("/nsm/client/is_dirty"), 0u) << report();

    // Closing the editor's window ends its page-view program; Qtractor quits as a session
    // manager asks it to (SIGTERM), with nothing of the editor's left running.
    screen.askToClose(editor);
    EXPECT_TRUE(eventually([&] { return pageProgramsOf(qtractor->id()).empty() || lost(); }) && !lost()) << report();
    const std::vector<pid_t> started = childrenOf(qtractor->id());
    ::kill(qtractor->id(), SIGTERM);
    EXPECT_TRUE(eventually([&] { return lost(); })) << report();
    for (const pid_t child : started)
        EXPECT_TRUE(ended(child)) << child << " " << commandOf(child);
}

/** A picture cut from (left, top) to (right, bottom), in pixels. */
ScreenPicture partOf(const ScreenPicture& picture, int left, int top, int right, int bottom) {
    ScreenPicture part;
    part.width = std::max(0, std::min(right, picture.width) - left);
    part.height = std::max(0, std::min(bottom, picture.height) - top);
    for (int y = top; y < top + part.height; ++y)
        for (int x = left; x < left + part.width; ++x)
            for (int c = 0; c < 3; ++c)
                part.rgb.push_back(picture.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                                static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)]);
    return part;
}

/** How many pixels two pictures of one size show clearly apart (all of them for two sizes). */
int pixelsApart(const ScreenPicture& a, const ScreenPicture& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return std::max(a.width * a.height, 1);
    int apart = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int{a.rgb[i + c]} - int{b.rgb[i + c]}) > 32) {
                ++apart;
                break;
            }
    return apart;
}

/** The number in the last "Processed N buffers" row of the plug-in's log: how many blocks the
    host has run, as the open editor writes it down (0 before any). */
std::uint64_t blocksInTheLog(const std::filesystem::path& log) {
    const auto text = readBytes(log);
    const std::string mark = "Processed ";
    const auto at = text.rfind(mark);
    if (at == std::string::npos) return 0;
    return std::strtoull(text.c_str() + at + mark.size(), nullptr, 10);
}

/** Decay as a Qtractor session holds it: Qtractor's own control, and the plug-in's state inside
    Qtractor's state block (see qtractorStateBlock); NaN for what the session does not hold. */
struct DecayInTheSession {
    double control = std::nan("");
    double state = std::nan("");
};

DecayInTheSession decayIn(const std::string& session) {
    DecayInTheSession decay;
    // Qtractor writes the attributes in either order, and the state's Base64 on one line or on many.
    const std::regex param(R"(<param ([^>]*)>([^<]*)</param>)");
    for (auto it = std::sregex_iterator(session.begin(), session.end(), param); it != std::sregex_iterator(); ++it) {
        const std::string attributes = (*it)[1];
        if (attributes.find("name=\"Decay\"") != std::string::npos && attributes.find("index=\"10\"") != std::string::npos)
            decay.control = std::strtod((*it)[2].str().c_str(), nullptr);
    }
    const std::regex config(R"(<config [^>]*key="urn:qtractor:state#key"[^>]*>([^<]*)</config>)");
    std::smatch stateConfig;
    if (!std::regex_search(session, stateConfig, config)) return decay;
    std::string base64 = stateConfig[1];
    base64.erase(std::remove_if(base64.begin(), base64.end(), [](unsigned char c) { return std::isspace(c) != 0; }), base64.end());
    juce::MemoryOutputStream block;
    if (!juce::Base64::convertFromBase64(block, base64) || block.getDataSize() <= 4) return decay;
    juce::MemoryInputStream compressed(static_cast<const char*>(block.getData()) + 4, block.getDataSize() - 4, false);
    juce::GZIPDecompressorInputStream zlib(compressed);
    const auto text = zlib.readEntireStreamAsString().toStdString();
    const std::string key = ":StateString> \"";
    const auto value = text.find(key);
    if (value == std::string::npos) return decay;
    const auto closing = text.find('"', value + key.size());
    const auto values = savedValues("key\ntype\n" + text.substr(value + key.size(), closing - value - key.size()));
    if (const auto found = values.find("Decay"); found != values.end()) decay.state = found->second;
    return decay;
}

// A musician in a host that runs no plug-in while its transport is stopped: Decay moved to 10 %
// on the page, then a factory program picked in the page's list (Special, Small Church Rear:
// Decay 82 %), then play. What plays after a second of playback is the program: the plug-in's
// state in the session Qtractor saves, Qtractor's own Decay control and the page's Decay dial all
// hold the program's value, not the move that came before it. The page is at its default size
// (817 x 322), where its controls are where PageUser finds them.
TEST_F(EditorInQtractor, AProgramPickedOnThePageAfterADialMoveWhileStoppedIsWhatPlaysAndShows) {
    // The log on: while the editor is open, the plug-in writes down there how many blocks
    // Qtractor has run, the playback's progress this test follows.
    const auto logFolder = home / ".config" / "Tarnwick" / "com.orvale.plumora-lite";
    std::filesystem::create_directories(logFolder);
    std::ofstream(logFolder / "log.html").flush();
    const std::string stateString = olderPluginState(lv2, 0);
    ASSERT_FALSE(stateString.empty());
    ASSERT_NO_FATAL_FAILURE(openSessionFile(sessionDocument(sessionFolder, stateString)));
    ScreenPicture page;
    ASSERT_NO_FATAL_FAILURE(openEditor(page, "qtractor-program-after-move.png"));
    ASSERT_EQ(page.width, 817) << report();
    const PageUser user{screen, editor, pageProgramsOf(qtractor->id())};

    // The Decay dial as it shows with the pointer away from it, on the background beside Volume
    // (a value hovered shows over its dial). A picture counts once a second one, after the
    // page had time to draw again, shows the same.
    const auto decayDial = [&] {
        user.pointAt(720, 146);
        return partOf(screen.grab(editor), 215, 218, 285, 284);
    };
    const auto dialOnceItChangesFrom = [&](const ScreenPicture& earlier, ScreenPicture& now) {
        return eventually([&] {
            now = decayDial();
            if (pixelsApart(now, earlier) < 20) return lost();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return pixelsApart(decayDial(), now) == 0 || lost();
        }) && !lost() && pixelsApart(now, earlier) >= 20;
    };
    const auto artefacts = [&](const std::string& stage) {
        return saveArtefact(screen.grab(editor), "qtractor-program-after-move-" + stage + ".png").string();
    };
    const ScreenPicture opened = decayDial();

    // Decay typed into its dial: the page moves the dial, and the value reaches Qtractor's own
    // control (the session becomes dirty).
    ASSERT_TRUE(user.pointAt(249, 250, 3) && PageUser::soon([&] { return user.pageHasTheKeys(); }))
        << "the page took no keys: " << artefacts("typed") << "\n" << report();
    // (In Qtractor the page's window keeps the keys once the field ends.)
    PageUser::xdotool({"type", "--delay", "30", "10"});
    PageUser::xdotool({"key", "Return"});
    ScreenPicture moved;
    ASSERT_TRUE(dialOnceItChangesFrom(opened, moved)) << "the dial did not move: " << artefacts("moved") << "\n" << report();
    const auto blocksBeforePlay = blocksInTheLog(logFolder / "log.html");

    // The program list (the current program's name in the header), its Special folder, and
    // Small Church Rear in it; each click waits for what the last one opened. A click on the
    // name closes the list again.
    // (The list's first and last levels begin with a heading over what no program changes: the
    // logo, the top of the display.)
    const auto firstLevel = [&] { return partOf(screen.grab(editor), 66, 34, 282, 58); };
    const auto lastLevel = [&] { return partOf(screen.grab(editor), 507, 34, 720, 58); };
    const ScreenPicture closed = firstLevel(), noFolder = lastLevel();
    ASSERT_TRUE(user.pointAt(170, 16, 1) && PageUser::soon([&] { return pixelsApart(firstLevel(), closed) > 100; }))
        << "the program list did not open: " << artefacts("list") << "\n" << report();
    ASSERT_TRUE(user.pointAt(390, 119, 1) && PageUser::soon([&] { return pixelsApart(lastLevel(), noFolder) > 100; }))
        << "the Special folder did not open: " << artefacts("folder") << "\n" << report();
    ASSERT_TRUE(user.pointAt(590, 93, 1)) << report();
    artefacts("picked");
    ASSERT_TRUE(user.pointAt(170, 16, 1) && PageUser::soon([&] { return pixelsApart(firstLevel(), closed) == 0; }))
        << "the program list did not close: " << artefacts("closed") << "\n" << report();
    ScreenPicture picked;
    ASSERT_TRUE(dialOnceItChangesFrom(moved, picked)) << "the program did not move the dial: " << artefacts("picked") << "\n" << report();

    // Play (the space bar in Qtractor's main window), for a second of blocks (a hundred of 512
    // frames at 48 kHz) as the log counts them; the wait lasts while the count moves on.
    ASSERT_TRUE(focus(main)) << report();
    press("space");
    const auto played = [&] { return blocksInTheLog(logFolder / "log.html"); };
    ASSERT_TRUE(whileProgressing([&] { return played() >= blocksBeforePlay + 100 || lost(); }, played, std::chrono::seconds(30)) && !lost())
        << "Qtractor ran " << played() - blocksBeforePlay << " blocks after play\n" << saveArtefact(screen.grab(main), "qtractor-program-after-move-play.png") << "\n" << report() << "\nthe plug-in's log:\n"
        << readBytes(logFolder / "log.html");

    // What plays is the program: the plug-in's state as Qtractor saves it, Qtractor's control,
    // and the page's dial as it showed right after the program was picked.
    ASSERT_TRUE(saveWithKeys()) << report();
    const std::string session = readBytes(sessionFile);
    std::ofstream(std::filesystem::path(PLUMORA_TEST_ARTEFACTS_DIR) / "qtractor-program-after-move.qtr", std::ios::binary) << session;
    const auto decay = decayIn(session);
    EXPECT_DOUBLE_EQ(decay.state, 82.0) << "the plug-in's state after play";
    EXPECT_DOUBLE_EQ(decay.control, 82.0) << "Qtractor's Decay control after play";
    focus(editor); // over the main window the keys went to
    ScreenPicture afterPlay;
    const bool steady = eventually([&] {
        afterPlay = decayDial();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return pixelsApart(decayDial(), afterPlay) == 0 || lost();
    });
    EXPECT_TRUE(steady && pixelsApart(afterPlay, picked) == 0)
        << pixelsApart(afterPlay, picked) << " pixels of the Decay dial differ from the program's, " << pixelsApart(afterPlay, moved)
        << " from the move's: " << artefacts("after-play") << "\n" << report();
    press("space");
}

} // namespace
} // namespace plumora::test
