#include "editor/webview/PageViewProcess.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Orvale {

namespace {

/** The descriptor the program finds its socket on. */
constexpr int programSocket = 3;
/** Bounds of one flush() and of one receive(): the host's thread does a little and comes back
    on its next tick. A read goes no further than one whole frame needs. */
constexpr std::size_t maxWritePerFlush = 4u * 1024u * 1024u;
constexpr std::size_t readChunkBytes = 65536;
constexpr std::size_t maxReadPerReceive = pageview::maxPayloadToEditorBytes + pageview::maxHeaderBytes + readChunkBytes;
/** How long the child gets to end by itself after its socket closed, then after SIGTERM. */
constexpr int endGraceMs = 1000;

std::string describeErrno(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

/** Waits up to ms for the child to end; true when it has (it may still need reaping). */
bool waitForEnd(pid_t pid, int pidDescriptor, int ms) {
    if (pidDescriptor >= 0) {
        pollfd watched{pidDescriptor, POLLIN, 0};
        int ready = 0;
        do
            ready = ::poll(&watched, 1, ms);
        while (ready < 0 && errno == EINTR);
        return ready > 0;
    }
    for (int waited = 0; waited < ms; waited += 10) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
            return true;
        ::usleep(10000);
    }
    return false;
}

void signalChild(pid_t pid, int pidDescriptor, int signal) {
    // Through the pid descriptor the signal cannot reach another process that took the pid over
    // (should the host have reaped our child itself).
    if (pidDescriptor >= 0)
        ::syscall(SYS_pidfd_send_signal, pidDescriptor, signal, nullptr, 0);
    else
        ::kill(pid, signal);
}

/** Waits for the child's end, then terminates, then kills it, and reaps it. */
void endAndReap(pid_t pid, int pidDescriptor) {
    if (!waitForEnd(pid, pidDescriptor, endGraceMs)) {
        signalChild(pid, pidDescriptor, SIGTERM);
        if (!waitForEnd(pid, pidDescriptor, endGraceMs))
            signalChild(pid, pidDescriptor, SIGKILL);
    }
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (pidDescriptor >= 0)
        ::close(pidDescriptor);
}

} // namespace

std::optional<std::filesystem::path> PageViewProcess::findProgram() {
    std::vector<std::filesystem::path> folders;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&PageViewProcess::findProgram), &info) != 0 && info.dli_fname != nullptr
        && info.dli_fname[0] != '\0')
        folders.push_back(std::filesystem::path(info.dli_fname).parent_path());
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back(executable.parent_path());
    for (const auto& folder : folders) {
        const auto path = folder / programName;
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return std::nullopt;
}

std::unique_ptr<PageViewProcess> PageViewProcess::start(const std::filesystem::path& program, std::string& error) {
    if (::access(program.c_str(), X_OK) != 0) {
        error = describeErrno(program.c_str(), errno);
        return nullptr;
    }
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = describeErrno("socketpair", errno);
        return nullptr;
    }
    const int ours = ends[0];
    const int theirs = ends[1];
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    // Room for a page resource or two per write, so page loads take few round trips.
    const int bufferBytes = 1 << 20;
    ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);

    const std::string socketArgument = std::to_string(programSocket);
    const std::string parentArgument = std::to_string(::getpid());
    std::vector<std::string> arguments{program.string(), "--socket", socketArgument, "--parent", parentArgument};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's output goes where the host's errors go, never into a host's standard output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_adddup2(&actions, theirs, programSocket);
    posix_spawn_file_actions_addclosefrom_np(&actions, programSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The host may block or ignore signals; the program starts with the defaults.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (spawned != 0) {
        ::close(ours);
        error = describeErrno("posix_spawn", spawned);
        return nullptr;
    }
    // Close-on-exec by itself; -1 on kernels without pid descriptors.
    const int pidDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    return std::unique_ptr<PageViewProcess>(new PageViewProcess(child, pidDescriptor, ours));
}

PageViewProcess::PageViewProcess(pid_t child, int childDescriptor, int ourSocket)
    : pid(child), pidDescriptor(childDescriptor), socket(ourSocket) {}

PageViewProcess::~PageViewProcess() {
    stop();
}

void PageViewProcess::send(std::string_view kind, std::uint64_t id, std::string_view payload) {
    send(kind, id, payload, {});
}

void PageViewProcess::send(std::string_view kind, std::uint64_t id, std::string_view head, std::string_view body) {
    if (socket < 0)
        return;
    if (output.size() - written > maxQueuedOutputBytes) {
        // What it has not taken would only grow: the program is stuck or no longer ours.
        overflowed = true;
        ::close(socket);
        socket = -1;
        output.clear();
        written = 0;
        return;
    }
    if (written > 0 && written * 2 >= output.size()) {
        output.erase(0, written);
        written = 0;
    }
    const std::string header = std::string(kind) + " " + std::to_string(id) + " "
                               + std::to_string(head.size() + body.size()) + "\n";
    output.append(header).append(head).append(body);
    noteHeld();
}

std::size_t PageViewProcess::roomForPayload() const {
    const auto queued = output.size() - written + pageview::maxHeaderBytes;
    return queued < maxQueuedOutputBytes ? maxQueuedOutputBytes - queued : 0;
}

void PageViewProcess::flush() {
    std::size_t sent = 0;
    while (socket >= 0 && written < output.size() && sent < maxWritePerFlush) {
        const auto n = ::send(socket, output.data() + written, output.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::close(socket);
                socket = -1;
            }
            break;
        }
    }
    if (written == output.size()) {
        output.clear();
        written = 0;
    }
}

std::optional<pageview::Frame> PageViewProcess::receive() {
    if (auto frame = reader.next())
        return frame;
    char chunk[readChunkBytes];
    std::size_t received = 0;
    while (socket >= 0 && !reader.broken() && received < maxReadPerReceive) {
        const auto n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            reader.append(chunk, static_cast<std::size_t>(n));
            received += static_cast<std::size_t>(n);
            noteHeld();
            if (auto frame = reader.next())
                return frame;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(socket);
                socket = -1;
            }
            break;
        }
    }
    return std::nullopt;
}

void PageViewProcess::noteHeld() {
    peakHeld = std::max(peakHeld, output.size() - written + reader.buffered());
}

void PageViewProcess::stop() {
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    output.clear();
    written = 0;
    if (pid <= 0)
        return;
    exitStatus();
    if (status) {
        if (pidDescriptor >= 0)
            ::close(pidDescriptor);
        pidDescriptor = -1;
        pid = -1;
        return;
    }
    const pid_t child = std::exchange(pid, -1);
    const int descriptor = std::exchange(pidDescriptor, -1);
    try {
        std::thread([child, descriptor] { endAndReap(child, descriptor); }).detach();
    } catch (...) {
        // No thread to wait with: kill it now and reap it when it is gone.
        signalChild(child, descriptor, SIGKILL);
        int ignored = 0;
        ::waitpid(child, &ignored, WNOHANG);
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

std::optional<int> PageViewProcess::exitStatus() {
    if (!status && pid > 0) {
        int s = 0;
        const pid_t reaped = ::waitpid(pid, &s, WNOHANG);
        if (reaped == pid)
            status = s;
        else if (reaped < 0 && errno == ECHILD)
            status = 0; // reaped by someone else (a host that reaps every child)
    }
    return status;
}

} // namespace Orvale
