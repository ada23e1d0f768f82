// The VST3 editor in a host built on the framework's hosting classes (plumora-vst3-host) with
// audio running, on the virtual display with a window manager: opened and closed again and
// again, and with its page-view program missing or killed. The host must live through all of it
// and keep nothing: the page's engine lives in the page-view programs, which go with the editors.
#include "tests/bundles/editor/EditorWindows.h"

#include <map>
#include <set>

namespace plumora::test {
namespace {

/** The counts a host line reports: descriptors, threads, children. */
struct Counts {
    int descriptors = -1, threads = -1, children = -1;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "{" << c.descriptors << " descriptors, " << c.threads << " threads, " << c.children << " children}";
}

/** The counts of the host's line `key`. The children it lists below the line that are the
    framework's desktop-settings probes do not count: the framework waits 200 ms for one and never
    reaps a slower one, which on a busy machine is no process the editors left. */
Counts countsIn(const std::string& output, const std::string& key) {
    Counts counts;
    bool below = false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        if (first == key) {
            words >> counts.descriptors >> counts.threads >> counts.children;
            below = true;
        } else if (below && first == "child") {
            std::string pid, state, name;
            words >> pid >> state >> name;
            if (name == "gsettings" || name == "dconf") --counts.children;
        } else if (first != "thread" && first != "fd") {
            below = false;
        }
    }
    return counts;
}

/** The host on a copy of the VST3 bundle, with its data folder logging. */
struct Vst3Host {
    explicit Vst3Host(const std::vector<std::string>& options, bool withPageProgram = true) : copy(Format::VST3) {
        if (!withPageProgram) std::filesystem::remove(copy.binary.parent_path() / "PlumoraPageView");
        const auto data = copy.folder.path / ".config" / "Tarnwick" / "com.orvale.plumora-lite";
        std::filesystem::create_directories(data);
        std::ofstream(data / "log.html").flush();
        log = data / "log.html";
        std::vector<std::string> args{PLUMORA_VST3_HOST, copy.bundle.string(), "editor"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> environment = hostEnvironment(copy.folder.path);
        environment.emplace_back("PLUMORA_HOST_DETAILS=1"); // the children, threads and descriptors below each count
#ifdef PLUMORA_ASAN_RUNTIME
        // This compiler's leak checker faults on a bad dynamic-TLS entry when a host that showed
        // editors under a window manager exits; the other VST3 host runs check for leaks.
        environment.emplace_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
        host = std::make_unique<Background>(args, environment, copy.folder.path / "host.out");
    }

    std::string output() const { return readBytes(copy.folder.path / "host.out"); }

    /** Waits for the host to end by itself, however long its cycles take while they move on
        (it prints its counts, each opening starts page-view programs of its own); its exit
        status, or nothing when it stood still for a long while (longer than the host's own
        waits, which end it with an error). */
    std::optional<int> finish() {
        host->closeInput();
        std::set<pid_t> programs;
        const auto progress = [&] {
            for (const pid_t program : pageProgramsOf(host->id())) programs.insert(program);
            return std::make_pair(output().size(), programs.size());
        };
        if (!whileProgressing([&] { return !host->running(); }, progress, std::chrono::seconds(90))) return std::nullopt;
        return host->exitStatus();
    }

    CopiedBundle copy;
    std::filesystem::path log;
    std::unique_ptr<Background> host;
};

bool exitedCleanly(std::optional<int> status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class EditorInVst3Host : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.isOpen()) << "no X display: ctest runs this test under xvfb-run";
        ASSERT_TRUE(onPath("openbox") && onPath("wmctrl")) << "run scripts/bootstrap";
        ASSERT_TRUE(manager.start());
    }

    XScreen screen;
    TempFolder folder;
    WindowManager manager{folder.path};
};

struct Cycles {
    int instances;
    int cycles;
    int pauseMs;
};

