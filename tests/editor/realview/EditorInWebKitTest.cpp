// The product editor in a real browser engine: a processor with its editor open on screen in the
// WebKitGTK view (run under Xvfb by ctest), driven through the page's own scripts.
#include "editor/PluginBundle.h"
#include "editor/PatchkitAudioEditor.h"
#include "editor/webview/WebKitGtkView.h"
#include "editor/webview/PageViewProcess.h"
#include "plugin/host/FloatParameter.h"
#include "resources/BinaryData.h"
#include "tests/editor/realview/XErrorLog.h"
#include "tests/editor/services/LocalHttpServer.h"
#include "tests/editor/services/TempDataFolder.h"
#include "tests/plugin/host/HostFixture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

using plumora::test::dispatchUntil;

constexpr int sampleRate = 48000;
constexpr int blockSize = 512;

/** Renders blocks on an audio thread of its own, paced like a sound card, until stopped. */
class AudioThread {
public:
    AudioThread(PlumoraAudioProcessor& processor, float level) : processor(processor), level(level) {
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() {
        running = false;
        thread.join();
    }

private:
    void run() {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        const auto period = std::chrono::microseconds(1000000LL * blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        while (running) {
            for (int i = 0; i < blockSize; ++i) {
                const auto sample = static_cast<float>(level * std::sin(phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / sampleRate;
                buffer.setSample(0, i, sample);
                buffer.setSample(1, i, sample);
            }
            processor.processBlock(buffer, midi);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    PlumoraAudioProcessor& processor;
    const float level;
    std::atomic<bool> running{true};
    std::thread thread;
};

/** Mean luminance (0 to 255) of the PNG file's pixels inside area (the whole picture when empty). */
double meanLuminance(const juce::File& png, juce::Rectangle<int> area = {}) {
    const auto image = juce::ImageFileFormat::loadFrom(png);
    if (!image.isValid())
        return -1.0;
    if (area.isEmpty())
        area = image.getBounds();
    area = area.getIntersection(image.getBounds());
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const auto c = image.getPixelAt(x, y);
            sum += 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
        }
    return area.isEmpty() ? -1.0 : sum / area.getWidth() / area.getHeight();
}

/** WCAG's relative luminance of an sRGB colour (0 for black to 1 for white). */
double relativeLuminance(juce::Colour colour) {
    const auto linear = [](juce::uint8 value) {
        const double s = value / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.getRed()) + 0.7152 * linear(colour.getGreen()) + 0.0722 * linear(colour.getBlue());
}

/** WCAG's contrast ratio of two relative luminances (1 to 21). */
double contrastRatio(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

/** The contrast of text in colour against the pixels of the PNG file inside area that it beats
    least, leaving out the worst tenth (the edge of a rounded backing, a stray grain). */
double worstContrast(const juce::File& png, juce::Rectangle<int> area, juce::Colour text) {
    const auto image = juce::ImageFileFormat::loadFrom(png);
    area = area.getIntersection(image.getBounds());
    if (!image.isValid() || area.isEmpty())
        return 0.0;
    const double textLuminance = relativeLuminance(text);
    std::vector<double> ratios;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ratios.push_back(contrastRatio(textLuminance, relativeLuminance(image.getPixelAt(x, y))));
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 10];
}

/** A number from /proc/self/status ("VmRSS", "VmHWM") in bytes. */
std::size_t memoryFigure(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stoull(line.substr(name.size() + 1)) * 1024u;
    return 0;
}

class EditorInWebKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        plumora::test::logXErrorsInsteadOfExiting();
        Orvale::installPluginBundle();
        processor = plumora::test::makeProcessor().release();
        processor->prepareToPlay(sampleRate, blockSize);
        editor = processor->createEditorIfNeeded();
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setTopLeftPosition(0, 0);
        editor->setVisible(true);
    }

    static void TearDownTestSuite() {
        if (processor != nullptr)
            processor->editorBeingDeleted(editor);
        delete editor;
        editor = nullptr;
        delete processor;
        processor = nullptr;
        plumora::test::dispatchPending(200);
        // The framework's singletons go while its leak counters still exist.
        juce::DeletedAtShutdown::deleteAll();
    }

    static Orvale::WebKitGtkView* viewOf(juce::AudioProcessorEditor* anEditor) {
        auto* patchkitEditor = dynamic_cast<Orvale::PatchkitAudioEditor*>(anEditor);
        return patchkitEditor == nullptr
                   ? nullptr
                   : dynamic_cast<Orvale::WebKitGtkView*>(&patchkitEditor->getWebComponent().getWebView());
    }

    static Orvale::WebKitGtkView* view() { return viewOf(editor); }

    /** The JSON value of script in the page, waiting for it up to timeoutMs. */
    static std::optional<juce::var> evaluate(const juce::String& script, int timeoutMs = 20000) {
        return evaluateIn(view(), script, timeoutMs);
    }

    static std::optional<juce::var> evaluateIn(Orvale::WebKitGtkView* page, const juce::String& script,
                                               int timeoutMs = 20000) {
        bool done = false;
        std::optional<juce::String> json;
        page->evaluate(script, [&](std::optional<juce::String> result) {
            json = std::move(result);
            done = true;
        });
        if (!dispatchUntil([&] { return done; }, timeoutMs) || !json)
            return std::nullopt;
        return juce::JSON::fromString(*json);
    }

    /** Waits until script's value is true in the page. */
    static bool pageHolds(const juce::String& script, int timeoutMs = 60000) {
        return holdsIn(view(), script, timeoutMs);
    }

    static bool holdsIn(Orvale::WebKitGtkView* page, const juce::String& script, int timeoutMs = 60000) {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (juce::Time::getMillisecondCounter() < deadline) {
            if (auto value = evaluateIn(page, "Boolean(" + script + ")"); value && static_cast<bool>(*value))
                return true;
            plumora::test::dispatchPending(50);
        }
        return false;
    }

    static juce::File snapshot(const juce::String& name) {
        const auto folder = juce::File(PLUMORA_TEST_ARTEFACTS_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile(name);
        file.deleteFile();
        bool done = false;
        bool written = false;
        view()->saveSnapshot(file, [&](bool ok) {
            written = ok;
            done = true;
        });
        EXPECT_TRUE(dispatchUntil([&] { return done; }, 30000));
        EXPECT_TRUE(written) << file.getFullPathName();
        return file;
    }

    /** The screen's area in the snapshot, from the page's layout. */
    static juce::Rectangle<int> screenArea() {
        const auto box = evaluate("(() => { const r = document.getElementById('viz').getBoundingClientRect();"
                                  " return [r.left, r.top, r.width, r.height].map(Math.round); })()");
        if (!box || !box->isArray() || box->size() != 4)
            return {};
        return {(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
    }

    static bool pageIsUp(Orvale::WebKitGtkView* page = view()) {
        return page != nullptr
               && holdsIn(page, "document.getElementById('orvale_container') &&"
                                " !document.getElementById('orvale_container').classList.contains('hidden')");
    }

    /** Loads the page's plug-in module into window.__plumoraPlugin. */
    static bool pluginModuleLoaded(Orvale::WebKitGtkView* page) {
        return holdsIn(page, "(window.__plumora = window.__plumora || import('/js/main-vode.js')"
                             ".then((m) => { window.__plumoraPlugin = m.plugin; })) && window.__plumoraPlugin");
    }

    inline static PlumoraAudioProcessor* processor = nullptr;
    inline static juce::AudioProcessorEditor* editor = nullptr;
};

TEST_F(EditorInWebKit, ThePageRendersItsSevenControlsAndTheProgramHeader) {
    ASSERT_NE(view(), nullptr) << "the editor has no WebKitGTK view: no display?";
    ASSERT_TRUE(pageIsUp()) << "the page never revealed its controls";
    const auto found = evaluate(R"((() => {
        const ids = ["sphere", "decay", "azimuth", "elevation", "width", "volume", "amount"];
        const rendered = (el) => el !== null && el.getBoundingClientRect().width > 0 && el.shadowRoot !== null
            && el.shadowRoot.childElementCount > 0;
        const header = document.querySelector("orvale-header");
        return {
            controls: ids.filter((id) => rendered(document.getElementById(id))),
            header: header !== null && header.getBoundingClientRect().width > 0,
            program: header ? header.textContent + (header.shadowRoot ? header.shadowRoot.textContent : "") : "",
        };
    })())");
    ASSERT_TRUE(found);
    EXPECT_EQ(juce::JSON::toString((*found)["controls"], true),
              R"(["sphere", "decay", "azimuth", "elevation", "width", "volume", "amount"])");
    EXPECT_TRUE(static_cast<bool>((*found)["header"]));
    EXPECT_TRUE((*found)["program"].toString().contains("Default")) << (*found)["program"].toString();
}

// A dial's value text, shown while the dial is hovered, dragged or typed into, covers no label of
// the page (the geometry column stacks each label right under the dial above it). Measured with
// each dial at its range's ends, where the texts are longest, in the page's own layout.
TEST_F(EditorInWebKit, NoDialsValueTextCoversALabel) {
    ASSERT_TRUE(pageIsUp());
    evaluate(R"(window.__overlaps = undefined; (async () => {
        const dials = [...document.querySelectorAll("orvale-rotary")];
        const found = [];
        const labels = [...document.querySelectorAll(".orvale-param > .label")]
            .map((label) => ({ text: label.textContent.trim(), box: label.getBoundingClientRect() }))
            .filter(({ box }) => box.width > 0 && box.height > 0);
        const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        for (const dial of dials) {
            const kept = dial.value;
            for (const end of [dial.min, dial.max]) {
                dial.value = end;
                await dial.updateComplete;
                for (const part of [".value", ".value-field"]) {
                    const element = dial.shadowRoot.querySelector(part);
                    // The field as editing shows it: the value to one decimal, sized to its text.
                    const shown = { value: element.value, size: element.size };
                    const text = part === ".value" ? element.textContent.trim() : String(Math.round(end * 10) / 10);
                    if (part === ".value-field") Object.assign(element, { value: text, size: text.length });
                    const box = element.getBoundingClientRect();
                    for (const label of labels)
                        if (meets(box, label.box)) found.push(dial.id + part + " " + text + " on " + label.text);
                    if (part === ".value-field") Object.assign(element, shown);
                }
            }
            dial.value = kept;
            await dial.updateComplete;
        }
        window.__overlaps = dials.length + ":" + found.join(", ");
    })(); true)");
    ASSERT_TRUE(pageHolds("window.__overlaps !== undefined"));
    const auto overlaps = evaluate("window.__overlaps");
    ASSERT_TRUE(overlaps);
    EXPECT_EQ(overlaps->toString(), "6:");
}

// Every dial's value text and typing field stands out from what lies behind it with the display at
// full glow: a loud reverb tail over a quiet input (meter frames as the editor sends them, with
// every glow at its largest and brightest), the source spread wide and turned towards the side of
// the display the geometry values show over. What lies behind is taken with the glyphs made
// transparent; WCAG asks a contrast of at least 4.5 of normal text.
TEST_F(EditorInWebKit, EveryValueTextStandsOutFromTheLitDisplayBehindIt) {
    ASSERT_TRUE(pageIsUp());
    ASSERT_TRUE(pluginModuleLoaded(view()));
    evaluate(R"((() => {
        const plugin = window.__plumoraPlugin;
        window.__keptGeometry = ["azimuth", "width"].map((id) => [id, plugin.getParameter(id).value]);
        plugin.getParameter("azimuth").update(90);
        plugin.getParameter("width").update(100);
        const frame = { peak: { dry: [1, 1], wet: [1, 1] }, rms: { dry: [0.001, 0.001], wet: [1, 1] } };
        window.__glowFrames = 0;
        window.__glow = setInterval(() => {
            window.__JUCE__.backend.receiveFromNative({ v: 1, type: "event", event: "juce::draw", value: frame });
            window.__glowFrames++;
        }, 20);
        return true;
    })())");
    // The running mean settles over twenty frames, the picture's trails over a few more.
    ASSERT_TRUE(pageHolds("window.__glowFrames >= 60"));
    // The dials at their range's low end, where the geometry texts are longest ("-180°"); the
    // dials alone, the parameters stay.
    evaluate(R"((() => {
        window.__keptDials = [...document.querySelectorAll("orvale-rotary")].map((dial) => [dial, dial.value]);
        for (const [dial] of window.__keptDials) dial.value = dial.min;
        return true;
    })())");

    // Shows each dial's value text (".value") or typing field (".value-field", holding what editing
    // would show) as hovering or typing does, with transparent or with real glyphs, and answers
    // where each is and its colour.
    const auto show = [](const juce::String& part, bool glyphs) {
        return evaluate(R"((() => {
            const part = ")" + part + R"(";
            const shown = [];
            for (const dial of document.querySelectorAll("orvale-rotary")) {
                const value = dial.shadowRoot.querySelector(".value");
                const field = dial.shadowRoot.querySelector(".value-field");
                const element = dial.shadowRoot.querySelector(part);
                if (part === ".value-field") {
                    field.value = String(Math.round(dial.value * 10) / 10);
                    field.size = field.value.length;
                    value.style.visibility = "hidden";
                }
                element.style.transition = "none";
                element.style.opacity = "1";
                element.style.color = "";
                const colour = getComputedStyle(element).color.match(/[\d.]+/g).slice(0, 3).map(Number);
                if (!)" + juce::String(glyphs ? "true" : "false") + R"() element.style.color = "transparent";
                const r = element.getBoundingClientRect();
                shown.push({ id: dial.id, text: element.value ?? element.textContent.trim(), colour,
                             box: [r.left, r.top, r.width, r.height].map(Math.round) });
            }
            return shown;
        })())");
    };
    const auto hide = [] {
        evaluate(R"((() => {
            for (const dial of document.querySelectorAll("orvale-rotary"))
                for (const element of dial.shadowRoot.querySelectorAll(".value, .value-field")) {
                    element.style.cssText = "";
                    if (element.matches("input")) element.value = "";
                }
            return true;
        })())");
    };

    juce::StringArray unreadable;
    int measured = 0;
    for (const juce::String part : {".value", ".value-field"}) {
        const auto shown = show(part, false);
        ASSERT_TRUE(shown && shown->isArray());
        const auto behind = snapshot("behind" + part.replace(".", "-") + "-texts.png");
        show(part, true);
        snapshot("lit-display" + part.replace(".", "-") + "-texts.png");
        hide();
        for (const auto& element : *shown->getArray()) {
            const auto& box = element["box"];
            const auto& colour = element["colour"];
            const juce::Rectangle<int> area{box[0], box[1], box[2], box[3]};
            const auto text = juce::Colour::fromRGB(static_cast<juce::uint8>(static_cast<int>(colour[0])),
                                                    static_cast<juce::uint8>(static_cast<int>(colour[1])),
                                                    static_cast<juce::uint8>(static_cast<int>(colour[2])));
            ASSERT_FALSE(area.isEmpty()) << element["id"].toString() << part;
            const double contrast = worstContrast(behind, area, text);
            ++measured;
            if (contrast < 4.5)
                unreadable.add(element["id"].toString() + part + " \"" + element["text"].toString() + "\" "
                               + juce::String(contrast, 2));
        }
    }
    evaluate(R"((() => {
        clearInterval(window.__glow);
        for (const [dial, value] of window.__keptDials) dial.value = value;
        for (const [id, value] of window.__keptGeometry) window.__plumoraPlugin.getParameter(id).update(value);
        return true;
    })())");
    EXPECT_EQ(measured, 12);
    EXPECT_EQ(unreadable.joinIntoString(", ").toStdString(), "") << "see the pictures in " << PLUMORA_TEST_ARTEFACTS_DIR;
}

