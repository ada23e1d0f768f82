// The editor over the real product processor, with the headless page playing the page's side:
// the start-up handshake, parameters both ways, the timer's events, size rules, the preset export
// and what the page may send that it should not.
#include "editor/PlumoraAudioEditor.h"
#include "editor/webview/HeadlessWebView.h"
#include "plugin/lv2/Lv2ControlPorts.h"

#include "tests/editor/services/TempDataFolder.h"
#include "tests/plugin/host/HostFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/StreamCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Orvale::HeadlessWebView;
using Orvale::WebBrowserComponent;
using plumora::test::TempDataFolder;

/** The product editor with the answers a test decides: showing, host type, chooser. */
class TestEditor : public PlumoraAudioEditor {
public:
    TestEditor(PlumoraAudioProcessor& processor)
        : PlumoraAudioEditor(processor, processor.getCore(), {}, PlumoraAudioProcessor::editorDimensions) {}

    bool showing = true;
    std::function<void(std::optional<juce::File>)> pendingChoice;
    int choosersOpened = 0;

    void setBypassInference(bool enabled) { bypassInferenceEnabled = enabled; }
    bool isEditorShowing() const override { return showing; }
    /** A stopped clock when set, so that the time between calls does not depend on the machine. */
    std::optional<juce::int64> clock;
    juce::int64 currentTimeMillis() const override {
        return clock ? *clock : PlumoraAudioEditor::currentTimeMillis();
    }
    void chooseExportFile(std::function<void(std::optional<juce::File>)> then) override {
        ++choosersOpened;
        pendingChoice = std::move(then);
    }
};

class Editor : public ::testing::Test {
protected:
    Editor() : processor(plumora::test::makeProcessor()) {}

    TestEditor& open() {
        editor = std::make_unique<TestEditor>(*processor);
        return *editor;
    }
    HeadlessWebView& page() { return dynamic_cast<HeadlessWebView&>(editor->getWebComponent().getWebView()); }
    juce::var answerOf(const juce::String& function, const juce::String& arguments = "[]") {
        const auto answer = page().call(function, arguments);
        EXPECT_TRUE(answer) << function;
        if (!answer) return {};
        EXPECT_FALSE(answer->isError) << function << ": " << answer->message;
        return answer->value;
    }
    juce::String errorOf(const juce::String& function, const juce::String& arguments) {
        const auto answer = page().call(function, arguments);
        EXPECT_TRUE(answer && answer->isError) << function << arguments;
        return answer ? answer->message : juce::String();
    }
    juce::Rectangle<int> size() const { return editor->getLocalBounds(); }
    double plainValue(const char* name) {
        const auto index = processor->getParameterFactory().getNameToIndex().at(name);
        return processor->getCore().getParameterValue(index);
    }

    TempDataFolder data;
    std::unique_ptr<PlumoraAudioProcessor> processor;
    std::unique_ptr<TestEditor> editor;
};

TEST_F(Editor, NewEditorShowsAZeroSizePageAtTheDefaultSizeWithoutTimer) {
    open();
    EXPECT_EQ(size(), juce::Rectangle<int>(0, 0, 817, 322));
    EXPECT_TRUE(editor->getWebComponent().isVisible());
    EXPECT_EQ(editor->getWebComponent().getBounds(), juce::Rectangle<int>());
    EXPECT_TRUE(page().isPageLoaded());
    EXPECT_EQ(page().getURL(), WebBrowserComponent::getResourceProviderRoot());
    EXPECT_FALSE(editor->isTimerRunning());
    EXPECT_EQ(editor->getConstrainer()->getMinimumWidth(), 817);
    EXPECT_EQ(editor->getConstrainer()->getMaximumHeight(), 322);
}

TEST_F(Editor, StoredWidthGivesTheWindowSizeWithinTheRules) {
    const struct {
        int stored, width, height;
    } cases[] = {{0, 817, 322}, {-40, 817, 322}, {300, 545, 225}, {5000, 1308, 496}, {1000, 1000, 387}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        processor->ui_w = c.stored;
        open();
        EXPECT_EQ(size(), juce::Rectangle<int>(0, 0, c.width, c.height));
        editor.reset();
    }
}

TEST_F(Editor, PageCarriesTheProductsInitialisationDataInOrder) {
    open();
    const auto script = page().getStartScript();
    EXPECT_TRUE(script.contains(R"("osName": ["mac"], "vendorName": ["Tarnwick by Orvale"], "productCode": ["Plumora"], )"
                                R"("productName": ["Plumora Reverb Vode"], "productVersion": ["1.0.5"], )"
                                R"("productVersionName": ["Vode"], "productBuildNumber": ["1"], )"
                                R"("productBuildTimestamp": ["1791358049"])"))
        << script;
    EXPECT_EQ(editor->getWebComponent().getBridge().getFunctionNames(),
              juce::StringArray({"setParamValue", "setSettingValue", "fitWindowInRectangle", "getPluginState",
                                 "loadPluginProgram", "revealPluginProgram", "deletePluginProgram",
                                 "exportPluginProgram", "duplicatePluginProgram", "importPluginPrograms",
                                 "getPluginPrograms", "setUIState", "setState", "checkForUpdate", "openProductURL",
                                 "exportPluginPreset"}));
}

