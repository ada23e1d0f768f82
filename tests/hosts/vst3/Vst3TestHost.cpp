// A small VST3 host over JUCE's hosting classes for the bundle tests. It loads the plug-in of a
// .vst3 bundle folder and runs one instance on the message thread:
//
//   plumora-vst3-host BUNDLE describe
//       "parameter <index>\t<name>\t<label>\t<default>\t<steps>\t<text at 0>\t<text at 0.25>\t
//        <text at 0.5>\t<text at 1>" per parameter, and "bypass <index>" for the host's bypass;
//       "one-object <0|1>": whether the component and its audio processor are one object to the
//       host (each hands out the other, and both the same FUnknown)
//   plumora-vst3-host BUNDLE render RATE BLOCK IN OUT [--set INDEX=VALUE]... [--restore FILE]
//                                                     [--save FILE] [--max-block MAX]
//                                                     [--blocks B1,B2,...] [--try-restore FILE]
//                                                     [--sweep INDEX=FROM:TO:FRAMES]...
//                                                     [--count-allocations] [--refuse-allocations-in K]
//       renders IN (raw interleaved stereo float32) in blocks of BLOCK frames (or B1, B2, ... in
//       turn) into OUT, after restoring the host state in FILE and setting the --set normalised
//       values, prepared as hosts prepare (prepareToPlay alone) for blocks of up to MAX frames;
//       prints "latency <n>" (the plug-in's VST3 latency) and "value <index> <normalised>" per
//       parameter; --save writes the state the host keeps for the instance. --try-restore hands
//       the bytes of FILE to the component's setState as its state stream (after --restore) and
//       prints "restore <tresult>" (0 is success), going on whatever it answered. With --sweep or
//       --count-allocations the host calls the audio processor's process itself, as hosts do, with
//       its own parameter changes: --sweep moves parameter INDEX from the normalised FROM to TO over
//       the first FRAMES frames with a point at every frame of every block (the value at that
//       frame), then holds TO; --count-allocations prints "process-allocations <allocations>
//       <frees>", what this thread allocated and freed inside the process calls, all of them (the
//       plug-in's allocations land in this program's counting allocator). --refuse-allocations-in
//       K fails every allocation inside process call number K (from 0), as an exhausted heap
//       would; a process call that does not succeed prints "process <call> <tresult>" and the
//       render goes on.
//   plumora-vst3-host BUNDLE editor [--instances K] [--cycles N] [--pause-ms MS] [--hold]
//       runs K instances with audio (a tone, on a thread of its own) and opens and closes their
//       editors in windows of their own N times, each time until every editor has started its
//       page-view program; after the last close it runs its message loop for MS milliseconds
//       (long enough for the plug-in to move its message thread), opens the editors once more,
//       waits for their web engines, and closes them. "before FDS THREADS CHILDREN" is printed
//       before the first open, "settled ..." after the first close and "after ..." at the end,
//       each once the children came back to their first count (or after a generous wait). With
//       --hold the editors open once and stay until standard input ends; "shown CHILDREN" tells
//       that they are open; the input lines "hide" and "show" hide and show the editors' windows
//       without closing the editors ("hidden" and "showing" tell when that happened), and
//       "reopen" closes the editors and opens new ones ("reopened" tells when).
//   plumora-vst3-host BUNDLE state-stress RATE BLOCK SAVES RESTORES STATE_A STATE_B FINAL
//       state saves and restores while another thread renders (tests/hosts/StateStress.h)
//   plumora-vst3-host BUNDLE guarded-calls | raw-render ...
//       through the SDK's interfaces alone (vst3/Vst3RawHost.cpp)
//
// Errors go to stderr with exit code 1.

// The framework's display connection, to send the hiding and showing of windows at once.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tests/hosts/HostCommandLine.h"
#include "tests/hosts/StateStress.h"
#include "tests/hosts/vst3/Vst3RawHost.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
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

Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& instance);
Steinberg::Vst::IAudioProcessor* audioProcessorOf(juce::AudioPluginInstance& instance);

/** The interface iid of object, with a reference the caller releases, or null. */
template <typename Interface>
Interface* interfaceOf(Steinberg::FUnknown* object) {
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &found) != Steinberg::kResultOk) return nullptr;
    return static_cast<Interface*>(found);
}