// A value typed into a dial is what the host parameter, the engine and a program saved from the
// page hold: -3 dB typed into Volume, whose dial turns in steps of 1e-5 turn (-3 reads back as
// -3.00015 through the turned dial).
TEST_F(EditorInWebKit, AValueTypedIntoADialIsKeptAsTypedByTheHostAndInTheProgramFile) {
    ASSERT_TRUE(pageIsUp());
    plumora::test::TempDataFolder data;
    auto* volume = [] {
        for (auto* parameter : processor->getParameters())
            if (parameter->getName(32) == "Volume")
                return dynamic_cast<Patchkit::FloatParameter*>(parameter);
        return static_cast<Patchkit::FloatParameter*>(nullptr);
    }();
    ASSERT_NE(volume, nullptr);
    const AudioThread audio(*processor, 0.0f);
    evaluate(R"((() => {
        const dial = document.getElementById("volume");
        dial.shadowRoot.querySelector(".param").dispatchEvent(
            new MouseEvent("contextmenu", { button: 2, bubbles: true, composed: true, cancelable: true }));
        const field = dial.shadowRoot.querySelector(".value-field");
        field.value = "-3";
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        return true;
    })())");
    const auto plain = [&] { return processor->getCore().getParameterValue(volume->getPatchIndex()); };
    ASSERT_TRUE(dispatchUntil([&] { return std::abs(plain() + 3.0) < 0.01; }, 20000)) << plain();
    // The engine holds what the host's single-precision value stands for; the host's value reads -3.
    EXPECT_EQ(static_cast<float>(plain()), -3.0f) << plain();
    EXPECT_EQ(volume->getNormalisableRange().convertFrom0to1(volume->getValue()), -3.0f);

    evaluate(R"(window.__saved = undefined; import("/lib/js/juce/index.js")
        .then((bridge) => bridge.getNativeFunction("exportPluginProgram")("Typed"))
        .then((answer) => { window.__saved = answer !== false; }, () => { window.__saved = false; }); true)");
    ASSERT_TRUE(pageHolds("window.__saved !== undefined"));
    ASSERT_EQ(evaluate("window.__saved").value_or(false), juce::var(true));
    const auto file = juce::JSON::parse(juce::String(data.readFile(data.programs() / "Typed.orvp")));
    ASSERT_TRUE(file.hasProperty("Volume")) << juce::JSON::toString(file);
    EXPECT_EQ(static_cast<double>(file["Volume"]), -3.0) << juce::JSON::toString(file);
}