TEST_F(Editor, GetPluginStateSizesThePageAnswersEverythingAndStartsTheTimer) {
    open();
    plumora::test::StreamCapture output;
    const auto reply = answerOf("getPluginState", R"(["Decay", "Nope", "Width"])");
    EXPECT_EQ(output.finish(), "[PARAM] Unknown param: Nope\n");

    juce::StringArray keys;
    for (const auto& member : reply.getDynamicObject()->getProperties())
        keys.add(member.name.toString());
    EXPECT_EQ(keys, juce::StringArray({"isBypassed", "track", "settings", "uiState", "state", "params", "programs"}));
    EXPECT_FALSE(static_cast<bool>(reply["isBypassed"]));
    EXPECT_EQ(Orvale::toPageJson(reply["track"]), R"({"name": "", "numOutputChannels": 0, "numInputChannels": 0})");
    EXPECT_EQ(Orvale::toPageJson(reply["settings"]), "{}");
    EXPECT_TRUE(reply["uiState"].isVoid());
    EXPECT_TRUE(reply["state"].isVoid());
    EXPECT_EQ(Orvale::toPageJson(reply["params"]),
              R"([{"name": "Decay", "index": 1, "value": 50.0, "unit": "%", "min": 0.0, "max": 100.0, "default": 50.0, "exponent": 1.0}, )"
              R"({"name": "Width", "index": 5, "value": 100.0, "unit": "%", "min": 0.0, "max": 100.0, "default": 100.0, "exponent": 1.0}])");
    EXPECT_EQ(reply["programs"]["categories"][0]["items"].size(), 38);
    EXPECT_EQ(reply["programs"]["current"]["name"].toString(), "Factory/Default");

    EXPECT_EQ(editor->getWebComponent().getBounds(), juce::Rectangle<int>(0, 0, 817, 322));
    EXPECT_EQ(processor->ui_w, 817);
    EXPECT_TRUE(editor->isTimerRunning());
    EXPECT_EQ(editor->getTimerInterval(), 1000 / 21);

    // Nothing is consumed: a second call answers the same, and restarts the timer.
    const auto again = answerOf("getPluginState", R"(["Decay", "Width"])");
    EXPECT_EQ(Orvale::toPageJson(again["params"]), Orvale::toPageJson(reply["params"]));
    EXPECT_TRUE(answerOf("getPluginState")["params"].isVoid());
}

TEST_F(Editor, SetParamValueSetsTheHostParameterTellsTheHostAndComesBackAsParam) {
    open();
    plumora::test::HostListener host;
    static_cast<juce::AudioProcessor&>(*processor).addListener(&host);
    processor->prepareToPlay(48000.0, 512);
    answerOf("getPluginState");

    EXPECT_EQ(answerOf("setParamValue", "[1, 40]").toString(), "true");
    EXPECT_NEAR(processor->getParameters()[1]->getValue(), 0.4f, 1e-6f);
    ASSERT_EQ(host.countFor(1), 1);
    EXPECT_NEAR(host.changes.back().value, 0.4f, 1e-6f);
    // A gesture around it, as hosts that record automation only inside one need.
    EXPECT_EQ(host.gesturesBegun, 1);
    EXPECT_EQ(host.gesturesEnded, 1);

    // The engine reports the applied value to every channel but the one that made the change.
    const bool reported = plumora::test::dispatchUntil([&] {
        plumora::test::renderBlocks(*processor, 1, 512);
        for (const auto& value : page().eventsNamed("juce::param"))
            if (static_cast<int>(value["index"]) == 1 && std::abs(static_cast<double>(value["value"]) - 40.0) < 1e-4)
                return true;
        return false;
    });
    EXPECT_TRUE(reported);
    EXPECT_NEAR(plainValue("Decay"), 40.0, 1e-4);
    static_cast<juce::AudioProcessor&>(*processor).removeListener(&host);
}

