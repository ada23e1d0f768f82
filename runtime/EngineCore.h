#pragma once
// The engine's core: the installed patch, the time-ordered event lists, the dispatch of due
// events, one block, and what the patch calls on its engine. Everything here runs on the thread
// that processes blocks, or on an installing or preset thread while blocks are held off
// (Engine keeps them apart); nothing takes a lock or, in the steady state, allocates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/EngineInterface.h"
#include "runtime/EventList.h"
#include "runtime/EventVariant.h"
#include "runtime/ParameterEventInterface.h"
#include "runtime/PatcherInterface.h"
#include "runtime/ProbingInterface.h"
#include "runtime/ValueLedger.h"

namespace Patchkit {

class EventHandler;
class ParameterEventInterfaceImpl;
class PatcherEventSender;
class PatcherState;

class EngineCore : public EngineInterface, public ParameterEventInterface, public ProbingInterface {
public:
    EngineCore();
    ~EngineCore() override;

    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // What the patch calls on its engine.
    void scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time,
                                     ParameterValue value) override;
    void flushClockEvents(EventTarget* target, ClockId index, bool execute) override;
    void flushClockEventsWithValue(EventTarget* target, ClockId index, ParameterValue value, bool execute) override;
    void sendMidiEvent(int port, int byte1, int byte2, int byte3, MillisecondTime time) override;
    void sendMidiEventList(int port, const listbase<double, 0>& bytes, MillisecondTime time) override;
    void sendOutlet(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value,
                    std::int64_t sampleOffset) override;
    void sendDataRefUpdated(std::int64_t dataRefIndex) override;
    void sendTempoEvent(double tempo) override;
    void sendTransportEvent(TransportState state) override;
    void sendBeatTimeEvent(double beatTime) override;
    void sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator) override;
    void sendNumMessage(MessageTag tag, MessageTag objectId, double payload, MillisecondTime time) override;
    void sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& payload,
                         MillisecondTime time) override;
    void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) override;
    void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) override;
    void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) override;
    void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* replacement) override;
    void rescheduleEventTarget(const EventTarget* target) override;
    MillisecondTime getCurrentTime() override { return currentTime; }
    void presetTouched() override;

    // The engine's own operations.
    virtual PatcherInterface* getPatcher() const { return patcher.get(); }
    virtual bool prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force);

    /** The installed patch's port counts, from any thread. */
    struct PortCounts {
        SampleIndex midiInputs;
        SampleIndex midiOutputs;
        SampleIndex inputs;
        SampleIndex outputs;
    };
    PortCounts getPortCounts() const;

    // Parameter descriptions answer from the installed patch, from any thread: a patch being
    // replaced stays alive until no description call is using it. Values are set through
    // channels; getParameterValue answers the values model: the last action on the parameter.
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    /** Installs patch (a NullPatcher when none is given). True when a patch was given and
        installed. The caller keeps the patch when it is not taken. */
    virtual bool setPatcher(UniquePtr<PatcherInterface>&& patch);
    /** Room reserved for served channels. */
    virtual std::size_t InitialActiveParameterInterfaces() { return 4; }
    virtual std::unique_ptr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type,
                                                                              EventHandler* handler);
    /** Puts an event into the engine's lists. Only on the thread that runs blocks or installs;
        other threads go through a parameter channel. */
    void scheduleEvent(EventVariant event) override;
    void* getProbingChannels(std::uint32_t outputIndex) const override;
    /** One block. Output channels beyond the patch's get zeros. */
    virtual void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs,
                         SampleIndex numOutputs, SampleIndex frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput);
    /** Applies the tree between SettingBegin and SettingEnd notices to every channel. */
    virtual bool setPresetSync(std::unique_ptr<PatcherState> preset);
    /** A new tree filled by the patch. */
    virtual std::shared_ptr<PatcherState> getPresetSync();
    virtual void beginProcessDataRefs() {}
    virtual void endProcessDataRefs() {}
    void setScheduleCallback(std::function<void(MillisecondTime)> callback) override;
    void drainEvents() override {}

    /** The values model every value set and restore is numbered into. */
    ValueLedger& getLedger() noexcept { return ledger; }
    const ValueLedger& getLedger() const noexcept { return ledger; }
    /** The thread that runs blocks, while its channels drain their queues: an event of the
        action numbered action, for index, is in this block's list. */
    void noteQueuedAction(ParameterIndex index, std::uint64_t action) noexcept;