// The page-view program can ask for anything the resource names reach, the HRIR sets among them
// (the largest has tens of megabytes, far more than the channel's queue holds): such an answer is
// not made, the page gets "not found", the host holds nothing for it, and the page's own resources
// still load.
TEST_F(EditorInWebKit, AResourceLargerThanTheChannelCarriesIsNotFoundAndNothingIsHeldForIt) {
    ASSERT_TRUE(pageIsUp());
    int setSize = 0;
    ASSERT_NE(BinaryData::getNamedResource("hrtf_music_hd_192000_bino", setSize), nullptr);
    ASSERT_GT(static_cast<std::size_t>(setSize), Orvale::PageViewProcess::maxQueuedOutputBytes);
    int imageSize = 0;
    ASSERT_NE(BinaryData::getNamedResource("stainless_steel_jpg", imageSize), nullptr);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak resident size counts from here
    const auto resident = memoryFigure("VmRSS");

    evaluate(R"(window.__sizes = undefined; (async () => {
        const size = (path) => fetch(path).then((r) => r.arrayBuffer()).then((b) => b.byteLength, () => "not found");
        window.__sizes = [await size("/hrtf_music_hd_192000.bino"), await size("/img/stainless_steel.jpg")];
    })(); true)");
    ASSERT_TRUE(pageHolds("window.__sizes !== undefined"));
    const auto sizes = evaluate("window.__sizes");
    ASSERT_TRUE(sizes && sizes->isArray() && sizes->size() == 2);
    EXPECT_EQ((*sizes)[0].toString(), "not found");
    EXPECT_EQ((*sizes)[1].toString(), juce::String(imageSize));
    EXPECT_FALSE(view()->hasFailed()) << view()->getFailureReason();
    EXPECT_LE(view()->getChannelStats().peakHeldBytes, Orvale::PageViewProcess::maxQueuedOutputBytes);
    if (!sanitizedBuild) {
        const auto peak = memoryFigure("VmHWM");
        EXPECT_LT(peak - std::min(peak, resident), static_cast<std::size_t>(setSize) / 2)
            << "resident memory peaked at " << peak << " from " << resident;
    }
}

