#pragma once
// The product editor: the framework editor with the product's meter frame as "draw.json".

#include "editor/PatchkitAudioEditor.h"
#include "plugin/host/PlumoraAudioProcessor.h"

class PlumoraAudioEditor : public Orvale::PatchkitAudioEditor {
public:
    PlumoraAudioEditor(PlumoraAudioProcessor& processor, Patchkit::CoreObject& core,
                       Orvale::WebBrowserComponent::Options options, const Orvale::UIDimensions& dimensions);

    /** "draw.json": the meter frame while the meters hold new data; nothing otherwise. */
    std::optional<juce::var> getResourceJSON(const juce::String& name) override;

    /** {"peak": {"dry": [l, r], "wet": [l, r]}, "rms": {"dry": [l, r], "wet": [l, r]}}. */
    static juce::var makeMeterFrame(const Orvale::MeterData::Frame& frame);

    /** Makes every later PlumoraAudioProcessor create this editor. Message thread. */
    static void install();

private:
    PlumoraAudioProcessor& plumoraProcessor;
};
