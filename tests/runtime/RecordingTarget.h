#pragma once
// A patch that records every call the engine makes on it, for the runtime tests. Calls land in
// a pre-sized vector so recording allocates nothing on the audio path.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/EngineInterface.h"
#include "runtime/PatcherInterfaceImpl.h"

namespace Patchkit::test {

struct Call {
    enum Kind {
        Midi,
        Clock,
        NormalizedParameter,
        Parameter,
        Outlet,
        OutletNow,
        DataView,
        NumMessage,
        ListMessage,
        BangMessage,
        Tempo,
        Transport,
        BeatTime,
        TimeSignature,
        BBU,
        ParameterBang,
        Process,
        Prepare,
        Initialize,
        SetPreset,
        GetPreset,
    };

    Kind kind;
    MillisecondTime time = 0.0;
    std::int64_t index = 0;  // parameter, clock, data-ref or outlet index; tag for messages
    double value = 0.0;      // parameter or clock value, payload, tempo; frames for Process
    const void* target = nullptr;
    double extra = 0.0;      // has-value flag, MIDI length, object id, block size
};

std::string describe(const Call& call);
std::string describe(const std::vector<Call>& calls);

class RecordingPatcher : public PatcherInterfaceImpl {
public:
    using PatcherInterfaceImpl::initialize;

    explicit RecordingPatcher(SampleIndex inputs = 2, SampleIndex outputs = 4, ParameterIndex parameters = 4);
    ~RecordingPatcher() override;

    std::vector<Call> calls;
    std::vector<double> values;
    SampleIndex numInputs;
    SampleIndex numOutputs;
    double sampleRate = 0.0;
    SampleIndex maxBlockSize = 0;
    SampleIndex largestBlockSeen = 0;
    bool fixedVectorSize = false;
    bool throwInInitialize = false;
    /** Reports parameter changes asking the engine to ignore their cause. */
    bool reportWithIgnoreValue = false;
    /** Runs inside initialize(), after the call is recorded (schedule start-up events here). */
    std::function<void(RecordingPatcher&)> onInitialize;
    /** Runs inside processClockEvent, after the call is recorded. */
    std::function<void(RecordingPatcher&, MillisecondTime, ClockId)> onClock;
    /** Runs inside process(), after the call is recorded. */
    std::function<void(RecordingPatcher&)> onProcess;
    std::vector<double> outputValues{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
    std::vector<double> firstInputSamples;
    /** Data references the patch exposes; not owned. */
    std::vector<DataRef*> dataRefs;
    /** Set by the destructor when the test wants to see it. */
    bool* destroyedFlag = nullptr;
    std::function<void()> onDestroy;

    EngineInterface& engine() const { return *getEngine(); }
    /** Calls of one kind, in order. */
    std::vector<Call> callsOf(Call::Kind kind) const;

    ParameterIndex getNumParameters() const override { return values.size(); }
    const char* getParameterName(ParameterIndex) const override { return "param"; }
    const char* getParameterId(ParameterIndex) const override { return "param"; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex index) override { return index < values.size() ? values[index] : 0.0; }
    /** Clamps to 0..100, reports the value and touches the preset when it changed. */
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue value) const override { return value / 100.0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue value) const override { return value * 100.0; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override;

    void initialize() override;
    SampleIndex getNumMidiInputPorts() const override { return 1; }
    SampleIndex getNumMidiOutputPorts() const override { return 0; }
    SampleIndex getNumInputChannels() const override { return numInputs; }
    SampleIndex getNumOutputChannels() const override { return numOutputs; }

    void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    /** Writes channel k as outputValues[k] (k + 1 unless set) so untouched and zeroed channels
        show; records the first sample of input 0. */
    void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs, SampleIndex numOutputs,
                 SampleIndex frames) override;

    void processMidiEvent(MillisecondTime time, int port, const unsigned char* data, std::uint64_t length) override;
    void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) override;
    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processOutletEvent(EngineLink* sender, std::uint64_t outlet, ParameterValue value, MillisecondTime time) override;
    void processOutletAtCurrentTime(EngineLink* sender, std::uint64_t outlet, ParameterValue value) override;
    void processDataViewUpdate(std::int64_t index, MillisecondTime time) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double payload) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                            const listbase<double, 0>& payload) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processTempoEvent(MillisecondTime time, double tempo) override;
    void processTransportEvent(MillisecondTime time, TransportState state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;
    void processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override;
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override;
    void processParameterBangEvent(ParameterIndex index, MillisecondTime time) override;

    void extractState(PatcherStateInterface&) override {}
    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    std::int64_t getNumDataRefs() const override { return static_cast<std::int64_t>(dataRefs.size()); }
    DataRef* getDataRef(std::int64_t index) override {
        return index >= 0 && static_cast<std::size_t>(index) < dataRefs.size() ? dataRefs[static_cast<std::size_t>(index)]
                                                                               : nullptr;
    }
    ParameterIndex getNumSignalInParameters() const override { return 0; }
    ParameterIndex getNumSignalOutParameters() const override { return 0; }
    const char* resolveTag(MessageTag) const override { return ""; }
    SampleIndex getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return fixedVectorSize; }
    MillisecondTime getPatcherTime() const override { return 0.0; }
    void sendParameter(ParameterIndex index, bool ignoreValue) override;

    /** Preset hooks: the tests give these bodies where a preset is needed. */
    std::function<void(PatcherStateInterface&)> onGetPreset;
    std::function<void(MillisecondTime, PatcherStateInterface&)> onSetPreset;
    /** With givePresets' trees ("p<i>" holds parameter i): checks them, tells the values they
        leave and writes the tree of given values, so the engine may park presets for a block. */
    bool predictsPresets = false;
    bool checkPreset(PatcherStateInterface& preset) const override;
    bool valuesAfterPreset(PatcherStateInterface& preset, ParameterValue* values, ParameterIndex count) const override;
    bool writePresetOfValues(PatcherStateInterface& preset, const ParameterValue* values,
                             ParameterIndex count) const override;

private:
    void record(Call call);
};

} // namespace Patchkit::test