// The save button's menu shows while the pointer rests on the button. Once the button was pressed
// and a program saved under a new name, the menu stays closed though the pointer is back over the
// button, until the pointer moves on or leaves it (hosts left it open over the page). The pointer
// is the display's own, moved with xdotool.
TEST_F(EditorInWebKit, TheSaveMenuStaysClosedAfterAProgramWasSavedUnderANewName) {
    ASSERT_TRUE(pageIsUp());
    plumora::test::TempDataFolder data;
    const auto movePointer = [](juce::Point<int> to) {
        juce::ChildProcess xdotool;
        return xdotool.start(juce::StringArray{"xdotool", "mousemove", juce::String(to.x), juce::String(to.y)})
               && xdotool.waitForProcessToFinish(10000) && xdotool.getExitCode() == 0;
    };
    const auto centre = evaluate("(() => { const r = document.querySelector('orvale-header .save')"
                                 ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]"
                                 ".map(Math.round); })()");
    ASSERT_TRUE(centre && centre->isArray() && centre->size() == 2);
    const auto button = editor->getScreenPosition() + juce::Point<int>((*centre)[0], (*centre)[1]);
    const juce::String menuShows
        = "getComputedStyle(document.querySelector('orvale-header .save .menu')).display !== 'none'";
    ASSERT_TRUE(movePointer(button));
    ASSERT_TRUE(pageHolds(menuShows)) << "the menu does not show under the pointer";

    // Pressed on the factory program, the button asks for a name.
    juce::ChildProcess click;
    ASSERT_TRUE(click.start(juce::StringArray{"xdotool", "click", "1"}) && click.waitForProcessToFinish(10000));
    ASSERT_TRUE(pageHolds("document.querySelector('orvale-dialog').state !== null"));
    evaluate("document.querySelector('orvale-dialog').close('Saved Under A New Name'); true");
    const auto saved = data.programs() / "Saved Under A New Name.orvp";
    ASSERT_TRUE(dispatchUntil([&] { return std::filesystem::exists(saved); }, 20000));
    ASSERT_TRUE(pageHolds("document.querySelector('orvale-dialog').state === null"));
    // The page finds the pointer back on the button once the dialog is gone.
    ASSERT_TRUE(pageHolds("document.querySelector('orvale-header .save:hover') !== null"));
    const auto shown = evaluate(menuShows);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(static_cast<bool>(*shown)) << "the save menu is open after the program was saved";

    // Leaving the button and coming back shows the menu again.
    ASSERT_TRUE(movePointer(button + juce::Point<int>(0, 200)));
    ASSERT_TRUE(pageHolds("!(" + menuShows + ")"));
    ASSERT_TRUE(movePointer(button));
    EXPECT_TRUE(pageHolds(menuShows));
    ASSERT_TRUE(movePointer(button + juce::Point<int>(0, 200)));
}

