#pragma once
// How a host creates the effect. The LV2 and VST3 wrappers call createPluginFilter once per
// instance; it installs what the finished plug-in needs before the first processor exists (the
// page editor and the services, which the host layer below cannot reach itself) and builds the
// product processor. This is the one factory for instances: the bundles, the demo and the tests
// all make processors through it.

#include <juce_audio_processors/juce_audio_processors.h>

namespace Orvale {

/** Every PlumoraAudioProcessor created afterwards gets the page editor and the backend with the
    build's settings. Message thread; later calls do nothing. */
void installPluginBundle();

/** The processor createPluginFilter last made on the calling thread, once (then null). How a
    format wrapper around a framework wrapper finds the processor the framework just made. */
juce::AudioProcessor* takeProcessorCreatedOnThisThread() noexcept;

} // namespace Orvale

/** A new PlumoraAudioProcessor over copies of the compiled-in documents, with the bundle
    installed first; owned by the caller. */
juce::AudioProcessor* createPluginFilter();
