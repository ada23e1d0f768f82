// A host state restore (the product's whole state document, as VST3 setState and the LV2 restore
// hand it in) timed by the wall clock of the restoring thread, as a host waits for it:
//   - BlocksHeldOut: a block ran on another thread a moment ago and none runs during the restore,
//     as when a host holds its process lock around setState;
//   - BesideRunningBlocks: another thread renders 256-frame blocks at 48 kHz in real time.
// Counters: blocks the rendering thread rendered and, after its warm-up, blocks that came out
// silent (a skipped block writes silence).
#include "bench/BenchSupport.h"

#include "plugin/host/PlumoraAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 256;
/** Blocks rendered before the restores start: the wet tail has reached the output. */
constexpr std::int64_t warmUpBlocks = 8;

struct Framework {
    Framework() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }
    juce::ScopedJuceInitialiser_GUI juce;
};

std::unique_ptr<PlumoraAudioProcessor> preparedProcessor() {
    static Framework framework;
    auto processor = std::make_unique<PlumoraAudioProcessor>();
    processor->setPlayConfigDetails(2, 2, sampleRate, blockFrames);
    processor->prepareToPlay(sampleRate, blockFrames);
    return processor;
}

/** The state documents of two instances that differ in Decay, restored in turn. */
std::array<juce::MemoryBlock, 2> twoStates() {
    std::array<juce::MemoryBlock, 2> states;
    for (int k = 0; k < 2; ++k) {
        auto processor = preparedProcessor();
        processor->getCore().setParameterValue(3, k == 0 ? 20.0 : 80.0, 0.0);
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        buffer.clear();
        processor->processBlock(buffer, midi);
        processor->getStateInformation(states[static_cast<std::size_t>(k)]);
    }
    return states;
}

/** Renders blocks of noise on a thread of its own, one per block's duration, until stopped. */
class Renderer {
public:
    explicit Renderer(PlumoraAudioProcessor& processor) : processor(processor) {
        thread = std::thread([this] { run(); });
        while (rendered.load() < warmUpBlocks) std::this_thread::yield();
    }
    ~Renderer() {
        stopping.store(true);
        thread.join();
    }
    std::int64_t blocks() const { return rendered.load(); }
    std::int64_t silent() const { return silentBlocks.load(); }

private:
    void run() {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        juce::Random noise(7);
        const auto period = std::chrono::microseconds(static_cast<long>(blockFrames * 1e6 / sampleRate));
        auto due = std::chrono::steady_clock::now();
        while (!stopping.load()) {
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < blockFrames; ++n) buffer.setSample(ch, n, noise.nextFloat() - 0.5f);
            processor.processBlock(buffer, midi);
            bool silence = true;
            for (int ch = 0; ch < 2 && silence; ++ch)
                for (int n = 0; n < blockFrames && silence; ++n) silence = buffer.getSample(ch, n) == 0.0f;
            // The first blocks are the product's latency: silence by design.
            silentBlocks.fetch_add(silence && rendered.load() >= warmUpBlocks ? 1 : 0);
            rendered.fetch_add(1);
            std::this_thread::sleep_until(due += period);
        }
    }

    PlumoraAudioProcessor& processor;
    std::atomic<std::int64_t> rendered{0};
    std::atomic<std::int64_t> silentBlocks{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

enum class Blocks { HeldOut, Running };

void restoreState(benchmark::State& state, Blocks blocks) {
    const auto states = twoStates();
    auto processor = preparedProcessor();
    std::optional<Renderer> renderer;
    if (blocks == Blocks::Running) renderer.emplace(*processor);
    juce::AudioBuffer<float> buffer(2, blockFrames);
    juce::MidiBuffer midi;
    std::size_t next = 0;
    for (auto _ : state) {
        if (blocks != Blocks::Running) {
            // One block on another thread, then none while the host restores.
            state.PauseTiming();
            std::thread([&] { processor->processBlock(buffer, midi); }).join();
            state.ResumeTiming();
        }
        const juce::MemoryBlock& document = states[next++ % 2];
        processor->setStateInformation(document.getData(), static_cast<int>(document.getSize()));
    }
    if (renderer) {
        state.counters["blocks"] = static_cast<double>(renderer->blocks());
        state.counters["silent"] = static_cast<double>(renderer->silent());
    }
}

void RestoreWithBlocksHeldOut(benchmark::State& state) { restoreState(state, Blocks::HeldOut); }
void RestoreBesideRunningBlocks(benchmark::State& state) { restoreState(state, Blocks::Running); }

} // namespace

BENCHMARK(RestoreWithBlocksHeldOut)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RestoreBesideRunningBlocks)->Unit(benchmark::kMicrosecond)->UseRealTime();