TEST_F(EditorInWebKit, AHostParameterChangeReachesThePageAndAPageChangeReachesTheHost) {
    ASSERT_TRUE(pageIsUp());
    const AudioThread audio(*processor, 0.0f); // the engine applies and reports changes as it renders
    ASSERT_TRUE(pluginModuleLoaded(view()));
    // Decay (host index 1, 0 to 100 %) set by the host to a quarter.
    processor->getParameters()[1]->setValueNotifyingHost(0.25f);
    EXPECT_TRUE(pageHolds("Math.abs(window.__plumoraPlugin.getParameter('decay').value - 25) < 1e-3"));
    // Width (host index 5, 0 to 100 %) turned on the page.
    evaluate("window.__plumoraPlugin.getParameter('width').update(40)");
    EXPECT_TRUE(dispatchUntil([] { return std::abs(processor->getParameters()[5]->getValue() - 0.4f) < 1e-4f; },
                              20000))
        << processor->getParameters()[5]->getValue();
}

TEST_F(EditorInWebKit, ThePageCannotLeaveItsOriginNorLoadFromAnother) {
    ASSERT_TRUE(pageIsUp());
    plumora::test::LocalHttpServer elsewhere; // answers every request with a page
    elsewhere.respond(200, "<p>elsewhere</p>");
    const auto root = juce::String(elsewhere.root());
    evaluate("document.addEventListener('securitypolicyviolation', (e) => { window.__blocked = e.blockedURI; });"
             "fetch('" + root + "/data.json').catch(() => {}); true");
    EXPECT_TRUE(pageHolds("String(window.__blocked).startsWith('" + root + "')"));
    evaluate("window.__stillHere = true; location.href = '" + root + "/'; true");
    EXPECT_TRUE(elsewhere.waitForRequests(1).empty()) << "the page reached another origin";
    EXPECT_TRUE(pageHolds("location.href.startsWith('orvale-page://plugin/') && window.__stillHere === true"));
    EXPECT_TRUE(view()->isPageLoaded());
}

TEST_F(EditorInWebKit, MeterFramesFlowWhileAudioRunsAndSilenceStaysDark) {
    ASSERT_TRUE(pageIsUp());
    evaluate(R"((() => {
        window.__frames = [];
        window.__JUCE__.backend.addEventListener("juce::draw", () => window.__frames.push(performance.now()));
        return true;
    })())");
    {
        // Every frame counted below was sent between these two readings of the clock.
        const double start = juce::Time::getMillisecondCounterHiRes();
        const AudioThread audio(*processor, 0.0f);
        // Frames arrive only while the editor shows, whichever application has the focus.
        ASSERT_TRUE(pageHolds("window.__frames.length >= 42")) << "no meter frames reached the page";
        const auto counted = evaluate("window.__frames.length");
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ASSERT_TRUE(counted);
        // The timer runs at 21 Hz: never more frames than its ticks in that time (one frame may
        // still hold meter data from before).
        const double frames = *counted;
        EXPECT_LE(frames, std::ceil(seconds * 21.0) + 2.0) << frames << " frames in " << seconds << " s";
        // Two seconds of silent frames: a picture that builds up grain would be white by now.
        ASSERT_TRUE(pageHolds("window.__frames.length >= 84"));
        const auto silence = snapshot("editor-in-silence.png");
        const auto area = screenArea();
        ASSERT_FALSE(area.isEmpty());
        const double screen = meanLuminance(silence, area);
        EXPECT_GE(screen, 0.0);
        EXPECT_LT(screen, 40.0) << "the screen of the silent editor is bright: " << silence.getFullPathName();
        EXPECT_LT(meanLuminance(silence), 90.0) << silence.getFullPathName();
    }
    {
        const AudioThread audio(*processor, 0.5f);
        evaluate("window.__frames = []");
        ASSERT_TRUE(pageHolds("window.__frames.length >= 42"));
        const auto sound = snapshot("editor-with-sound.png");
        EXPECT_GT(meanLuminance(sound, screenArea()), meanLuminance(juce::File(PLUMORA_TEST_ARTEFACTS_DIR)
                                                                         .getChildFile("editor-in-silence.png"),
                                                                     screenArea()))
            << "glows follow the wet level: " << sound.getFullPathName();
    }
}

