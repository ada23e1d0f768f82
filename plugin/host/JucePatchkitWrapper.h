#pragma once
// The block-size adapter and the windowed RMS meter under the names the host layer uses. They
// are the framework-free classes; the processor hands them the pointers of juce::AudioBuffers.

#include "plugin/LevelMeters.h"
#include "plugin/PatchkitWrapper.h"

namespace Orvale {

template <typename T>
using JucePatchkitWrapper = PatchkitWrapper<T>;

} // namespace Orvale
