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
// Preset calls never wait for a block and cost none: a read is written from the parameter values
// published at the last block boundary, and a tree the patch has checked is parked while blocks
// run, or ran lately, on another thread (the host may be holding them out while it restores):
// the call returns at once and the audio thread applies the tree at the start of its next block.
// Until then reads answer the values the tree leaves. Patches that can do neither (see
// PatcherInterface) and calls while no block runs take the exclusive road. An LV2 restore takes
// the same roads: hosts that restore during playback run blocks beside it, which the exclusive
// road would skip.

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

    /** Client thread; never waits for a block. Applies the tree between two blocks and tells
        every channel: while blocks run, or ran lately, on another thread and the patch has
        checked the tree, it is parked and the audio thread applies it at the start of its next
        block (a tree parked before was not taken yet: the two are merged, the newer's entries
        winning); reads and the channels' shadow values answer the values it leaves at once.
        Otherwise it is applied here, blocks held off. False, with nothing applied, during a
        patch swap, for no tree, or when a running block did not end within the exclusion
        timeout. An exception from the patch (its check included) goes on to the caller, after
        the end notice when the application had begun. */
    bool setPresetSync(std::unique_ptr<PatcherState> preset) override;
    /** Client thread. The patch's preset between two blocks (with a parked tree applied), or a
        DummyPreset during a swap or when a running block did not end in time. Never null. A
        patch that writes its preset from its parameter values is read without waiting for or
        holding off a block while blocks run. */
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

    /** Counts parked restores: a channel stamps each value it queues with the count as it
        stood, so a block can tell a value set before a restore from one set after it. Any thread. */
    std::uint64_t restoreGeneration() const noexcept { return restoreGenerations.load(); }
    /** Values stamped below this were set before the last restore applied; blocks drop them.
        The thread that runs blocks, or one that holds them off. */
    std::uint64_t supersededGeneration() const noexcept { return superseded.load(std::memory_order_relaxed); }

    /** Blocks that ended with an exception and were replaced by silence. */
    std::uint64_t getProcessErrorCount() const { return processErrors.load(std::memory_order_relaxed); }
    /** How long without a block counts as stopped, at least (four prepared blocks, and never
        below 100 ms): a test that must take the road of blocks held out sets it long. */
    void setMinimumBlockSilence(std::chrono::nanoseconds silence);

    /** How long installation, preparation and preset calls wait for a running block. */
    void setExclusionTimeout(std::chrono::milliseconds timeout) { exclusionTimeout = timeout; }

protected:
    /** Claims insideProcess, waiting until deadline; false when the deadline passed. */
    bool claimInsideProcess(std::chrono::steady_clock::time_point deadline);
    void releaseInsideProcess() { insideProcess.store(false); }
    bool swapInProgress() const { return patcherSwapInProgress.load(); }
    std::chrono::steady_clock::time_point exclusionDeadline() const;

private:
    /** A tree the patch has checked, waiting for the audio thread. Made and freed on client
        threads only: the audio thread hands what it applied back through retiredPresets. */
    struct ParkedPreset {
        std::unique_ptr<PatcherState> tree;
        std::uint64_t installation = 0;
        std::uint64_t sequence = 0;
        std::uint64_t generation = 0;
        ParkedPreset* nextRetired = nullptr;
    };

    /** Parks the tree; nothing when the patch cannot tell the values it leaves. */
    std::optional<bool> parkPreset(std::unique_ptr<PatcherState>& preset, std::uint64_t installation);
    /** The values the parked tree (or the one the audio thread is applying) leaves, else the
        published ones; false while a patch is being installed. Under parkingMutex. */
    bool valuesBeforeNextPreset(std::vector<double>& values) const;
    bool presetPromised() const;
    /** Audio thread, inside a block. */
    void applyParkedPreset(ParkedPreset& parked) noexcept;
    /** Applies a parked tree here. Only while blocks are held off, off the audio thread. */
    void settleParkedPreset();
    /** A parked tree, then the values still waiting in the channels, into the patch now. Only
        while blocks are held off, off the audio thread. */
    void settleEverything();
    void freeRetiredPresets() noexcept;
    /** Whether a channel holds values or events that wait for a block. Client threads. */
    bool channelsHoldWaitingEvents();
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

    std::atomic<ParkedPreset*> parkedPreset{nullptr};
    /** Trees the audio thread applied, linked through nextRetired, for a client thread to free. */
    std::atomic<ParkedPreset*> retiredPresets{nullptr};
    /** The sequence of the last parked tree applied (or dropped). */
    std::atomic<std::uint64_t> appliedSequence{0};
    std::atomic<std::uint64_t> restoreGenerations{0};
    std::atomic<std::uint64_t> superseded{0};
    /** Client threads that park or read a promised preset take turns. */
    mutable std::mutex parkingMutex;
    std::uint64_t parkedSequence = 0;
    std::uint64_t promisedInstallation = 0;
    /** The values the last parked tree leaves, while it is not applied. */
    std::vector<double> promisedValues;
    /** Counts installations, so a tree checked by one patch is never applied to the next. */
    std::atomic<std::uint64_t> installations{0};
    std::atomic<bool> blockRunning{false};
    /** Steady-clock nanoseconds of the last block's start or end; 0 before the first. */
    std::atomic<std::int64_t> lastBlockActivityNs{0};
    std::atomic<std::thread::id> blockThread{};
    /** Blocks count as stopped after this long without one: four prepared blocks, 100 ms at least. */
    std::atomic<std::int64_t> blocksStoppedAfterNs{100'000'000};
    std::atomic<std::int64_t> minimumBlockSilenceNs{100'000'000};

    double preparedSampleRate = 0.0;
    SampleIndex preparedMaxBlockSize = 0;
    std::chrono::milliseconds exclusionTimeout = DefaultExclusionTimeout;
};

} // namespace Patchkit
