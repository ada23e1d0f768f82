/*
 * Connects the page in the web view with the processor, the engine and the saved state. The
 * constructor registers the native functions and loads the page, but the page gets its size, and
 * the timer starts, only when it calls getPluginState. From then on news reaches it two ways:
 * engine reports pass from eventsAvailable through handleAsyncUpdate to handleParameterEvent,
 * while timerCallback sends frames and whatever changed since the last tick. In the other
 * direction each native call is answered with a value or a NativeError. The saved state is shared
 * with the host's thread and is touched only under holdSavedState.
 */
#include "editor/PatchkitAudioEditor.h"

#include "editor/NativeArguments.h"
#include "editor/services/Backend.h"
#include "editor/services/PageResourceProvider.h"
#include "editor/services/ProductInfo.h"
#include "plugin/host/FloatParameter.h"
#include "runtime/Log.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Orvale {

namespace {

namespace Args = NativeArguments;

// startTimerHz turns this into whole milliseconds: 1000 / 21 gives a tick about every 47 ms.
constexpr int timerHz = 21;

/** A native function that answers before it returns. */
template <typename Editor, typename Member>
NativeFunction answering(Editor* editor, Member member) {
    // Keeps the bare editor pointer, so the function must not be called once the editor is gone.
    // The member's return value, an error included, is the answer.
    return [editor, member](const juce::Array<juce::var>& arguments, NativeFunctionCompletion complete) {
        complete((editor->*member)(arguments));
    };
}

// Builds a JSON object from name and value pairs; a name given twice keeps its last value. The
// returned var takes over the object and counts its references.
juce::var makeObject(std::initializer_list<std::pair<const char*, juce::var>> members) {
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, value] : members)
        object->setProperty(name, value);
    return object.release();
}

bool loggingIsOn() {
    // Relaxed is enough: the flag only decides whether to log, and no other data is read on the
    // strength of it.
    return _LogExists.load(std::memory_order_relaxed);
}

} // namespace

void JuceWebBrowserComponent::pageFinishedLoading(const juce::String&) {
    setVisible(true);
}

void JuceWebBrowserComponent::pageCouldNotBeShown(const juce::String&) {
    // The page never asked for its size: the face takes the whole editor.
    if (auto* editor = getParentComponent())
        setBounds(editor->getLocalBounds());
    setVisible(true);
}

// Members are built in the order the header declares them, not the order written here.
// withEditorBridge therefore runs while webComponent and everything declared after it, constrainer
// included, do not exist yet: it may store `this` in callbacks but must not use those members
// itself.
PatchkitAudioEditor::PatchkitAudioEditor(PatchkitAudioProcessor& processorToUse, Patchkit::CoreObject& coreToUse,
                                         WebBrowserComponent::Options options, const UIDimensions& dimensions)
    : juce::AudioProcessorEditor(static_cast<juce::AudioProcessor&>(processorToUse)),
      patchkitProcessor(processorToUse),
      core(coreToUse),
      bypassInferenceEnabled(hostNeedsBypassInference(juce::PluginHostType().type)),
      editorChannel(core.createParameterInterface(Patchkit::ParameterEventInterface::AsyncSingleProducer, this)),
      programHost(processorToUse),
      programLibrary(programHost, PlatformLauncher::system()),
      webComponent(withEditorBridge(std::move(options))),
      constrainer(dimensions) {
    setResizable(false, false);
    setConstrainer(&constrainer);
    // Setting the size reaches resized(), which stretches the web component over the window. The
    // empty bounds set further down undo that, so they have to stay after this call.
    updateWindowSize();
    webComponent.setVisible(true);
    addAndMakeVisible(webComponent);
    webComponent.goToURL(JuceWebBrowserComponent::getResourceProviderRoot());
    // The page stays hidden until it asks for its state (getPluginState sizes it).
    webComponent.setBounds(0, 0, 0, 0);
    Log("Initialised interface", Msg::Type::UI, "");
}