TEST_F(Editor, SetParamValueSnapsSteppedParametersAndLimitsToTheRange) {
    open();
    const struct {
        const char* arguments;
        float normalised;
    } cases[] = {
        {"[0, 0.6]", 1.0f}, {"[0, 0.4]", 0.0f}, {"[0, 7]", 1.0f},      {"[0, -3]", 0.0f},
        {"[1, 250]", 1.0f}, {"[3, -90]", 0.25f}, {"[6, \"9\"]", 0.75f}, {"[7, 0.5]", 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto args = juce::JSON::parse(c.arguments);
        EXPECT_EQ(answerOf("setParamValue", c.arguments).toString(), "true");
        EXPECT_NEAR(processor->getParameters()[static_cast<int>(args[0])]->getValue(), c.normalised, 1e-6f);
    }
}

// What the page sends is what the patch holds: no single-precision proportion on the way (which
// made -3 dB on Volume -3.00000036), and the host hears the proportion of the value.
TEST_F(Editor, SetParamValueHandsThePatchTheValueAsSent) {
    open();
    plumora::test::HostListener host;
    static_cast<juce::AudioProcessor&>(*processor).addListener(&host);
    const struct {
        int index;
        const char* name;
        double value;
        float proportion;
    } cases[] = {
        {6, "Volume", -3.0, 15.0f / 36.0f},   {6, "Volume", 7.3, 25.3f / 36.0f},   {1, "Decay", 33.3, 0.333f},
        {3, "Azimuth", -127.5, 52.5f / 360.0f}, {4, "Elevation", -25.1, 64.9f / 180.0f}, {5, "Width", 12.7, 0.127f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.value));
        const auto arguments = "[" + std::to_string(c.index) + ", " + juce::String(c.value).toStdString() + "]";
        EXPECT_EQ(answerOf("setParamValue", arguments.c_str()).toString(), "true");
        EXPECT_DOUBLE_EQ(plainValue(c.name), c.value);
        ASSERT_GT(host.countFor(c.index), 0);
        EXPECT_FLOAT_EQ(host.changes.back().value, c.proportion);
        EXPECT_FLOAT_EQ(processor->getParameters()[c.index]->getValue(), c.proportion);
    }
    static_cast<juce::AudioProcessor&>(*processor).removeListener(&host);
}

TEST_F(Editor, PageArgumentsThatCannotBeReadAreRefusedAndChangeNothing) {
    open();
    const float decayBefore = processor->getParameters()[1]->getValue();
    const struct {
        const char* function;
        const char* arguments;
        const char* message;
    } cases[] = {
        {"setParamValue", R"([8, 1])", "setParamValue: no host parameter has the index 8"},
        {"setParamValue", R"([-1, 1])", "setParamValue: no host parameter has the index -1"},
        {"setParamValue", R"([1e12, 1])", "setParamValue: no host parameter has the index 2147483647"},
        {"setParamValue", R"(["Decay", 1])", "setParamValue: the parameter index is text \"Decay\""},
        {"setParamValue", R"([1, "NaN"])", "setParamValue: the value is text \"NaN\""},
        {"setParamValue", R"([1, [50]])", "setParamValue: the value is an array"},
        {"setParamValue", R"([1, {"value": 50}])", "setParamValue: the value is an object"},
        {"setSettingValue", R"(["ui_w", "wide"])", "setSettingValue: the width is text \"wide\""},
        {"fitWindowInRectangle", R"([0, 0, "big", 400])", "fitWindowInRectangle: argument 3 is text \"big\""},
        {"fitWindowInRectangle", R"([0, 0, 900, {}])", "fitWindowInRectangle: argument 4 is an object"},
        {"setParamValue", R"({"index": 1})", "setParamValue: the arguments are not an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(errorOf(c.function, c.arguments), c.message);
    }
    EXPECT_EQ(processor->getParameters()[1]->getValue(), decayBefore);
    EXPECT_EQ(size(), juce::Rectangle<int>(0, 0, 817, 322));

    // Missing arguments read as empty, as the page's conventions expect: index 0, value 0.
    processor->getParameters()[0]->setValueNotifyingHost(1.0f);
    EXPECT_EQ(answerOf("setParamValue").toString(), "true");
    EXPECT_EQ(processor->getParameters()[0]->getValue(), 0.0f);
    EXPECT_TRUE(page().getUnreadableMessages().isEmpty());
}

TEST_F(Editor, SettingsAndFittingResizeTheWindowWithinTheRules) {
    open();
    EXPECT_EQ(answerOf("setSettingValue", R"(["UI_W", 1000])").toString(), "true");
    EXPECT_EQ(size(), juce::Rectangle<int>(0, 0, 1000, 387));
    EXPECT_EQ(processor->ui_w, 1000);
    EXPECT_EQ(answerOf("setSettingValue", R"(["ui_w", 0])").toString(), "true");
    EXPECT_EQ(size(), juce::Rectangle<int>(0, 0, 817, 322));
    EXPECT_EQ(answerOf("setSettingValue", R"(["skin", 3])").toString(), "true");
    EXPECT_EQ(size(), juce::Rectangle<int>(0, 0, 817, 322));

    const struct {
        const char* rectangle;
        int width, height;
    } fits[] = {
        {"[0, 0, 2000, 500]", 1308, 496}, {"[0, 0, 700, 400]", 700, 280}, {"[5, 9, 900, 32]", 817, 322},
        {"[0, 0, 1e12, 1e12]", 1308, 496}, {"[0, 0, -1e12, -1e12]", 817, 322}, {"[0, 0, 917, 372]", 917, 357},
    };
    for (const auto& fit : fits) {
        SCOPED_TRACE(fit.rectangle);
        EXPECT_TRUE(static_cast<bool>(answerOf("fitWindowInRectangle", fit.rectangle)));
        EXPECT_EQ(size(), juce::Rectangle<int>(0, 0, fit.width, fit.height));
        EXPECT_EQ(editor->getConstrainer()->getMinimumWidth(), fit.width);
        EXPECT_EQ(editor->getConstrainer()->getMaximumWidth(), fit.width);
    }
}

TEST_F(Editor, TimerSendsMeterFramesOnlyWhenTheMetersHoldNewData) {
    open();
    answerOf("getPluginState");
    auto& meters = processor->getMeters();
    const float dry[] = {0.25f, -0.5f};
    meters.feedPeak(meters.dryPeak[0], dry, 2);
    editor->timerCallback();
    editor->timerCallback();
    const auto frames = page().eventsNamed("juce::draw");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Orvale::toPageJson(frames[0]),
              R"({"peak": {"dry": [0.5, 0.0], "wet": [0.0, 0.0]}, "rms": {"dry": [0.0, 0.0], "wet": [0.0, 0.0]}})");

    // A frame the page fetches is consumed the same way: the timer does not send it again.
    meters.feedPeak(meters.wetPeak[1], dry, 2);
    const auto fetched = page().fetch("/draw.json");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->mimeType, "application/json");
    EXPECT_TRUE(juce::String::fromUTF8(reinterpret_cast<const char*>(fetched->data.data()),
                                       static_cast<int>(fetched->data.size()))
                    .contains(R"("wet": [0.0, 0.5])"));
    editor->timerCallback();
    EXPECT_EQ(page().eventsNamed("juce::draw").size(), 1u);
    EXPECT_FALSE(page().fetch("/draw.json"));
    EXPECT_FALSE(editor->getResourceJSON("other.json"));
}