/** Whether the component and its audio processor are one object, as hosts take them. */
bool componentIsOneObject(juce::AudioPluginInstance& instance) {
    auto* component = componentOf(instance);
    auto* processor = audioProcessorOf(instance);
    if (component == nullptr || processor == nullptr) return false;
    auto* fromComponent = interfaceOf<Steinberg::FUnknown>(component);
    auto* fromProcessor = interfaceOf<Steinberg::FUnknown>(processor);
    auto* componentAgain = interfaceOf<Steinberg::Vst::IComponent>(processor);
    const bool same = fromComponent != nullptr && fromComponent == fromProcessor && componentAgain == component;
    for (Steinberg::FUnknown* held : {fromComponent, fromProcessor, static_cast<Steinberg::FUnknown*>(componentAgain),
                                      static_cast<Steinberg::FUnknown*>(processor)})
        if (held != nullptr) held->release();
    return same;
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
    std::printf("one-object %d\n", componentIsOneObject(*instance) ? 1 : 0);
    return 0;
}

/** The VST3 component the framework's host holds for the instance. */
Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& instance) {
    struct ComponentOf : juce::ExtensionsVisitor {
        void visitVST3Client(const VST3Client& client) override {
            component = static_cast<Steinberg::Vst::IComponent*>(client.getIComponentPtr());
        }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions(visitor);
    return visitor.component;
}

/** The component's audio processor, with a reference the caller releases, or null. */
Steinberg::Vst::IAudioProcessor* audioProcessorOf(juce::AudioPluginInstance& instance) {
    auto* component = componentOf(instance);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (component == nullptr ||
        component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) !=
            Steinberg::kResultOk)
        return nullptr;
    return processor;
}

/** The latency the plug-in's audio processor reports through VST3 (the framework's host learns
    a change of it only later, on its message loop). */
int vst3Latency(juce::AudioPluginInstance& instance) {
    auto* processor = audioProcessorOf(instance);
    if (processor == nullptr) return -1;
    const auto latency = static_cast<int>(processor->getLatencySamples());
    processor->release();
    return latency;
}

// Released, never deleted, through its interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** A readable, seekable stream over bytes, as hosts hand a component its state. */
class ByteStream final : public Steinberg::IBStream {
public:
    explicit ByteStream(std::string bytes) : bytes(std::move(bytes)) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (std::memcmp(iid, Steinberg::IBStream::iid, sizeof(Steinberg::TUID)) == 0 ||
            std::memcmp(iid, Steinberg::FUnknown::iid, sizeof(Steinberg::TUID)) == 0) {
            addRef();
            *obj = static_cast<Steinberg::IBStream*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Lives on the caller's stack; the plug-in may hold it only during the call.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 count, Steinberg::int32* done) override {
        const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(bytes.size() - at)));
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        if (done != nullptr) *done = static_cast<Steinberg::int32>(n);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write(void*, Steinberg::int32, Steinberg::int32* done) override {
        if (done != nullptr) *done = 0;
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 position, Steinberg::int32 mode, Steinberg::int64* result) override {
        const std::int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<std::int64_t>(at)
                                                                                : static_cast<std::int64_t>(bytes.size());
        const std::int64_t target = base + position;
        if (target < 0 || target > static_cast<std::int64_t>(bytes.size())) return Steinberg::kInvalidArgument;
        at = static_cast<std::size_t>(target);
        if (result != nullptr) *result = target;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* position) override {
        if (position != nullptr) *position = static_cast<Steinberg::int64>(at);
        return Steinberg::kResultOk;
    }

private:
    std::string bytes;
    std::size_t at = 0;
};

/** One parameter's points in a block, as the host hands them to process. */
class PointQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    explicit PointQueue(Steinberg::Vst::ParamID id, std::size_t capacity) : id(id) { points.reserve(capacity); }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Lives as long as the render; the plug-in may hold it only during process.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Steinberg::Vst::ParamValue& value) override {
        if (index < 0 || static_cast<std::size_t>(index) >= points.size()) return Steinberg::kResultFalse;
        offset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override {
        return Steinberg::kResultFalse;
    }

    Steinberg::Vst::ParamID id;
    std::vector<std::pair<Steinberg::int32, double>> points;
};

/** The parameter changes of a block; only the host writes them. */
class ChangeList final : public Steinberg::Vst::IParameterChanges {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
        return index >= 0 && static_cast<std::size_t>(index) < queues.size() ? &queues[static_cast<std::size_t>(index)]
                                                                                : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID&,
                                                                  Steinberg::int32& index) override {
        index = -1;
        return nullptr;
    }

    std::vector<PointQueue> queues;
};

