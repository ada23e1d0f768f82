// A host saving the state on its own thread while the user works in the editor: program loads,
// resizes, page states and restores run on the message thread through the page's native
// functions, and audio runs on a render thread. Every saved document must be one the plug-in
// really was in at some moment: the program record names the program whose values the saved patch
// holds. Under the thread sanitizer the run also shows that the save reads nothing the editor
// writes at the same time.
#include "editor/PlumoraAudioEditor.h"
#include "editor/webview/HeadlessWebView.h"
#include "runtime/PresetJson.h"

#include "tests/editor/services/TempDataFolder.h"
#include "tests/plugin/host/HostFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Orvale::HeadlessWebView;

/** The product editor as if on screen, so that its timer sends what it would. */
class ShowingEditor : public PlumoraAudioEditor {
public:
    explicit ShowingEditor(PlumoraAudioProcessor& processor)
        : PlumoraAudioEditor(processor, processor.getCore(), {}, PlumoraAudioProcessor::editorDimensions) {}
    bool isEditorShowing() const override { return true; }
};

juce::String textOf(const juce::MemoryBlock& document) {
    const auto size = document.getSize();
    return size == 0 ? juce::String() : juce::String::fromUTF8(static_cast<const char*>(document.getData()),
                                                               static_cast<int>(size) - 1);
}

/** Whether two program values objects name the same parameters with the same numbers (the
    document writes numbers with at most 15 decimal places). */
bool sameValues(const juce::var& a, const juce::var& b) {
    auto* left = a.getDynamicObject();
    auto* right = b.getDynamicObject();
    if (left == nullptr || right == nullptr) return false;
    if (left->getProperties().size() != right->getProperties().size()) return false;
    for (const auto& member : left->getProperties()) {
        if (!right->hasProperty(member.name)) return false;
        if (std::abs(static_cast<double>(member.value) - static_cast<double>(right->getProperty(member.name))) > 1e-9)
            return false;
    }
    return true;
}

/** What is wrong with a saved document, or nothing when it is whole and consistent. */
juce::String faultOf(const PlumoraAudioProcessor& processor, const juce::StringArray& factoryNames,
                     const juce::String& userName, const juce::MemoryBlock& document) {
    const auto text = textOf(document);
    const auto root = juce::JSON::parse(text);
    if (root.getDynamicObject() == nullptr) return "not a JSON object: " + text;
    const auto width = static_cast<int>(root["ui_w"]);
    if (width < 545 || width > 1308) return "a width the editor never had: " + juce::String(width);

    std::unique_ptr<Patchkit::PatcherState> patch;
    try {
        patch = Patchkit::convertJSONToPreset(root["patchkit"].toString().toStdString());
    } catch (const std::exception& e) {
        return juce::String("the patch preset cannot be read: ") + e.what();
    }
    const auto& program = root["program"];
    const int type = static_cast<int>(program["type"]);
    const int index = static_cast<int>(program["index"]);
    const auto name = program["name"].toString();
    // A factory program's record leaves out the preserved parameters, a user program's holds them.
    const auto patchValues = processor.toJSON(*patch, type == 1);
    const bool named = type == 0 ? juce::isPositiveAndBelow(index, factoryNames.size()) && name == factoryNames[index]
                                 : type == 1 && index == -1 && name == userName;
    if (!named || !sameValues(program["values"], patchValues))
        return "the program record " + juce::JSON::toString(program, true) + " beside the patch's values "
               + juce::JSON::toString(patchValues, true);
    return {};
}

TEST(EditorSaveRace, SavesBesideProgramLoadsResizesAndRestoresAreWholeAndConsistent) {
    plumora::test::TempDataFolder data;
    auto processor = plumora::test::makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    processor->getOpenEditorCount() = 1;
    ShowingEditor editor(*processor);
    auto& page = dynamic_cast<HeadlessWebView&>(editor.getWebComponent().getWebView());
    auto call = [&page](const juce::String& function, const juce::String& arguments) {
        const auto answer = page.call(function, arguments);
        return answer && !answer->isError;
    };
    ASSERT_TRUE(call("getPluginState", "[]"));

    juce::StringArray factoryNames;
    for (int i = 0; i < 38; ++i)
        factoryNames.add(processor->getProgramName(i));
    const juce::String userName = "User/Mine";
    ASSERT_TRUE(call("exportPluginProgram", R"(["Mine"])"));
    // A state to restore now and then: factory program 5 at a wide window.
    ASSERT_TRUE(call("loadPluginProgram", "[0, 5, \"\"]"));
    ASSERT_TRUE(call("setSettingValue", R"(["ui_w", 1200])"));
    juce::MemoryBlock restorable;
    processor->getStateInformation(restorable);
    ASSERT_EQ(faultOf(*processor, factoryNames, userName, restorable), "");

    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::mutex faultsLock;
    juce::StringArray faults;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        while (!stop.load()) {
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
    });
    std::thread host([&] {
        juce::MemoryBlock document;
        while (!stop.load()) {
            processor->getStateInformation(document);
            const auto fault = faultOf(*processor, factoryNames, userName, document);
            if (fault.isNotEmpty()) {
                const std::lock_guard<std::mutex> hold(faultsLock);
                faults.add(fault);
            }
            saves.fetch_add(1);
        }
    });

    // The editor's part, on the message thread: until enough saves ran beside it.
    int failedCalls = 0;
    for (int step = 0; step < 240 || saves.load() < 60; ++step) {
        bool answered = true;
        switch (step % 6) {
            case 0:
            case 3: answered = call("loadPluginProgram", "[0, " + juce::String(step % 38) + ", \"\"]"); break;
            case 1: answered = call("setSettingValue", "[\"ui_w\", " + juce::String(545 + (step * 37) % 764) + "]"); break;
            case 2: answered = call("loadPluginProgram", "[1, -1, \"" + userName + "\"]"); break;
            case 4:
                answered = call("fitWindowInRectangle", "[0, 0, " + juce::String(600 + step % 700) + ", 600]")
                           && call("setUIState", "[{\"step\": " + juce::String(step) + "}]");
                break;
            case 5:
                if (step % 4 == 1) processor->setStateInformation(restorable.getData(), static_cast<int>(restorable.getSize()));
                else answered = call("setState", "[{\"open\": " + juce::String(step) + "}]");
                break;
        }
        failedCalls += answered ? 0 : 1;
        editor.timerCallback();
        // What the calls queued for the message thread (host notifications, the editor's channel).
        for (int n = 0; n < 16 && juce::dispatchNextMessageOnSystemQueue(true); ++n) {}
        page.clearEvents();
    }
    stop = true;
    host.join();
    audio.join();

    EXPECT_EQ(failedCalls, 0);
    EXPECT_TRUE(processor->getLastStateError().isEmpty()) << processor->getLastStateError();
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " of " << saves.load() << " saves, first: " << faults[0];
}

} // namespace