protected:
    /** The dispatch in progress: its limit and the index of the element being dispatched. */
    struct DispatchContext {
        MillisecondTime blockStart;
        MillisecondTime limit;
        std::size_t position;
    };

    /** Dispatches every event due before end; events at or before the block start are due too. */
    void processEventsUntil(MillisecondTime end);
    /** What a block of no frames does: the channels' queued events taken, the patch brought up
        to the values model, the events due now dispatched, the news told. Only while blocks are
        held off, on a prepared patch. */
    void applyDueEvents();
    /** Brings the patch up to the values model: every parameter whose winning action is newer
        than what the patch holds gets it, restored values between preset notices and in the
        patch's order, other values as events at the block start. The thread that runs blocks. */
    void catchUp();
    /** A restore numbered action was applied to the patch here: older values of what it names
        are passed over. Only while blocks are held off. */
    void markRestored(const std::vector<double>& values, std::uint64_t action);
    /** Applies (Set) or reads (Get) a preset at a due preset event, on the audio thread. A patch
        that throws is counted; the exception stays here. */
    virtual void handlePresetEvent(const PresetEvent& event);
    /** Trees applied on the audio thread whose last owner is kept here, to be released by the
        next operation off the audio thread. */
    void releaseAppliedTrees() { appliedTrees.clear(); }
    void countError() { processErrors.fetch_add(1, std::memory_order_relaxed); }
    /** Gives every served channel its own copy. */
    void sendOutgoingEvent(const EventVariant& event);
    /** Removes every event that names a target inside the patch. */
    void dropTargetedEvents();
    void linkPatcher();
    void writeSilence(double* const* outputs, SampleIndex numOutputs, SampleIndex frames, SampleIndex firstChannel = 0);
    /** Makes the installed patch the one client threads describe and destroys the outgoing one
        once no description call uses it. Only while blocks are held off. */
    void retirePatcher(UniquePtr<PatcherInterface> outgoing);
    /** The values model starts again from the installed patch's values. Only while blocks are
        held off. */
    void resetValues();
    /** The body of setPresetSync: the tree applied between the notices; the caller keeps it. */
    void applyPresetNow(PatcherState& preset);
    /** The installed patch's checkPreset, from any thread (see PatcherInterface). */
    bool patchChecksPreset(PatcherState& preset) const;
    /** The patch's preset written from values; null when the patch cannot write it. Any thread. */
    std::shared_ptr<PatcherState> presetOfValues(const std::vector<double>& values) const;
    /** The installed patch's valuesAfterPreset, from any thread (see PatcherInterface). */
    bool patchValuesAfterPreset(PatcherState& preset, std::vector<double>& values) const;
    /** The patch's preset written from the values model; null when the patch cannot write it.
        Any thread but the one that runs blocks. */
    std::shared_ptr<PatcherState> presetOfLedger() const;
    /** Cleans up after a block that ended with an exception; time moves to the block's end. */
    void recoverFromFailedBlock() noexcept;
    bool isPrepared() const;

    UniquePtr<PatcherInterface> patcher;
    MillisecondTime currentTime = 0.0;
    EventList<EventVariant> blockEvents;
    EventList<EventVariant> scheduledEvents;
    bool patcherProcessing = false;
    std::vector<ParameterEventInterfaceImpl*> activeParameterInterfaces;
    std::function<void(MillisecondTime)> scheduleCallback;
    /** One sample at 44.1 kHz until the first preparation. */
    double msPerSample = 0.02267573696;
    DispatchContext* dispatchContext = nullptr;
    bool applyingPreset = false;
    EventList<MidiEvent>* midiOutput = nullptr;
    bool presetWasTouched = false;
    std::atomic<std::uint64_t> processErrors{0};

private:
    template <typename F>
    decltype(auto) withDescribedPatcher(F&& f) const;
    /** The action number and channel a change the patch reports for index comes from. */
    void attributeChange(ParameterIndex index, ParameterValue value, std::uint64_t& action, ParameterEventInterface*& source);

    void runBlock(const double* const* inputs, SampleIndex numInputs, double* const* outputs, SampleIndex numOutputs,
                  SampleIndex frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOut);
    void dispatch(const PatcherEventSender& sender, std::size_t position);
    /** The end of a block for the channels: coalesced changes, the touched notice, the news. */
    void tellChannels(bool now = false);
    void flushClocks(EventTarget* target, ClockId index, const ParameterValue* value, bool execute);
    void sendMidiOut(const MidiEvent& event);

    // Scratch kept between blocks so the audio path does not allocate.
    EventList<EventVariant> flushedEvents;
    int flushDepth = 0;
    std::vector<const double*> subBlockInputs;
    std::vector<double*> subBlockOutputs;
    MillisecondTime pendingBlockEnd = 0.0;

    std::vector<std::shared_ptr<PatcherState>> appliedTrees;

    std::atomic<PatcherInterface*> describedPatcher{nullptr};
    mutable std::atomic<int> describers{0};

    ValueLedger ledger;
    // The thread that runs blocks: per parameter, the number of the action whose value the
    // patch holds, and that value; sized at installation, so a block never grows them.
    std::vector<std::uint64_t> appliedActions;
    std::vector<double> heldValues;
    /** The newest action per parameter whose event the channels put into this block's list. */
    std::vector<std::uint64_t> queuedActions;
    /** What catchUp is applying, per parameter (number 0: nothing), and the restored values in
        the form the patch takes them (NaN: not named). */
    std::vector<ValueLedger::Entry> catchingUp;
    std::vector<double> restoredValues;
    bool inCatchUp = false;
};

} // namespace Patchkit
