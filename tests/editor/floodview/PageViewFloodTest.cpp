// The product editor against a page-view program that floods it (the stand-in of standin/, which
// the editor starts from beside this test's binary): the host's thread is never held long, the
// host holds a bounded amount for the program, and the program is given up within seconds and
// ended. Run under Xvfb by ctest; the real program is the real-view and bundle tests' business.
#include "editor/PatchkitAudioEditor.h"
#include "editor/PluginBundle.h"
#include "editor/webview/PageViewProcess.h"
#include "editor/webview/WebKitGtkView.h"
#include "tests/editor/realview/XErrorLog.h"
#include "tests/plugin/host/HostFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

using plumora::test::dispatchUntil;

/** The process's resident memory in bytes. */
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024u;
    return 0;
}

struct Flood {
    const char* mode;
    /** What the view must have given the program up for. */
    const char* reason;
};

class PageViewFlood : public ::testing::TestWithParam<Flood> {
protected:
    static void SetUpTestSuite() {
        plumora::test::logXErrorsInsteadOfExiting();
        Orvale::installPluginBundle();
    }
    static void TearDownTestSuite() { juce::DeletedAtShutdown::deleteAll(); }
};

TEST_P(PageViewFlood, HoldsTheHostBrieflyAndBoundedAndGivesTheProgramUp) {
    const auto flood = GetParam();
    ::setenv("PLUMORA_FLOOD", flood.mode, 1);
    auto processor = plumora::test::makeProcessor();
    processor->prepareToPlay(48000, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    auto* patchkitEditor = dynamic_cast<Orvale::PatchkitAudioEditor*>(editor.get());
    ASSERT_NE(patchkitEditor, nullptr);
    auto* view = dynamic_cast<Orvale::WebKitGtkView*>(&patchkitEditor->getWebComponent().getWebView());
    ASSERT_NE(view, nullptr) << "no WebKitGTK view: no display?";
    editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    plumora::test::dispatchPending(200);
    const auto before = residentBytes();

    // Showing the editor starts the program, which floods from its first frame on.
    editor->setVisible(true);
    pid_t program = -1;
    std::size_t mostResident = before;
    const auto shown = std::chrono::steady_clock::now();
    auto sampled = shown;
    const bool gaveUp = dispatchUntil(
        [&] {
            if (program < 0)
                program = view->getProcessId();
            if (const auto now = std::chrono::steady_clock::now(); now - sampled > std::chrono::milliseconds(20)) {
                sampled = now;
                mostResident = std::max(mostResident, residentBytes());
            }
            return view->hasFailed();
        },
        60000);
    const auto took = std::chrono::steady_clock::now() - shown;
    ASSERT_TRUE(gaveUp) << "the flooding program was never given up";
    EXPECT_NE(view->getFailureReason().find(flood.reason), std::string::npos) << view->getFailureReason();
    // The hang check gives up after ten seconds; the rest much sooner.
    EXPECT_LT(took, std::chrono::seconds(30));
    ASSERT_GT(program, 0);
    EXPECT_TRUE(dispatchUntil([&] { return !juce::File("/proc/" + juce::String(program)).exists(); }, 10000))
        << "the program given up is still there";

    const auto stats = view->getChannelStats();
    // Counted work, independent of the machine's speed: a tick handles a bounded number of
    // frames, and what is held for the program stays within the queue's bound, one answer
    // over it, and one frame of the program's.
    EXPECT_LE(stats.mostFramesInATick, 64);
    EXPECT_LE(stats.peakHeldBytes, Orvale::PageViewProcess::maxQueuedOutputBytes + 3u * 1024u * 1024u);
    // A sanitizer slows every call several times over and keeps freed blocks resident in its
    // quarantine, so the two readings below say nothing of the product there; the counted bounds
    // above hold in every build.
    if (!sanitizedBuild) {
        // The host's thread, by its own processor time. Only a loose bound against a tick that
        // takes the whole flood (seconds): one largest frame in a debug build on a loaded machine
        // takes 100 ms and more, and the counted bounds above are what hold the tick to its share.
        EXPECT_LE(stats.longestTickThreadTime, std::chrono::milliseconds(1000));
        // Unbounded, these floods grow the host by hundreds of megabytes in seconds.
        EXPECT_LT(mostResident - std::min(mostResident, before), 48u * 1024u * 1024u)
            << "resident memory grew from " << before << " to " << mostResident;
    }
    std::cerr << flood.mode << ": given up after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms; longest tick "
              << std::chrono::duration_cast<std::chrono::microseconds>(stats.longestTickThreadTime).count()
              << " us of processor time, "
              << std::chrono::duration_cast<std::chrono::microseconds>(stats.longestTick).count()
              << " us on the clock; " << stats.mostFramesInATick << " frames at most; " << stats.peakHeldBytes
              << " bytes held at most; resident memory " << before << " -> " << mostResident << "\n";

    processor->editorBeingDeleted(editor.get());
    editor.reset();
    processor.reset();
    plumora::test::dispatchPending(100);
}

INSTANTIATE_TEST_SUITE_P(Floods, PageViewFlood,
                         ::testing::Values(Flood{"calls", "stopped reading"}, Flood{"requests", "stopped reading"},
                                           Flood{"pongs", "answered a ping it was never sent"},
                                           Flood{"largest", "stopped answering"}),
                         [](const ::testing::TestParamInfo<Flood>& flood) { return std::string(flood.param.mode); });

} // namespace
