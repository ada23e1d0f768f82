// The VST3 binary's entry points. The framework's VST3 wrapper does the work; its entry points
// are compiled under other names (see CMakeLists.txt) and these wrap them, as Lv2Entry.cpp wraps
// the LV2 wrapper's: no exception leaves a call of the factory's, the component's or its audio
// processor's for the host, and a state the processor refuses is reported to the host as refused
// (the framework's component answers success whatever the processor made of it). The process
// call runs as an audio thread: the host's parameter changes the framework applies there take
// the parameters' non-allocating path. Everything else the host asks of the component
// (connection, units) it gets from the framework's object.

#include "bundles/EntryShield.h"
#include "plugin/host/PatchkitAudioProcessor.h"
#include "plugin/host/StateRestoreWatch.h"
#include "runtime/Log.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

extern "C" Steinberg::IPluginFactory* PLUGIN_API plumoraFrameworkGetPluginFactory();
extern "C" bool plumoraFrameworkModuleEntry(void* sharedLibraryHandle);
extern "C" bool plumoraFrameworkModuleExit();

namespace {

using namespace Steinberg;

/** Runs an entry point's body under the guard of EntryShield.h; the host gets `failed`. */
template <typename Result, typename Body>
Result shielded(Result failed, Body&& body) {
    return Orvale::entry::shielded("VST3", failed, std::forward<Body>(body));
}

bool sameIid(const void* a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

/** The framework keeps a few bytes of its own after the processor's chunk in the stream. */
constexpr int64 maxStateStreamBytes = static_cast<int64>(Orvale::PatchkitAudioProcessor::maxStateBytes) + (64 << 10);

// The interfaces are released, never deleted, through their base pointers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** One of our objects over one of the framework's: counts its references, and is deleted by
    the release that takes the last. */
template <typename... Interfaces>
class Shell : public Interfaces... {
public:
    virtual ~Shell() = default;
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --references;
        if (left == 0) shielded<int>(0, [this] { delete this; return 0; });
        return left;
    }

private:
    std::atomic<uint32> references{1};
};

/** Silences every output channel of the host's block. */
void silenceOutputs(Vst::ProcessData& data) noexcept {
    if (data.outputs == nullptr || data.numSamples <= 0) return;
    const auto samples = static_cast<std::size_t>(data.numSamples);
    for (int32 b = 0; b < data.numOutputs; ++b) {
        Vst::AudioBusBuffers& bus = data.outputs[b];
        for (int32 c = 0; c < bus.numChannels; ++c) {
            if (data.symbolicSampleSize == Vst::kSample64) {
                if (bus.channelBuffers64 != nullptr && bus.channelBuffers64[c] != nullptr)
                    std::fill_n(bus.channelBuffers64[c], samples, 0.0);
            } else if (bus.channelBuffers32 != nullptr && bus.channelBuffers32[c] != nullptr) {
                std::fill_n(bus.channelBuffers32[c], samples, 0.0f);
            }
        }
        bus.silenceFlags = bus.numChannels >= 64 ? ~uint64{0} : (uint64{1} << bus.numChannels) - 1;
    }
}

/** The framework's component, with its state calls, the rest of IComponent and its audio
    processor shielded. One object answers for both interfaces, as hosts expect of a component. */
class ComponentShell final : public Shell<Vst::IComponent, Vst::IAudioProcessor> {
public:
    /** Takes over the caller's reference to inner. */
    explicit ComponentShell(Vst::IComponent* inner) : inner(inner) {
        if (inner->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk)
            processor = nullptr;
    }
    ~ComponentShell() override {
        if (processor != nullptr) processor->release();
        inner->release();
    }
    ComponentShell(const ComponentShell&) = delete;
    ComponentShell& operator=(const ComponentShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (obj == nullptr) return kInvalidArgument;
            if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, Vst::IComponent::iid)) {
                addRef();
                *obj = static_cast<Vst::IComponent*>(this);
                return kResultOk;
            }
            if (sameIid(iid, Vst::IAudioProcessor::iid) && processor != nullptr) {
                addRef();
                *obj = static_cast<Vst::IAudioProcessor*>(this);
                return kResultOk;
            }
            return inner->queryInterface(iid, obj);
        });
    }

    tresult PLUGIN_API initialize(FUnknown* context) override {
        return shielded<tresult>(kInternalError, [&] { return inner->initialize(context); });
    }
    tresult PLUGIN_API terminate() override {
        return shielded<tresult>(kInternalError, [&] { return inner->terminate(); });
    }
    tresult PLUGIN_API getControllerClassId(TUID classId) override {
        return shielded<tresult>(kInternalError, [&] { return inner->getControllerClassId(classId); });
    }
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override {
        return shielded<tresult>(kInternalError, [&] { return inner->setIoMode(mode); });
    }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection dir) override {
        return shielded<int32>(0, [&] { return inner->getBusCount(type, dir); });
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override {
        return shielded<tresult>(kInternalError, [&] { return inner->getBusInfo(type, dir, index, bus); });
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& in, Vst::RoutingInfo& out) override {
        return shielded<tresult>(kInternalError, [&] { return inner->getRoutingInfo(in, out); });
    }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override {
        return shielded<tresult>(kInternalError, [&] { return inner->activateBus(type, dir, index, state); });
    }
    tresult PLUGIN_API setActive(TBool state) override {
        return shielded<tresult>(kInternalError, [&] { return inner->setActive(state); });
    }

    tresult PLUGIN_API setState(IBStream* state) override {
        return shielded<tresult>(kResultFalse, [&]() -> tresult {
            if (state == nullptr) return kInvalidArgument;
            // The size first: a stream that no state within the limit fills is refused before
            // the framework reads it (the framework seeks back to the start itself).
            int64 end = 0;
            if (state->seek(0, IBStream::kIBSeekEnd, &end) == kResultTrue && end > maxStateStreamBytes) {
                Orvale::Error("Host state not restored, the current state is kept: the state stream is " + std::to_string(end) +
                                  " bytes, above the " +
                                  std::to_string(Orvale::PatchkitAudioProcessor::maxStateBytes >> 20) +
                                  " MiB a state may hold; it was not read",
                              "VST3");
                return kResultFalse;
            }
            Orvale::StateRestoreWatch watch;
            const tresult result = inner->setState(state);
            // The processor logged why it refused.
            return result == kResultOk && watch.reached() && watch.refused() ? kResultFalse : result;
        });
    }
    tresult PLUGIN_API getState(IBStream* state) override {
        return shielded<tresult>(kResultFalse, [&] { return inner->getState(state); });
    }

    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Vst::SpeakerArrangement* outputs, int32 numOuts) override {
        return shielded<tresult>(kResultFalse,
                                 [&] { return processor->setBusArrangements(inputs, numIns, outputs, numOuts); });
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override {
        return shielded<tresult>(kResultFalse, [&] { return processor->getBusArrangement(dir, index, arr); });
    }
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override {
        return shielded<tresult>(kResultFalse, [&] { return processor->canProcessSampleSize(symbolicSampleSize); });
    }
    uint32 PLUGIN_API getLatencySamples() override {
        return shielded<uint32>(0, [&] { return processor->getLatencySamples(); });
    }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override {
        return shielded<tresult>(kResultFalse, [&] { return processor->setupProcessing(setup); });
    }
    tresult PLUGIN_API setProcessing(TBool state) override {
        return shielded<tresult>(kResultFalse, [&] { return processor->setProcessing(state); });
    }
    /** An audio thread's call: a failure is noted without allocating, and the block is silent. */
    tresult PLUGIN_API process(Vst::ProcessData& data) override {
        return Orvale::entry::audioShielded(
            "VST3", "process", "the block is silent", [&] { return processor->process(data); },
            [&] {
                silenceOutputs(data);
                return tresult{kResultFalse};
            });
    }
    uint32 PLUGIN_API getTailSamples() override {
        return shielded<uint32>(Vst::kNoTail, [&] { return processor->getTailSamples(); });
    }

private:
    Vst::IComponent* inner;
    /** Handed out only when the framework's component has one. */
    Vst::IAudioProcessor* processor = nullptr;
};

