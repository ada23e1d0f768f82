#pragma once
// The common part of every generated patch class, the root included: time fields and
// alignEventTime, the engine and parent links, channel binding with zero and dummy buffers,
// growing per-frame buffers, the preparation skeleton, and the walk over the children table
// for initialisation, preparation, start-up, parameters, messages, data-view updates, presets
// and tag names. A class states only what is its own: its shape, its children in member order,
// its block and its handlers.

#include "patch/EventObserver.h"
#include "patch/MessageTag.h"
#include "runtime/PatcherInterfaceImpl.h"
#include "runtime/Types.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Patchkit {

class PatcherBase;

/** One sub-patcher member of a container, in member order. */
struct ChildSlot {
    /** Key of the member's sub-state under "__sps" (the patch name of its box). */
    const char* presetName = "";
    PatcherBase* patcher = nullptr;
    /** -1 for a plain member; 0..n-1 for element i of a member array, whose sub-states are
     *  indexed under presetName. */
    std::int64_t presetIndex = -1;
    /** A member array answers tag look-ups and parameter counts through its first element only. */
    bool representsMember = true;
};

/** The fixed channel shape of a class. Signal inlets follow the audio inputs, signal outlets the
 *  audio outputs, in the channel arrays handed to process(). */
struct PatcherShape {
    SampleIndex audioInputs = 0;
    SampleIndex audioOutputs = 0;
    SampleIndex signalInlets = 0;
    SampleIndex signalOutlets = 0;
    SampleIndex midiInputs = 0;
    SampleIndex midiOutputs = 0;

    constexpr SampleIndex inputChannels() const { return audioInputs + signalInlets; }
    constexpr SampleIndex outputChannels() const { return audioOutputs + signalOutlets; }
};

/** A block bound to the class's channels: every input reads valid memory (the caller's or the
 *  zero buffer) and every output writes valid memory (the caller's or the dummy buffer). */
struct BoundBlock {
    std::span<const double* const> in;
    std::span<double* const> out;
    SampleIndex frames = 0;
};

/** What changed in a prepareToProcess call, for the class's own set-ups. */
struct PrepareChange {
    bool sampleRateChanged = false;
    bool blockSizeChanged = false;
    bool forced = false;
    bool firstTime = false;
    /** The set-ups of a class run when any of the above holds. */
    constexpr bool anything() const { return sampleRateChanged || blockSizeChanged || forced || firstTime; }
};

class PatcherBase : public PatcherInterfaceImpl {
public:
    /** The widest class (the route gates) has 12 outputs; the plate tank 10 inputs. */
    static constexpr SampleIndex maxChannels = 16;
    static constexpr double defaultSampleRate = 44100.0;

    PatcherBase(const PatcherBase&) = delete;
    PatcherBase& operator=(const PatcherBase&) = delete;

    // --- Parameters: a class with parameters of its own overrides these and forwards the rest
    // with the forward* helpers below. Sub-patchers have none.
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    /** Passes the report to the parent with this instance's parameter offset added. */
    void sendParameter(ParameterIndex index, bool ignoreValue) override;