PatchkitAudioEditor::~PatchkitAudioEditor() {
    // The timer and the event drains stop first, so neither can start work on an editor that is
    // being taken apart.
    stopTimer();
    pendingEvents.close();
    auto& openEditors = patchkitProcessor.getOpenEditorCount();
    // Lowers the count only when it is above zero, so it is not taken negative if this editor was
    // not counted.
    if (openEditors.load() > 0) {
        Log("Deregistered editor", Msg::Type::UI, patchkitProcessor.trackData.name.toStdString());
        openEditors.fetch_sub(1);
    }
    fileChooser.reset();
    Log("Released interface", Msg::Type::UI, "");
}

// Adds to the options everything the page can reach: start-up values, resources and native
// functions. Each with... call returns new options, so its result has to be assigned or returned,
// or that entry is lost.
WebBrowserComponent::Options PatchkitAudioEditor::withEditorBridge(WebBrowserComponent::Options options) {
    for (const auto& [name, value] : getInitialisationData())
        options = options.withInitialisationData(name, value);
    options = options.withResourceProvider([this](const juce::String& path,
                                                  std::size_t largestSize) -> std::optional<WebViewResource> {
        // Names that stand for live JSON are passed on to getResourceJSON, which the derived
        // editor implements. An empty result is handed on as "no such resource".
        auto resource = provideResource(path, juce::String(ProductInfo::code.data(), ProductInfo::code.size()),
                                        [this](const juce::String& name) { return getResourceJSON(name); },
                                        largestSize);
        if (!resource)
            return std::nullopt;
        return WebViewResource{std::move(resource->data), resource->mimeType};
    });
    options = options.withNativeFunction("setParamValue", answering(this, &PatchkitAudioEditor::setParamValue))
                  .withNativeFunction("setSettingValue", answering(this, &PatchkitAudioEditor::setSettingValue))
                  .withNativeFunction("fitWindowInRectangle", answering(this, &PatchkitAudioEditor::fitWindowInRectangle))
                  .withNativeFunction("getPluginState", answering(this, &PatchkitAudioEditor::getPluginState));
    for (const auto& name : ProgramLibrary::nativeFunctionNames()) {
        // The name is captured by copy because the callback is called long after this loop has
        // ended.
        options = options.withNativeFunction(name, [this, name](const juce::Array<juce::var>& arguments,
                                                                NativeFunctionCompletion complete) {
            // Older news first: drained after a loaded program, it would replace the program's
            // values on the page while the program waits for the next block.
            if (name == "loadPluginProgram" && editorChannel != nullptr)
                editorChannel->drainEvents();
            auto answer = programLibrary.callNativeFunction(name, arguments);
            complete(answer ? *answer : NativeError(name + " is not a program function"));
        });
    }
    return options.withNativeFunction("setUIState", answering(this, &PatchkitAudioEditor::setUIState))
        .withNativeFunction("setState", answering(this, &PatchkitAudioEditor::setState))
        .withNativeFunction("checkForUpdate",
                            [this](const juce::Array<juce::var>&, NativeFunctionCompletion complete) {
                                if (auto* backend = patchkitProcessor.getBackend())
                                    backend->checkForUpdate();
                                // Answers at once with empty text, whether or not there is a
                                // backend; the answer says nothing about the outcome of the check.
                                complete(juce::String());
                            })
        .withNativeFunction("openProductURL",
                            [](const juce::Array<juce::var>&, NativeFunctionCompletion complete) {
                                openProductURL();
                                complete(juce::String());
                            })
        .withNativeFunction("exportPluginPreset",
                            [this](const juce::Array<juce::var>&, NativeFunctionCompletion complete) {
                                // The completion is handed over instead of called here, since the
                                // answer is known only after the user has closed the file chooser.
                                exportPluginPreset(std::move(complete));
                            });
}

