#pragma once
// The number~ object that watches the control signal of "pre-A" ("pre-A/number~_obj-21"). At
// most once per 100 ms, when the first sample of a block differs from the value it reported
// last, it reports that sample to its owner, which schedules it as a clock event to itself. Its
// own audio output feeds nothing, so it is not computed; its mode and message value are kept for
// the messages that set them.

#include "runtime/Types.h"

#include <cmath>
#include <cstdint>

namespace Patchkit {

class ControlMonitor {
public:
    static constexpr double reportIntervalMs = 100.0;
    /** "mode" values: 1 makes the output follow the message value, 2 the watched signal. */
    static constexpr double followValueMode = 1.0;
    static constexpr double copySignalMode = 2.0;

    /** Start values: mode clear, value 0, nothing reported yet. */
    void clear() noexcept { *this = ControlMonitor{}; }
    /** The interval in samples at this rate; the countdown starts over. */
    void prepare(double sampleRate) noexcept {
        intervalSamples = static_cast<std::int64_t>(std::trunc(reportIntervalMs * sampleRate * 0.001));
        countdownSamples = intervalSamples;
    }

    /**
     * After a block of `frames` samples whose watched signal began with `firstSample`: true when
     * that sample is due to be reported (it differs from the last report, or is NaN, and the
     * interval has run out); it then becomes the last report and the interval starts over.
     */
    bool blockDone(double firstSample, SampleIndex frames) noexcept {
        countdownSamples -= static_cast<std::int64_t>(frames);
        // NaN differs from everything, itself included.
        if (firstSample != lastReport && countdownSamples <= 0) {
            countdownSamples = intervalSamples;
            lastReport = firstSample;
            return true;
        }
        return false;
    }

    void setCopySignal(bool copy) noexcept { copySignal = copy; }
    /** The "mode" message: 1 clears the copy flag, 2 sets it, anything else is ignored. */
    void receiveMode(double mode) noexcept {
        if (mode == followValueMode) copySignal = false;
        if (mode == copySignalMode) copySignal = true;
    }
    /** The "sig" message. */
    void receiveValue(double v) noexcept { value = v; }

    bool copiesSignal() const noexcept { return copySignal; }
    double getValue() const noexcept { return value; }
    double getLastReport() const noexcept { return lastReport; }
    std::int64_t getIntervalSamples() const noexcept { return intervalSamples; }

private:
    bool copySignal = false;
    double value = 0.0;
    std::int64_t intervalSamples = 0;
    std::int64_t countdownSamples = 0;
    double lastReport = 0.0;
};

} // namespace Patchkit