TEST_F(Editor, TimerDeliversStateTrackAndUpdateReplyOnceAndOnlyWhileTheEditorShows) {
    auto& e = open();
    answerOf("getPluginState");
    processor->pluginData.pluginState = juce::JSON::parse(R"({"a": 1})");
    processor->pluginData.changed = true;
    juce::AudioProcessor::TrackProperties track;
    track.name = "Vocals";
    processor->updateTrackProperties(track);
    processor->onUpdateCheck("{}");

    e.showing = false;
    e.timerCallback();
    EXPECT_TRUE(page().getEvents().empty());

    e.showing = true;
    e.timerCallback();
    e.timerCallback();
    ASSERT_EQ(page().getEvents().size(), 3u);
    EXPECT_EQ(page().getEvents()[0].id, "juce::state");
    EXPECT_EQ(Orvale::toPageJson(page().getEvents()[0].value), R"({"state": {"a": 1}, "uiState": null})");
    EXPECT_EQ(page().getEvents()[1].id, "juce::versioncheck");
    EXPECT_EQ(Orvale::toPageJson(page().getEvents()[1].value), "{}");
    EXPECT_EQ(page().getEvents()[2].id, "juce::track");
    EXPECT_EQ(Orvale::toPageJson(page().getEvents()[2].value),
              R"({"name": "Vocals", "numOutputChannels": 0, "numInputChannels": 0})");

    processor->onUpdateCheck("not json");
    e.timerCallback();
    ASSERT_EQ(page().eventsNamed("juce::versioncheck").size(), 2u);
    EXPECT_TRUE(page().eventsNamed("juce::versioncheck")[1].isVoid());
}

TEST_F(Editor, AnEditorOffScreenSendsNoFrames) {
    // No window holds this editor, so it is not showing (the real-view test shows one on screen).
    PlumoraAudioEditor offScreen(*processor, processor->getCore(), {}, PlumoraAudioProcessor::editorDimensions);
    auto& view = dynamic_cast<HeadlessWebView&>(offScreen.getWebComponent().getWebView());
    ASSERT_TRUE(view.call("getPluginState"));
    auto& meters = processor->getMeters();
    const float dry[] = {0.25f, -0.5f};
    meters.feedPeak(meters.dryPeak[0], dry, 2);
    offScreen.timerCallback();
    EXPECT_TRUE(view.eventsNamed("juce::draw").empty());
    EXPECT_FALSE(offScreen.isShowing());
}

TEST_F(Editor, BypassIsInferredOnlyWhereEnabledFromBlocksThatStopArriving) {
    auto& e = open();
    answerOf("getPluginState");
    e.timerCallback();
    EXPECT_TRUE(page().eventsNamed("juce::bypass").empty());

    e.setBypassInference(true);
    e.timerCallback(); // never processed: bypassed
    processor->prepareToPlay(48000.0, 512);
    plumora::test::renderBlocks(*processor, 1, 512);
    e.clock = processor->getLastProcessedBlockTime() + 10; // within five blocks of the last one
    e.timerCallback();
    e.timerCallback();
    const auto sent = page().eventsNamed("juce::bypass");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Orvale::toPageJson(sent[0]), R"({"isBypassed": true})");
    EXPECT_EQ(Orvale::toPageJson(sent[1]), R"({"isBypassed": false})");
    EXPECT_FALSE(e.getLastInferredBypass());
    EXPECT_FALSE(static_cast<bool>(answerOf("getPluginState")["isBypassed"]));

    EXPECT_TRUE(Orvale::PatchkitAudioEditor::hostNeedsBypassInference(juce::PluginHostType::AbletonLive11));
    EXPECT_TRUE(Orvale::PatchkitAudioEditor::hostNeedsBypassInference(juce::PluginHostType::BitwigStudio));
    EXPECT_FALSE(Orvale::PatchkitAudioEditor::hostNeedsBypassInference(juce::PluginHostType::Reaper));
    EXPECT_FALSE(Orvale::PatchkitAudioEditor::hostNeedsBypassInference(juce::PluginHostType::UnknownHost));
}

