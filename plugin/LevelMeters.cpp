/*
 * Collects levels on the render thread and hands them to the editor through atomics. Samples fill
 * a window per channel; each full window yields one RMS, and the largest is kept until taken.
 * Block peaks are held the same way and also set newData, the one flag that lets take read both
 * peaks and RMS. resizeBuffer has to run before copyFrom can store anything, and never alongside
 * it, since it reallocates what copyFrom writes.
 */
#include "plugin/LevelMeters.h"

#include <algorithm>
#include <cmath>

namespace Orvale {

template <typename T>
void RMSMeasurement<T>::resizeBuffer() {
    if (!(sampleRate * windowMs * numChannels > 0.0f)) return;
    const int length = windowLength();
    const int channels = static_cast<int>(numChannels);
    if (length != ring.getNumSamples() || channels != ring.getNumChannels()) {
        ring.setSize(channels, length);
        std::fill(writePosition.begin(), writePosition.end(), 0);
    }
    writePosition.resize(static_cast<std::size_t>(channels), 0);
    // Atomics can be neither copied nor moved, so the vector is replaced as a whole instead of
    // resized.
    if (largestRMS.size() != static_cast<std::size_t>(channels))
        largestRMS = std::vector<std::atomic<float>>(static_cast<std::size_t>(channels));
    for (auto& value : largestRMS) value.store(0.0f);
}

template <typename T>
void RMSMeasurement<T>::copyFrom(int channel, const T* samples, int numSamples) noexcept {
    // Only the samples are cleared; write positions stay, so a window in progress completes with
    // zeros in its earlier part.
    if (zeroRequested.exchange(false, std::memory_order_acquire)) ring.clear();
    const int length = ring.getNumSamples();
    if (numSamples < 1 || length < 1 || channel < 0 || channel >= ring.getNumChannels()) return;
    int& p = writePosition[static_cast<std::size_t>(channel)];
    T* window = ring.getWritePointer(channel);
    int done = 0;
    while (done < numSamples) {
        // With a window of 1920, p at 1900 and 512 samples, 20 complete the window and 492 start
        // the next.
        const int stretch = std::min(numSamples - done, length - p);
        std::copy(samples + done, samples + done + stretch, window + p);
        p += stretch;
        done += stretch;
        if (p == length) {
            p = 0;
            double sum = 0.0;
            for (int i = 0; i < length; ++i) sum += static_cast<double>(window[i] * window[i]);
            raiseAtomic(largestRMS[static_cast<std::size_t>(channel)],
                        static_cast<float>(std::sqrt(sum / static_cast<double>(length))));
        }
    }
}

template <typename T>
float RMSMeasurement<T>::takeLargestRMS(int channel) noexcept {
    if (channel < 0 || static_cast<std::size_t>(channel) >= largestRMS.size()) return 0.0f;
    return largestRMS[static_cast<std::size_t>(channel)].exchange(0.0f);
}

template class RMSMeasurement<float>;

void MeterData::feedPeak(std::atomic<float>& peak, const float* samples, int numSamples) noexcept {
    float blockPeak = 0.0f;
    for (int i = 0; i < numSamples; ++i) {
        const float magnitude = std::fabs(samples[i]);
        // A non-finite sample would pin the meter; it shows as full scale instead.
        blockPeak = std::max(blockPeak, std::isfinite(magnitude) ? magnitude : 1.0f);
    }
    // After a take leaves 0, even a silent block raises the peak to this floor and so marks new
    // data; further silent blocks change nothing.
    const float floor = 1e-9f;
    const float before = peak.load(std::memory_order_relaxed);
    raiseAtomic(peak, std::max(blockPeak, floor));
    if (peak.load(std::memory_order_relaxed) != before) newData.store(true, std::memory_order_release);
}

bool MeterData::take(Frame& frame) noexcept {
    // The flag is cleared before the values are read, so a peak raised during the read sets it
    // again for the next take.
    if (!newData.exchange(false, std::memory_order_acquire)) return false;
    for (int k = 0; k < 2; ++k) {
        frame.dryPeak[k] = dryPeak[k].exchange(0.0f);
        frame.wetPeak[k] = wetPeak[k].exchange(0.0f);
    }
    for (int k = 0; k < 2; ++k) {
        frame.dryRMS[k] = dryRMS.takeLargestRMS(k);
        frame.wetRMS[k] = wetRMS.takeLargestRMS(k);
    }
    return true;
}

} // namespace Orvale
