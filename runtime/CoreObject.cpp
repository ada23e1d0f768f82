/*
 * Stands between a host and the engine. Parameter descriptions, port counts and preparation are
 * forwarded to the engine, while parameter values and their conversions go through the object's
 * own channel. prepareToProcess has to succeed before float audio can flow, because it sizes the
 * double buffers that process copies through. Each float block is cut into pieces that fit those
 * buffers; a piece is widened, run by the engine, narrowed and written back to the host.
 */
#include "runtime/CoreObject.h"

#include "runtime/AudioFloatingPointMode.h"
#include "runtime/ParameterInterfaceAsync.h"

#include <algorithm>
#include <cmath>

namespace Patchkit {

namespace {

// Silences the channels from first up to, but not including, last. An empty range does nothing,
// and null channel pointers are skipped.
void zeroChannels(float* const* outputs, SampleIndex first, SampleIndex last, SampleIndex offset, SampleIndex frames) {
    if (outputs == nullptr) return;
    for (SampleIndex ch = first; ch < last; ++ch) {
        if (outputs[ch] != nullptr) {
            std::fill_n(outputs[ch] + offset, frames, 0.0f);
        }
    }
}

} // namespace

// Members initialise in declaration order, and this chain depends on it: the engine creates the
// channel, then the cast inspects it. ownChannel owns nothing and is null when the channel is of
// another class.
CoreObject::CoreObject(EventHandler* handler)
    : engine(std::make_unique<Engine>()),
      parameterInterface(engine->createParameterInterface(ParameterEventInterface::AsyncMultiProducer, handler)),
      ownChannel(dynamic_cast<ParameterInterfaceAsync*>(parameterInterface.get())) {}

CoreObject::~CoreObject() = default;

ParameterIndex CoreObject::getNumParameters() const {
    return engine->getNumParameters();
}

const char* CoreObject::getParameterName(ParameterIndex index) const {
    return engine->getParameterName(index);
}

const char* CoreObject::getParameterId(ParameterIndex index) const {
    return engine->getParameterId(index);
}

void CoreObject::getParameterInfo(ParameterIndex index, ParameterInfo* info) const {
    engine->getParameterInfo(index, info);
}

ParameterValue CoreObject::getParameterValue(ParameterIndex index) {
    return parameterInterface->getParameterValue(index);
}

void CoreObject::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    parameterInterface->setParameterValue(index, value, time);
}

void CoreObject::setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time) {
    // A NaN would be clamped to the minimum by the conversion: outside values that are not
    // numbers change nothing.
    if (!std::isfinite(normalized)) return;
    parameterInterface->setParameterValueNormalized(index, normalized, time);
}

bool CoreObject::setParameterValueNormalizedFromAudioThread(ParameterIndex index, ParameterValue normalized) {
    if (ownChannel == nullptr || !std::isfinite(normalized)) return false;
    // The channel's audio-thread call is given a plain parameter value, so the normalized one is
    // converted first.
    return ownChannel->setParameterValueFromAudioThread(index, convertFromNormalizedParameterValue(index, normalized));
}

ParameterValue CoreObject::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const {
    return parameterInterface->convertToNormalizedParameterValue(index, value);
}

ParameterValue CoreObject::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const {
    return parameterInterface->convertFromNormalizedParameterValue(index, normalized);
}

ParameterValue CoreObject::constrainParameterValue(ParameterIndex index, ParameterValue value) const {
    return parameterInterface->constrainParameterValue(index, value);
}

SampleIndex CoreObject::getNumMidiInputPorts() const {
    return engine->getPortCounts().midiInputs;
}

SampleIndex CoreObject::getNumMidiOutputPorts() const {
    return engine->getPortCounts().midiOutputs;
}

SampleIndex CoreObject::getNumInputChannels() const {
    return engine->getPortCounts().inputs;
}

SampleIndex CoreObject::getNumOutputChannels() const {
    return engine->getPortCounts().outputs;
}

void* CoreObject::getProbingChannels(std::uint32_t outputIndex) const {
    return engine->getProbingChannels(outputIndex);
}

bool CoreObject::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) {
    if (!engine->prepareToProcess(sampleRate, maxBlockSize, force)) {
        return false;
    }
    // Reached only once the engine has accepted the settings; after a refusal the buffers keep
    // their former size. A patch with 2 inputs asks for 8 channels, one with 12 asks for 12.
    const auto ports = engine->getPortCounts();
    inputBuffers.setup(std::max(ports.inputs, MinimumConvertedChannels), maxBlockSize);
    outputBuffers.setup(std::max(ports.outputs, MinimumConvertedChannels), maxBlockSize);
    return true;
}

void CoreObject::process(const float* const* inputs, SampleIndex numInputs, float* const* outputs,
                         SampleIndex numOutputs, SampleIndex frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput) {
    // Has to be a named local: an unnamed temporary would restore the host's mode at the end of
    // this statement. It covers the sample conversions too, and every return path.
    const ScopedAudioFloatingPointMode floatingPointMode;
    const SampleIndex inCount = std::min(numInputs, inputBuffers.channelCount);
    const SampleIndex outCount = std::min(numOutputs, outputBuffers.channelCount);
    // A piece has to fit both buffers, so the smaller one sets the limit.
    const SampleIndex capacity = std::min(inputBuffers.frameCount, outputBuffers.frameCount);

    // An empty block still reaches the engine together with its MIDI lists; the loop below would
    // not run for it.
    if (frames == 0) {
        engine->process(inputBuffers.channels.data(), inCount, outputBuffers.channels.data(), outCount, 0, midiInput,
                        midiOutput);
        return;
    }
    // The loop below advances by capacity, so with 0 it would never end.
    if (capacity == 0) {
        zeroChannels(outputs, 0, numOutputs, 0, frames);  // never prepared
        return;
    }

    // With a capacity of 512, a block of 1200 frames runs as 512, 512 and 176.
    for (SampleIndex offset = 0; offset < frames; offset += capacity) {
        const SampleIndex n = std::min(capacity, frames - offset);
        // Every input is read before any output is written: the host may process in place.
        for (SampleIndex ch = 0; ch < inCount; ++ch) {
            double* converted = inputBuffers.channels[ch];
            if (inputs != nullptr && inputs[ch] != nullptr) {
                std::copy_n(inputs[ch] + offset, n, converted);
            } else {
                // The buffer is reused from piece to piece, so a missing input must overwrite the
                // old samples.
                std::fill_n(converted, n, 0.0);
            }
        }
        // MIDI input goes in with the first piece only, so no event is delivered twice. Every
        // piece gets the same output list.
        engine->process(inputBuffers.channels.data(), inCount, outputBuffers.channels.data(), outCount, n,
                        offset == 0 ? midiInput : nullptr, midiOutput);
        for (SampleIndex ch = 0; outputs != nullptr && ch < outCount; ++ch) {
            if (outputs[ch] != nullptr) {
                std::transform(outputBuffers.channels[ch], outputBuffers.channels[ch] + n, outputs[ch] + offset,
                               [](double sample) { return static_cast<float>(sample); });
            }
        }
        // Zeroes this piece alone: when the host processes in place, later samples of such a
        // channel may be input that has not been read yet.
        zeroChannels(outputs, outCount, numOutputs, offset, n);
    }
}

} // namespace Patchkit
