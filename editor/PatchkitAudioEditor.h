#pragma once
// The framework editor: one web view filling the window, showing the editor page. It carries
// parameter reports from the engine to the page ("juce::param"), pushes meters, states, bypass,
// update replies and track changes on a 21 Hz timer while it is showing, keeps the window at the size the page asks
// for within the product's rules, and answers the page's native functions.
//
// Threads: everything runs on the message thread except eventsAvailable(), which the engine calls
// from the thread that pushes parameter changes; on an audio thread it only marks the news for
// the poll thread every client shares, elsewhere it posts the drain at once (PendingEvents). The
// drain comes as a message of PendingEvents' own, never as the framework's asynchronous update.

#include "editor/UIConstrainer.h"
#include "editor/services/ProcessorProgramHost.h"
#include "editor/services/ProgramLibrary.h"
#include "editor/webview/WebBrowserComponent.h"
#include "plugin/host/PatchkitAudioProcessor.h"
#include "plugin/host/PendingEvents.h"
#include "runtime/RepeatedLogRow.h"
#include "runtime/EventHandler.h"
#include "runtime/ParameterEventInterface.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace Orvale {

/** The editor's web component: becomes visible whenever a page finished loading, or when its
    view gave up and shows its plain face. */
class JuceWebBrowserComponent : public WebBrowserComponent {
public:
    using WebBrowserComponent::WebBrowserComponent;

    void pageFinishedLoading(const juce::String& url) override;
    /** Shows the view's plain face over the whole editor. */
    void pageCouldNotBeShown(const juce::String& reason) override;

    /** What follows the resource-provider origin. */
    const juce::String pathSeparator{"/"};
};

class PatchkitAudioEditor : public juce::AudioProcessorEditor,
                            public juce::AsyncUpdater,
                            public Patchkit::EventHandler,
                            public juce::Timer {
public:
    PatchkitAudioEditor(PatchkitAudioProcessor& processor, Patchkit::CoreObject& core,
                        WebBrowserComponent::Options options, const UIDimensions& dimensions);
    ~PatchkitAudioEditor() override;

    void resized() override;

    void handleAsyncUpdate() override;
    /** Any thread: announces a drain (PendingEvents), nothing else. */
    void eventsAvailable() override;
    void handleParameterEvent(const Patchkit::ParameterEvent& event) override;
    void timerCallback() override;
    /** The value of a ".json" resource the page asks for; none for names the editor does not know. */
    virtual std::optional<juce::var> getResourceJSON(const juce::String& name) = 0;

    /** The program list: {"categories": [factory, user], "current": record}. */
    juce::var getPrograms();

    /** The web view's size rules in force. */
    const UIDimensions& getDimensions() const noexcept { return constrainer.dimensions; }
    JuceWebBrowserComponent& getWebComponent() noexcept { return webComponent; }
    bool getLastInferredBypass() const noexcept { return lastInferredBypass; }
    bool isBypassInferenceEnabled() const noexcept { return bypassInferenceEnabled; }

    /** Hosts that stop calling the processor instead of telling it that it is bypassed. */
    static bool hostNeedsBypassInference(juce::PluginHostType::HostType type) noexcept;

    /** The values sent as the page's initialisation data, in order. */
    static std::vector<std::pair<juce::String, juce::String>> getInitialisationData();

    /** The object written by exportPluginPreset: every engine parameter as {name: {"value": v}}. */
    static juce::var makeExportedPreset(Patchkit::CoreObject& core);

protected:
    /** Whether this editor is on screen (visible, in a window that is not minimised); the timer
        sends nothing while it is not. Which application has the keyboard focus does not matter:
        a host's window shows a running picture whether or not it is the active one. */
    virtual bool isEditorShowing() const;
    /** The clock the bypass inference compares the last processed block's time with (ms). */
    virtual juce::int64 currentTimeMillis() const { return juce::Time::currentTimeMillis(); }
    /** Shows the export chooser; then receives the chosen file, or nothing when cancelled. The
        chooser is kept as the editor's, so a new one or the editor's end closes it unanswered. */
    virtual void chooseExportFile(std::function<void(std::optional<juce::File>)> then);

    PatchkitAudioProcessor& patchkitProcessor;
    Patchkit::CoreObject& core;
    /** Set from the host type at construction. */
    bool bypassInferenceEnabled = false;

private:
    WebBrowserComponent::Options withEditorBridge(WebBrowserComponent::Options options);
    void updateWindowSize();
    void emit(const juce::String& eventId, const juce::var& value);
    void writeStatisticsRow();

    // Native functions of the editor itself.
    juce::var setParamValue(const juce::Array<juce::var>& arguments);
    juce::var setSettingValue(const juce::Array<juce::var>& arguments);
    juce::var fitWindowInRectangle(const juce::Array<juce::var>& arguments);
    juce::var getPluginState(const juce::Array<juce::var>& arguments);
    juce::var setUIState(const juce::Array<juce::var>& arguments);
    juce::var setState(const juce::Array<juce::var>& arguments);
    void exportPluginPreset(NativeFunctionCompletion complete);

    // Before the channel, which may announce events as soon as it exists and goes first.
    Patchkit::PendingEvents pendingEvents{*this};
    std::unique_ptr<Patchkit::ParameterEventInterface> editorChannel;
    ProcessorProgramHost programHost;
    ProgramLibrary programLibrary;
    JuceWebBrowserComponent webComponent;
    bool lastInferredBypass = false;
    /** The current-program record the page was last given with the program list. */
    CurrentProgram programTold;
    /** The block lengths row: when they change, otherwise once every ten seconds. */
    RepeatedLogRow statisticsRows;
    UIConstrainer constrainer;
    std::unique_ptr<juce::FileChooser> fileChooser;
};

} // namespace Orvale