TEST_F(Editor, ParameterEventsOfUnpublishedParametersSendNothing) {
    auto& e = open();
    answerOf("getPluginState");
    Patchkit::ParameterEvent event;
    event.value = 1.0;
    for (const auto index : {Patchkit::INVALID_INDEX, Patchkit::ParameterIndex{17}, Patchkit::ParameterIndex{0}})
        event.index = index, e.handleParameterEvent(event);
    EXPECT_TRUE(page().getEvents().empty());
    event.index = 27;
    e.handleParameterEvent(event);
    ASSERT_EQ(page().getEvents().size(), 1u);
    EXPECT_EQ(Orvale::toPageJson(page().getEvents()[0].value), R"({"index": 7, "value": 1.0})");
}

TEST_F(Editor, PageStatesAreStoredAsGivenAndSendNoStateEvent) {
    auto& e = open();
    answerOf("getPluginState");
    EXPECT_EQ(answerOf("setState", R"([{"open": [1, 2]}])").toString(), "true");
    EXPECT_EQ(answerOf("setUIState", R"(["tab 2"])").toString(), "true");
    EXPECT_EQ(Orvale::toPageJson(processor->pluginData.pluginState), R"({"open": [1, 2]})");
    EXPECT_EQ(processor->pluginData.uiState.toString(), "tab 2");
    e.timerCallback();
    EXPECT_TRUE(page().eventsNamed("juce::state").empty());
    const auto reply = answerOf("getPluginState");
    EXPECT_EQ(Orvale::toPageJson(reply["state"]), R"({"open": [1, 2]})");
    EXPECT_EQ(answerOf("setState").toString(), "true");
    EXPECT_TRUE(processor->pluginData.pluginState.isVoid());
}