// The plug-in's framework keeps its display connection and its timer thread from the first editor
// on; beyond those nothing may stay, however often the editors open and close, and a moved
// message thread (the pause) must not matter.
TEST_F(EditorInVst3Host, OpeningAndClosingTheEditorsLeavesNothingBehind) {
    for (const Cycles& c : {Cycles{1, 50, 0}, Cycles{1, 50, 1500}, Cycles{2, 25, 1500}}) {
        SCOPED_TRACE(std::to_string(c.instances) + " instances, " + std::to_string(c.cycles) + " cycles, pause "
                     + std::to_string(c.pauseMs) + " ms");
        Vst3Host run({"--instances", std::to_string(c.instances), "--cycles", std::to_string(c.cycles), "--pause-ms",
                      std::to_string(c.pauseMs)});
        const auto status = run.finish();
        const auto output = run.output();
        ASSERT_TRUE(exitedCleanly(status)) << output;
        const Counts before = countsIn(output, "before"), settled = countsIn(output, "settled"),
                     after = countsIn(output, "after");
        ASSERT_GE(before.descriptors, 0) << output;
        EXPECT_EQ(after.children, before.children) << output;
        EXPECT_EQ(after.descriptors, settled.descriptors) << before << " " << settled << " " << after;
        EXPECT_EQ(after.threads, settled.threads) << before << " " << settled << " " << after;
        EXPECT_LE(after.descriptors, before.descriptors + 1) << before << " " << after;
        EXPECT_LE(after.threads, before.threads + 1) << before << " " << after;
        EXPECT_EQ(output.find("X error"), std::string::npos) << output;
        EXPECT_EQ(output.find("could not be shown"), std::string::npos) << output;
    }
}

// A host whose close button only hides the editor's window and keeps the editor (Ardour's VST3
// windows): the page-view program ends a few seconds after the window went, and the page comes
// back when the window shows again.
TEST_F(EditorInVst3Host, AHiddenEditorWindowEndsItsProgramAndShowingItBringsThePageBack) {
    Vst3Host run({"--hold"});
    const auto said = [&](const std::string& line) {
        return eventually([&] { return run.output().find(line) != std::string::npos || !run.host->running(); })
               && run.host->running();
    };
    ASSERT_TRUE(said("shown")) << run.output();
    const auto windowOfHost = [&] {
        unsigned long window = 0;
        eventually([&] {
            const auto windows = screen.windowsOf(run.host->id());
            if (windows.size() == 1) window = windows.front();
            return window != 0;
        });
        return window;
    };
    ScreenPicture picture;
    unsigned long window = windowOfHost();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return lookAt(picture = screen.grab(window)).isThePage(); })) << lookAt(picture);
    const auto first = pageProgramsOf(run.host->id());
    ASSERT_EQ(first.size(), 1u);

    ASSERT_TRUE(run.host->send("hide\n"));
    ASSERT_TRUE(said("hidden")) << run.output();
    const auto hidden = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return pageProgramsOf(run.host->id()).empty(); })) << "the program stayed\n" << run.output();
    const auto took = std::chrono::steady_clock::now() - hidden;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_GE(took, std::chrono::seconds(2)) << "a window hidden for a moment keeps its page";

    ASSERT_TRUE(run.host->send("show\n"));
    ASSERT_TRUE(said("showing")) << run.output();
    window = windowOfHost();
    ASSERT_NE(window, 0u);
    const bool page = eventually([&] { return lookAt(picture = screen.grab(window)).isThePage(); });
    const auto artefact = saveArtefact(picture, "editor-in-vst3-host-shown-again.png");
    EXPECT_TRUE(page) << lookAt(picture) << " in " << artefact;
    const auto again = pageProgramsOf(run.host->id());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again.front(), first.front());

    const auto status = run.finish();
    EXPECT_TRUE(exitedCleanly(status)) << run.output();
    EXPECT_EQ(run.output().find("X error"), std::string::npos) << run.output();
    EXPECT_EQ(readBytes(run.log).find("could not be shown"), std::string::npos) << readBytes(run.log);
}

enum class Trouble { programMissing, programKilled, programHangs };

const char* describe(Trouble trouble) {
    switch (trouble) {
    case Trouble::programMissing: return "without";
    case Trouble::programKilled: return "killed";
    case Trouble::programHangs: return "hung";
    }
    return "";
}

