/*
 * Connects JUCE's processor callbacks to the audio path and the patch core. prepareToPlay readies
 * the audio path and publishes the rate, block size and latency that come out of it. processBlock
 * and processBlockBypassed then hand the path the host's buffer to work on in place, and the tail
 * length is computed from the prepared rate and the current parameter values. Editors come from
 * one factory shared by every processor in the process, empty until setEditorFactory fills it.
 */
#include "plugin/host/PlumoraAudioProcessor.h"

#include "patch/ParameterTable.h"
#include "patch/TailBound.h"
#include "plugin/CompiledDocuments.h"
#include "plugin/host/HostThreadCancellation.h"
#include "runtime/Log.h"

#include <utility>

namespace {

Orvale::EditorFactory& installedEditorFactory() {
    static Orvale::EditorFactory factory;
    return factory;
}

const Patchkit::BinaryDataImpl& noBinaryData() {
    static const Patchkit::BinaryDataImpl empty;
    return empty;
}

} // namespace

// At the default width of 817 the page area is 817 / 2.8159, about 290, high; with the header of
// 32 that makes about 322.
const Orvale::UIDimensions PlumoraAudioProcessor::editorDimensions{2.8159310817718506f, 545, 817, 1308, 32};

PlumoraAudioProcessor::PlumoraAudioProcessor()
    : PlumoraAudioProcessor(Patchkit::patcherDescription(), Patchkit::patcherPresets(), noBinaryData(),
                            Orvale::GASettings::fromBuild(),
                            Orvale::PatchkitParameterFactory(Patchkit::patcherDescription())) {}

PlumoraAudioProcessor::PlumoraAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                                             const Patchkit::BinaryData& binaryData,
                                             const Orvale::GASettings& analytics,
                                             const Orvale::PatchkitParameterFactory& factory)
    : Orvale::PatchkitAudioProcessor(description, presets, binaryData, analytics, factory) {}

// Both stops belong in the most derived destructor: once this body ends, members and overrides of
// this class are gone for anything still running.
PlumoraAudioProcessor::~PlumoraAudioProcessor() {
    stopEventDelivery();
    stopBackgroundThread();
}

bool PlumoraAudioProcessor::hasEditor() const {
    return static_cast<bool>(installedEditorFactory());
}

// Goes from the name to the patch index to the host index, and gives null when either step finds
// nothing. ControlPorts leaves the parameter returned here out of its ports.
juce::AudioProcessorParameter* PlumoraAudioProcessor::getBypassParameter() const {
    const auto& factory = getParameterFactory();
    const auto named = factory.getNameToIndex().find("Bypass");
    if (named == factory.getNameToIndex().end()) return nullptr;
    const auto hostIndex = factory.getIndexFromPatchkitIndex(named->second);
    return hostIndex ? getParameters()[*hostIndex] : nullptr;
}

void PlumoraAudioProcessor::setEditorFactory(Orvale::EditorFactory factory) {
    installedEditorFactory() = std::move(factory);
}

bool PlumoraAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty()) return false;
    // Only the main buses' channel counts decide: mono to stereo passes, while stereo to mono or a
    // disabled main input (0 channels) is refused.
    const int inputs = layouts.getMainInputChannels();
    return (inputs == 1 || inputs == 2) && layouts.getMainOutputChannels() == 2;
}

void PlumoraAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock) {
    // The audio path goes first, since the values stored and reported below come out of its
    // preparation.
    const Orvale::PlumoraAudioPath::Preparation prepared = audio.prepareToPlay(sampleRate, samplesPerBlock);
    preparedBlockSize.store(audio.getWrapper().hostBlockSize, std::memory_order_relaxed);
    preparedSampleRate.store(prepared.sampleRate, std::memory_order_relaxed);
    setLatencySamples(prepared.latency);
    Orvale::PatchkitAudioProcessor::prepareToPlay(sampleRate, samplesPerBlock);
}

void PlumoraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    Orvale::renderWithCancellationHeld([&] {
        // While the thread is marked, PendingEvents::announce() only sets its flag and posts no
        // message.
        const Orvale::AudioThreadScope audioThread;
        const int channels = buffer.getNumChannels();
        const int samples = buffer.getNumSamples();
        if (samples == 0) {
            applyPendingChanges();
            return;
        }
        // With mono in and stereo out the buffer still has 2 channels, so the input count is
        // passed separately.
        audio.processBlock(buffer.getArrayOfWritePointers(), channels, samples, getTotalNumInputChannels());
        if (audio.openEditors.load(std::memory_order_relaxed) > 0 && Orvale::_LogExists.load(std::memory_order_relaxed))
            getProcessingStatistics().fold(samples, channels);
    });
}

void PlumoraAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    Orvale::renderWithCancellationHeld([&] {
        audio.processBlockBypassed(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                                   getTotalNumInputChannels());
    });
}

double PlumoraAudioProcessor::getTailLengthSeconds() const {
    namespace p = Patchkit::parameters;
    auto& channel = getCore().getParameterInterface();
    if (channel.getNumParameters() <= p::PredelayStd) return 0.0;
    const double prepared = getPreparedSampleRate();
    // The fallback also keeps the division below from a zero rate. A latency of 480 samples at
    // 48000 adds 0.01 s.
    const double sampleRate = prepared > 0.0 ? prepared : 48000.0;
    const Patchkit::tail::Settings settings{channel.getParameterValue(p::Decay), channel.getParameterValue(p::SizeStd),
                                            channel.getParameterValue(p::PredelayStd), sampleRate};
    return Patchkit::tail::tailSeconds(settings) + getLatencySamples() / sampleRate;
}

juce::AudioProcessorEditor* PlumoraAudioProcessor::createNewEditor() {
    audio.meters.dryRMS.requestRingZeroing();
    audio.meters.wetRMS.requestRingZeroing();
    const auto& factory = installedEditorFactory();
    return factory ? factory(*this, editorDimensions) : nullptr;
}
