#pragma once
// The level meters the editor shows: per channel, the peak since the editor last looked and the
// largest RMS of consecutive, non-overlapping windows (40 ms in this product). The render thread
// feeds them; the editor's timer takes the values. Results and peaks are atomics raised with a
// compare-and-exchange, so a concurrent take (an exchange for 0) is never lost.

#include "plugin/WrappingBuffer.h"

#include <atomic>
#include <vector>

namespace Orvale {

/** Raises target to value when value is larger; never lowers it. Lock-free. */
inline void raiseAtomic(std::atomic<float>& target, float value) noexcept {
    float current = target.load(std::memory_order_relaxed);
    while (value > current && !target.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

template <typename T>
class RMSMeasurement {
public:
    float sampleRate = 0.0f;
    float windowMs = 40.0f;
    float numChannels = 0.0f;

    /** The window in samples, truncated from single precision. */
    int windowLength() const noexcept { return static_cast<int>(sampleRate * windowMs / 1000.0f); }

    /** Sizes the ring for sampleRate, windowMs and numChannels; drops pending results. Nothing
        happens (and nothing is allocated) while their product is not above 0. */
    void resizeBuffer();

    /** Feeds numSamples samples of one channel; render thread only, allocates nothing. */
    void copyFrom(int channel, const T* samples, int numSamples) noexcept;

    /** The largest window RMS completed since the last take, exchanged for 0. */
    float takeLargestRMS(int channel) noexcept;

    /** Asks the render thread to zero the ring before it next feeds it (editor creation). */
    void requestRingZeroing() noexcept { zeroRequested.store(true, std::memory_order_release); }

private:
    ChannelBuffer<T> ring;
    std::vector<int> writePosition;
    std::vector<std::atomic<float>> largestRMS;
    std::atomic<bool> zeroRequested{false};
};

/** The product's meter record: dry (input) and wet (patch outputs 3 and 4) levels. */
struct MeterData {
    std::atomic<float> dryPeak[2]{};
    std::atomic<float> wetPeak[2]{};
    std::atomic<bool> newData{false};
    RMSMeasurement<float> dryRMS;
    RMSMeasurement<float> wetRMS;

    /** What one take hands to the editor: peaks and largest RMS since the previous take. */
    struct Frame {
        float dryPeak[2];
        float wetPeak[2];
        float dryRMS[2];
        float wetRMS[2];
    };

    /** Raises the stored peak with the block's peak, never below 1e-9; marks new data when it
        changed. */
    void feedPeak(std::atomic<float>& peak, const float* samples, int numSamples) noexcept;

    /** False (and nothing reset) when nothing was fed since the previous take. */
    bool take(Frame& frame) noexcept;
};

} // namespace Orvale