// In an LV2 host, a value typed into the page reaches the host's port as the float nearest it
// (not through a single-precision proportion: Decay 30 was 30.0000019 on the port), and the port's
// echo of it, applied before the next blocks, leaves the patch holding the typed value: the
// host's port, the patch and a program saved afterwards agree on it (Azimuth -17.9 was
// -17.89999008 in both after the echo). The host is the far side
// of the port: its buffers, and the write it applies to them as jalv does.
TEST_F(Editor, AValueTypedIntoTheLv2PageIsThePortsValueAndItsEchoChangesNothing) {
    open();
    processor->prepareToPlay(48000.0, 512);
    answerOf("getPluginState");
    constexpr std::uint32_t firstPort = 9;
    Orvale::lv2::ControlPorts ports(*processor, firstPort);
    std::array<float, 7> host{};
    for (std::size_t k = 0; k < host.size(); ++k) {
        host[k] = ports.plainValue(k);
        ports.connect(firstPort + static_cast<std::uint32_t>(k), &host[k]);
    }
    struct Write {
        std::uint32_t port;
        float value;
    };
    std::vector<Write> writes;
    Orvale::lv2::PortWriteBack writeBack(
        ports,
        [](void* controller, std::uint32_t port, std::uint32_t, std::uint32_t, const void* buffer) {
            static_cast<std::vector<Write>*>(controller)->push_back({port, *static_cast<const float*>(buffer)});
        },
        &writes);
    const auto run = [&] { // a host block: the ports' values, then the plug-in
        ports.applyHostValues();
        plumora::test::settle(*processor);
    };

    const struct {
        int index; // host parameter, and the port's number past the framework's
        const char* name;
        const char* typed;
    } cases[] = {{1, "Decay", "30"},   {3, "Azimuth", "33.3"},   {3, "Azimuth", "-17.9"},
                 {6, "Volume", "-3"},  {4, "Elevation", "-25.1"}, {5, "Width", "12.7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.typed);
        const double typed = std::stod(c.typed);
        const auto k = static_cast<std::size_t>(c.index);
        writes.clear();
        ASSERT_EQ(answerOf("setParamValue", "[" + juce::String(c.index) + ", " + c.typed + "]").toString(), "true");
        run();
        writeBack.flush();
        ASSERT_FALSE(writes.empty()) << "nothing was written to the port";
        EXPECT_EQ(writes.back().port, firstPort + k);
        EXPECT_EQ(writes.back().value, static_cast<float>(typed)) << "written to the port";
        // The host applies the write; its port echoes it into the next blocks.
        for (const auto& w : writes) host[w.port - firstPort] = w.value;
        for (int block = 0; block < 3; ++block) run();
        writeBack.flush();
        EXPECT_EQ(host[k], static_cast<float>(typed)) << "the port";
        EXPECT_EQ(plainValue(c.name), typed) << "the patch";
        EXPECT_EQ(plumora::test::patchValue(*processor, c.name), typed) << "the patch's state";
    }
    // Program files hold single-precision values: the float of the typed text.
    ASSERT_TRUE(answerOf("exportPluginProgram", R"(["Typed"])").isObject());
    const auto program = juce::JSON::parse(juce::String(TempDataFolder::readFile(data.programs() / "Typed.orvp")));
    for (const auto& [name, typed] : {std::pair{"Decay", 30.0}, {"Azimuth", -17.9}, {"Volume", -3.0},
                                      {"Elevation", -25.1}, {"Width", 12.7}})
        EXPECT_EQ(static_cast<float>(static_cast<double>(program[name])), static_cast<float>(typed)) << name << " in " << juce::JSON::toString(program);
}

TEST_F(Editor, ExportPluginPresetWritesEveryEngineParameterOrAnswersFalseWhenCancelled) {
    auto& e = open();
    const auto cancelled = page().invoke("exportPluginPreset", {});
    EXPECT_EQ(page().answerCount(cancelled), 0);
    e.pendingChoice(std::nullopt);
    ASSERT_EQ(page().answerCount(cancelled), 1);
    EXPECT_FALSE(static_cast<bool>(page().answerFor(cancelled)->value));

    const auto target = juce::File(data.programs().parent_path().string()).getChildFile("export.json");
    ASSERT_TRUE(target.create());
    ASSERT_TRUE(target.replaceWithText("old content that is longer than nothing"));
    const auto chosen = page().invoke("exportPluginPreset", {});
    e.pendingChoice(target);
    ASSERT_EQ(page().answerCount(chosen), 1);
    EXPECT_TRUE(static_cast<bool>(page().answerFor(chosen)->value));
    const auto written = juce::JSON::parse(target);
    ASSERT_TRUE(written.isObject());
    EXPECT_EQ(written.getDynamicObject()->getProperties().size(), 28);
    EXPECT_EQ(static_cast<double>(written["Decay"]["value"]), 50.0);
    EXPECT_TRUE(written.getDynamicObject()->hasProperty("D-Sphere_debug"));

    const auto unwritable = page().invoke("exportPluginPreset", {});
    e.pendingChoice(target.getChildFile("no/such/folder.json"));
    ASSERT_EQ(page().answerCount(unwritable), 1);
    EXPECT_TRUE(page().answerFor(unwritable)->isError);

    // A second export while a chooser is open closes the first; its call still gets one answer.
    const auto first = page().invoke("exportPluginPreset", {});
    const auto second = page().invoke("exportPluginPreset", {});
    EXPECT_EQ(page().answerCount(first), 1);
    EXPECT_TRUE(page().answerFor(first)->isError);
    e.pendingChoice(std::nullopt);
    EXPECT_EQ(page().answerCount(second), 1);
    EXPECT_EQ(e.choosersOpened, 5);
}

TEST_F(Editor, DestructionTakesTheEditorFromTheOpenCount) {
    processor->getOpenEditorCount() = 1;
    open();
    editor.reset();
    EXPECT_EQ(processor->getOpenEditorCount().load(), 0);
    open();
    editor.reset();
    EXPECT_EQ(processor->getOpenEditorCount().load(), 0);
}

TEST_F(Editor, ProgramFunctionsAnswerThroughTheLibrary) {
    open();
    const auto list = answerOf("getPluginPrograms");
    EXPECT_EQ(list["categories"][1]["name"].toString(), "user");
    EXPECT_TRUE(answerOf("exportPluginProgram", R"(["User/Mine"])").isObject());
    EXPECT_EQ(answerOf("getPluginPrograms")["categories"][1]["items"][0].toString(), "User/Mine");
    EXPECT_FALSE(static_cast<bool>(answerOf("loadPluginProgram", "[2, 0, \"x\"]")));
    EXPECT_EQ(answerOf("checkForUpdate").toString(), "");
}

// A user program chosen right after a block ran on the host's audio thread waits for the next
// block. The editor's channel may still hold news of an older change (the host's Decay 70, which
// that block applied and reported): it reaches the page before the program's answer, never after
// it, where it would show the page 70 (and the program modified) until the next block.
TEST_F(Editor, NewsOlderThanALoadedProgramReachesThePageBeforeIt) {
    open();
    constexpr int frames = 256;
    processor->prepareToPlay(48000.0, frames);
    answerOf("getPluginState");
    plumora::test::renderBlocks(*processor, 4, frames, true);
    plumora::test::dispatchPending(100);
    EXPECT_TRUE(answerOf("exportPluginProgram", R"(["User/Quiet"])").isObject());
    const auto file = data.programs() / "Quiet.orvp";
    auto program = juce::JSON::parse(juce::String(TempDataFolder::readFile(file)));
    program.getDynamicObject()->setProperty("Decay", 20.0);
    TempDataFolder::writeFile(file, juce::JSON::toString(program).toStdString());

    auto* decay = processor->getParameters()[1];
    decay->setValueNotifyingHost(0.7f);
    // Blocks on another thread apply 70 and report it; more than 15 ms of them, so the report
    // reaches the editor's channel, where it waits for the message thread.
    plumora::test::renderBlocks(*processor, 4, frames, true);
    page().clearEvents();
    const auto answer = answerOf("loadPluginProgram", R"([1, -1, "User/Quiet"])");
    ASSERT_TRUE(answer.isObject());
    EXPECT_EQ(static_cast<double>(answer["Decay"]), 20.0);
    const auto beforeTheAnswer = page().eventsNamed("juce::param").size();
    plumora::test::dispatchPending(20);
    const auto events = page().eventsNamed("juce::param");
    const auto olderDecay = [](const juce::var& event) {
        return static_cast<int>(event["index"]) == 1 && std::abs(static_cast<double>(event["value"]) - 70.0) < 1e-3;
    };
    for (std::size_t e = beforeTheAnswer; e < events.size(); ++e)
        EXPECT_FALSE(olderDecay(events[e])) << "the older Decay reached the page after the program";
    const bool olderNewsCame = std::any_of(events.begin(), events.end(), olderDecay);
    EXPECT_TRUE(olderNewsCame) << "the block's report of Decay 70 never reached the page";
}

TEST_F(Editor, AStateRestoredRightAfterTheHostStoppedShowsOnThePageWithNoBlockAfterIt) {
    open();
    constexpr int frames = 256;
    processor->prepareToPlay(48000.0, frames);
    answerOf("getPluginState");
    // The host stopped a moment ago (the engine counts its blocks as held out, however slow the
    // machine) and restores a state with Decay 20; no block comes after it.
    plumora::test::renderBlocks(*processor, 4, frames, true);
    plumora::test::dispatchPending(50);
    auto* decay = processor->getParameters()[1];
    decay->setValueNotifyingHost(0.2f);
    plumora::test::renderBlocks(*processor, 1, frames, true);
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    decay->setValueNotifyingHost(0.7f);
    plumora::test::renderBlocks(*processor, 4, frames, true);
    plumora::test::dispatchPending(50);
    page().clearEvents();

    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    constexpr Patchkit::ParameterIndex decayIndex = 3;  // host parameter 1
    EXPECT_NEAR(processor->getCore().getEngine().getPatcher()->getParameterValue(decayIndex), 70.0, 1e-3)
        << "the restore waits for the next block";
    const auto showsRestoredDecay = [this] {
        for (const auto& event : page().eventsNamed("juce::param"))
            if (static_cast<int>(event["index"]) == 1 && std::abs(static_cast<double>(event["value"]) - 20.0) < 1e-3)
                return true;
        return false;
    };
    EXPECT_TRUE(plumora::test::dispatchUntil(showsRestoredDecay, 1000)) << "the page still shows the old Decay";
}

// A host's preset restored while the page is open, its state naming Factory/Default (as a host
// preset saved from a fresh instance does) after the page had loaded another factory program:
// the page gets the program list again, with the restored record current, once and no more.
TEST_F(Editor, ARestoredProgramRecordReachesThePageWithTheProgramList) {
    open();
    answerOf("getPluginState");
    ASSERT_TRUE(answerOf("loadPluginProgram", R"([0, 0, "Factory/Default"])").isObject());
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    const auto loaded = answerOf("loadPluginProgram", R"([0, 2, "Factory/Hall/Medium Hall Front"])");
    ASSERT_TRUE(loaded.isObject());
    editor->timerCallback(); // the page's own load comes back as it already has it
    page().clearEvents();
    editor->timerCallback();
    EXPECT_TRUE(page().eventsNamed("juce::programs").empty());

    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    editor->timerCallback();
    editor->timerCallback();
    const auto lists = page().eventsNamed("juce::programs");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["current"]["name"].toString(), "Factory/Default");
    EXPECT_EQ(static_cast<int>(lists[0]["current"]["index"]), 0);
    EXPECT_EQ(static_cast<double>(lists[0]["current"]["values"]["Decay"]), 50.0);
    EXPECT_EQ(lists[0]["categories"][0]["items"][0].toString(), "Factory/Default");
}

} // namespace