// Each editor has a page-view program of its own: two editors show their own processors, and
// closing one ends its program and leaves the other page answering.
TEST_F(EditorInWebKit, TwoEditorsShowTheirOwnProcessorsAndClosingOneLeavesTheOther) {
    ASSERT_TRUE(pageIsUp());
    auto other = plumora::test::makeProcessor();
    other->prepareToPlay(sampleRate, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> otherEditor(other->createEditorIfNeeded());
    ASSERT_NE(otherEditor, nullptr);
    otherEditor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    otherEditor->setTopLeftPosition(0, 500);
    otherEditor->setVisible(true);
    auto* otherView = viewOf(otherEditor.get());
    ASSERT_TRUE(pageIsUp(otherView));
    EXPECT_NE(otherView->getProcessId(), view()->getProcessId());
    ASSERT_TRUE(pluginModuleLoaded(view()));
    ASSERT_TRUE(pluginModuleLoaded(otherView));
    {
        const AudioThread audio(*processor, 0.0f);
        const AudioThread otherAudio(*other, 0.0f);
        // Decay (host index 1, 0 to 100 %): a different value in each processor.
        processor->getParameters()[1]->setValueNotifyingHost(0.3f);
        other->getParameters()[1]->setValueNotifyingHost(0.7f);
        EXPECT_TRUE(pageHolds("Math.abs(window.__plumoraPlugin.getParameter('decay').value - 30) < 1e-3"));
        EXPECT_TRUE(holdsIn(otherView, "Math.abs(window.__plumoraPlugin.getParameter('decay').value - 70) < 1e-3"));
    }
    const pid_t otherProgram = otherView->getProcessId();
    ASSERT_GT(otherProgram, 0);
    other->editorBeingDeleted(otherEditor.get());
    otherEditor.reset();
    EXPECT_TRUE(dispatchUntil([&] { return !juce::File("/proc/" + juce::String(otherProgram)).exists(); }, 30000))
        << "the closed editor's program is still there";
    EXPECT_TRUE(pageHolds("window.__plumoraPlugin.getParameter('decay').value > 29"));
}

// A host that closes its editor window by hiding it, keeping the editor (Ardour's VST3 windows):
// the editor here sits in a window of the "host", which is unmapped and mapped again. The program
// ends a few seconds after the window went, and the page comes back with the processor's state.
TEST_F(EditorInWebKit, AHiddenHostWindowEndsTheProgramAndShowingItBringsThePageBack) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window hostWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 900, 0, 900, 400, 0, 0, 0);
    XMapWindow(display, hostWindow);
    XSync(display, False);

    auto hosted = plumora::test::makeProcessor();
    hosted->prepareToPlay(sampleRate, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor(hosted->createEditorIfNeeded());
    ASSERT_NE(hostedEditor, nullptr);
    hostedEditor->setVisible(true);
    hostedEditor->addToDesktop(0, reinterpret_cast<void*>(hostWindow));
    auto* page = viewOf(hostedEditor.get());
    ASSERT_TRUE(pageIsUp(page));
    ASSERT_TRUE(pluginModuleLoaded(page));
    {
        const AudioThread audio(*hosted, 0.0f);
        hosted->getParameters()[1]->setValueNotifyingHost(0.42f); // Decay 42 %
        ASSERT_TRUE(holdsIn(page, "Math.abs(window.__plumoraPlugin.getParameter('decay').value - 42) < 1e-3"));
    }
    const pid_t first = page->getProcessId();
    ASSERT_GT(first, 0);

    XUnmapWindow(display, hostWindow);
    XSync(display, False);
    const auto hidden = std::chrono::steady_clock::now();
    EXPECT_TRUE(dispatchUntil([&] { return !juce::File("/proc/" + juce::String(first)).exists(); }, 30000))
        << "the hidden editor's program is still there";
    // Not at once: a window hidden for a moment keeps its page.
    EXPECT_GE(std::chrono::steady_clock::now() - hidden, std::chrono::seconds(2));
    EXPECT_EQ(page->getProcessId(), -1);
    EXPECT_FALSE(page->hasFailed());

    XMapWindow(display, hostWindow);
    XSync(display, False);
    ASSERT_TRUE(dispatchUntil([&] { return page->getProcessId() > 0; }, 10000)) << "no program after showing";
    EXPECT_NE(page->getProcessId(), first);
    ASSERT_TRUE(pageIsUp(page));
    ASSERT_TRUE(pluginModuleLoaded(page));
    EXPECT_TRUE(holdsIn(page, "Math.abs(window.__plumoraPlugin.getParameter('decay').value - 42) < 1e-3"));
    EXPECT_FALSE(page->hasFailed());

    hosted->editorBeingDeleted(hostedEditor.get());
    hostedEditor.reset();
    XDestroyWindow(display, hostWindow);
    XCloseDisplay(display);
}