    // --- Set-up and processing
    void initialize() override;
    /** Nothing carries over from a replaced patch: it starts from its own start values. */
    void initialize(PatcherStateInterface& /*state*/) override { initialize(); }
    /** Ignores a sample rate that is not positive and finite (the previous preparation stays). A
     *  buffer that cannot grow leaves the old buffers in place and the instance unprepared, so
     *  its blocks are silent; no exception leaves this call. Off the audio thread. */
    void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    /** Audio thread, allocates nothing. Before preparation, or for a block longer than the
     *  prepared maximum, writes zeros to the given outputs and touches no state. */
    void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs,
                 SampleIndex numOutputs, SampleIndex frames) final;
    /** The time keeping of process() without its signal work, for a parent that computes this
     *  member's outputs itself in its own loop: time, offset, block size and sample count move as
     *  process() would move them. False (nothing done) where process() would only write silence. */
    bool keepTime(SampleIndex frames);
    /** The start-up step: aligns to the engine time, starts the children in member order, then
     *  schedules this class's own start-up clock events. */
    virtual void startup();
    /** The member's starting state (line sizes, formats, seeds, stored lists), given once by
     *  the root's initializeObjects in member order, before allocateDataRefs. */
    virtual void initializeObjects() {}
    /** Sizes every requested data reference of the tree, children first, each announced to the
     *  engine through its owner. */
    virtual void allocateDataRefs();

    // --- Events
    void processMidiEvent(MillisecondTime time, int port, const unsigned char* data, std::uint64_t length) override;
    void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) override;
    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized, MillisecondTime time) override;
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processParameterBangEvent(ParameterIndex index, MillisecondTime time) override;
    void processOutletEvent(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value, MillisecondTime time) override;
    void processOutletAtCurrentTime(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value) override;
    void processDataViewUpdate(std::int64_t dataRefIndex, MillisecondTime time) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double payload) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                            const listbase<double, 0>& payload) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;

    // --- Structure and state
    SampleIndex getNumMidiInputPorts() const override { return shape.midiInputs; }
    SampleIndex getNumMidiOutputPorts() const override { return shape.midiOutputs; }
    SampleIndex getNumInputChannels() const override { return shape.audioInputs; }
    SampleIndex getNumOutputChannels() const override { return shape.audioOutputs; }
    ParameterIndex getNumSignalInParameters() const override { return shape.signalInlets; }
    ParameterIndex getNumSignalOutParameters() const override { return shape.signalOutlets; }
    std::int64_t getNumDataRefs() const override { return 0; }
    DataRef* getDataRef(std::int64_t /*index*/) override { return nullptr; }
    /** The text of a tag: this class's own table first, then the children in member order;
     *  null when nobody knows it. */
    const char* resolveTag(MessageTag tag) const override;
    SampleIndex getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    MillisecondTime getPatcherTime() const override { return patcherTime; }
    void extractState(PatcherStateInterface& /*state*/) override {}
    /** A container aligns to the engine time and hands each child its sub-state under "__sps";
     *  a leaf writes nothing. */
    void getPreset(PatcherStateInterface& preset) override;
    /** A container hands each child the sub-state getPreset writes for it; a leaf reads nothing.
     *  The tree is only read: a child whose sub-state is missing is skipped. */
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;

    /** The parent patch (null for the root and before initialize). */
    PatcherBase* getPatcher() const { return parentPatcher; }
    ParameterIndex getParameterOffset() const { return parameterOffset; }
    /** The patch name the parent gave this member (its preset key); "" for the root. */
    const char* getMemberName() const { return memberName; }

    /** Sets the event time to t and the sample offset to t's frame in the current block:
     *  (t - engine time) x rate x 0.001, rounded halves away from zero, at most block size - 1,
     *  at least 0. A non-finite distance gives offset 0. */
    void alignEventTime(MillisecondTime time);
    SampleIndex getSampleOffset() const { return sampleOffset; }
    SampleIndex getSampleCount() const { return sampleCount; }
    SampleIndex getBlockSize() const { return blockSize; }
    bool isPrepared() const { return signalsAllocated; }

    /** The children in member order; empty for a leaf. */
    virtual std::span<const ChildSlot> children() const { return {}; }

    /** Tests only: hands observer (or null to remove it) to this patcher and every member below. */
    void setEventObserver(EventObserver* observer);