#pragma GCC diagnostic pop

/** The VST3 id of the framework's hosted parameter number index. */
Steinberg::Vst::ParamID vst3IdOf(juce::AudioPluginInstance& instance, int index) {
    const auto& parameters = instance.getParameters();
    if (index < 0 || index >= parameters.size()) throw std::runtime_error("no parameter " + std::to_string(index));
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(parameters[index]);
    if (hosted == nullptr) throw std::runtime_error("parameter " + std::to_string(index) + " has no VST3 id");
    return static_cast<Steinberg::Vst::ParamID>(hosted->getParameterID().getLargeIntValue());
}

/** Renders in into out through the audio processor's own process call, with the sweeps' points
    in every block; returns what the process calls allocated and freed. */
plumora::test::AllocationCounts renderThroughProcess(juce::AudioPluginInstance& instance, const RenderOptions& options,
                                                     const std::vector<float>& in, std::vector<float>& out,
                                                     plumora::test::CallCounts& callsInProcess) {
    namespace Vst = Steinberg::Vst;
    auto* component = componentOf(instance);
    auto* processor = audioProcessorOf(instance);
    if (component == nullptr || processor == nullptr) throw std::runtime_error("no VST3 audio processor");
    const auto channelsOf = [&](Vst::BusDirection direction) {
        std::vector<int> channels;
        for (Steinberg::int32 b = 0; b < component->getBusCount(Vst::kAudio, direction); ++b) {
            Vst::BusInfo info{};
            if (component->getBusInfo(Vst::kAudio, direction, b, info) != Steinberg::kResultOk)
                throw std::runtime_error("no bus info");
            channels.push_back(info.channelCount);
        }
        return channels;
    };
    // Every channel of every bus gets a buffer; the sample file fills and takes the first two.
    const auto busesOf = [&](const std::vector<int>& channels, std::vector<std::vector<float>>& storage,
                             std::vector<std::vector<float*>>& pointers) {
        std::vector<Vst::AudioBusBuffers> buses(channels.size());
        pointers.resize(channels.size());
        for (std::size_t b = 0; b < channels.size(); ++b) {
            for (int c = 0; c < channels[b]; ++c) {
                storage.emplace_back(static_cast<std::size_t>(options.maxBlock), 0.0f);
                pointers[b].push_back(storage.back().data());
            }
            buses[b].numChannels = channels[b];
            buses[b].channelBuffers32 = pointers[b].data();
        }
        return buses;
    };
    // A vector's buffer stays where it is when the vector holding it grows.
    std::vector<std::vector<float>> inputStorage, outputStorage;
    std::vector<std::vector<float*>> inputPointers, outputPointers;
    std::vector<Vst::AudioBusBuffers> inputs = busesOf(channelsOf(Vst::kInput), inputStorage, inputPointers);
    std::vector<Vst::AudioBusBuffers> outputs = busesOf(channelsOf(Vst::kOutput), outputStorage, outputPointers);
    std::vector<float*> flatInputs, flatOutputs;
    for (auto& bus : inputPointers) flatInputs.insert(flatInputs.end(), bus.begin(), bus.end());
    for (auto& bus : outputPointers) flatOutputs.insert(flatOutputs.end(), bus.begin(), bus.end());
    if (flatOutputs.size() < 2) throw std::runtime_error("fewer than two output channels");

    ChangeList changes;
    for (const auto& sweep : options.sweeps)
        changes.queues.emplace_back(vst3IdOf(instance, std::stoi(sweep.symbol)), static_cast<std::size_t>(options.maxBlock));

    plumora::test::AllocationCounts inProcess;
    const std::size_t frames = out.size() / 2;
    for (std::size_t start = 0, run = 0; start < frames; start += static_cast<std::size_t>(options.blockAt(run++))) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.blockAt(run)), frames - start));
        for (std::size_t c = 0; c < flatInputs.size(); ++c)
            for (int k = 0; k < n; ++k)
                flatInputs[c][k] = c < 2 ? in[(start + static_cast<std::size_t>(k)) * 2 + c] : 0.0f;
        for (std::size_t q = 0; q < changes.queues.size(); ++q) {
            auto& points = changes.queues[q].points;
            points.clear();
            for (int k = 0; k < n; ++k)
                points.emplace_back(k, options.sweeps[q].at(static_cast<long>(start) + k));
        }
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = static_cast<Steinberg::int32>(inputs.size());
        data.numOutputs = static_cast<Steinberg::int32>(outputs.size());
        data.inputs = inputs.data();
        data.outputs = outputs.data();
        data.inputParameterChanges = &changes;
        Steinberg::tresult result = Steinberg::kResultOk;
        plumora::test::CallCounts calls;
        const auto counts = plumora::test::countAllocations([&] {
            calls = plumora::test::countCalls([&] {
                if (static_cast<long>(run) != options.refuseAllocationsIn) {
                    result = processor->process(data);
                    return;
                }
                const plumora::test::RefuseAllocations exhausted;
                result = processor->process(data);
            });
        });
        inProcess.allocations += counts.allocations;
        inProcess.frees += counts.frees;
        callsInProcess.locks += calls.locks;
        callsInProcess.systemCalls += calls.systemCalls;
        if (result != Steinberg::kResultOk) std::printf("process %zu %d\n", run, static_cast<int>(result));
        for (int k = 0; k < n; ++k) {
            out[(start + static_cast<std::size_t>(k)) * 2] = flatOutputs[0][k];
            out[(start + static_cast<std::size_t>(k)) * 2 + 1] = flatOutputs[1][k];
        }
    }
    processor->release();
    return inProcess;
}

