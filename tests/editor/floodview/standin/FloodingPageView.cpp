// A page-view program that misbehaves, standing in for PlumoraPageView at the far side of the
// editor's socket (started by the editor like the real one, beside the test's binary). It reads
// the editor's first frame, then floods the editor with what PLUMORA_FLOOD names and never reads
// again; it ends when the editor closes the socket.
//
//   calls     native-function calls, each answered by the editor
//   requests  requests for the page's resources
//   pongs     answers to pings that were never sent
//   largest   calls as large as the editor reads, one after another

#include "editor/webview/PageViewWire.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int socketFd = -1;

void write(const std::string& frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const auto n = ::send(socketFd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            std::exit(0); // the editor gave us up
    }
}

std::string call(std::uint64_t id, const std::string& function, const std::string& arguments) {
    return R"({"v":1,"type":"call","id":)" + std::to_string(id) + R"(,"fn":")" + function + R"(","args":)" + arguments
           + "}";
}

/** Waits for the editor's first frame ("open"), as the real program does before anything. */
void waitForOpen() {
    Orvale::pageview::FrameReader reader;
    char chunk[65536];
    for (;;) {
        const auto n = ::recv(socketFd, chunk, sizeof chunk, 0);
        if (n <= 0)
            std::exit(0);
        reader.append(chunk, static_cast<std::size_t>(n));
        if (reader.next())
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--socket") == 0)
            socketFd = std::atoi(argv[i + 1]);
    const char* mode = std::getenv("PLUMORA_FLOOD");
    if (socketFd < 0 || mode == nullptr)
        return 2;
    waitForOpen();
    using Orvale::pageview::encodeFrame;
    const std::string flood(mode);
    const std::array<const char*, 4> paths{"/", "/js/Plumora.js", "/js/main-vode.js", "/img/stainless_steel.jpg"};
    for (std::uint64_t id = 1;; ++id) {
        if (flood == "calls") {
            // Decay moved by the host's parameter, and a function that is not there.
            write(encodeFrame("message", 0,
                              id % 2 == 0 ? call(id, "setParamValue", "[1," + std::to_string(id % 100) + "]")
                                          : call(id, "noSuchFunction", "[]")));
        } else if (flood == "requests") {
            write(encodeFrame("request", id, paths[id % paths.size()]));
        } else if (flood == "pongs") {
            write(encodeFrame("pong", id, {}));
        } else if (flood == "largest") {
            const std::string head = call(id, "noSuchFunction", "[\"");
            const std::string tail = "\"]}";
            std::string message = head.substr(0, head.size() - 1); // without the closing brace
            message.append(Orvale::pageview::maxPayloadToEditorBytes - message.size() - tail.size(), 'x');
            message.append(tail);
            write(encodeFrame("message", 0, message));
        } else {
            return 2;
        }
    }
}