protected:
    explicit PatcherBase(const PatcherShape& shapeOfClass) : shape(shapeOfClass) {}
    ~PatcherBase() override = default;

    // --- Hooks a class fills in (all optional)
    /** Parameters of the class itself, counted before the children's (the root's 28). */
    virtual ParameterIndex ownParameterCount() const { return 0; }
    /** Step 1 of initialize: names and types of the own data references. */
    virtual void nameDataRefs() {}
    /** Step 2 of initialize: every own member to its start value. */
    virtual void assignDefaults() {}
    /** Step 4 of initialize: views over the own data references. */
    virtual void makeDataRefViews() {}
    /** The own data references, sized and announced by allocateDataRefs. */
    virtual void allocateOwnDataRefs() {}
    /** Every per-frame buffer of the class besides the zero and dummy buffers; grown together. */
    virtual std::span<std::vector<double>> frameBuffers() { return {}; }
    /** The class's sample-rate set-ups; run when change.anything(). */
    virtual void prepareObjects(const PrepareChange& /*change*/) {}
    /** The class's own signal work, children included. */
    virtual void processBlock(const BoundBlock& /*block*/) {}
    /** Own start-up clock events (scheduled after the children's). */
    virtual void scheduleStartupEvents() {}
    virtual void handleClockEvent(ClockId /*id*/, bool /*hasValue*/, ParameterValue /*value*/) {}
    virtual void handleNumMessage(MessageTag /*tag*/, MessageTag /*objectId*/, double /*payload*/) {}
    virtual void handleListMessage(MessageTag /*tag*/, MessageTag /*objectId*/, const listbase<double, 0>& /*payload*/) {}
    virtual void handleBangMessage(MessageTag /*tag*/, MessageTag /*objectId*/) {}
    virtual void handleDataViewUpdate(std::int64_t /*dataRefIndex*/) {}
    /** The own tag table: the selectors and object paths this class answers to. */
    virtual const char* ownTagName(MessageTag /*tag*/) const { return nullptr; }

    // --- Helpers for classes
    /** Steps 1 to 4 of initialize: names, defaults, children linked, initialised and offset,
     *  data-reference views. Classes with further steps call this first. */
    void initializeTree();
    /** Parameter look-ups past the own count, offered to the children in member order. */
    const char* forwardParameterName(ParameterIndex index) const;
    const char* forwardParameterId(ParameterIndex index) const;
    void forwardParameterInfo(ParameterIndex index, ParameterInfo* info) const;
    ParameterValue forwardParameterValue(ParameterIndex index);
    void forwardSetParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time);
    ParameterValue forwardToNormalized(ParameterIndex index, ParameterValue value) const;
    ParameterValue forwardFromNormalized(ParameterIndex index, ParameterValue normalized) const;
    ParameterValue forwardConstrain(ParameterIndex index, ParameterValue value) const;
    const char* forwardResolveTag(MessageTag tag) const;
    /** The children's sub-states under "__sps" (container half of getPreset/setPreset). */
    void writeChildPresets(PatcherStateInterface& preset);
    /** The same sub-states, empty as the children write them, without moving any time: safe
     *  while blocks run. Holds only while no member below the root writes preset content. */
    void writeChildPresetShape(PatcherStateInterface& preset) const;
    void applyChildPresets(MillisecondTime time, PatcherStateInterface& preset);
    /** Transport events handed on unchanged to every child, for classes that use the transport. */
    void forwardTempoEvent(MillisecondTime time, double tempo);
    void forwardTransportEvent(MillisecondTime time, TransportState state);
    void forwardBeatTimeEvent(MillisecondTime time, double beatTime);
    void forwardTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator);
    void forwardBBUEvent(MillisecondTime time, double bars, double beats, double units);

    /** Zeros of the prepared block size, for a parent that hands a member silence. */
    const double* silentInput() const noexcept { return zeroBuffer.data(); }
    /** The engine's current time; the patcher time when no engine is linked yet. */
    MillisecondTime engineTime() const;
    /** Schedules a clock event to this instance at the patcher time + delayMs. */
    void scheduleOwnClock(ClockId id, MillisecondTime delayMs = 0.0);
    /** A line ramp's completion notice (its last segment ended in this block of frames): a clock
     *  event with the value 0 for this patcher, one block after its current time. */
    void scheduleRampNotice(ClockId id, SampleIndex frames);
    void setParameterOffset(ParameterIndex offset) { parameterOffset = offset; }

    const PatcherShape shape;
    PatcherBase* parentPatcher = nullptr;
    const char* memberName = "";
    ParameterIndex parameterOffset = 0;
    SampleIndex blockSize = 0;
    SampleIndex maxBlockSize = 0;
    double sampleRate = defaultSampleRate;
    double invSampleRate = 1.0 / defaultSampleRate;
    MillisecondTime patcherTime = 0.0;
    SampleIndex sampleOffset = 0;
    SampleIndex sampleCount = 0;
    bool signalsAllocated = false;
    bool objectsSetUp = false;

    /** Shows what reached this instance to the test observer, under its path below the root;
     *  does nothing (and allocates nothing) unless a test installed an observer. */
    void traceEvent(const char* what, double value) const;
    /** Shows a receive to the test observer, if any, under the name who. */
    void observe(const char* who, const char* what, std::span<const double> values) const {
        if (eventObserver != nullptr) eventObserver->observe(who, what, values);
    }
    bool observed() const { return eventObserver != nullptr; }

private:
    void resetProtocolState();
    /** Block size, time and offset at the start of a block. */
    void beginBlock(SampleIndex frames);
    bool growFrameBuffers(SampleIndex frames);
    static void silence(double* const* outputs, SampleIndex numOutputs, SampleIndex frames);

    EventObserver* eventObserver = nullptr;
    std::vector<double> zeroBuffer;
    std::vector<double> dummyBuffer;
    std::array<const double*, maxChannels> boundInputs{};
    std::array<double*, maxChannels> boundOutputs{};
};

} // namespace Patchkit