int render(const std::string& bundle, const RenderOptions& options) {
    if (!options.ports.empty() || !options.restoreLater.empty() || options.refuseSave)
        throw std::runtime_error("--port, --restore-later and --refuse-save are the LV2 host's");
    auto instance = load(bundle, options.rate, options.maxBlock);
    instance->enableAllBuses();

    if (!options.restoreFrom.empty()) {
        juce::MemoryBlock saved;
        if (!juce::File(options.restoreFrom).loadFileAsData(saved)) throw std::runtime_error("cannot read state");
        instance->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    }
    if (!options.tryRestore.empty()) {
        juce::MemoryBlock offered;
        if (!juce::File(options.tryRestore).loadFileAsData(offered)) throw std::runtime_error("cannot read state");
        auto* component = componentOf(*instance);
        if (component == nullptr) throw std::runtime_error("no VST3 component");
        ByteStream stream({static_cast<const char*>(offered.getData()), offered.getSize()});
        std::printf("restore %d\n", static_cast<int>(component->setState(&stream)));
    }
    const auto& parameters = instance->getParameters();
    for (const auto& [key, value] : options.sets) {
        const int index = std::stoi(key);
        if (index < 0 || index >= parameters.size()) throw std::runtime_error("no parameter " + key);
        parameters[index]->setValueNotifyingHost(std::stof(value));
    }

    // Hosts call prepareToPlay alone; the framework's hosting class skips a preparation whose
    // rate and size it has already been told.
    instance->prepareToPlay(options.rate, options.maxBlock);

    const std::vector<float> in = readFloats(options.input);
    const std::size_t frames = in.size() / 2;
    std::vector<float> out(frames * 2, 0.0f);
    juce::AudioBuffer<float> buffer(2, options.maxBlock);
    juce::MidiBuffer midi;
    const bool ownProcessCalls = !options.sweeps.empty() || options.countAllocations || options.refuseAllocationsIn >= 0;
    if (ownProcessCalls) {
        plumora::test::CallCounts calls;
        const auto counts = renderThroughProcess(*instance, options, in, out, calls);
        if (options.countAllocations) {
            std::printf("process-allocations %llu %llu\n", static_cast<unsigned long long>(counts.allocations),
                        static_cast<unsigned long long>(counts.frees));
            printCalls("process-calls", calls);
        }
    }
    for (std::size_t start = 0, run = 0; !ownProcessCalls && start < frames;
         start += static_cast<std::size_t>(options.blockAt(run++))) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.blockAt(run)), frames - start));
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

/** What the process holds: open descriptors, threads, and child processes (ended ones not yet
    reaped included). */
struct Holdings {
    int descriptors = 0;
    int threads = 0;
    int children = 0;
    bool operator==(const Holdings&) const = default;
};