/** The framework's factory; the components it makes come wrapped. */
class FactoryShell final : public Shell<IPluginFactory3> {
public:
    /** Takes over the caller's reference to inner. */
    explicit FactoryShell(IPluginFactory* inner) : inner(inner) {
        if (inner->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&inner2)) != kResultOk) inner2 = nullptr;
        if (inner->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&inner3)) != kResultOk) inner3 = nullptr;
    }
    ~FactoryShell() override {
        if (inner3 != nullptr) inner3->release();
        if (inner2 != nullptr) inner2->release();
        inner->release();
    }
    FactoryShell(const FactoryShell&) = delete;
    FactoryShell& operator=(const FactoryShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (obj == nullptr) return kInvalidArgument;
            *obj = nullptr;
            if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginFactory::iid) ||
                (sameIid(iid, IPluginFactory2::iid) && inner2 != nullptr) ||
                (sameIid(iid, IPluginFactory3::iid) && inner3 != nullptr)) {
                addRef();
                *obj = static_cast<IPluginFactory3*>(this);
                return kResultOk;
            }
            return kNoInterface;
        });
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        return shielded<tresult>(kInternalError, [&] { return inner->getFactoryInfo(info); });
    }
    int32 PLUGIN_API countClasses() override {
        return shielded<int32>(0, [&] { return inner->countClasses(); });
    }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        return shielded<tresult>(kInternalError, [&] { return inner->getClassInfo(index, info); });
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (obj == nullptr) return kInvalidArgument;
            *obj = nullptr;
            const tresult result = inner->createInstance(cid, iid, obj);
            if (result != kResultOk || *obj == nullptr || iid == nullptr || !sameIid(iid, Vst::IComponent::iid))
                return result;
            auto* component = static_cast<Vst::IComponent*>(*obj);
            *obj = nullptr;
            try {
                *obj = static_cast<Vst::IComponent*>(new ComponentShell(component));
            } catch (...) {
                component->release();
                throw;
            }
            return kResultOk;
        });
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        return shielded<tresult>(kInternalError,
                                 [&] { return inner2 != nullptr ? inner2->getClassInfo2(index, info) : kNotImplemented; });
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        return shielded<tresult>(
            kInternalError, [&] { return inner3 != nullptr ? inner3->getClassInfoUnicode(index, info) : kNotImplemented; });
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override {
        return shielded<tresult>(kInternalError,
                                 [&] { return inner3 != nullptr ? inner3->setHostContext(context) : kNotImplemented; });
    }

private:
    IPluginFactory* inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
};

#pragma GCC diagnostic pop

} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory() {
    return shielded<IPluginFactory*>(nullptr, []() -> IPluginFactory* {
        IPluginFactory* inner = plumoraFrameworkGetPluginFactory();
        if (inner == nullptr) return nullptr;
        try {
            return new FactoryShell(inner);
        } catch (...) {
            inner->release();
            throw;
        }
    });
}

extern "C" SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle) {
    return shielded(false, [&] { return plumoraFrameworkModuleEntry(sharedLibraryHandle); });
}

extern "C" SMTG_EXPORT_SYMBOL bool ModuleExit() {
    return shielded(false, [] { return plumoraFrameworkModuleExit(); });
}
