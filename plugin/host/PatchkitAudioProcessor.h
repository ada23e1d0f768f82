#pragma once
// The framework processor every product of the framework shares: the records the editor page
// polls (track data, page state), the current-program record and the default program applied at
// construction, the editor-side program numbering, editor registration, the update-check hand
// over, the service object, and the host state document.
//
// Threads: everything here runs on the message thread except where a member says otherwise.
// The audio side (block-size wrapper, meters, timing) lives in the audio path it owns; the
// product processor drives it.

#include "plugin/PlumoraAudioPath.h"
#include "plugin/host/BackendServices.h"
#include "plugin/host/Frontend.h"
#include "plugin/host/GASettings.h"
#include "plugin/host/JuceAudioProcessor.h"
#include "plugin/host/JucePatchkitWrapper.h"
#include "plugin/host/PatchkitParameterFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>

namespace Orvale {

class PatchkitAudioProcessor : public Patchkit::JuceAudioProcessor, public Frontend {
public:
    /** A record sent to the editor page; writers set changed, the editor timer takes it. */
    struct Data {
        virtual ~Data() = default;
        virtual juce::var toJSON() const = 0;
        bool changed = false;
    };

    /** The host's track: {"name", "numOutputChannels", "numInputChannels"}. */
    struct TrackData : Data {
        juce::String name;
        int numInputChannels = 0;
        int numOutputChannels = 0;
        juce::var toJSON() const override;
    };

    /** The program last loaded; saved in the host state as "program". */
    struct CurrentProgram {
        int type = 0; // 0 factory, 1 user
        int index = 0;
        juce::String name{"Factory/Default"};
        juce::var values; // program values object, false, or void
    };

    /** The page's own state and the current program: {"state", "uiState"}. */
    struct PluginData : Data {
        juce::String updateReply;
        juce::var uiState;
        juce::var pluginState;
        CurrentProgram program;
        juce::var toJSON() const override;
    };

    /** Host block lengths and channel counts seen while an editor is open and logging is on;
        written by the render thread, read and reset by the editor timer. */
    struct ProcessingStatistics {
        std::atomic<int> minBlock{INT_MAX};
        std::atomic<int> maxBlock{0};
        std::atomic<int> minChannels{INT_MAX};
        std::atomic<int> maxChannels{0};
        void reset() noexcept;
        /** Audio thread, lock-free. */
        void fold(int blockLength, int channels) noexcept;
    };

    PatchkitAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                           const Patchkit::BinaryData& binaryData, const GASettings& analytics,
                           const PatchkitParameterFactory& factory);
    ~PatchkitAudioProcessor() override;

    /** The product's editor; null when this build has none. */
    virtual juce::AudioProcessorEditor* createNewEditor() = 0;

    void handlePresetEvent(const Patchkit::PresetEvent& event) override;
    /** The product's preparation calls this last: its log row and the statistics reset. */
    void prepareToPlay(double sampleRate, int blockSize) override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    /** The host is offered no programs; the editor uses the numbering below. */
    int getNumPrograms() override { return 0; }
    /** Editor program i is factory preset i (the adapter's program i + 1). */
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;

    /** A state chunk above this is refused unread: the product writes a few kilobytes, and the
        framework's parser takes seconds and many times the size in memory for tens of
        megabytes. The format wrappers refuse a host's value that would decode to more. */
    static constexpr std::size_t maxStateBytes = std::size_t{16} << 20;

    /** The state chunk: UTF-8 JSON and one zero byte. */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Restores a state chunk; never throws. A chunk whose patch preset cannot be read or applied
        changes nothing; the reason is logged and kept (getLastStateError). Other members that
        cannot be read are ignored one by one (logged) and the rest is restored. */
    void setStateInformation(const void* data, int sizeInBytes) override;
    /** The same restore with its result: false, with the reason in error, when nothing changed. */
    bool restoreState(const void* data, int sizeInBytes, juce::String* error = nullptr);
    const juce::String& getLastStateError() const noexcept { return lastStateError; }