namespace {

TEST(EditorLog, RowsOfTheEditorsLifeReachTheDiagnosticLog) {
    TempDataFolder data(true);
    auto processor = plumora::test::makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    processor->getOpenEditorCount() = 1;
    juce::AudioProcessor::TrackProperties track;
    track.name = "Bus 3";
    processor->updateTrackProperties(track);
    auto editor = std::make_unique<TestEditor>(*processor);
    auto& page = dynamic_cast<HeadlessWebView&>(editor->getWebComponent().getWebView());
    ASSERT_TRUE(page.call("setParamValue", "[1, 40]"));
    plumora::test::renderBlocks(*processor, 2, 512);
    editor->timerCallback();
    editor.reset();

    const auto log = data.log();
    for (const char* row : {"Initialised interface", "Resized interface: 0 0 817 322", "Changed param #1",
                            "Processed ", " buffers:\t {", "Deregistered editor", "Bus 3", "Released interface"})
        EXPECT_NE(log.find(row), std::string::npos) << row;
    EXPECT_LT(log.find("Initialised interface"), log.find("Released interface"));
}

} // namespace

namespace {

std::atomic<std::int64_t> simulatedNow{0};

/** The log's clock and the editor's, moved by the test: an hour of rows in moments. */
class SimulatedClock {
public:
    explicit SimulatedClock(TestEditor& editor) : editor(editor) {
        simulatedNow = Orvale::_LogTimestamp.load();
        Orvale::SetLogClock([]() noexcept { return simulatedNow.load(); });
        editor.clock = simulatedNow.load();
    }
    ~SimulatedClock() { Orvale::SetLogClock(nullptr); }
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    void advance(std::int64_t ms) {
        simulatedNow += ms;
        editor.clock = simulatedNow.load();
    }

private:
    TestEditor& editor;
};

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

/** An open editor over a processor that renders blocks, with logging on: step ms of the clock
    between blocks, an editor tick after every block. */
struct LoggingSession {
    TempDataFolder data{true};
    std::unique_ptr<PlumoraAudioProcessor> processor = plumora::test::makeProcessor();
    std::unique_ptr<TestEditor> editor;
    std::optional<SimulatedClock> clock;
    juce::AudioBuffer<float> buffer{2, 512};
    juce::MidiBuffer midi;