std::vector<std::pair<juce::String, juce::String>> PatchkitAudioEditor::getInitialisationData() {
    // A string_view need not end in a null character, so the length is passed along with the
    // pointer.
    const auto text = [](std::string_view value) { return juce::String(value.data(), value.size()); };
    const juce::String version = text(ProductInfo::version);
    // A major version of 0 counts as beta: "0.9.2" is cut to "0" and reads 0, while "1.0.0" reads
    // 1. Text that does not start with a number also reads 0.
    const bool beta = version.upToFirstOccurrenceOf(".", false, false).getIntValue() == 0;
    return {
        {"osName", "mac"},
        {"vendorName", text(ProductInfo::vendorName)},
        {"productCode", text(ProductInfo::code)},
        {"productName", text(ProductInfo::name) + (beta ? " Beta" : "")},
        {"productVersion", version},
        {"productVersionName", text(ProductInfo::versionName)},
        {"productBuildNumber", text(ProductInfo::buildNumber)},
        {"productBuildTimestamp", text(ProductInfo::buildTimestamp)},
    };
}

bool PatchkitAudioEditor::hostNeedsBypassInference(juce::PluginHostType::HostType type) noexcept {
    using Host = juce::PluginHostType;
    switch (type) {
    case Host::AbletonLive6:
    case Host::AbletonLive7:
    case Host::AbletonLive8:
    case Host::AbletonLive9:
    case Host::AbletonLive10:
    case Host::AbletonLive11:
    case Host::AbletonLiveGeneric:
    case Host::BitwigStudio:
        return true;
    // For every other host timerCallback skips the time comparison, so lastInferredBypass stays
    // false and no "juce::bypass" event is sent.
    default:
        return false;
    }
}

bool PatchkitAudioEditor::isEditorShowing() const {
    return isShowing();
}

// Turns the width stored in the processor into a window size: the width is first brought within
// the dimensions' rules, then the height follows from it. Call this after each setUIWidth that
// should show.
void PatchkitAudioEditor::updateWindowSize() {
    const auto& dimensions = constrainer.dimensions;
    const int w = windowWidthFor(dimensions, patchkitProcessor.getUIWidth());
    const int h = windowHeightFor(dimensions, w);
    // Smallest and largest size are the same, which pins the window. The limits must be moved
    // before setSize, or the constrainer would still hold the old size.
    constrainer.setSizeLimits(w, h, w, h);
    setSize(w, h);
}

// Besides laying out the page, this stores the actual width in the processor, where
// updateWindowSize reads it again. JUCE calls it when the size really changes; getPluginState also
// calls it directly.
void PatchkitAudioEditor::resized() {
    webComponent.setBounds(0, 0, getWidth(), getHeight());
    patchkitProcessor.setUIWidth(getWidth());
    const auto bounds = getLocalBounds();
    Log("Resized interface: " + std::to_string(bounds.getX()) + " " + std::to_string(bounds.getY()) + " "
            + std::to_string(bounds.getWidth()) + " " + std::to_string(bounds.getHeight()),
        Msg::Type::UI, "");
}

void PatchkitAudioEditor::eventsAvailable() {
    pendingEvents.announce();
}

void PatchkitAudioEditor::handleAsyncUpdate() {
    if (!pendingEvents.beginDrain())
        return;
    // The channel was created with this editor as its handler, so the drained reports arrive in
    // handleParameterEvent.
    if (editorChannel != nullptr)
        editorChannel->drainEvents();
}

void PatchkitAudioEditor::handleParameterEvent(const Patchkit::ParameterEvent& event) {
    if (event.index == Patchkit::INVALID_INDEX)
        return;
    // The engine and the host number parameters separately. An engine parameter with no host
    // counterpart is not reported to the page.
    const auto hostIndex = patchkitProcessor.getParameterFactory().getIndexFromPatchkitIndex(event.index);
    if (!hostIndex)
        return;
    // The index is the host's, the same one setParamValue expects back, and the value is the
    // engine's own, not a 0 to 1 proportion.
    emit("juce::param", makeObject({{"index", *hostIndex}, {"value", event.value}}));
}