    void updateTrackProperties(const TrackProperties& properties) override;
    /** After a restore replaced the page's plug-in state, and from the page's setState. */
    virtual void onStateChange(const juce::var& state);
    void onUpdateCheck(const juce::String& reply) override;

    /** The program values object {name without type: value} of a preset tree; the "preserve"
        parameters only with includePreserved. */
    juce::var toJSON(const Patchkit::PatcherState& tree, bool includePreserved) const;

    // Read and written by the editor and its native functions (message thread). A host may save
    // or restore on a thread of its own while the editor runs, so ui_w, ui_skin and the page state
    // (its two values, changed flag and program record) are read and written under
    // holdSavedState(). Their values are replaced whole, never changed in place: a copy taken under
    // the lock stays valid after it.
    TrackData trackData;
    PluginData pluginData;
    int ui_skin = 0;
    int ui_w = 0;

    /** Held while the members a host save reads change, and by the save while it reads them, so a
        saved document is the state at one moment. Message thread and the host's save and restore
        threads only; the audio thread never takes it. Recursive: a program change holds it around
        its preset and its record, whose own write takes it again. */
    [[nodiscard]] std::unique_lock<std::recursive_mutex> holdSavedState() const {
        return std::unique_lock(savedStateLock);
    }
    /** ui_w, under the lock. */
    int getUIWidth() const;
    void setUIWidth(int width);

    const PatchkitParameterFactory& getParameterFactory() const noexcept { return parameterFactory; }
    std::shared_ptr<const Patchkit::PatcherState> getDefaultProgramTree() const noexcept { return defaultProgram; }
    BackendServices* getBackend() const noexcept { return backend.get(); }

    /** Editors alive: createEditor adds one, the editor's destructor takes it away. Meters and
        statistics are kept only while it is positive. */
    std::atomic<int>& getOpenEditorCount() noexcept { return audio.openEditors; }
    ProcessingStatistics& getProcessingStatistics() noexcept { return statistics; }
    /** Prepared host block size and sample rate, for the editor's timer (any thread). */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize.load(std::memory_order_relaxed); }
    double getPreparedSampleRate() const noexcept { return preparedSampleRate.load(std::memory_order_relaxed); }
    /** Milliseconds since the Unix epoch at the start of the last processed block. */
    std::int64_t getLastProcessedBlockTime() const noexcept {
        return audio.lastProcessedBlockTime.load(std::memory_order_relaxed);
    }
    std::uint64_t getProcessedBlockCount() const noexcept {
        return audio.processedBlockCount.load(std::memory_order_relaxed);
    }
    const JucePatchkitWrapper<float>& getWrapper() const noexcept { return audio.getWrapper(); }

protected:
    /** The product's audio side: block-size wrapper, scratch, meters, block timing. */
    PlumoraAudioPath audio;
    std::atomic<int> preparedBlockSize{0};
    std::atomic<double> preparedSampleRate{0.0};

private:
    /** A state chunk read and checked whole, ready to apply. */
    struct StateDocument {
        juce::var root;
        std::unique_ptr<Patchkit::PatcherState> preset;
        int width = 0;
        int skin = 0;
        std::optional<CurrentProgram> program;
        /** Members that could not be read and were taken as absent. */
        juce::StringArray ignored;
    };

    void applyDefaultProgram(const nlohmann::json& presets);
    /** The chunk's document, or nothing with the reason in error; changes nothing. */
    static std::optional<StateDocument> readStateDocument(const void* data, int sizeInBytes, juce::String& error);
    /** Applies a document under holdSavedState(); false, with the reason in error and nothing
        changed, when the patch refuses its preset. */
    bool applyStateDocument(StateDocument document, juce::String& error);

    ProcessingStatistics statistics;
    PatchkitParameterFactory parameterFactory;
    std::shared_ptr<const Patchkit::PatcherState> defaultProgram;
    juce::String lastStateError;
    mutable std::recursive_mutex savedStateLock;
    std::unique_ptr<BackendServices> backend;
};

} // namespace Orvale