    LoggingSession() {
        processor->prepareToPlay(48000.0, 512);
        processor->getOpenEditorCount() = 1;
        editor = std::make_unique<TestEditor>(*processor);
        clock.emplace(*editor);
    }
    void run(std::int64_t seconds, std::int64_t stepMs) {
        for (std::int64_t t = 0; t < seconds * 1000; t += stepMs) {
            clock->advance(stepMs);
            for (int i = 0; i < 512; ++i) buffer.setSample(0, i, 0.25f * std::sin(0.01f * static_cast<float>(i)));
            processor->processBlock(buffer, midi);
            editor->timerCallback();
            if (t % 1000 == 0) Orvale::FlushLog();  // as the log's writer does, every 5 ms
        }
    }
};

// The rows an open editor repeats (the host's block lengths, the blocks' own rows) reach the log
// when they change and otherwise once every ten seconds.
TEST(EditorLog, RepeatedRowsAreWrittenOnceEveryTenSeconds) {
    LoggingSession session;
    constexpr std::int64_t seconds = 120;
    constexpr std::int64_t intervals = seconds / 10;
    session.run(seconds, 200);
    const auto log = session.data.log();
    // Each block row comes with two buffer summaries, of the block's input and its output.
    const std::vector<std::pair<const char*, std::size_t>> rows{
        {"Processed ", 1}, {"Processing ", 1}, {"Buffered processing", 1}, {" channels of ", 2}};
    for (const auto& [row, perInterval] : rows) {
        EXPECT_GE(count(log, row), perInterval * (intervals - 1)) << row;
        EXPECT_LE(count(log, row), perInterval * (intervals + 1)) << row;
    }
}

/** The elapsed-time column (ms since load) of the last row that says what, or -1. */
std::int64_t lastWrittenAt(const std::string& log, std::string_view what) {
    const auto at = log.rfind(what);
    if (at == std::string::npos) return -1;
    const std::string_view title = "title='";
    const auto column = log.rfind(title, at);
    return column == std::string::npos ? -1 : std::strtoll(log.c_str() + column + title.size(), nullptr, 10);
}

// An hour of an open editor with logging on: the file stays within its limit with room to
// spare, logging never stopped, and the repeated rows of the hour's last ten seconds are there.
TEST(EditorLog, AnHourOfAnOpenEditorStaysWithinTheLimitWithItsLastRows) {
    LoggingSession session;
    constexpr std::int64_t hourMs = 3600 * 1000;
    constexpr std::int64_t stepMs = 500;
    session.run(hourMs / 1000, stepMs);
    Orvale::FlushLog();
    const auto log = session.data.log();
    std::cout << "an hour of an open editor: " << log.size() << " bytes in the log\n";
    EXPECT_LE(log.size(), Orvale::LogSizeLimit);
    EXPECT_EQ(count(log, "Logging stopped"), 0u);
    for (const char* row : {"Processed ", "Processing ", "Buffered processing", " channels of ", "Ch. 1 "})
        EXPECT_GE(lastWrittenAt(log, row), hourMs - 10000 - stepMs) << row;
}

} // namespace

namespace {

// A VST3 host that opens the editor moves the framework's message thread to its own thread, and
// a new audio thread may get a thread id that drained before. Drains of the processor and of the
// editor run on the thread that then renders: its blocks, whose news reaches both, still only
// mark it (no allocation, lock or system call: no post), and the poll delivers it.
TEST(EditorThreads, NoPostFromAnAudioThreadAfterAnEditorOpensAndDrainsRanOnIt) {
    TempDataFolder data;
    auto processor = plumora::test::makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    TestEditor editor(*processor);
    plumora::test::dispatchPending();
    auto* decay = processor->getParameters()[1];
    std::uint64_t drainsBefore = 0;
    std::thread([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 8; ++b) processor->processBlock(buffer, midi);
        processor->handleAsyncUpdate();
        editor.handleAsyncUpdate();
        drainsBefore = processor->getDrainCount();
        decay->setValue(0.3f);  // news for the host and the page in the blocks below
        plumora::test::ExpectNoAllocations guard("blocks on a thread the drains ran on");
        for (int b = 0; b < 50; ++b) {
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
    }).join();
    EXPECT_TRUE(plumora::test::dispatchUntil([&] { return processor->getDrainCount() > drainsBefore; }));
}

} // namespace