void PatchkitAudioEditor::emit(const juce::String& eventId, const juce::var& value) {
    webComponent.emitEventIfBrowserIsVisible(eventId, value);
}

void PatchkitAudioEditor::timerCallback() {
    // Leaving here keeps the changed flags and the remembered values as they are, so what happened
    // while the editor was hidden is sent on the first tick after it shows again.
    if (!isEditorShowing())
        return;

    if (auto frame = getResourceJSON("draw.json"))
        emit("juce::draw", *frame);

    auto& page = patchkitProcessor.pluginData;
    std::optional<juce::var> pageState;
    {
        // A restore on the host's thread may be writing it; the page gets it outside the lock.
        const auto hold = patchkitProcessor.holdSavedState();
        // The flag is cleared and the state read under one lock. A restore that comes later sets
        // the flag again and is sent on the next tick.
        if (std::exchange(page.changed, false))
            pageState = page.toJSON();
    }
    if (pageState)
        emit("juce::state", *pageState);

    // A host's restore replaces the current-program record: the page gets the list again, so its
    // header names (and reloads) the program the host's state holds, not the one it showed before.
    // A program the page loaded itself comes back the same way, which changes nothing there.
    {
        const auto record = programHost.getCurrentProgram();
        // equalsWithSameType also compares the types, so values that went from the integer 1 to
        // the double 1.0 count as a change.
        const bool same = record.type == programTold.type && record.index == programTold.index
                          && record.name == programTold.name && record.values.equalsWithSameType(programTold.values);
        // getPrograms also updates programTold, so the next tick finds the records equal and the
        // list is sent once per change.
        if (!same)
            emit("juce::programs", getPrograms());
    }

    if (bypassInferenceEnabled) {
        const auto now = currentTimeMillis();
        const double sampleRate = patchkitProcessor.getPreparedSampleRate();
        const double blockSize = patchkitProcessor.getPreparedBlockSize();
        // Silence counts as bypass after five block lengths, but not before 10 ms. At 48000 Hz
        // with 512 samples that is 5 * 1000 * 512 / 48000, about 53 ms; 64 samples at 44100 Hz
        // give about 7 ms, so 10 applies. An unprepared processor with a sample rate of 0 also
        // gets 10, without a division by zero.
        const double threshold = std::max(10.0, sampleRate > 0.0 ? 5.0 * 1000.0 * blockSize / sampleRate : 0.0);
        const bool bypassed =
            static_cast<double>(now - patchkitProcessor.getLastProcessedBlockTime()) > threshold;
        // Only a change is sent. The page learns the starting value from "isBypassed" in the
        // getPluginState reply.
        if (bypassed != lastInferredBypass) {
            lastInferredBypass = bypassed;
            emit("juce::bypass", makeObject({{"isBypassed", bypassed}}));
        }
    }

    if (page.updateReply.isNotEmpty()) {
        // Taking the text out empties the field, so one reply is sent once. Text that is not valid
        // JSON parses to a void value and is still sent.
        const auto reply = std::exchange(page.updateReply, {});
        emit("juce::versioncheck", juce::JSON::parse(reply));
    }

    auto& track = patchkitProcessor.trackData;
    if (std::exchange(track.changed, false))
        emit("juce::track", track.toJSON());

    if (loggingIsOn() && patchkitProcessor.getProcessedBlockCount() > 0)
        writeStatisticsRow();
}

