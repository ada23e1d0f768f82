#pragma once
// "lim": a stereo-linked look-ahead peak limiter with a DC blocker in front, one limiter loop per
// channel. The gain drops at once to what keeps the detected level at the ceiling, holds while the
// hold counter has not passed the look-ahead length, then rises by the release factor per sample
// (60 dB over the release time) up to 1. The applied gain is the smaller of a fast and a slower
// one-pole smoothing of it, the audio is delayed by the look-ahead so the reduction is in place
// when the peak passes, and a final clamp keeps the output within the ceiling.
//
// Outputs: 1 and 2 the limited channels, 3 the sum of the two gain states (unused by "LIM").

#include "patch/PatcherBase.h"
#include "patch/dsp/DelayLine.h"

#include <array>
#include <vector>

namespace Patchkit {

class LookaheadLimiter final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 3};
    static constexpr std::size_t channelCount = 2;
    /** Data-reference numbers of the two look-ahead lines, channel 1 first. */
    static constexpr std::int64_t firstDataRefIndex = 2;
    /** The DC blocker: y = pole y[n-1] + x - x[n-1]. */
    static constexpr double dcBlockerPole = 0.9997;
    /** ln(1000): a one-pole whose coefficient is exp(-this / s) moves 60 dB in s samples. */
    static constexpr double sixtyDbLog = 6.9077552789821;
    /** The release never starts from below this gain, so a gain of 0 does not stay 0. */
    static constexpr double releaseFloor = 0.001;
    /** The slower smoother's coefficient is the fast one's eighth root. */
    static constexpr double slowSmootherExponent = 0.125;
    /** Line capacity in seconds of the sample rate (100 ms). */
    static constexpr double lineCapacitySeconds = 0.1;

    LookaheadLimiter() : PatcherBase(shapeOfClass) {}

    // --- Settings, both channels alike, in samples at the sample rate held now; the three times
    // are kept in ms and converted again when a preparation brings a new rate. A value whose
    // derived setting is not finite (and a negative time) is ignored, so nothing non-finite
    // reaches the loop.
    void setInputGainDb(double gainDb);
    void setOutputGainDb(double gainDb);
    void setLookaheadMs(double timeMs);
    void setCeilingDb(double ceilingDb);
    void setSmoothingMs(double timeMs);
    void setReleaseMs(double timeMs);
    void setLink(double link);

    /** While muted "LIM" does not run this limiter at all; its state waits unchanged. */
    bool isMuted() const { return muted; }
    void setMuted(bool isMutedNow) { muted = isMutedNow; }

    std::int64_t getNumDataRefs() const override { return channelCount; }
    DataRef* getDataRef(std::int64_t index) override;
    /** Requests each line's capacity at the sample rate held now (44100 before preparation). */
    void initializeObjects() override;

    // Read access for tests.
    struct ChannelView {
        double inputGain, outputGain, lookaheadSamples, ceiling, smoothing, release, link;
        double gain, fastSmoothed, slowSmoothed, holdCount;
    };
    ChannelView channel(std::size_t ch) const;
    const dsp::DelayLine& line(std::size_t ch) const { return channels[ch].line; }

protected:
    void nameDataRefs() override;
    void assignDefaults() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    std::span<std::vector<double>> frameBuffers() override { return work; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;

private:
    struct Channel {
        double inputGain = 0.0;        // linear
        double outputGain = 0.0;       // linear
        double lookaheadSamples = 0.0; // fractional
        double ceiling = 0.0;          // linear
        double smoothing = 0.0;        // fast smoother coefficient
        double release = 0.0;          // gain factor per sample in release
        double link = 0.0;             // 1 follows the louder channel, 0 only its own
        double dcInput = 0.0;          // DC blocker's previous input
        double dcOutput = 0.0;         // and previous output
        double gain = 0.0;
        double fastSmoothed = 0.0;
        double slowSmoothed = 0.0;
        double holdCount = 0.0;
        dsp::DelayLine line;
    };
    enum Work : std::size_t { DelayIn1, DelayIn2, Level1, Level2, Gain1, Gain2, Limited, Delayed1, Delayed2, workCount };

    /** The limiter loop of one channel over a block. */
    void runLoop(Channel& c, const double* level, const double* toDelay, double* limited, double* gainRecord,
                 SampleIndex frames) noexcept;
    /** Both limiter loops side by side, one lane each, with the output gain applied, and the gain
     *  sum into out[2]; false (nothing done) unless the lines move in step and both look ahead
     *  alike. */
    bool runLoopsPaired(const std::array<double*, channelCount>& level, const std::array<double*, channelCount>& toDelay,
                        double* const* out, SampleIndex frames) noexcept;
    double* workBuffer(Work w) { return work[w].data(); }
    std::int64_t lineCapacity() const;
    template <typename Set>
    void setBoth(Set set) {
        for (Channel& c : channels) set(c);
    }
    /** Samples for a time element: (ms x rate) x 0.001, the rate itself for 0; -1 when unusable. */
    double timeSamples(double timeMs) const;

    std::array<Channel, channelCount> channels;
    std::array<std::vector<double>, workCount> work;
    bool muted = true;
    // The last accepted times in ms; NaN until one arrives.
    double lookaheadMs = 0.0;
    double smoothingMs = 0.0;
    double releaseMs = 0.0;
};

} // namespace Patchkit
