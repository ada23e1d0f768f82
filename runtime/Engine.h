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
// Preset calls hold blocks off only when they must, so that saving or restoring the state while
// audio runs never costs a block: a read is written from the parameter values published at the
// last block boundary, and a tree the patch has checked is handed to the audio thread, which
// applies it at the start of its next block while the caller waits. Patches that can do neither
// (see PatcherInterface), or calls while no block runs, take the exclusive road.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

    /** Client thread. Applies the tree before returning, between two blocks, and tells every
        channel. While blocks run on another thread and the patch has checked the tree, the audio
        thread applies it at the start of its next block; otherwise blocks are held off. False,
        with nothing applied, during a patch swap, for no tree, or when a running block did not
        end within the exclusion timeout. An exception from the patch (its check included) goes
        on to the caller, after the end notice when the application had begun. */
    bool setPresetSync(std::unique_ptr<PatcherState> preset) override;
    /** Client thread. The patch's preset between two blocks, or a DummyPreset during a swap or
        when a running block did not end in time. Never null. A patch that writes its preset from
        its parameter values is read without waiting for or holding off a block. */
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
    /** A tree setPresetSync hands to the audio thread; it lives on the caller's stack, which
        waits until the state leaves Pending. */
    struct HandedPreset {
        enum State : int { Pending, Applied, Dropped };
        PatcherState* tree = nullptr;
        std::uint64_t installation = 0;
        std::atomic<int> state{Pending};
    };

    /** The outcome of a tree applied by the audio thread, or nothing when it was taken back
        because blocks stopped (the caller then applies it itself). The tree is dropped when
        another patch was installed after installation. */
    std::optional<bool> handOverPreset(PatcherState& tree, std::uint64_t installation);
    /** Audio thread, inside a block. */
    void applyHandedPreset(HandedPreset& handed) noexcept;
    /** Whether blocks run, or ran lately, on a thread other than the caller's. */
    bool blocksRunElsewhere() const;
    void noteBlockActivity() noexcept;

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

    std::atomic<HandedPreset*> handedPreset{nullptr};
    /** Counts installations, so a tree checked by one patch is never applied to the next. */
    std::atomic<std::uint64_t> installations{0};
    std::atomic<bool> blockRunning{false};
    /** Steady-clock nanoseconds of the last block's start or end; 0 before the first. */
    std::atomic<std::int64_t> lastBlockActivityNs{0};
    std::atomic<std::thread::id> blockThread{};
    /** Blocks count as stopped after this long without one: four prepared blocks, 100 ms at least. */
    std::atomic<std::int64_t> blocksStoppedAfterNs{100'000'000};

    double preparedSampleRate = 0.0;
    SampleIndex preparedMaxBlockSize = 0;
    std::chrono::milliseconds exclusionTimeout = DefaultExclusionTimeout;
};

} // namespace Patchkit