void PatchkitAudioEditor::writeStatisticsRow() {
    auto& stats = patchkitProcessor.getProcessingStatistics();
    const int minBlock = stats.minBlock.load();
    const int maxBlock = stats.maxBlock.load();
    const int minChannels = stats.minChannels.load();
    const int maxChannels = stats.maxChannels.load();
    // The ranges gather until a row is written: a row says what the blocks since the last were.
    const auto range = [](int low, int high) {
        // Packs two numbers into 32 bits, low in the lower half and high in the upper: 64 and 512
        // give 0x02000040. The halves stay apart while both are below 65536. Working unsigned
        // keeps the shift well defined and stops a sign from spreading into the 64-bit key.
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(low) ^ (static_cast<std::uint32_t>(high) << 16));
    };
    // Block lengths fill the upper 32 bits and channel counts the lower, so a change in any of the
    // four numbers gives a different key.
    const std::uint64_t key = range(minBlock, maxBlock) << 32 | range(minChannels, maxChannels);
    // Returning here leaves the ranges unreset, so they go on widening until a row is due.
    if (!statisticsRows.due(key, currentTimeMillis()))
        return;
    const auto text = "Processed " + std::to_string(patchkitProcessor.getProcessedBlockCount()) + " buffers:\t {"
                      + std::to_string(minBlock) + ", " + std::to_string(maxBlock) + "} samples in {"
                      + std::to_string(minChannels) + ", " + std::to_string(maxChannels) + "} channels";
    Log(text, Msg::Type::Stats, "");
    stats.reset();
}

juce::var PatchkitAudioEditor::setParamValue(const juce::Array<juce::var>& arguments) {
    const auto index = Args::toInt(Args::get(arguments, 0));
    const auto number = Args::toNumber(Args::get(arguments, 1));
    if (!index)
        return NativeError("setParamValue: the parameter index is " + Args::describe(Args::get(arguments, 0)));
    if (!number)
        return NativeError("setParamValue: the value is " + Args::describe(Args::get(arguments, 1)));
    const auto& parameters = patchkitProcessor.getParameters();
    // An index outside the list and a parameter without a range both end as null and get the same
    // error.
    auto* parameter = juce::isPositiveAndBelow(*index, parameters.size())
                          ? dynamic_cast<juce::RangedAudioParameter*>(parameters[*index])
                          : nullptr;
    if (parameter == nullptr)
        return NativeError("setParamValue: no host parameter has the index " + juce::String(*index));

    // The value stays in double precision on its way to the patch: narrowed to single precision
    // and carried as a single-precision proportion of the range, -3 dB typed into Volume reached
    // the patch as -3.00000036, and a program saved from it held -3.000000477.
    const auto& range = parameter->getNormalisableRange();
    const double start = range.start;
    const double end = range.end;
    const double interval = range.interval;
    double value = *number;
    // Snaps to the nearest step counted from start, halves upward: with start 0 and interval 0.5,
    // 1.3 becomes floor(2.6 + 0.5) = 3 steps, so 1.5.
    if (interval > 0.0)
        value = start + interval * std::floor((value - start) / interval + 0.5);
    // Limiting comes after snapping because a step can overshoot: in 0 to 1 with interval 0.4, 1
    // snaps to 1.2 and is brought back to 1. A range with no width always gives start.
    if (value <= start || end <= start)
        value = start;
    else if (value >= end)
        value = end;
    double proportion = end > start ? std::clamp((value - start) / (end - start), 0.0, 1.0) : 0.0;
    // Applies the range's skew as JUCE does when it turns a value into a proportion: with skew
    // 0.5, a quarter of the range becomes 0.5.
    if (range.skew != 1.0f)
        proportion = std::pow(proportion, static_cast<double>(range.skew));
    // Each value the page sets is a gesture of its own: hosts that record automation only inside
    // a gesture (touch, latch) record the page's moves too.
    parameter->beginChangeGesture();
    if (auto* patchParameter = dynamic_cast<Patchkit::FloatParameter*>(parameter)) {
        // The patch takes the value itself; the host hears of the proportion it stands for.
        core.setParameterValue(patchParameter->getPatchIndex(), value, 0.0);
        // Only the listeners are told. setValueNotifyingHost would also call setValue with the
        // single-precision proportion, and the patch could lose the exact value it was just given.
        parameter->sendValueChangedMessageToListeners(static_cast<float>(proportion));
    } else {
        parameter->setValueNotifyingHost(static_cast<float>(proportion));
    }
    // Must pair with beginChangeGesture, so no return may be placed between the two.
    parameter->endChangeGesture();

    if (loggingIsOn())
        Log("Changed param #" + std::to_string(*index), Msg::Type::UI, patchkitProcessor.trackData.name.toStdString());
    return "true";
}