int countEntries(const char* folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

/** The children of a process (this one by default), with their pid, state and command name. */
struct Child {
    long pid;
    char state;
    std::string name;
};

std::vector<Child> children(long parentPid = static_cast<long>(::getpid())) {
    std::vector<Child> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        // One line; getline reports a process that ended meanwhile instead of throwing.
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (parent == parentPid) found.push_back({std::atol(stat.c_str()), state, stat.substr(open + 1, close - open - 1)});
    }
    return found;
}

int runningPagePrograms() {
    int n = 0;
    for (const auto& child : children()) n += child.state != 'Z' && child.name == "PlumoraPageView" ? 1 : 0;
    return n;
}

/** The page-view programs that started their web engine (it runs in processes of its own). */
int pageProgramsWithEngine() {
    int n = 0;
    for (const auto& child : children())
        n += child.state != 'Z' && child.name == "PlumoraPageView" && !children(child.pid).empty() ? 1 : 0;
    return n;
}

int logXError(Display* display, XErrorEvent* event) {
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, static_cast<int>(event->request_code));
    return 0;
}

Holdings holdings() {
    return {countEntries("/proc/self/fd") - 1, countEntries("/proc/self/task"), static_cast<int>(children().size())};
}

/** The holdings once three readings 100 ms apart agree (at most 5 s of them). */
Holdings steadyHoldings() {
    Holdings last = holdings();
    for (int same = 0, reading = 0; same < 2 && reading < 50; ++reading) {
        plumora::test::dispatchPending(100);
        const Holdings now = holdings();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

void print(const char* what, const Holdings& h) {
    std::printf("%s %d %d %d\n", what, h.descriptors, h.threads, h.children);
    if (std::getenv("PLUMORA_HOST_DETAILS") != nullptr) {
        for (const auto& child : children()) std::printf("  child %ld %c %s\n", child.pid, child.state, child.name.c_str());
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream in(entry.path() / "comm");
            std::string name;
            std::getline(in, name);
            std::printf("  thread %s\n", name.c_str());
        }
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            std::printf("  fd %s\n", std::filesystem::read_symlink(entry.path(), error).c_str());
        }
    }
    std::fflush(stdout);
}

/** The audio side of a host: every instance's blocks on a thread of its own, paced like a sound
    card, fed with a tone. */
class AudioThread {
public:
    explicit AudioThread(std::vector<juce::AudioPluginInstance*> instances)
        : instances(std::move(instances)), thread([this] { run(); }) {}
    ~AudioThread() {
        running = false;
        thread.join();
    }

private:
    void run() {
        constexpr int block = 512;
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        double phase = 0.0;
        auto next = std::chrono::steady_clock::now();
        while (running) {
            for (auto* instance : instances) {
                for (int i = 0; i < block; ++i) {
                    const auto sample = static_cast<float>(0.3 * std::sin(phase));
                    phase += 2.0 * juce::MathConstants<double>::pi * 330.0 / 48000.0;
                    buffer.setSample(0, i, sample);
                    buffer.setSample(1, i, sample);
                }
                instance->processBlock(buffer, midi);
            }
            next += std::chrono::microseconds(1000000LL * block / 48000);
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<juce::AudioPluginInstance*> instances;
    std::atomic<bool> running{true};
    std::thread thread;
};

/** One editor in a window of its own, as a host shows it. */
std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& instance, int index) {
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditorIfNeeded());
    if (editor == nullptr) throw std::runtime_error("the plug-in has no editor");
    editor->setTopLeftPosition(20, 20 + index * 380);
    editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible(true);
    return editor;
}

void closeEditor(juce::AudioPluginInstance& instance, std::unique_ptr<juce::AudioProcessorEditor>& editor) {
    if (editor == nullptr) return;
    instance.editorBeingDeleted(editor.get());
    editor.reset();
}

/** Waits, dispatching messages, until done() holds; throws when it never does. */
void await(const std::function<bool()>& done, const char* what) {
    if (!plumora::test::dispatchUntil(done, 60000)) throw std::runtime_error(std::string("never ") + what);
}

