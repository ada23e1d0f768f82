// The editor's side of the channel to its page-view program: frames as the two sides write and
// read them, and a child process started, spoken to and ended. The child here is a small shell
// script (the far side of the boundary); the real program is exercised by the real-view and
// bundle editor tests.
#include "editor/webview/PageViewProcess.h"
#include "editor/webview/PageViewWire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace Orvale {
namespace {

using pageview::encodeFrame;
using pageview::Frame;
using pageview::FrameReader;

std::vector<Frame> readAll(FrameReader& reader) {
    std::vector<Frame> frames;
    while (auto frame = reader.next())
        frames.push_back(std::move(*frame));
    return frames;
}

TEST(PageViewFrames, ComeOutWholeAndUnchangedWhateverPiecesTheStreamArrivesIn) {
    const std::string binary("a\0b\nc\r\n", 7);
    const std::vector<Frame> sent{{"message", 0, "{\"v\":1,\"text\":\"line one\\nline two\"}"},
                                  {"resource", 42, "image/png\n" + binary},
                                  {"ping", 7, ""},
                                  {"navigate", 0, "orvale-page://plugin/"}};
    std::string stream;
    for (const auto& frame : sent)
        stream += encodeFrame(frame.kind, frame.id, frame.payload);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        FrameReader reader;
        std::vector<Frame> received;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.append(stream.data() + at, std::min(piece, stream.size() - at));
            for (auto& frame : readAll(reader))
                received.push_back(std::move(frame));
        }
        ASSERT_EQ(received.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(received[i].kind, sent[i].kind);
            EXPECT_EQ(received[i].id, sent[i].id);
            EXPECT_EQ(received[i].payload, sent[i].payload);
        }
        EXPECT_FALSE(reader.broken());
    }
}

TEST(PageViewFrames, AHeaderNoProgramOfOursWritesBreaksTheChannel) {
    const std::vector<std::string> broken{
        "message\n",                                  // no id, no length
        "message 0\n",                                // no length
        " 0 3\nabc",                                  // no kind
        "message x 3\nabc",                           // id not a number
        "message 0 -3\nabc",                          // negative length
        "message 0 3 4\nabc",                         // a word too many
        "message 0 67108865\n",                       // one byte over the largest payload
        "message 0 99999999999999999999999\n",        // length beyond any integer
        std::string(200, 'm'),                        // a header line that never ends
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text.substr(0, 40));
        FrameReader reader;
        reader.append(text.data(), text.size());
        const std::string next = encodeFrame("ping", 1, "");
        reader.append(next.data(), next.size());
        EXPECT_FALSE(reader.next().has_value());
        EXPECT_TRUE(reader.broken());
    }
    // The largest payload itself is fine: its frame waits for its bytes.
    FrameReader reader;
    const std::string largest = "resource 1 " + std::to_string(pageview::maxPayloadBytes) + "\n";
    reader.append(largest.data(), largest.size());
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_FALSE(reader.broken());
}

