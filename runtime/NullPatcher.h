/*
 * Answers the patcher interface with neutral results, so a caller can treat the absence of a patch
 * like any other patch. Queries return fixed values and events are dropped without effect. The
 * only state is the sample rate and block size, which prepareToProcess stores and the matching
 * getters read back; process depends on neither.
 */
#pragma once

#include "runtime/PatcherInterfaceImpl.h"

namespace Patchkit {

/** The empty patch the engine holds whenever no patch is installed: no parameters, no inputs,
    two silent outputs. */
class NullPatcher final : public PatcherInterfaceImpl {
public:
    using PatcherInterfaceImpl::initialize;

    // With a count of zero no index is valid, so the methods below ignore the index they are
    // given.
    ParameterIndex getNumParameters() const override { return 0; }
    const char* getParameterName(ParameterIndex) const override { return ""; }
    const char* getParameterId(ParameterIndex) const override { return ""; }
    // Leaves the caller's struct untouched: whatever it held before the call, such as the
    // ParameterInfo defaults, is still there afterwards.
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0.0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0.0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0.0; }
    // Passes the value through, unlike the two conversions above: 0.7 comes back as 0.7 here and
    // as 0.0 from them.
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override { return value; }

    SampleIndex getNumMidiInputPorts() const override { return 0; }
    SampleIndex getNumMidiOutputPorts() const override { return 0; }
    SampleIndex getNumInputChannels() const override { return 0; }
    // The advertised count only; process fills as many channels as its caller passes.
    SampleIndex getNumOutputChannels() const override { return 2; }

    void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs, SampleIndex numOutputs,
                 SampleIndex frames) override;

    void processMidiEvent(MillisecondTime, int, const unsigned char*, std::uint64_t) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processOutletEvent(EngineLink*, std::uint64_t, ParameterValue, MillisecondTime) override {}
    void processOutletAtCurrentTime(EngineLink*, std::uint64_t, ParameterValue) override {}
    void processDataViewUpdate(std::int64_t, MillisecondTime) override {}
    void processNumMessage(MessageTag, MessageTag, MillisecondTime, double) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const listbase<double, 0>&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processParameterBangEvent(ParameterIndex, MillisecondTime) override {}

    // Adds nothing, so the state object stays as the caller supplied it.
    void extractState(PatcherStateInterface&) override {}
    std::int64_t getNumDataRefs() const override { return 0; }
    // Null for every index, in keeping with the count of zero.
    DataRef* getDataRef(std::int64_t) override { return nullptr; }
    ParameterIndex getNumSignalInParameters() const override { return 0; }
    ParameterIndex getNumSignalOutParameters() const override { return 0; }
    const char* resolveTag(MessageTag) const override { return ""; }
    SampleIndex getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    // Does not advance with processed blocks.
    MillisecondTime getPatcherTime() const override { return 0.0; }

private:
    // Both stay zero until the first prepareToProcess.
    double sampleRate = 0.0;
    SampleIndex maxBlockSize = 0;
};

} // namespace Patchkit
