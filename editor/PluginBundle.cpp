#include "editor/PluginBundle.h"

#include <mutex>
#include <utility>

#include "editor/PlumoraAudioEditor.h"
#include "editor/services/Backend.h"
#include "plugin/CompiledDocuments.h"
#include "plugin/host/PlumoraAudioProcessor.h"
#include "runtime/GlobalRandom.h"

namespace Orvale {

namespace {
thread_local juce::AudioProcessor* createdOnThisThread = nullptr;
} // namespace

juce::AudioProcessor* takeProcessorCreatedOnThisThread() noexcept {
    return std::exchange(createdOnThisThread, nullptr);
}

void installPluginBundle() {
    static std::once_flag once;
    std::call_once(once, [] {
        installBackendServices();
        PlumoraAudioEditor::install();
    });
}

} // namespace Orvale

juce::AudioProcessor* createPluginFilter() {
    Orvale::installPluginBundle();
    Patchkit::restartRepeatableRandomSources();
    const nlohmann::json description = Patchkit::patcherDescription();
    const nlohmann::json presets = Patchkit::patcherPresets();
    const Orvale::GASettings analytics = Orvale::GASettings::fromBuild();
    const Orvale::PatchkitParameterFactory factory(description);
    const Patchkit::BinaryDataImpl binaryData;
    // The adapter's constructor announces the start-up events before the derived constructors
    // have run; held, no drain reaches the object until it is whole, whichever thread builds it.
    // A caller that holds events itself (a format's wrapper still being built) releases them.
    const bool callerHolds = Patchkit::JuceAudioProcessor::HoldEventsOfNewProcessors::onThisThread();
    PlumoraAudioProcessor* processor = nullptr;
    {
        const Patchkit::JuceAudioProcessor::HoldEventsOfNewProcessors hold;
        processor = new PlumoraAudioProcessor(description, presets, binaryData, analytics, factory);
    }
    if (!callerHolds) processor->releaseHeldEvents();
    Orvale::createdOnThisThread = processor;
    return processor;
}