/** A stand-in program in a folder of its own, removed afterwards. */
struct Script {
    explicit Script(const std::string& body) {
        folder = std::filesystem::temp_directory_path() / ("plumora-pageview-" + std::to_string(::getpid()) + "-"
                                                           + std::to_string(++counter));
        std::filesystem::create_directories(folder);
        path = folder / PageViewProcess::programName;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    ~Script() { std::filesystem::remove_all(folder); }

    static inline int counter = 0;
    std::filesystem::path folder, path;
};

/** Whether process pid is gone (reaped: not even a zombie of ours is left). */
bool gone(pid_t pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

std::unique_ptr<PageViewProcess> startScript(const Script& script) {
    std::string error;
    auto process = PageViewProcess::start(script.path, error);
    EXPECT_NE(process, nullptr) << error;
    return process;
}

/** Writes what is queued and takes every whole frame that has arrived. */
std::vector<Frame> pump(PageViewProcess& process) {
    process.flush();
    std::vector<Frame> frames;
    while (auto frame = process.receive())
        frames.push_back(std::move(*frame));
    return frames;
}

template <typename Check>
bool eventually(Check check) {
    for (int i = 0; i < 600 && !check(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return check();
}

TEST(PageViewProcess, CarriesFramesBothWaysAndEndsItsChild) {
    // Echoes every byte from its socket (descriptor 3) back to it; ends when the socket closes.
    const Script echo("exec cat <&3 >&3");
    auto process = startScript(echo);
    ASSERT_NE(process, nullptr);
    const pid_t pid = process->processId();
    ASSERT_GT(pid, 0);
    // The largest the editor reads back, larger than a socket takes at once.
    const std::string large(pageview::maxPayloadToEditorBytes, 'x');
    process->send("resource", 9, large);
    process->send("ping", 10, {});
    std::vector<Frame> received;
    ASSERT_TRUE(eventually([&] {
        for (auto& frame : pump(*process))
            received.push_back(std::move(frame));
        return received.size() == 2 || !process->isConnected();
    }));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, "resource");
    EXPECT_EQ(received[0].payload, large);
    EXPECT_EQ(received[1].id, 10u);
    EXPECT_TRUE(process->isConnected());

    process.reset();
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the child was not reaped";
}

// What the editor holds for a program is bounded both ways: output the program does not take
// ends the connection once the queue is over its bound, and input is read one frame at a time.
TEST(PageViewProcess, AChildThatStopsReadingIsGivenUpOnceItsQueueIsFull) {
    const Script deaf("exec sleep 30");
    auto process = startScript(deaf);
    ASSERT_NE(process, nullptr);
    const std::string delivery(64 * 1024, 'd');
    std::size_t queued = 0;
    for (int i = 0; i < 1000 && process->isConnected(); ++i) {
        process->send("deliver", 0, delivery);
        process->flush();
        queued += delivery.size();
    }
    EXPECT_FALSE(process->isConnected());
    EXPECT_TRUE(process->stoppedReading());
    // Given up after the socket's own buffers and the queue's bound filled, not before.
    EXPECT_GT(queued, PageViewProcess::maxQueuedOutputBytes);
    EXPECT_LE(process->peakHeldBytes(), PageViewProcess::maxQueuedOutputBytes + 2 * (delivery.size() + 64));
    const pid_t pid = process->processId();
    process.reset();
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the child given up was not ended";
}

TEST(PageViewProcess, HandsOverWhatCameBeforeAFrameLargerThanTheEditorReadsThenEnds) {
    // Twenty small frames, then one a byte over the editor's bound.
    const Script writes("i=0; while [ $i -lt 20 ]; do printf 'log 0 3\\nabc' >&3; i=$((i+1)); done\n"
                        "printf 'message 0 " + std::to_string(pageview::maxPayloadToEditorBytes + 1) + "\\n' >&3\n"
                        "exec sleep 30");
    auto process = startScript(writes);
    ASSERT_NE(process, nullptr);
    int frames = 0;
    EXPECT_TRUE(eventually([&] {
        while (auto frame = process->receive()) {
            EXPECT_EQ(frame->payload, "abc");
            ++frames;
        }
        return !process->isConnected();
    }));
    EXPECT_EQ(frames, 20);
    EXPECT_FALSE(process->stoppedReading());
    const pid_t pid = process->processId();
    process.reset();
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the child given up was not ended";
}

TEST(PageViewProcess, AChildThatIgnoresTheClosedSocketAndSIGTERMIsKilledAndReaped) {
    const Script stubborn("trap '' TERM\nwhile :; do sleep 1; done");
    auto process = startScript(stubborn);
    ASSERT_NE(process, nullptr);
    const pid_t pid = process->processId();
    process->stop(); // returns at once; the waiting is not the caller's
    EXPECT_FALSE(process->isConnected());
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the child was not killed and reaped";
}

TEST(PageViewProcess, AChildThatEndsClosesTheChannelAndTellsHowItEnded) {
    const Script quits("exit 3");
    auto process = startScript(quits);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(eventually([&] {
        pump(*process);
        return !process->isConnected() && process->exitStatus().has_value();
    }));
    const auto status = process->exitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
}

TEST(PageViewProcess, AProgramThatIsNotThereOrCannotRunDoesNotStart) {
    const Script notExecutable("exit 0");
    std::filesystem::permissions(notExecutable.path, std::filesystem::perms::owner_read);
    for (const auto& path : {notExecutable.folder / "nothing-here", notExecutable.path}) {
        std::string error;
        EXPECT_EQ(PageViewProcess::start(path, error), nullptr) << path;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    }
}

} // namespace
} // namespace Orvale
