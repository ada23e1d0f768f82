// A small VST3 host over JUCE's hosting classes for the bundle tests. It loads the plug-in of a
// .vst3 bundle folder and runs one instance on the message thread:
//
//   plumora-vst3-host BUNDLE describe
//       "parameter <index>\t<name>\t<label>\t<default>\t<steps>\t<text at 0>\t<text at 0.25>\t
//        <text at 0.5>\t<text at 1>" per parameter, and "bypass <index>" for the host's bypass
//   plumora-vst3-host BUNDLE render RATE BLOCK IN OUT [--set INDEX=VALUE]... [--restore FILE]
//                                                     [--save FILE]
//       renders IN (raw interleaved stereo float32) in blocks of BLOCK frames into OUT, after
//       restoring the host state in FILE and setting the --set normalised values; prints
//       "latency <n>" (the plug-in's VST3 latency) and "value <index> <normalised>" per
//       parameter; --save writes the state the host keeps for the instance.
//   plumora-vst3-host BUNDLE state-stress RATE BLOCK SAVES RESTORES STATE_A STATE_B FINAL
//       state saves and restores while another thread renders (tests/hosts/StateStress.h)
//
// Errors go to stderr with exit code 1.

#include "tests/hosts/HostCommandLine.h"
#include "tests/hosts/StateStress.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace plumora::testhost;

std::unique_ptr<juce::AudioPluginInstance> load(const std::string& bundle, double rate, int block) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle);
    if (types.isEmpty()) throw std::runtime_error("no VST3 plug-in in " + bundle);
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], rate, block, error);
    if (instance == nullptr) throw std::runtime_error("the plug-in did not instantiate: " + error.toStdString());
    return instance;
}

int describe(const std::string& bundle) {
    auto instance = load(bundle, 48000.0, 512);
    const auto& parameters = instance->getParameters();
    for (auto* p : parameters) {
        std::printf("parameter %d\t%s\t%s\t%.9g\t%d\t%s\t%s\t%s\t%s\n", p->getParameterIndex(),
                    p->getName(1024).toRawUTF8(), p->getLabel().toRawUTF8(),
                    static_cast<double>(p->getDefaultValue()), p->getNumSteps(), p->getText(0.0f, 1024).toRawUTF8(),
                    p->getText(0.25f, 1024).toRawUTF8(), p->getText(0.5f, 1024).toRawUTF8(),
                    p->getText(1.0f, 1024).toRawUTF8());
    }
    if (auto* bypass = instance->getBypassParameter()) std::printf("bypass %d\n", bypass->getParameterIndex());
    std::printf("name %s\n", instance->getName().toRawUTF8());
    std::printf("buses %d %d\n", instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    return 0;
}

/** The latency the plug-in's audio processor reports through VST3 (the framework's host learns
    a change of it only later, on its message loop). */
int vst3Latency(juce::AudioPluginInstance& instance) {
    struct ComponentOf : juce::ExtensionsVisitor {
        void visitVST3Client(const VST3Client& client) override {
            component = static_cast<Steinberg::Vst::IComponent*>(client.getIComponentPtr());
        }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions(visitor);
    auto* component = visitor.component;
    if (component == nullptr) return -1;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) !=
            Steinberg::kResultOk ||
        processor == nullptr)
        return -1;
    const auto latency = static_cast<int>(processor->getLatencySamples());
    processor->release();
    return latency;
}

int render(const std::string& bundle, const RenderOptions& options) {
    auto instance = load(bundle, options.rate, options.block);
    instance->enableAllBuses();

    if (!options.restoreFrom.empty()) {
        juce::MemoryBlock saved;
        if (!juce::File(options.restoreFrom).loadFileAsData(saved)) throw std::runtime_error("cannot read state");
        instance->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    }
    const auto& parameters = instance->getParameters();
    for (const auto& [key, value] : options.sets) {
        const int index = std::stoi(key);
        if (index < 0 || index >= parameters.size()) throw std::runtime_error("no parameter " + key);
        parameters[index]->setValueNotifyingHost(std::stof(value));
    }

    instance->setRateAndBufferSizeDetails(options.rate, options.block);
    instance->prepareToPlay(options.rate, options.block);

    const std::vector<float> in = readFloats(options.input);
    const std::size_t frames = in.size() / 2;
    std::vector<float> out(frames * 2, 0.0f);
    juce::AudioBuffer<float> buffer(2, options.block);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(options.block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.block), frames - start));
        buffer.setSize(2, n, false, false, true);
        for (int k = 0; k < n; ++k) {
            buffer.setSample(0, k, in[(start + static_cast<std::size_t>(k)) * 2]);
            buffer.setSample(1, k, in[(start + static_cast<std::size_t>(k)) * 2 + 1]);
        }
        midi.clear();
        instance->processBlock(buffer, midi);
        for (int k = 0; k < n; ++k) {
            out[(start + static_cast<std::size_t>(k)) * 2] = buffer.getSample(0, k);
            out[(start + static_cast<std::size_t>(k)) * 2 + 1] = buffer.getSample(1, k);
        }
    }
    const int latency = vst3Latency(*instance);
    instance->releaseResources();

    if (!options.output.empty()) writeBytes(options.output, out.data(), out.size() * sizeof(float));
    std::printf("latency %d\n", latency);
    for (auto* p : parameters)
        std::printf("value %d %.9g\n", p->getParameterIndex(), static_cast<double>(p->getValue()));

    if (!options.saveTo.empty()) {
        juce::MemoryBlock state;
        instance->getStateInformation(state);
        writeBytes(options.saveTo, state.getData(), state.getSize());
    }
    return 0;
}

/** An instance prepared as a host prepares one, for the state-stress command. */
class Vst3StressInstance final : public StressInstance {
public:
    Vst3StressInstance(const std::string& bundle, double rate, int block) : instance(load(bundle, rate, block)) {
        instance->enableAllBuses();
        instance->prepareToPlay(rate, block);
        buffer.setSize(std::max({2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()}), block);
    }
    ~Vst3StressInstance() override { instance->releaseResources(); }

    void render(const float* const* in, float* const* out, int frames) override {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch) buffer.copyFrom(ch, 0, in[ch], frames);
        midi.clear();
        instance->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) std::copy_n(buffer.getReadPointer(ch), frames, out[ch]);
    }
    std::string save() override {
        juce::MemoryBlock state;
        instance->getStateInformation(state);
        return {static_cast<const char*>(state.getData()), state.getSize()};
    }
    void restore(const std::string& state) override {
        instance->setStateInformation(state.data(), static_cast<int>(state.size()));
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

int run(int argc, char** argv) {
    if (argc < 3) throw std::runtime_error("usage: plumora-vst3-host BUNDLE describe|render ...");
    const std::string bundle = argv[1];
    const std::string command = argv[2];
    if (command == "describe") return describe(bundle);
    if (command == "state-stress") {
        const StressOptions options = parseStressOptions(argc, argv);
        return runStateStress([&] { return std::make_unique<Vst3StressInstance>(bundle, options.rate, options.block); },
                              options);
    }
    if (command != "render") throw std::runtime_error("unknown command " + command);
    return render(bundle, parseRenderOptions(argc, argv));
}

} // namespace

int main(int argc, char** argv) {
    // The instance lives on the message thread: the work runs there as one message, and the
    // dispatch loop ends when it is done.
    juce::ScopedJuceInitialiser_GUI framework;
    int result = 1;
    juce::MessageManager::callAsync([&] {
        try {
            result = run(argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plumora-vst3-host: %s\n", e.what());
            result = 1;
        }
        std::fflush(stdout);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    return result;
}
