#pragma once
// The diagnostic log's buffer summary for a framework buffer: the runtime's log knows buffers only
// as a LogBufferView, so that it stays free of the framework; this overload builds the view.

#include "runtime/Log.h"
#include "runtime/LogBufferView.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace Orvale {

/** Appends the two rows summarising buffer (its size, and eight level bars of its first channel);
 *  the int is unused. Allocates nothing, so the audio thread may call it. */
inline void Log(const juce::AudioBuffer<float>& buffer, int unused) {
    const LogBufferView view{buffer.getNumChannels(), buffer.getNumSamples(), buffer.getArrayOfReadPointers(),
                             buffer.hasBeenCleared()};
    Log(view, unused);
}

} // namespace Orvale
