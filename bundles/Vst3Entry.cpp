// The VST3 binary's entry points. The framework's VST3 wrapper does the work; its entry points
// are compiled under other names (see CMakeLists.txt) and these wrap them, as Lv2Entry.cpp wraps
// the LV2 wrapper's: the host gets our factory, and the components and edit controllers it makes
// come in our shells (Vst3ComponentShell.h, Vst3ControllerShell.h), so no exception leaves a call
// of the plug-in's for the host and no object of the framework's is handed out unguarded.

#include "bundles/Vst3ComponentShell.h"
#include "bundles/Vst3ControllerShell.h"
#include "editor/PluginBundle.h"
#include "plugin/host/JuceAudioProcessor.h"

#include <pluginterfaces/base/ipluginbase.h>

extern "C" Steinberg::IPluginFactory* PLUGIN_API plumoraFrameworkGetPluginFactory();
extern "C" bool plumoraFrameworkModuleEntry(void* sharedLibraryHandle);
extern "C" bool plumoraFrameworkModuleExit();

namespace {

using namespace Steinberg;
using Orvale::vst3::sameIid;
using Orvale::vst3::shielded;

// The interfaces are released, never deleted, through their base pointers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** The framework's factory; the components and controllers it makes come in our shells. */
class FactoryShell final : public Orvale::vst3::Shell<IPluginFactory3> {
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
            if (cid == nullptr || iid == nullptr) return kInvalidArgument;
            void* made = nullptr;
            tresult result = kInternalError;
            {
                // The framework's message thread runs meanwhile: the processor's events wait until
                // the component around it, which they reach, is complete.
                const Patchkit::JuceAudioProcessor::HoldEventsOfNewProcessors hold;
                result = inner->createInstance(cid, FUnknown::iid, &made);
            }
            // Taken in any case, so no later call on this thread finds a processor that is gone.
            juce::AudioProcessor* processor = Orvale::takeProcessorCreatedOnThisThread();
            if (result != kResultOk || made == nullptr) return result != kResultOk ? result : kNoInterface;
            auto* adapter = dynamic_cast<Patchkit::JuceAudioProcessor*>(processor);
            if (adapter != nullptr) adapter->releaseHeldEvents();
            if (processor != nullptr) learnStepCounts(*processor);
            FUnknown* shell = wrap(static_cast<FUnknown*>(made), cid, adapter);
            if (shell == nullptr) return kNoInterface;
            const tresult answered = shell->queryInterface(iid, obj);
            shell->release();
            return answered;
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
    /** The step counts of the processor's parameters of a few values, for the controllers. */
    static void learnStepCounts(const juce::AudioProcessor& processor) {
        for (const auto* parameter : processor.getParameters()) {
            const int steps = parameter->getNumSteps();
            if (steps < 2 || steps >= juce::AudioProcessor::getDefaultNumParameterSteps()) continue;
            const juce::String title = parameter->getName(128);
            Orvale::vst3::ControllerShell::learnStepCount(
                std::u16string(reinterpret_cast<const char16_t*>(title.toUTF16().getAddress())), steps - 1);
        }
    }

    /** The shell over an object the framework made (whose reference it takes), or null for an
        object of a kind the binary does not make. */
    static FUnknown* wrap(FUnknown* made, FIDString cid, Patchkit::JuceAudioProcessor* plugin) {
        auto* component = Orvale::vst3::innerInterface<Vst::IComponent>(made);
        auto* controller = component == nullptr ? Orvale::vst3::innerInterface<Vst::IEditController>(made) : nullptr;
        made->release();
        try {
            if (component != nullptr) return static_cast<Vst::IComponent*>(new Orvale::vst3::ComponentShell(component, plugin));
            if (controller != nullptr)
                return static_cast<Vst::IEditController*>(new Orvale::vst3::ControllerShell(controller, cid));
        } catch (...) {
            if (component != nullptr) component->release();
            if (controller != nullptr) controller->release();
            throw;
        }
        return nullptr;
    }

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
