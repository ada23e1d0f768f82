#pragma once
// The page-view program as a child process of the host: started with posix_spawn (the host is
// large and multithreaded: nothing runs between fork and exec), talked to over a socket pair with
// non-blocking, bounded reads and writes, and ended without waiting on the caller's thread.
//
// The program lies beside the plug-in's binary (LV2: PlumoraReverbVode.lv2/PlumoraPageView,
// VST3: PlumoraReverbVode.vst3/Contents/x86_64-linux/PlumoraPageView) and is started as
//
//   PlumoraPageView --socket 3 --parent HOST-PID
//
// with its end of the socket pair on descriptor 3, standard input from /dev/null and standard
// output and error on the host's standard error. Every descriptor of ours is close-on-exec, so
// other children of the host never hold the socket open. The program ends on its own when the socket
// closes (it also asks the kernel for SIGTERM when its parent dies, and checks its parent).
// Nothing here installs a signal handler in the host; children are reaped by pid.
//
// Not thread-safe: one thread (the message thread) uses an object.

#include "editor/webview/PageViewWire.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Orvale {

class PageViewProcess {
public:
    /** The program's file name, beside the binary of the plug-in (or of a test program). */
    static constexpr const char* programName = "PlumoraPageView";

    /** Where the program is looked for: beside the binary holding this code, then beside the
        running executable. The first existing file; nothing when there is none. */
    static std::optional<std::filesystem::path> findProgram();

    /** Starts program; nothing, and why in error, when it cannot start. */
    static std::unique_ptr<PageViewProcess> start(const std::filesystem::path& program, std::string& error);

    PageViewProcess(const PageViewProcess&) = delete;
    PageViewProcess& operator=(const PageViewProcess&) = delete;
    /** Ends the child: see stop(). */
    ~PageViewProcess();

    /** Queues a frame; written by the next pump(). */
    void send(std::string_view kind, std::uint64_t id, std::string_view payload);

    /** Writes what the socket takes and reads what has arrived (a bounded amount of each);
        never blocks. Returns the frames read. */
    std::vector<pageview::Frame> pump();

    /** False once the socket closed, broke or carried something no program of ours sends. */
    bool isConnected() const { return socket >= 0 && !reader.broken(); }

    /** Closes the socket (the program ends on that), then asks it to terminate and, should it
        still run after a short while, kills it; the waiting and the reaping happen on a
        short-lived thread of their own, never on the caller's. Idempotent. */
    void stop();

    pid_t processId() const { return pid; }

    /** How the child ended, when it has and was reaped here (a waitpid status); nothing
        otherwise. Reaps it when it has ended. */
    std::optional<int> exitStatus();

private:
    PageViewProcess(pid_t pid, int pidDescriptor, int socket);

    pid_t pid = -1;
    int pidDescriptor = -1;
    int socket = -1;
    std::optional<int> status;
    std::string output;
    std::size_t written = 0;
    pageview::FrameReader reader;
};

} // namespace Orvale
