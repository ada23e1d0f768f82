/*
 * Builds the processor from the compiled-in documents and drives it through C functions that work
 * on an opaque instance pointer. A host creates an instance, initializes it, renders blocks no
 * longer than the initialized maximum and finally destroys it. State and parameter calls go
 * straight to the processor that the instance owns, and preparedFrames carries the block limit
 * from initializing to rendering.
 */
#include "plugin/host/PluginEntry.h"

#include "plugin/CompiledDocuments.h"
#include "plugin/host/PlumoraAudioProcessor.h"

#include <exception>
#include <memory>

juce::AudioProcessor* createPluginFilter() {
    const nlohmann::json description = Patchkit::patcherDescription();
    const nlohmann::json presets = Patchkit::patcherPresets();
    const Orvale::GASettings analytics = Orvale::GASettings::fromBuild();
    const Orvale::PatchkitParameterFactory factory(description);
    const Patchkit::BinaryDataImpl binaryData;
    return new PlumoraAudioProcessor(description, presets, binaryData, analytics, factory);
}

// What the host's opaque pointer leads to. preparedFrames stays 0 until PlumoraInitialize
// succeeds, so before that PlumoraRender refuses a block of even one frame.
struct PlumoraInstance {
    std::unique_ptr<PlumoraAudioProcessor> processor;
    juce::MidiBuffer midi;
    int preparedFrames = 0;
};

namespace {

/** Runs f, turning every exception at the host boundary into an error code. */
template <typename F>
int guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return PlumoraFailed;
    }
}

} // namespace

extern "C" {

int PlumoraCreateInstance(PlumoraInstance** instance) {
    if (instance == nullptr) return PlumoraInvalidArgument;
    *instance = nullptr;
    return guarded([&] {
        // The unique_ptr frees the half-made instance if building the processor throws; *instance
        // is then still null, as set above.
        auto created = std::make_unique<PlumoraInstance>();
        created->processor.reset(static_cast<PlumoraAudioProcessor*>(createPluginFilter()));
        *instance = created.release();
        return PlumoraOK;
    });
}

void PlumoraDestroyInstance(PlumoraInstance* instance) {
    guarded([&] {
        delete instance;
        return PlumoraOK;
    });
}

int PlumoraInitialize(PlumoraInstance* instance, double sampleRate, int maxFrames, int* latency) {
    // Written as !(sampleRate > 0.0) to turn away NaN too, which sampleRate <= 0.0 would let
    // through.
    if (instance == nullptr || !(sampleRate > 0.0) || sampleRate > 768000.0 || maxFrames < 1 || maxFrames > 65536)
        return PlumoraInvalidArgument;
    return guarded([&] {
        auto& processor = *instance->processor;
        // Set first, because getSampleRate() and getBlockSize() answer from these values during
        // prepareToPlay.
        processor.setRateAndBufferSizeDetails(sampleRate, maxFrames);
        processor.prepareToPlay(sampleRate, maxFrames);
        instance->preparedFrames = maxFrames;
        // Read after the preparation, which is what sets the latency.
        if (latency != nullptr) *latency = processor.getLatencySamples();
        return PlumoraOK;
    });
}

int PlumoraRender(PlumoraInstance* instance, float* left, float* right, int frames) {
    if (instance == nullptr || left == nullptr || right == nullptr || frames < 0) return PlumoraInvalidArgument;
    // As a format wrapper does: never more frames than the prepared maximum.
    if (frames > instance->preparedFrames) return PlumoraInvalidArgument;
    float* channels[2] = {left, right};
    juce::AudioBuffer<float> buffer(channels, 2, frames);
    auto& processor = *instance->processor;
    // suspendProcessing() takes the same lock, so the suspended state cannot change between the
    // check and the end of the block.
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended()) buffer.clear();
    else processor.processBlock(buffer, instance->midi);
    return PlumoraOK;
}

int PlumoraGetState(PlumoraInstance* instance, void* buffer, int* size) {
    if (instance == nullptr || size == nullptr) return PlumoraInvalidArgument;
    return guarded([&] {
        juce::MemoryBlock state;
        instance->processor->getStateInformation(state);
        const auto needed = static_cast<int>(state.getSize());
        if (buffer == nullptr) {
            *size = needed;
            return PlumoraOK;
        }
        // *size is the capacity on the way in and the byte count on the way out: a 1200-byte state
        // with *size at 1000 is refused, and *size stays 1000.
        if (*size < needed) return PlumoraInvalidArgument;
        state.copyTo(buffer, 0, state.getSize());
        *size = needed;
        return PlumoraOK;
    });
}

int PlumoraSetState(PlumoraInstance* instance, const void* data, int size) {
    if (instance == nullptr || data == nullptr || size <= 0) return PlumoraInvalidArgument;
    return guarded([&] { return instance->processor->restoreState(data, size) ? PlumoraOK : PlumoraFailed; });
}

int PlumoraGetParameterCount(PlumoraInstance* instance, int* count) {
    if (instance == nullptr || count == nullptr) return PlumoraInvalidArgument;
    *count = instance->processor->getParameters().size();
    return PlumoraOK;
}

int PlumoraGetParameter(PlumoraInstance* instance, int index, float* value) {
    if (instance == nullptr || value == nullptr) return PlumoraInvalidArgument;
    // JUCE's array gives null for a negative or too large index, so the null check below is also
    // the range check.
    auto* parameter = instance->processor->getParameters()[index];
    if (parameter == nullptr) return PlumoraInvalidArgument;
    *value = parameter->getValue();
    return PlumoraOK;
}

int PlumoraSetParameter(PlumoraInstance* instance, int index, float value) {
    if (instance == nullptr || !std::isfinite(value)) return PlumoraInvalidArgument;
    auto* parameter = instance->processor->getParameters()[index];
    if (parameter == nullptr) return PlumoraInvalidArgument;
    parameter->setValue(value);
    return PlumoraOK;
}

} // extern "C"