// Without its page-view program, or when it dies or hangs (stopped, it answers nothing), the
// editor shows a plain face that says so, and a hung program is killed; the host goes on and ends
// normally; the log says what happened.
TEST_F(EditorInVst3Host, WhenThePageCannotBeShownTheEditorSaysSoAndTheHostGoesOn) {
    for (const Trouble trouble : {Trouble::programMissing, Trouble::programKilled, Trouble::programHangs}) {
        const bool missing = trouble == Trouble::programMissing;
        SCOPED_TRACE(std::string(describe(trouble)) + " program");
        Vst3Host run({"--hold"}, !missing);
        ASSERT_TRUE(eventually([&] { return run.output().find("shown") != std::string::npos || !run.host->running(); }));
        ASSERT_TRUE(run.host->running()) << run.output();
        unsigned long window = 0;
        ASSERT_TRUE(eventually([&] {
            const auto windows = screen.windowsOf(run.host->id());
            if (windows.size() == 1) window = windows.front();
            return window != 0;
        }));
        ScreenPicture picture;
        if (!missing) {
            EXPECT_TRUE(eventually([&] { return lookAt(picture = screen.grab(window)).isThePage(); }))
                << lookAt(picture);
            // The page shows; neither GTK nor the web engine is in the host.
            EXPECT_TRUE(mappedLibraries(run.host->id(), {"libgtk-", "libgdk-", "libwebkit2gtk", "libjavascriptcoregtk",
                                                          "libglib-2.0"})
                            .empty());
            const auto programs = pageProgramsOf(run.host->id());
            ASSERT_EQ(programs.size(), 1u);
            ::kill(programs.front(), trouble == Trouble::programKilled ? SIGKILL : SIGSTOP);
        } else {
            EXPECT_TRUE(pageProgramsOf(run.host->id()).empty());
        }
        const bool plain = eventually([&] { return lookAt(picture = screen.grab(window)).isPlainFace(); });
        const auto artefact =
            saveArtefact(picture, std::string("editor-in-vst3-host-") + describe(trouble) + "-program.png");
        EXPECT_TRUE(plain) << lookAt(picture) << " in " << artefact;
        EXPECT_TRUE(run.host->running()) << run.output();
        EXPECT_TRUE(eventually([&] { return pageProgramsOf(run.host->id()).empty(); }));

        const auto status = run.finish();
        EXPECT_TRUE(exitedCleanly(status)) << run.output();
        EXPECT_EQ(run.output().find("X error"), std::string::npos) << run.output();
        const auto log = readBytes(run.log);
        EXPECT_NE(log.find("The editor page could not be shown"), std::string::npos) << log;
        const char* reason = trouble == Trouble::programMissing ? "PlumoraPageView is missing"
                             : trouble == Trouble::programKilled ? "the page view program ended"
                                                                 : "the page view program stopped answering";
        EXPECT_NE(log.find(reason), std::string::npos) << log;
    }
}

// The page-view program killed at the worst moment for the editor's embedding, round after round
// in one host: just after its plug's XEmbed information changed many times over, so the
// embedding reads that property again once the plug is gone. Those reads fail on the plug-in's
// own display connection; the host's X error handler hears nothing of them, and each editor
// shows its plain face and gives way to a new one.
TEST_F(EditorInVst3Host, AProgramKilledWhileItsPlugChangesLeavesTheHostsErrorHandlerAlone) {
    Vst3Host run({"--hold"});
    const auto says = [&](const std::string& line, std::size_t times) {
        const auto count = [&] {
            std::size_t n = 0;
            std::istringstream lines(run.output());
            for (std::string said; std::getline(lines, said);) n += said.rfind(line, 0) == 0 ? 1 : 0;
            return n;
        };
        return eventually([&] { return count() >= times || !run.host->running(); }) && run.host->running();
    };
    ASSERT_TRUE(says("shown", 1)) << run.output();
    unsigned long window = 0;
    constexpr int rounds = 6;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round's editor is in a window of its own.
        const unsigned long last = window;
        ASSERT_TRUE(eventually([&] {
            const auto windows = screen.windowsOf(run.host->id());
            window = windows.size() == 1 && windows.front() != last ? windows.front() : 0;
            return window != 0;
        })) << run.output();
        ScreenPicture picture;
        ASSERT_TRUE(eventually([&] { return lookAt(picture = screen.grab(window)).isThePage(); })) << lookAt(picture);
        const auto programs = pageProgramsOf(run.host->id());
        ASSERT_EQ(programs.size(), 1u);
        ASSERT_TRUE(killWhileItsPlugChanges(screen, window, programs.front()));
        const bool plain = eventually([&] {
            return lookAt(picture = screen.grab(window)).isPlainFace() || !run.host->running();
        });
        ASSERT_TRUE(run.host->running()) << run.output();
        EXPECT_TRUE(plain) << lookAt(picture) << " in "
                           << saveArtefact(picture, "editor-in-vst3-host-program-killed-while-its-plug-changes.png");
        ASSERT_EQ(run.output().find("X error"), std::string::npos) << run.output();
        ASSERT_TRUE(run.host->send("reopen\n"));
        ASSERT_TRUE(says("reopened", static_cast<std::size_t>(round))) << run.output();
    }
    const auto status = run.finish();
    EXPECT_TRUE(exitedCleanly(status)) << run.output();
    EXPECT_EQ(run.output().find("X error"), std::string::npos) << run.output();
    // The moment was the worst: the embedding did ask after the plug once it was gone.
    const auto log = readBytes(run.log);
    EXPECT_NE(log.find("kept from the host"), std::string::npos) << log;
}

