#pragma once
// Programs a bundle test runs next to a host: started in the background and stopped again, and a
// JACK server of the test's own (dummy driver, no real-time rights needed, a name no other test
// or user shares).
#include "tests/bundles/BundleFixture.h"

#include <chrono>
#include <memory>
#include <csignal>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace plumora::test {

/** A program started in the background with extra environment, its output in a file; stopped
    (SIGINT, then SIGKILL when it does not end) by the destructor. */
class Background {
public:
    Background(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment,
               const std::filesystem::path& outputFile) {
        // The extra entries replace the inherited ones of the same name (a shell, as in the
        // scripts that start some hosts, would keep the last of two).
        std::vector<std::string> environment(extraEnvironment);
        const auto replaced = [&](const std::string& entry) {
            const auto name = entry.substr(0, entry.find('=') + 1);
            for (const auto& extra : extraEnvironment)
                if (extra.rfind(name, 0) == 0) return true;
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e)
            if (!replaced(*e)) environment.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // Close-on-exec: a program started later must not hold this one's input open (it
        // would never see the end of it).
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid > 0 || status.has_value(); }
    pid_t id() const { return pid; }

    /** True while it runs. */
    bool running() {
        if (pid <= 0) return false;
        int s = 0;
        if (::waitpid(pid, &s, WNOHANG) == pid) {
            pid = -1;
            status = s;
            return false;
        }
        return true;
    }

    /** How it ended (a waitpid status), once it has. */
    std::optional<int> exitStatus() {
        running();
        return status;
    }