int editors(const std::string& bundle, int argc, char** argv) {
    int count = 1, cycles = 1, pauseMs = 0;
    bool hold = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--hold") {
            hold = true;
            continue;
        }
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + option);
        const int value = std::atoi(argv[++i]);
        if (option == "--instances") count = value;
        else if (option == "--cycles") cycles = value;
        else if (option == "--pause-ms") pauseMs = value;
        else throw std::runtime_error("unknown option " + option);
    }
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<juce::AudioPluginInstance*> running;
    for (int i = 0; i < count; ++i) {
        instances.push_back(load(bundle, 48000.0, 512));
        instances.back()->enableAllBuses();
        instances.back()->prepareToPlay(48000.0, 512);
        running.push_back(instances.back().get());
    }
    AudioThread audio(running);
    plumora::test::dispatchPending(200);
    const Holdings before = holdings();
    print("before", before);
    Holdings settled;

    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> open(instances.size());
    const auto openAll = [&] {
        for (std::size_t i = 0; i < instances.size(); ++i) open[i] = openEditor(*instances[i], static_cast<int>(i));
    };
    const auto closeAll = [&] {
        for (std::size_t i = 0; i < instances.size(); ++i) closeEditor(*instances[i], open[i]);
    };
    if (hold) {
        openAll();
        plumora::test::dispatchPending(200);
        std::printf("shown %d\n", runningPagePrograms());
        std::fflush(stdout);
        std::atomic<bool> inputEnded{false};
        std::thread reader([&] {
            for (std::string line; std::getline(std::cin, line);) {
                if (line == "reopen") {
                    juce::MessageManager::callAsync([&closeAll, &openAll] {
                        closeAll();
                        openAll();
                        std::printf("reopened\n");
                        std::fflush(stdout);
                    });
                    continue;
                }
                // Hides or shows the editors' windows, keeping the editors, as a host whose
                // close button only hides its window does.
                if (line != "hide" && line != "show") continue;
                juce::MessageManager::callAsync([&open, visible = line == "show"] {
                    for (auto& editor : open)
                        if (editor != nullptr) editor->setVisible(visible);
                    // Nothing else may make the framework send its requests for a long while.
                    if (auto* windows = juce::XWindowSystem::getInstanceWithoutCreating())
                        XSync(windows->getDisplay(), False);
                    std::printf("%s\n", visible ? "showing" : "hidden");
                    std::fflush(stdout);
                });
            }
            inputEnded = true;
        });
        plumora::test::dispatchUntil([&] { return inputEnded.load(); }, 24 * 3600 * 1000);
        reader.join();
        closeAll();
    } else {
        for (int cycle = 0; cycle < cycles; ++cycle) {
            openAll();
            await([&] { return runningPagePrograms() == count; }, "started every page-view program");
            closeAll();
            if (cycle == 0) {
                // What the plug-in's framework keeps from its first editor on (its display
                // connection, its timer thread) is in these counts, once the closed editors'
                // programs are reaped and their reaper threads have let go of their descriptors.
                plumora::test::dispatchUntil([&] { return holdings().children == before.children; }, 30000);
                settled = steadyHoldings();
                print("settled", settled);
            }
        }
        // The plug-in's framework moves its message thread once no view is left.
        plumora::test::dispatchPending(pauseMs);
        openAll();
        // The web engine's own processes are the page-view programs' children.
        await([&] { return pageProgramsWithEngine() == count; }, "started the page-view programs again");
        plumora::test::dispatchPending(1000);
        closeAll();
    }
    // On a loaded machine the last reaper threads may still hold a descriptor for a while: wait
    // for the settled counts (what stays beyond them after 10 s is kept for good).
    const bool measuredSettled = !hold;
    plumora::test::dispatchUntil(
        [&] {
            const Holdings now = holdings();
            return now.children == before.children &&
                   (!measuredSettled || (now.descriptors <= settled.descriptors && now.threads <= settled.threads));
        },
        30000);
    print("after", steadyHoldings());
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
    if (command == "editor") return editors(bundle, argc, argv);
    if (command == "state-stress") {
        const StressOptions options = parseStressOptions(argc, argv);
        return runStateStress([&] { return std::make_unique<Vst3StressInstance>(bundle, options.rate, options.block); },
                              options);
    }
    if (const int raw = runRawCommand(bundle, command, argc, argv); raw >= 0) return raw;
    if (command != "render") throw std::runtime_error("unknown command " + command);
    return render(bundle, parseRenderOptions(argc, argv));
}

} // namespace

int main(int argc, char** argv) {
    // Like most hosts, this one writes X errors down and goes on (Xlib's default ends the
    // process; the framework installs its own handler only in stand-alone applications).
    XSetErrorHandler(&logXError);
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