// A host that holds a non-recursive lock around setting a value and around a preset load and takes it
// again in its component handler, as Ardour 7.3 does, with the editor open (so the host's thread
// is the plug-in's message thread): no handler call comes while the host is inside those calls,
// where that host would wait for good; the values change as asked, and the host hears of the
// restored values once its call is over. Its run loop removes one registration per call: once
// the editor, the controller and the component are gone, nothing of the plug-in is registered
// with it and no reference on it is left.
TEST_F(EditorInVst3Host, AHostLockedAroundPresetsIsNeverCalledBackInsideAndItsRunLoopIsLeftClean) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"locking-host"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(reportLines(run, "reentry").empty()) << run.out;
    std::map<std::string, double> decay;
    for (const auto& line : reportLines(run, "decay")) decay[line.at(1)] = std::stod(line.at(2));
    ASSERT_EQ(decay.size(), 3u) << run.out;
    EXPECT_NEAR(decay["before"], 0.5, 1e-6) << run.out;
    EXPECT_NEAR(decay["set"], 0.2, 1e-6) << run.out;
    EXPECT_NEAR(decay["restored"], 0.5, 1e-6) << run.out;
    bool restarted = false;
    for (const auto& line : reportLines(run, "handler"))
        restarted = restarted || (line.at(1) == "restart-values" && std::stoi(line.at(2)) > 0);
    EXPECT_TRUE(restarted) << "the host never heard of the restored values\n" << run.out;
    EXPECT_EQ(reportLines(run, "run-loop"), (std::vector<std::vector<std::string>>{{"run-loop", "0", "0", "0"}})) << run.out;
}