juce::var PatchkitAudioEditor::setSettingValue(const juce::Array<juce::var>& arguments) {
    // The one setting known here, matched in any letter case. Other names change nothing and are
    // still answered with "true".
    if (Args::toText(Args::get(arguments, 0)).equalsIgnoreCase("ui_w")) {
        const auto width = Args::toNumber(Args::get(arguments, 1));
        if (!width)
            return NativeError("setSettingValue: the width is " + Args::describe(Args::get(arguments, 1)));
        patchkitProcessor.setUIWidth(*Args::toInt(static_cast<double>(static_cast<float>(*width))));
        updateWindowSize();
    }
    return "true";
}

juce::var PatchkitAudioEditor::fitWindowInRectangle(const juce::Array<juce::var>& arguments) {
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        // All four arguments must be readable, though only the third and fourth decide the size. A
        // missing one reads as 0 and passes; the error counts arguments from 1.
        const auto value = Args::toInt(Args::get(arguments, i));
        if (!value)
            return NativeError("fitWindowInRectangle: argument " + juce::String(i + 1) + " is "
                               + Args::describe(Args::get(arguments, i)));
        values[i] = *value;
    }
    patchkitProcessor.setUIWidth(widthFittingRectangle(constrainer.dimensions, values[2], values[3]));
    updateWindowSize();
    return true;
}

// The page's opening call: its arguments are the names of the parameters it wants described. It
// also reveals the page and starts the timer, so a page that never calls it gets no timer events.
juce::var PatchkitAudioEditor::getPluginState(const juce::Array<juce::var>& arguments) {
    // The constructor left the web component with empty bounds; this gives it the whole window.
    resized();

    auto reply = std::make_unique<juce::DynamicObject>();
    reply->setProperty("isBypassed", lastInferredBypass);
    reply->setProperty("track", patchkitProcessor.trackData.toJSON());
    reply->setProperty("settings", juce::var(new juce::DynamicObject()));
    {
        const auto hold = patchkitProcessor.holdSavedState();
        reply->setProperty("uiState", patchkitProcessor.pluginData.uiState);
        reply->setProperty("state", patchkitProcessor.pluginData.pluginState);
    }

    juce::Array<juce::var> params;
    const auto& factory = patchkitProcessor.getParameterFactory();
    for (const auto& argument : arguments) {
        const auto name = Args::toText(argument);
        const auto found = factory.getNameToIndex().find(name.toStdString());
        // A name is looked up in two steps, first to the engine's index, then to the host's, and
        // either may be missing. A host index therefore proves that `found` is valid, which the
        // code below relies on.
        const auto hostIndex = found != factory.getNameToIndex().end()
                                   ? factory.getIndexFromPatchkitIndex(found->second)
                                   : std::nullopt;
        if (!hostIndex) {
            std::cout << "[PARAM] Unknown param: " << name << "\n" << std::flush;
            // Unknown names are left out, so the list can be shorter than the request and the page
            // has to match entries by "name", not by position.
            continue;
        }
        Patchkit::ParameterInfo info;
        core.getParameterInfo(found->second, &info);
        auto element = std::make_unique<juce::DynamicObject>();
        element->setProperty("name", name);
        element->setProperty("index", *hostIndex);
        element->setProperty("value", core.getParameterValue(found->second));
        element->setProperty("unit", juce::String(info.unit != nullptr ? info.unit : ""));
        element->setProperty("min", info.minimum);
        element->setProperty("max", info.maximum);
        element->setProperty("default", info.initialValue);
        element->setProperty("exponent", info.exponent);
        params.add(element.release());
    }
    // With no known parameter the property is a void value, not an empty array.
    reply->setProperty("params", params.isEmpty() ? juce::var() : juce::var(params));
    // Also marks the current program as told, so the first tick does not send the same list again.
    reply->setProperty("programs", getPrograms());

    startTimerHz(timerHz);
    return reply.release();
}