// A user program list long enough to scroll (twelve programs) keeps each row's tools clear of its
// scrollbar: the pointer, moved and clicked with xdotool, at the centre of a row's reveal,
// duplicate and delete icons reaches the icon (the delete and duplicate dialogs open) and does not
// scroll the list. The reveal click is caught on its way to the button, so no file manager starts.
TEST_F(EditorInWebKit, EachToolOfARowInALongUserListTakesAClickAtItsCentre) {
    ASSERT_TRUE(pageIsUp());
    ASSERT_TRUE(pluginModuleLoaded(view()));
    plumora::test::TempDataFolder data;
    evaluate(R"(window.__made = undefined; (async () => {
        const plugin = window.__plumoraPlugin;
        for (let i = 1; i <= 12; ++i)
            if (!(await plugin.exportCurrentProgram("Long List " + String(i).padStart(2, "0")))) break;
        window.__made = document.querySelectorAll("orvale-header li.program.user").length;
    })(); true)");
    ASSERT_TRUE(pageHolds("window.__made !== undefined"));
    ASSERT_EQ(evaluate("window.__made").value_or(0), juce::var(12));

    const auto movePointer = [](juce::Point<int> to) {
        juce::ChildProcess xdotool;
        return xdotool.start(juce::StringArray{"xdotool", "mousemove", juce::String(to.x), juce::String(to.y)})
               && xdotool.waitForProcessToFinish(10000) && xdotool.getExitCode() == 0;
    };
    const auto click = [] {
        juce::ChildProcess xdotool;
        return xdotool.start(juce::StringArray{"xdotool", "click", "1"}) && xdotool.waitForProcessToFinish(10000)
               && xdotool.getExitCode() == 0;
    };
    // The centre of an element of the first user row, in the page; the list open, scrolled to its top.
    const auto centreOf = [](const juce::String& selector) -> std::optional<juce::Point<int>> {
        const auto centre = evaluate(R"((() => {
            const header = document.querySelector("orvale-header");
            header.querySelector(":scope > .programs").classList.add("active");
            const row = header.querySelector("li.program.user");
            row.closest(".level").scrollTop = 0;
            const r = row.querySelector(")" + selector + R"(").getBoundingClientRect();
            return r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2].map(Math.round) : null;
        })())");
        if (!centre || !centre->isArray() || centre->size() != 2)
            return std::nullopt;
        return editor->getScreenPosition() + juce::Point<int>((*centre)[0], (*centre)[1]);
    };
    const auto firstRow = centreOf(".name");
    ASSERT_TRUE(firstRow);
    ASSERT_TRUE(pageHolds(R"((() => { const level = document.querySelector("orvale-header li.program.user")
        .closest(".level"); return level.scrollHeight > level.clientHeight; })())"))
        << "twelve user programs do not make the list scroll";
    // Clicks that reach the reveal button are caught before it, and every click is recorded.
    evaluate(R"((() => {
        window.__toolClicks = [];
        document.querySelector("orvale-header .list").addEventListener("click", (evt) => {
            const button = evt.target.closest?.(".tools button");
            if (!button) return;
            window.__toolClicks.push(button.classList.contains("reveal") ? "reveal"
                : button.classList.contains("duplicate") ? "duplicate" : "delete");
            if (button.classList.contains("reveal")) evt.stopPropagation();
        }, true);
        return true;
    })())");

    struct Tool {
        const char* name;
        const char* dialog; // the panel the click opens, or none
    };
    for (const Tool tool : {Tool{"reveal", nullptr}, Tool{"duplicate", "input"}, Tool{"delete", "confirm"}}) {
        SCOPED_TRACE(tool.name);
        evaluate("window.__toolClicks = []; true");
        // The row's tools show while the pointer is over it.
        ASSERT_TRUE(centreOf(".name"));
        ASSERT_TRUE(movePointer(*firstRow));
        ASSERT_TRUE(pageHolds("document.querySelector('orvale-header li.program.user:hover') !== null"));
        const auto centre = centreOf(juce::String(".tools .") + tool.name);
        ASSERT_TRUE(centre) << "the row shows no " << tool.name << " icon";
        ASSERT_TRUE(movePointer(*centre));
        ASSERT_TRUE(click());
        ASSERT_TRUE(pageHolds("window.__toolClicks.length > 0", 20000)) << "the click did not reach the icon";
        EXPECT_EQ(evaluate("window.__toolClicks.join()").value_or("").toString(), tool.name);
        EXPECT_EQ(evaluate("document.querySelector('orvale-header li.program.user').closest('.level').scrollTop")
                      .value_or(-1),
                  juce::var(0))
            << "the click scrolled the list";
        if (tool.dialog != nullptr) {
            EXPECT_TRUE(pageHolds("document.querySelector('orvale-dialog').state?.id === '" + juce::String(tool.dialog)
                                  + "'"));
            evaluate("document.querySelector('orvale-dialog').close(null); true");
            ASSERT_TRUE(pageHolds("document.querySelector('orvale-dialog').state === null"));
        }
    }
    ASSERT_TRUE(movePointer(*firstRow + juce::Point<int>(0, 600)));
    EXPECT_EQ(evaluate("document.querySelectorAll('orvale-header li.program.user').length").value_or(0), juce::var(12))
        << "a dialog that was cancelled changed the list";
    evaluate("document.querySelector('orvale-header > .programs').classList.remove('active'); true");
}


