#pragma once
// What the host-layer tests share: the message thread, processors over the compiled-in or a
// test's own documents, and a host listener that records what the processor tells the host.

#include "plugin/CompiledDocuments.h"
#include "plugin/host/PlumoraAudioProcessor.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace plumora::test {

/** One message thread for the whole test program (the framework wants exactly one). */
inline MessageThread& messageThread() {
    static MessageThread thread;
    return thread;
}

inline std::unique_ptr<PlumoraAudioProcessor> makeProcessor(const nlohmann::json& description,
                                                            const nlohmann::json& presets) {
    messageThread();
    static const Patchkit::BinaryDataImpl noData;
    const Orvale::PatchkitParameterFactory factory(description);
    return std::make_unique<PlumoraAudioProcessor>(description, presets, noData, Orvale::GASettings{}, factory);
}

inline std::unique_ptr<PlumoraAudioProcessor> makeProcessor() {
    return makeProcessor(Patchkit::patcherDescription(), Patchkit::patcherPresets());
}

/** Records every host notification with the thread it came on. */
struct HostListener : juce::AudioProcessorListener {
    struct Change {
        int index;
        float value;
        bool onMessageThread;
    };
    std::vector<Change> changes;
    int gesturesBegun = 0;
    int gesturesEnded = 0;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override {
        changes.push_back({index, value, juce::MessageManager::existsAndIsCurrentThread()});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gesturesBegun; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gesturesEnded; }

    int countFor(int index) const {
        int n = 0;
        for (const auto& c : changes) n += c.index == index ? 1 : 0;
        return n;
    }
};

/** Stereo blocks of silence through the processor, as the host's render thread would. */
inline void renderBlocks(PlumoraAudioProcessor& processor, int blocks, int frames, bool onOtherThread = false) {
    auto render = [&] {
        juce::AudioBuffer<float> buffer(2, frames);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b) {
            buffer.clear();
            processor.processBlock(buffer, midi);
        }
    };
    if (onOtherThread) std::thread(render).join();
    else render();
}

/** A parameter's value as the patch holds it (not as a channel last heard of it). */
inline double patchValue(PlumoraAudioProcessor& processor, const char* id) {
    const auto tree = processor.getCore().getPresetSync();
    return tree ? tree->getSubState(id).getDouble("value") : -1.0;
}

/** Lets changes queued on the processor's channel reach the patch: one block (preparing for
    48 kHz and 512 samples first when the processor was never prepared). */
inline void settle(PlumoraAudioProcessor& processor) {
    if (processor.getPreparedBlockSize() == 0) processor.prepareToPlay(48000.0, 512);
    renderBlocks(processor, 1, processor.getPreparedBlockSize());
    dispatchPending(20);
}

} // namespace plumora::test