juce::var PatchkitAudioEditor::setUIState(const juce::Array<juce::var>& arguments) {
    // Held to the end of the function, as the host's thread may be using the saved state. The
    // changed flag is not set here, so the timer does not echo the page's own state back to it.
    const auto hold = patchkitProcessor.holdSavedState();
    patchkitProcessor.pluginData.uiState = Args::get(arguments, 0);
    return "true";
}

juce::var PatchkitAudioEditor::setState(const juce::Array<juce::var>& arguments) {
    const auto state = Args::get(arguments, 0);
    {
        const auto hold = patchkitProcessor.holdSavedState();
        patchkitProcessor.pluginData.pluginState = state;
    }
    // Called with the lock already released and on a local copy, so a slow reaction to the change
    // does not hold up a host that is saving or restoring.
    patchkitProcessor.onStateChange(state);
    return "true";
}

juce::var PatchkitAudioEditor::makeExportedPreset(Patchkit::CoreObject& core) {
    auto object = std::make_unique<juce::DynamicObject>();
    // Goes through all the engine's parameters, including those the host does not see. Names are
    // the keys, so of two parameters with the same name only the later one is kept.
    for (Patchkit::ParameterIndex i = 0; i < core.getNumParameters(); ++i) {
        const char* name = core.getParameterName(i);
        object->setProperty(juce::String(name != nullptr ? name : ""),
                            makeObject({{"value", core.getParameterValue(i)}}));
    }
    return object.release();
}

void PatchkitAudioEditor::chooseExportFile(std::function<void(std::optional<juce::File>)> then) {
    fileChooser = std::make_unique<juce::FileChooser>(
        "Please select where to export the current preset (.json file)",
        juce::File::getSpecialLocation(juce::File::userDesktopDirectory).getChildFile("Plumora Reverb Vode.json"),
        "*.json");
    // Returns at once while the dialog stays open; the chooser has to live until the callback has
    // run, which is why it is a member and not a local.
    fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                             [then = std::move(then)](const juce::FileChooser& chooser) {
                                 const auto file = chooser.getResult();
                                 // JUCE reports a cancelled dialog as a default File, which
                                 // becomes "nothing" here.
                                 then(file == juce::File() ? std::nullopt : std::optional<juce::File>(file));
                             });
}

// Each path through the callback calls complete once: false for a cancelled dialog, an error when
// a file step fails, true when the preset is written.
void PatchkitAudioEditor::exportPluginPreset(NativeFunctionCompletion complete) {
    chooseExportFile([this, complete = std::move(complete)](std::optional<juce::File> file) {
        if (!file) {
            complete(false);
            return;
        }
        // FileOutputStream opens an existing file at its end, so without the deletion the new JSON
        // would be appended to the old text.
        if (file->exists() && !file->deleteFile()) {
            complete(NativeError("exportPluginPreset: could not replace " + file->getFullPathName()));
            return;
        }
        juce::FileOutputStream stream(*file, 32768);
        if (!stream.openedOk()) {
            complete(NativeError("exportPluginPreset: could not write " + file->getFullPathName()));
            return;
        }
        // The values are read now, after the dialog, so parameter changes made while it was open
        // are in the preset.
        juce::JSON::writeToStream(stream, makeExportedPreset(core));
        // The last bytes may still sit in the stream's buffer. Writing them out before the status
        // is read lets a full disk show up as an error instead of as success.
        stream.flush();
        if (stream.getStatus().failed()) {
            complete(NativeError("exportPluginPreset: could not write " + file->getFullPathName()));
            return;
        }
        complete(true);
    });
}

juce::var PatchkitAudioEditor::getPrograms() {
    // Recorded before the list is built: if a host's restore falls between the two lines, the next
    // tick sees a different record and sends the list again. In the other order that change could
    // go unnoticed.
    programTold = programHost.getCurrentProgram();
    return programLibrary.getPrograms();
}

} // namespace Orvale
