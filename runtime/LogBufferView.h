#pragma once
// What the log needs to know of an audio buffer to summarise it. The plug-in layer builds one
// from its framework buffer (channel count, sample count, read pointers, cleared flag), so the
// runtime stays free of the framework.

namespace Orvale {

struct LogBufferView {
    int channels = 0;
    int samples = 0;
    /** One pointer per channel, each to `samples` floats; may be null when the buffer is empty. */
    const float* const* channelData = nullptr;
    /** True when the buffer is known to hold silence, so its samples need not be read. */
    bool cleared = false;
};

} // namespace Orvale
