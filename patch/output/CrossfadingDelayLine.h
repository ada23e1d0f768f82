#pragma once
// The delay line of the random delay: a one-channel delay memory read with linear interpolation
// whose tap does not follow a changing delay sample by sample. Whenever the requested delay
// differs from the current tap after a crossfade has finished, the line moves to the new tap with
// a linear crossfade of 50 ms; changes during a crossfade wait until it ends.

#include "patch/dsp/DelayLine.h"

#include <cmath>
#include <cstdint>

namespace Patchkit::output {

class CrossfadingDelayLine {
public:
    static constexpr double maxDelaySeconds = 0.05;
    static constexpr double crossfadeMs = 50.0;

    /** The data reference's name and number (initialisation). */
    void describe(const char* name, std::int64_t dataRefIndex) noexcept { line.describe(name, dataRefIndex); }
    void makeView() { line.makeView(); }
    /** The maximum delay max(2, floor(rate x 0.05)) samples, in a power-of-two memory. */
    void request(double sampleRate) noexcept;
    void allocate(EngineInterface* engine) { line.allocate(engine); }
    /** Preparation: crossfade length, maximum delay, cleared memory, no tap yet. */
    void prepare(EngineInterface* engine, double sampleRate);
    bool updateDataView(std::int64_t index) noexcept { return line.updateDataView(index); }

    /** One sample: stores x and returns the line read at delaySamples (crossfaded as above). A
     *  non-finite delay keeps the current tap. Audio thread; no allocation. */
    double tick(double x, double delaySamples) noexcept {
        if (!std::isfinite(delaySamples)) delaySamples = lastDelay < 0.0 ? 0.0 : lastDelay;
        if (lastDelay == -1.0) lastDelay = delaySamples;
        double y = 0.0;
        if (remaining > 0) {
            const double q = static_cast<double>(remaining) / static_cast<double>(crossfadeLength);
            y = line.read(fadeFrom) * q + line.read(lastDelay) * (1.0 - q);
            --remaining;
        } else if (delaySamples != lastDelay) {
            remaining = crossfadeLength;
            fadeFrom = lastDelay;
            lastDelay = delaySamples;
            y = line.read(fadeFrom);
            --remaining;
        } else {
            y = line.read(delaySamples);
        }
        line.write(x);
        line.step();
        return y;
    }

    const dsp::DelayLine& memory() const noexcept { return line; }
    dsp::DelayLine& memory() noexcept { return line; }
    std::int64_t crossfadeSamples() const noexcept { return crossfadeLength; }
    double currentDelay() const noexcept { return lastDelay; }
    bool crossfading() const noexcept { return remaining > 0; }

private:
    dsp::DelayLine line;
    std::int64_t crossfadeLength = 0;  // N
    std::int64_t remaining = 0;        // R, samples of the crossfade still to go
    double lastDelay = -1.0;           // L, the current tap; -1 before the first sample
    double fadeFrom = 0.0;             // K, the tap the crossfade leaves
};

} // namespace Patchkit::output
