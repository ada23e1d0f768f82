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

    /** Output not yet taken by the program beyond this is a program that stopped reading: the
        connection ends. Far above a page load's worth of answers. */
    static constexpr std::size_t maxQueuedOutputBytes = 4u * 1024u * 1024u;

    /** Queues a frame; written by the next flush(). A frame that finds the queue already over
        its bound gives the program up (stoppedReading()) instead. */
    void send(std::string_view kind, std::uint64_t id, std::string_view payload);
    /** Queues a frame whose payload is two pieces, written one after the other, without copying
        them together first (a resource answer: its type line, then its bytes). */
    void send(std::string_view kind, std::uint64_t id, std::string_view head, std::string_view body);

    /** The most payload bytes one more frame may carry without taking the queued output past
        maxQueuedOutputBytes (0 when nothing more fits). */
    std::size_t roomForPayload() const;

    /** Writes what the socket takes (a bounded amount); never blocks. */
    void flush();

    /** The next whole frame from the program, reading what has arrived as far as one frame
        needs (so the host holds at most one frame of the program's beyond what it handled);
        never blocks. Frames already read are still returned after the socket closed. */
    std::optional<pageview::Frame> receive();

    /** False once the socket closed, broke, carried something no program of ours sends, or the
        program stopped reading. */
    bool isConnected() const { return socket >= 0 && !reader.broken(); }

    /** Whether the connection ended because the program left too much unread. */
    bool stoppedReading() const { return overflowed; }

    /** The most bytes held here at once for this program (queued output and read input). */
    std::size_t peakHeldBytes() const { return peakHeld; }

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
    void noteHeld();

    std::string output;
    std::size_t written = 0;
    pageview::FrameReader reader{pageview::maxPayloadToEditorBytes};
    bool overflowed = false;
    std::size_t peakHeld = 0;
};

} // namespace Orvale
