/*
 * Feeds the page the product's meter levels and registers the product editor with the processor.
 * Once install has run, the factory it sets builds an editor whose web view comes from the GTK
 * view factory. A request for "draw.json" then takes one frame from the processor's meters and
 * turns it into nested JSON objects, while a request for another name gets no value here.
 */
#include "editor/PlumoraAudioEditor.h"

#include "editor/webview/WebKitGtkView.h"

namespace {

juce::var pair(const float (&values)[2]) {
    return juce::Array<juce::var>{static_cast<double>(values[0]), static_cast<double>(values[1])};
}

// The unique_ptr owns the object until release() hands it to the returned var, whose reference
// count frees it from then on.
juce::var dryWet(const float (&dry)[2], const float (&wet)[2]) {
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("dry", pair(dry));
    object->setProperty("wet", pair(wet));
    return object.release();
}

} // namespace

PlumoraAudioEditor::PlumoraAudioEditor(PlumoraAudioProcessor& processor, Patchkit::CoreObject& coreObject,
                                       Orvale::WebBrowserComponent::Options options,
                                       const Orvale::UIDimensions& dimensions)
    : Orvale::PatchkitAudioEditor(processor, coreObject, std::move(options), dimensions),
      plumoraProcessor(processor) {}

std::optional<juce::var> PlumoraAudioEditor::getResourceJSON(const juce::String& name) {
    if (name != "draw.json")
        return std::nullopt;
    Orvale::MeterData::Frame frame{};
    if (!plumoraProcessor.getMeters().take(frame))
        return std::nullopt;
    return makeMeterFrame(frame);
}

juce::var PlumoraAudioEditor::makeMeterFrame(const Orvale::MeterData::Frame& frame) {
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("peak", dryWet(frame.dryPeak, frame.wetPeak));
    object->setProperty("rms", dryWet(frame.dryRMS, frame.wetRMS));
    return object.release();
}

void PlumoraAudioEditor::install() {
    PlumoraAudioProcessor::setEditorFactory(
        [](PlumoraAudioProcessor& processor, const Orvale::UIDimensions& dimensions) -> juce::AudioProcessorEditor* {
            const auto options =
                Orvale::WebBrowserComponent::Options{}.withViewFactory(&Orvale::WebKitGtkView::create);
            return new PlumoraAudioEditor(processor, processor.getCore(), options, dimensions);
        });
}