// Two instances' editors on one run loop, as Ardour 7.3 hands every plug-in window the same:
// when one closes, the other keeps its registrations, so a restore's news reaches the host
// through the loop at once (with none left, it waited until some editor opened again). Once all
// is closed nothing of the plug-in is left on the loop.
TEST_F(EditorInVst3Host, ClosingOneOfTwoEditorsOnASharedRunLoopLeavesTheOtherServed) {
    CopiedBundle copy(Format::VST3);
    const ProgramRun run = runHost(copy, {"shared-loop"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto closed = reportLines(run, "closed-first");
    ASSERT_EQ(closed.size(), 1u) << run.out;
    EXPECT_GT(std::stoi(closed.front().at(1)), 0) << "the open editor was left with no registration\n" << run.out;
    const auto restarted = reportLines(run, "restart-after-idle-rounds");
    ASSERT_EQ(restarted.size(), 1u) << "the host never heard of the restore within 100 ms of its loop\n" << run.out;
    EXPECT_LT(std::stoi(restarted.front().at(1)), 10) << run.out;
    const auto decay = reportLines(run, "decay");
    ASSERT_EQ(decay.size(), 1u) << run.out;
    EXPECT_NEAR(std::stod(decay.front().at(2)), 0.5, 1e-6) << run.out;
    EXPECT_EQ(reportLines(run, "run-loop"), (std::vector<std::vector<std::string>>{{"run-loop", "0", "0", "0"}})) << run.out;
}

/** The raw host's page-host command on a copy of the VST3 bundle: the editor in a window of the
    page's size, driven by lines on its input (Vst3RawHost.cpp). */
struct PageHost {
    PageHost() : copy(Format::VST3) {
        host = std::make_unique<Background>(std::vector<std::string>{PLUMORA_VST3_HOST, copy.bundle.string(), "page-host"},
                                            hostEnvironment(copy.folder.path), copy.folder.path / "host.out");
    }
    ~PageHost() {
        host->send("quit\n");
        eventually([&] { return !host->running(); });
    }
    std::string output() const { return readBytes(copy.folder.path / "host.out"); }
    /** The words of each output line that begins with key. */
    std::vector<std::vector<std::string>> lines(const std::string& key) const {
        std::vector<std::vector<std::string>> found;
        std::istringstream all(output());
        for (std::string line; std::getline(all, line);) {
            std::istringstream s(line);
            std::vector<std::string> words;
            for (std::string w; s >> w;) words.push_back(w);
            if (!words.empty() && words[0] == key) found.push_back(words);
        }
        return found;
    }
    /** Sends command and waits until the host says it is done; false when it never did. */
    bool run(const std::string& command) {
        const auto before = lines("done").size();
        return host->send(command + "\n") &&
               eventually([&] { return lines("done").size() > before || !host->running(); }) && host->running();
    }
    std::string parameterId(const std::string& title) const {
        for (const auto& line : lines("parameter"))
            if (line.size() == 3 && line[1] == title) return line[2];
        return {};
    }
    double value(const std::string& id) {
        if (!run("values")) return -1.0;
        const auto all = lines("value");
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->size() == 3 && it->at(1) == id) return std::stod(it->at(2));
        return -1.0;
    }

    CopiedBundle copy;
    std::unique_ptr<Background> host;
};

// After a restore the host changes a value with its own control, and the page sets the value
// back to the restored one: the host must hear of it, as one gesture (begin, perform, end), on
// its own thread; the restore's record of its values must not swallow the edit.
TEST_F(EditorInVst3Host, APageValueBackToTheRestoredOneReachesTheHostInAGesture) {
    PageHost run;
    ASSERT_TRUE(eventually([&] { return !run.lines("shown").empty() || !run.host->running(); })) << run.output();
    ASSERT_EQ(run.lines("shown").size(), 1u) << run.output();
    const unsigned long window = std::stoul(run.lines("shown").front().at(1));
    ScreenPicture picture;
    ASSERT_TRUE(eventually([&] { return lookAt(picture = screen.grab(window)).isThePage(); })) << lookAt(picture);
    const std::string decay = run.parameterId("Decay");
    ASSERT_FALSE(decay.empty()) << run.output();

    ASSERT_TRUE(run.run("restore")) << run.output(); // Decay 50 %
    ASSERT_TRUE(run.run("host-set Decay 0.007")) << run.output();
    // Of itself, the plug-in told the host of the restore only by a restart: no edit, no dirty
    // mark and no value handed back by a block (each would mark a host's loaded preset changed).
    // (The latency the plug-in reported when the host made it active comes as a restart too.)
    for (const auto& line : run.lines("handler")) EXPECT_EQ(line.at(1).rfind("restart-", 0), 0u) << run.output();
    EXPECT_TRUE(run.lines("output").empty()) << run.output();
    ASSERT_NEAR(run.value(decay), 0.007, 1e-9);
    const auto before = run.lines("handler").size();

    const PageUser user{screen, window, pageProgramsOf(run.host->id())};
    ASSERT_TRUE(user.typeIntoDial(249, 250, "50", "Return")) << run.output();
    ASSERT_TRUE(eventually([&] { return std::abs(run.value(decay) - 0.5) < 1e-9; })) << "the page's value never came\n"
                                                                                      << run.output();
    std::vector<std::string> told;
    const auto handlerLines = run.lines("handler");
    for (std::size_t i = before; i < handlerLines.size(); ++i) {
        const auto& line = handlerLines[i];
        if (line.at(2) != decay) continue;
        told.push_back(line.at(1) + (line.at(1) == "perform-edit" ? " " + line.at(3) : "") + " " + line.at(4));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"begin-edit host-thread", "perform-edit 0.5 host-thread", "end-edit host-thread"}))
        << run.output();
}

} // namespace
} // namespace plumora::test