// At the smallest and the largest window the program list stays inside the page: every level of
// Factory ▸ Hall lies in the page with each name whole and takes a click (the pointer moved and
// clicked with xdotool), and so does the last row of a list of 22 user programs scrolled to its
// end. The pictures of the list go to test-artefacts/.
TEST_F(EditorInWebKit, TheProgramListStaysInsideThePageAtTheSmallestAndTheLargestWindow) {
    ASSERT_TRUE(pageIsUp());
    ASSERT_TRUE(pluginModuleLoaded(view()));
    plumora::test::TempDataFolder data;
    constexpr int userPrograms = 22;
    evaluate(R"(window.__made = undefined; (async () => {
        const plugin = window.__plumoraPlugin;
        for (let i = 1; i <= )" + juce::String(userPrograms) + R"(; ++i)
            if (!(await plugin.exportCurrentProgram("User Program " + String(i).padStart(2, "0")))) break;
        window.__made = document.querySelectorAll("orvale-header li.program.user").length;
    })(); true)");
    ASSERT_TRUE(pageHolds("window.__made !== undefined"));
    ASSERT_EQ(evaluate("window.__made").value_or(0), juce::var(userPrograms));

    const auto xdotool = [](const juce::StringArray& arguments) {
        juce::ChildProcess process;
        juce::StringArray command{"xdotool"};
        command.addArray(arguments);
        return process.start(command) && process.waitForProcessToFinish(10000) && process.getExitCode() == 0;
    };
    const auto clickAt = [&](juce::Point<int> inPage) {
        const auto at = editor->getScreenPosition() + inPage;
        return xdotool({"mousemove", juce::String(at.x), juce::String(at.y)}) && xdotool({"click", "1"});
    };
    // Opens the list on a folder path; answers what lies outside the page, which names do not
    // show whole, and the centre of the last row of each level (scrolled into view).
    const auto openOn = [](const juce::String& path, int levels) -> std::optional<juce::var> {
        evaluate(R"((() => {
            const header = document.querySelector("orvale-header");
            header.programPath = )" + path + R"(;
            header.querySelector(":scope > .programs").classList.add("active");
            return true;
        })())");
        if (!pageHolds("document.querySelectorAll('orvale-header .list > .level').length === " + juce::String(levels)
                       + " && JSON.stringify(document.querySelector('orvale-header').programPath) === '" + path + "'"))
            return std::nullopt;
        return evaluate(R"((() => {
            const header = document.querySelector("orvale-header");
            const inside = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
            const levels = [...header.querySelectorAll(".list > .level")];
            const outside = [], cut = [], lastRows = [];
            levels.forEach((level, k) => {
                const rows = level.querySelectorAll("li");
                const last = rows[rows.length - 1];
                level.scrollTop = level.scrollHeight;
                last.scrollIntoView({ block: "nearest", inline: "nearest" });
                if (!inside(level.getBoundingClientRect())) outside.push("level " + k);
                for (const row of rows) {
                    const name = row.querySelector(".name");
                    if (name.scrollWidth > name.clientWidth) cut.push(name.textContent.trim());
                }
                const r = last.querySelector(".name").getBoundingClientRect();
                if (!inside(r)) outside.push(last.textContent.trim());
                const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
                lastRows.push({ x, y, name: last.querySelector(".name").textContent.trim(),
                                hit: last.contains(document.elementFromPoint(x, y)) });
            });
            // Scrolled into view by moving the page itself, the rows would only seem inside it.
            const page = document.scrollingElement;
            if (scrollX || scrollY || page.scrollLeft || page.scrollTop || document.body.scrollLeft || document.body.scrollTop)
                outside.push("the page itself");
            return { outside, cut, lastRows };
        })())");
    };
    // The list opened on path, pictured, every level and the last row of each inside the page and
    // every name whole: the last rows.
    const auto lastRowsShown = [&](const juce::String& path, int levels, const juce::String& picture) {
        const auto shown = openOn(path, levels);
        snapshot(picture);
        if (!shown || !shown->isObject() || (*shown)["lastRows"].size() != levels)
            return juce::Array<juce::var>();
        EXPECT_EQ(juce::JSON::toString((*shown)["outside"], true), "[]") << "outside the page";
        EXPECT_EQ(juce::JSON::toString((*shown)["cut"], true), "[]") << "names cut short";
        return *(*shown)["lastRows"].getArray();
    };
    const auto loads = [](const juce::String& program) {
        return pageHolds("window.__plumoraPlugin.getCurrentProgram().name === '" + program + "'", 20000);
    };
    const auto pointOf = [](const juce::var& row) { return juce::Point<int>(static_cast<int>(row["x"]), static_cast<int>(row["y"])); };
    const auto currentProgram = [] {
        return evaluate("window.__plumoraPlugin.getCurrentProgram().name ?? ''").value_or("").toString();
    };
    const auto pathIs = [](const juce::String& path) {
        return pageHolds("JSON.stringify(document.querySelector('orvale-header').programPath) === '" + path + "'", 20000);
    };

    // Asked for less and more than the editor allows, the window takes its smallest and largest
    // sizes: 545 and 1308 pixels wide, the page below the 32-pixel header 2.8159 times as wide as
    // high.
    struct Size {
        int asked, width, height;
    };
    for (const Size size : {Size{1, 545, 225}, Size{100000, 1308, 496}}) {
        SCOPED_TRACE(juce::String(size.width) + "x" + juce::String(size.height));
        evaluate("import('/lib/js/Orvale/utils.js').then((m) => m.callNativeFunction('setSettingValue', 'ui_w', "
                 + juce::String(size.asked) + ")); true");
        ASSERT_TRUE(pageHolds("innerWidth === " + juce::String(size.width) + " && innerHeight === "
                              + juce::String(size.height)))
            << juce::JSON::toString(evaluate("[innerWidth, innerHeight]").value_or(juce::var()), true);

        // Factory ▸ Hall: three levels; a click on the last row of each does what the row does.
        const auto lastRows = lastRowsShown(R"(["Factory","Hall"])", 3, "program-list-hall-" + juce::String(size.width) + ".png");
        ASSERT_EQ(lastRows.size(), 3);
        struct Effect {
            juce::String path, program;  // the folder path after the click, or the program loaded
        };
        const Effect effects[] = {{R"(["User"])", {}}, {{}, "Factory/Default"}, {{}, "Factory/Hall/" + lastRows[2]["name"].toString()}};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("level " + juce::String(k) + ", " + lastRows[k]["name"].toString());
            EXPECT_TRUE(static_cast<bool>(lastRows[k]["hit"])) << "another element lies over the row";
            if (k > 0) {
                ASSERT_TRUE(openOn(R"(["Factory","Hall"])", 3));
            }
            ASSERT_TRUE(clickAt(pointOf(lastRows[k])));
            if (effects[k].path.isNotEmpty())
                EXPECT_TRUE(pathIs(effects[k].path)) << "the click did not open the folder";
            else
                EXPECT_TRUE(loads(effects[k].program)) << "the click loaded " << currentProgram();
        }

        // The user programs: the last of them, scrolled to, lies in the page and loads on a click.
        const auto userRows = lastRowsShown(R"(["User"])", 2, "program-list-user-" + juce::String(size.width) + ".png");
        ASSERT_EQ(userRows.size(), 2);
        const auto last = userRows[1];
        EXPECT_EQ(last["name"].toString(), "User Program " + juce::String(userPrograms));
        EXPECT_TRUE(static_cast<bool>(last["hit"])) << "another element lies over the row";
        ASSERT_TRUE(clickAt(pointOf(last)));
        EXPECT_TRUE(loads("User/" + last["name"].toString())) << "the click loaded " << currentProgram();
        evaluate("document.querySelector('orvale-header > .programs').classList.remove('active'); true");
    }
    xdotool({"mousemove", "0", "1199"});
    evaluate("import('/lib/js/Orvale/utils.js').then((m) => m.callNativeFunction('setSettingValue', 'ui_w', 0)); true");
    EXPECT_TRUE(pageHolds("innerWidth === 817"));
}

} // namespace

