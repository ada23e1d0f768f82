#pragma once
// The product processor: accepts mono or stereo in and stereo out, prepares the audio path
// (processing block, rings, core, dry run, latency), renders host blocks through the patch with
// metering, passes audio untouched while the host bypasses it, and creates the product editor.

#include "plugin/host/PatchkitAudioProcessor.h"
#include "plugin/host/UIDimensions.h"

#include <functional>

class PlumoraAudioProcessor;

namespace Orvale {
/** Makes the product editor for a processor; installed by the plug-in's entry. */
using EditorFactory = std::function<juce::AudioProcessorEditor*(PlumoraAudioProcessor&, const UIDimensions&)>;
} // namespace Orvale

class PlumoraAudioProcessor : public Orvale::PatchkitAudioProcessor {
public:
    /** The meter record the editor takes its meter frame from. */
    using Data = Orvale::MeterData;

    /** The product's editor size rules. */
    static const Orvale::UIDimensions editorDimensions;

    /** With the compiled-in patch description and factory presets. */
    PlumoraAudioProcessor();
    PlumoraAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                          const Patchkit::BinaryData& binaryData, const Orvale::GASettings& analytics,
                          const Orvale::PatchkitParameterFactory& factory);
    ~PlumoraAudioProcessor() override;

    /** Off the audio thread, never during a block. */
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    /** Main input of 1 or 2 channels and main output of exactly 2. */
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    /** Audio thread: no lock, no allocation. MIDI is ignored. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** Audio thread: only a mono input is spread to both channels. */
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::AudioProcessorEditor* createNewEditor() override;
    /** An upper bound of the time the output needs, after the input stops, to fall 90 dB below
        its level at the current Decay, Size and Predelay, the prepared sample rate (48 kHz before
        any preparation) and the reported latency. Any thread: reads the parameter channel's
        atomic values, takes no lock and allocates nothing. */
    double getTailLengthSeconds() const override;
    /** True once an editor factory is installed, since only then does createEditor make one. */
    bool hasEditor() const override;
    /** The product's Bypass host parameter, so the host shows it as its own bypass switch and
        lets the patch ramp it, instead of showing a second control of that name. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    Data& getMeters() noexcept { return audio.meters; }
    /** The latency the last preparation reported. */
    int getReportedLatency() const noexcept { return audio.getLatencySamples(); }

    /** Installs the editor factory later createNewEditor calls use. Message thread. */
    static void setEditorFactory(Orvale::EditorFactory factory);

};
