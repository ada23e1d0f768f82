#pragma once
// The engine behind the front object: it installs and prepares the patch, keeps blocks apart
// from installation, preparation and synchronous preset calls, serves the parameter channels
// and keeps the registry of external data references.
//
// Blocks and those operations exclude each other through two atomic flags: an installer raises
// patcherSwapInProgress, and whoever runs (a block, an installer, a preparation, a preset call)
// holds insideProcess, claimed by compare-and-exchange. A block that finds either held is
// skipped and writes silence; the others wait, yielding, for at most the exclusion timeout.
//
// Values and presets take one road (see ValueLedger): every value set and every restore is an
// action numbered in one order, and for each parameter the last action that names it wins. A
// restore of a tree the patch can turn into values is written into the values model on the
// calling thread and returns at once; reads and saves answer from the model, so none of them
// waits for a block, holds one off, or depends on whether blocks run. The thread that runs
// blocks brings the patch up to the model at the start of each block. Patches that can do
// neither (see PatcherInterface) take the exclusive road.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/EngineCore.h"
#include "runtime/EventQueue.h"
#include "runtime/ExternalDataRef.h"
#include "runtime/ParameterEventInterfaceImpl.h"

namespace Patchkit {

class Engine : public EngineCore {
public:
    static constexpr std::chrono::milliseconds DefaultExclusionTimeout{10000};
    static constexpr double MaxSampleRate = 768000.0;
    static constexpr SampleIndex MaxBlockSize = 65536;

    Engine();
    ~Engine() override;

    void scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time,
                                     ParameterValue value) override;

    /** Between blocks, from any thread but the audio thread. Refuses (false, patch untouched) a
        sample rate that is not finite, not above 0 or above 768 kHz, a block size of 0 or above
        65536, a swap in progress, or a block that does not end within the exclusion timeout. */
    bool prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;

    /** Any thread but the audio thread. Installs the patch and prepares it with the engine's
        current settings before returning. False when no patch was given (a NullPatcher is then
        installed), when a running block did not end in time (nothing changed, the caller keeps
        the patch), or when the patch failed to initialise or prepare (a NullPatcher is then
        installed). */
    bool setPatcher(UniquePtr<PatcherInterface>&& patch) override;

    std::size_t InitialActiveParameterInterfaces() override { return 32; }

    /** Any thread, also while blocks run. Types AsyncSingleProducer and AsyncMultiProducer give
        a channel linked to handler (handler->parameterInterface is set); other types give null. */
    std::unique_ptr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type,
                                                                      EventHandler* handler) override;

    /** Client thread. A tree the patch checks and can turn into values is a restore of the
        values model: numbered, written there at once (the parameters it names, the others
        left alone), heard by every channel now and by the patch at the start of the next
        block; no block is waited for or held off. Other trees, and every tree before the first
        preparation, are applied between two blocks, held off for it. False, with nothing applied, during a patch swap, for no tree, or when
        a running block did not end within the exclusion timeout. An exception from the patch
        (its check included) goes on to the caller. */
    bool setPresetSync(std::unique_ptr<PatcherState> preset) override;
    /** Client thread. The patch's preset as the values model holds it, at once; a patch that
        cannot write its preset from values is read between two blocks. A DummyPreset during a
        swap or when a running block did not end in time. Never null. */
    std::shared_ptr<PatcherState> getPresetSync() override;

    /** Audio thread. Never throws: a block that fails is counted and gives silence. */
    void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs, SampleIndex numOutputs,
                 SampleIndex frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput) override;

    void beginProcessDataRefs() override;
    void endProcessDataRefs() override;

    /** Registers a channel the engine will serve from the next block (or installation) on.
        Any thread. Released channels are purged here. */
    void addParameterInterface(std::shared_ptr<ParameterEventInterfaceImpl> channel);
    /** Queues a channel's arrival or departure for the audio thread. Any thread. */
    bool queueServiceNotification(const ServiceNotification& notification);
    /** Carries out queued channel arrivals and departures. Audio thread, or while blocks are
        held off. */
    void handleServiceQueue();

    /** Queues a change of an external data reference (one producer thread). */
    bool queueExternalDataEvent(const ExternalDataEvent& event);
    /** Before blocks run. Not owned. */
    void setExternalDataHandler(ExternalDataHandler* handler) { externalDataHandler = handler; }

    /** Client thread: every channel but origin hears that the values model changed. */
    void announceValues(const ParameterEventInterfaceImpl* origin);

    /** Blocks that ended with an exception and were replaced by silence. */
    std::uint64_t getProcessErrorCount() const { return processErrors.load(std::memory_order_relaxed); }
    /** How long installation, preparation and preset calls wait for a running block. */
    void setExclusionTimeout(std::chrono::milliseconds timeout) { exclusionTimeout = timeout; }

protected:
    /** Claims insideProcess, waiting until deadline; false when the deadline passed. */
    bool claimInsideProcess(std::chrono::steady_clock::time_point deadline);
    void releaseInsideProcess() { insideProcess.store(false); }
    bool swapInProgress() const { return patcherSwapInProgress.load(); }
    std::chrono::steady_clock::time_point exclusionDeadline() const;

private:
    /** The values a checked tree names, NaN for the others; false when the patch cannot tell. */
    bool restoredValuesOf(PatcherState& preset, std::vector<double>& values) const;

    void installCurrentPatcher(PatcherState& carriedState, bool& endScheduled);
    void installNullPatcherAfterFailure(bool endScheduled);
    void prepareWithCurrentSettings();
    void refreshChannels();
    void registerDataRefs();
    void releaseExternalDataRefs();

    std::mutex parameterInterfacesMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> parameterInterfaces;
    std::unordered_map<std::string, std::shared_ptr<ExternalDataRef>> externalDataRefs;
    std::vector<ExternalDataRef*> externalDataRefList;
    SingleProducerQueue<ExternalDataEvent> externalDataQueue;
    ExternalDataHandler* externalDataHandler = nullptr;
    ExternalDataHandler::SetData setExternalData;
    ExternalDataHandler::ReleaseData releaseExternalData;
    std::mutex serviceQueueMutex;
    SingleProducerQueue<ServiceNotification> serviceQueue;
    std::atomic<bool> patcherSwapInProgress{false};
    std::atomic<bool> insideProcess{false};

    double preparedSampleRate = 0.0;
    SampleIndex preparedMaxBlockSize = 0;
    std::chrono::milliseconds exclusionTimeout = DefaultExclusionTimeout;
    /** Set by the first preparation: from then on blocks can play the patch. */
    std::atomic<bool> preparedOnce{false};
};

} // namespace Patchkit
