#pragma once
// The one object through which the host layer and the editor use the runtime. It owns the
// engine with its installed patch and its own parameter channel, and converts the host's float
// blocks to the engine's double blocks and back.
//
// Parameter reads answer the channel's shadow values and writes go through the channel, so they
// are safe from any thread and reach the patch in the next block. process() runs on the audio
// thread and allocates nothing: its conversion buffers are sized by prepareToProcess.

#include <memory>

#include "runtime/AudioBufferConverterData.h"
#include "runtime/Engine.h"
#include "runtime/ParameterInterface.h"
#include "runtime/PatcherState.h"
#include "runtime/ProbingInterface.h"

namespace Patchkit {

class EventHandler;
class ParameterInterfaceAsync;

class CoreObject : public BaseInterface, public ProbingInterface {
public:
    /** Makes the engine (holding a NullPatcher) and the front object's multi-producer channel
        for handler. */
    explicit CoreObject(EventHandler* handler = nullptr);
    /** Releases the conversion buffers, then the channel, then the engine with the patch. */
    virtual ~CoreObject();

    CoreObject(const CoreObject&) = delete;
    CoreObject& operator=(const CoreObject&) = delete;

    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    /** As setParameterValueNormalized, from the thread that runs blocks: never allocates; the
        next block takes the newest value set this way. False when nothing was set (a value that
        is not finite, an index the patch does not have). */
    bool setParameterValueNormalizedFromAudioThread(ParameterIndex index, ParameterValue normalized);

    SampleIndex getNumMidiInputPorts() const override;
    SampleIndex getNumMidiOutputPorts() const override;
    SampleIndex getNumInputChannels() const override;
    SampleIndex getNumOutputChannels() const override;
    void* getProbingChannels(std::uint32_t outputIndex) const override;

    bool setPatcher(UniquePtr<PatcherInterface>&& patch) { return engine->setPatcher(std::move(patch)); }
    /** Prepares the engine and sizes the conversion buffers for the patch's channels and the
        block size. Off the audio thread, between blocks. */
    bool prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force);
    bool setPresetSync(std::unique_ptr<PatcherState> preset) { return engine->setPresetSync(std::move(preset)); }
    std::shared_ptr<PatcherState> getPresetSync() { return engine->getPresetSync(); }
    std::unique_ptr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type,
                                                                      EventHandler* handler) {
        return engine->createParameterInterface(type, handler);
    }

    /** One block in single precision, audio thread. Host channels beyond the prepared ones get
        zeros; a longer block than prepared goes through in prepared-size pieces. A null input
        array (or channel) is read as silence; a null output array receives nothing. */
    void process(const float* const* inputs, SampleIndex numInputs, float* const* outputs, SampleIndex numOutputs,
                 SampleIndex frames, const EventList<MidiEvent>* midiInput = nullptr,
                 EventList<MidiEvent>* midiOutput = nullptr);
    void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs, SampleIndex numOutputs,
                 SampleIndex frames, const EventList<MidiEvent>* midiInput = nullptr,
                 EventList<MidiEvent>* midiOutput = nullptr) {
        engine->process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
    }

    Engine& getEngine() const { return *engine; }
    /** The front object's own channel. */
    ParameterEventInterface& getParameterInterface() const { return *parameterInterface; }

private:
    /** Channels the conversion buffers hold at least, so a host with a few more channels than the
        patch still goes through without a reallocation. */
    static constexpr SampleIndex MinimumConvertedChannels = 8;

    std::unique_ptr<Engine> engine;
    std::unique_ptr<ParameterEventInterface> parameterInterface;
    ParameterInterfaceAsync* ownChannel;  // the same channel, for the audio thread's settings
    AudioBufferConverterData inputBuffers;
    AudioBufferConverterData outputBuffers;
};

} // namespace Patchkit
