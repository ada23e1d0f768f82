#pragma once
// The adapter between the plug-in framework's processor and the patch runtime. It owns the core
// object (engine, installed reverb patch, the processor's parameter channel), declares the buses
// from the patch description, publishes the host parameters through a parameter factory, keeps
// the programs (the patch as built, then the named presets), carries the engine's events to the
// host parameters on the message thread and runs the background thread "fileLoadAndDealloc".
//
// Audio processing, preparation, the bus-layout test, the editor and the host state are the
// derived processors' (PatchkitAudioProcessor, PlumoraAudioProcessor).

#include "plugin/host/BinaryData.h"
#include "plugin/host/JuceAudioParameterFactory.h"
#include "plugin/host/PendingEvents.h"
#include "runtime/CoreObject.h"
#include "runtime/EventHandler.h"
#include "runtime/PatcherState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>
#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Patchkit {

/** One named program of the adapter's list. */
struct NamedPresetEntry {
    std::string name;
    std::shared_ptr<const PatcherState> preset;
};
using PresetList = std::vector<std::shared_ptr<NamedPresetEntry>>;

/** Holds the core object ahead of the framework base, which is built from its channel counts.
    Installs the reverb patch. */
class CoreObjectHolder {
public:
    explicit CoreObjectHolder(EventHandler* handler);

protected:
    /** Cleared until the adapter is fully built: the engine may report events while the patch
        is installed, before the asynchronous updater exists. */
    std::atomic<bool> acceptingEvents{false};
    CoreObject core;
};

class JuceAudioProcessor : public EventHandler,
                           public CoreObjectHolder,
                           public juce::AudioProcessor,
                           public juce::AsyncUpdater,
                           public juce::Thread {
public:
    /** The tag of the number message that sets the host latency. */
    static constexpr std::uint32_t latencyMessageTag = 0xf0ec649cu;

    /** Message thread. factory may be null (then a generic factory publishes every visible
        parameter); no reference to it is kept. */
    JuceAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets, const BinaryData& binaryData,
                       JuceAudioParameterFactory* factory);
    ~JuceAudioProcessor() override;

    // Engine → host, message thread (eventsAvailable: any thread; on an audio thread it only
    // marks, see PendingEvents).
    void eventsAvailable() override;
    void handleParameterEvent(const ParameterEvent& event) override;
    void handleMessageEvent(const MessageEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;
    void handleStartupEvent(const StartupEvent& event) override;
    void handleAsyncUpdate() override;

    // The host's listeners, not the background thread's.
    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;

    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override { return false; }
    bool silenceInProducesSilenceOut() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    void releaseResources() override {}

    /** Program 0 is the patch as built; program k the k-th preset. Applies at once; a number
        outside the list applies nothing but is recorded. */
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    /** While one lives, processors built on its thread hold their events for the host until
        releaseHeldEvents(): for a format whose wrapper is still being built around the processor
        when the constructor returns, and which the message thread must not reach before. */
    class HoldEventsOfNewProcessors {
    public:
        HoldEventsOfNewProcessors() noexcept;
        ~HoldEventsOfNewProcessors();
        HoldEventsOfNewProcessors(const HoldEventsOfNewProcessors&) = delete;
        HoldEventsOfNewProcessors& operator=(const HoldEventsOfNewProcessors&) = delete;
        /** Whether one lives on the calling thread. */
        static bool onThisThread() noexcept;

    private:
        bool wasHolding;
    };
    /** Lets the events held since construction go to the host. Not on an audio thread. */
    void releaseHeldEvents() noexcept { pendingEvents.release(); }
    bool isHoldingEvents() const noexcept { return pendingEvents.isHeld(); }
    /** How many drains of the engine's events have reached this processor (a diagnostic). */
    std::uint64_t getDrainCount() const noexcept { return pendingEvents.drainCount(); }
    /** Nothing of the engine's reaches this processor, or what listens to it, afterwards; a
        drain running on the message thread ends first. The most derived destructor calls it
        before its bases go, and a format's wrapper before it is taken down around the
        processor. Not on an audio thread; may be called again. */
    void stopEventDelivery();

    /** Audio thread: a block of no frames, so the values a host hands over without audio (a
        VST3 parameter flush while stopped) are the patch's, and a save after it holds them. */
    void applyPendingChanges() noexcept {
        core.process(static_cast<const float* const*>(nullptr), 0, static_cast<float* const*>(nullptr), 0, 0, nullptr, nullptr);
    }
    CoreObject& getCore() noexcept { return core; }
    const CoreObject& getCore() const noexcept { return core; }
    /** Entries of the preset list (0 without one). */
    int getNumPresets() const noexcept { return presetList ? static_cast<int>(presetList->size()) : 0; }
    bool hasPresetList() const noexcept { return presetList != nullptr; }
    /** The adapter's program numbering: the last number given to setCurrentProgram. */
    int getAdapterCurrentProgram() const noexcept { return currentProgram; }
    std::shared_ptr<const PatcherState> getInitialSnapshot() const noexcept { return initialSnapshot; }
    bool isInStartup() const noexcept { return inStartup; }
    bool isApplyingPreset() const noexcept { return applyingPreset; }

    // The background thread's queues (nothing in this product uses them).
    /** Queues a data file for loading into the data reference id; false when the queue is full. */
    bool requestFileLoad(std::string dataRefId, std::string path);
    /** Hands a block obtained from std::malloc to the background thread to free. */
    bool releaseLater(void* block);

    /** The buses a description declares (the core's channel counts when it declares none). */
    static BusesProperties busesFor(const nlohmann::json& description, const CoreObject& core);

protected:
    void run() override;
    /** Starts the background thread once. Never from a constructor: the thread enters run()
        through the vtable, which derived constructors are still writing. */
    void startBackgroundThread();
    /** Stops it, waiting up to 0.2 s. The most derived destructor calls it first, for the same
        reason: a thread just starting may still be reading the vtable. */
    void stopBackgroundThread();

    /** Sets the flag the derived processors follow for preset applications. */
    void setApplyingPreset(bool applying) noexcept { applyingPreset = applying; }

private:
    struct FileLoadRequest {
        std::string dataRefId;
        std::string path;
    };

    void createHostParameters(const nlohmann::json& description, JuceAudioParameterFactory& factory);
    void readPresetList(const nlohmann::json& presets);
    void loadExternalDataRefs(const nlohmann::json& description, const BinaryData& binaryData);

    std::unique_ptr<PresetList> presetList;
    std::shared_ptr<const PatcherState> initialSnapshot;
    int currentProgram = 0;
    bool inStartup = false;
    bool applyingPreset = false;
    std::unordered_map<std::uint64_t, int> patchToHost;
    std::set<std::uint64_t> notifying;
    PendingEvents pendingEvents;
    moodycamel::ReaderWriterQueue<FileLoadRequest> fileLoadQueue{63};
    moodycamel::ReaderWriterQueue<void*> releaseQueue{63};
};

} // namespace Patchkit