    /** Writes to the program's standard input (a host's console); false when it no longer reads
        it. */
    bool send(const std::string& text) {
        // A program that has ended closed its end of the pipe: the write fails instead of ending
        // the test with SIGPIPE.
        static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
        if (!pipeSignalIgnored || input[1] < 0) return false;
        return ::write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    /** Ends the program's standard input (programs that read it take that as their cue). */
    void closeInput() {
        if (input[1] >= 0) {
            ::close(input[1]);
            input[1] = -1;
        }
    }

    /** Asks it to end with `signal` (SIGINT unless the program takes another as its cue). */
    void stop(int signal = SIGINT) {
        closeInput();
        if (!running()) return;
        ::kill(pid, signal);
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (running()) {
            ::kill(pid, SIGKILL);
            int s = 0;
            ::waitpid(pid, &s, 0);
            status = s;
        }
        pid = -1;
    }

private:
    pid_t pid = -1;
    std::optional<int> status;
    int input[2] = {-1, -1};
};

/** Waits, polling, until check() holds or a generous limit passes (for start-up only; nothing
    here measures time). */
template <typename Check>
bool eventually(Check check) {
    for (int i = 0; i < 600; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

/** Waits, polling, until done() holds, for as long as the work waited for moves on: progress()
    tells where it stands (what a host printed, the processes it started, ...), and the wait gives
    up only once that has stayed the same for `still`. A busy machine makes the wait longer; a host
    that hangs ends it. */
template <typename Done, typename Progress>
bool whileProgressing(Done done, Progress progress, std::chrono::seconds still) {
    auto last = progress();
    auto moved = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - moved > still) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = progress();
        if (now != last) {
            last = std::move(now);
            moved = std::chrono::steady_clock::now();
        }
    }
    return true;
}

/** The processor time a process's main thread has had so far, in clock ticks (0 once it is gone). */
inline long mainThreadTicks(pid_t pid) {
    const auto stat = readBytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // After the command: state, then the fields up to utime (the 14th) and stime.
    std::istringstream rest(stat.substr(close + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) rest >> skipped;
    long user = 0, system = 0;
    rest >> user >> system;
    return user + system;
}

/** Runs a program with extra environment to its end, for as long as it moves on: its main thread
    works, or what it writes to standard output (into `output`) or to the `watched` files grows.
    One that stood still for `still` is stopped, and its run has the exit code -1. */
inline ProgramRun runWhileProgressing(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                      const std::filesystem::path& output,
                                      const std::vector<std::filesystem::path>& watched, std::chrono::seconds still) {
    Background program(args, environment, output);
    program.closeInput();
    const auto progress = [&] {
        std::vector<std::uintmax_t> measures{static_cast<std::uintmax_t>(mainThreadTicks(program.id()))};
        std::error_code missing;
        measures.push_back(std::filesystem::file_size(output, missing));
        for (const auto& file : watched) measures.push_back(std::filesystem::file_size(file, missing));
        return measures;
    };
    ProgramRun run;
    if (!program.started() || !whileProgressing([&] { return !program.running(); }, progress, still)) {
        program.stop();
        run.out = readBytes(output) + "\n(" + args.front() + " stood still for " + std::to_string(still.count()) +
                  " s and was stopped)\n";
        return run;
    }
    const auto status = program.exitStatus();
    run.exitCode = !status ? -1 : WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    run.out = readBytes(output);
    return run;
}

/** jackd with the dummy driver under a name of this process's own, and the environment that
    makes JACK clients (hosts, jack_lsp, ...) use it and never start a server themselves. */
class JackServer {
public:
    JackServer(const std::filesystem::path& folder, std::vector<std::string> clientEnvironment, int period)
        : name("plumora-test-" + std::to_string(::getpid())), log(folder / "jackd.log"),
          environment(withJack(std::move(clientEnvironment), name)),
          command({"jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", std::to_string(period)}),
          jackd(std::make_unique<Background>(command, environment, log)) {}

    /** Whether the server came up and answers its clients. JACK keeps one table of servers for
        the whole machine with room for a few: a server refused because other sessions' servers
        fill it is started again once one of them has ended, and only then. */
    bool start() {
        for (int refusals = 0;; ++refusals) {
            if (!jackd->started()) return false;
            eventually([&] { return run({"jack_lsp"}).exitCode == 0 || !jackd->running(); });
            if (jackd->running()) return run({"jack_lsp"}).exitCode == 0;
            if (readBytes(log).find("Too many servers already active") == std::string::npos || refusals >= maxRefusals)
                return false;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            jackd = std::make_unique<Background>(command, environment, log);
        }
    }
    void stop() { jackd->stop(); }

    ProgramRun run(const std::vector<std::string>& args) const { return runCommand(args, environment); }

    /** jack_lsp with these arguments; asked again when it could not reach the server, which on
        a loaded machine can happen for a moment (an empty answer would look like no ports). */
    ProgramRun listPorts(std::vector<std::string> args) const {
        args.insert(args.begin(), "jack_lsp");
        ProgramRun answer = run(args);
        for (int i = 0; i < 50 && answer.exitCode != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answer = run(args);
        }
        return answer;
    }

    /** The ports of one client, by full name. */
    std::vector<std::string> portsOf(const std::string& client) const {
        std::vector<std::string> ports;
        for (const auto& line : listPorts({}).lines())
            if (line.rfind(client + ":", 0) == 0) ports.push_back(line);
        return ports;
    }

    /** A client's audio ports: inputs when `inputs`, outputs otherwise. */
    std::vector<std::string> audioPortsOf(const std::string& client, bool inputs) const {
        std::vector<std::string> found;
        for (const auto& port : portsOf(client)) {
            const auto flags = listPorts({"-t", "-p", port}).out;
            if (flags.find("audio") != std::string::npos && (flags.find("input") != std::string::npos) == inputs)
                found.push_back(port);
        }
        return found;
    }

    const std::string name;
    const std::filesystem::path log;
    const std::vector<std::string> environment;

private:
    /** Refusals for a full table before the test gives up: some minutes of other sessions. */
    static constexpr int maxRefusals = 300;

    static std::vector<std::string> withJack(std::vector<std::string> e, const std::string& server) {
        e.insert(e.end(), {"JACK_DEFAULT_SERVER=" + server, "JACK_NO_AUDIO_RESERVATION=1", "JACK_NO_START_SERVER=1"});
        return e;
    }

    const std::vector<std::string> command;
    std::unique_ptr<Background> jackd;
};

} // namespace plumora::test
