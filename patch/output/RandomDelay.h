#pragma once
// "del": the random delay of the contour stage. Each channel delays its input by a time that
// wanders around the base delay: every 2000 ms a random factor between 0.75 and 1.25 is drawn and
// the delay glides linearly to base delay x factor over 2000 ms. The delayed signal passes a
// one-pole lowpass and is mixed into the other channel's output with an equal-power crossfade:
// output 1 mixes input 1 with channel 2's delayed signal, output 2 input 2 with channel 1's.
//
// The contour list sets the base delay, the cross mix and the delay cutoff; messages reach the
// draw toggles, the base-delay boxes and the level monitors between the glide and the line.

#include "patch/LineRamp.h"
#include "patch/PatcherBase.h"
#include "patch/dsp/OnePoleLowpass.h"
#include "patch/output/CrossfadingDelayLine.h"
#include "patch/output/PeriodicClock.h"
#include "runtime/List.h"
#include "runtime/Xoshiro256Plus.h"

#include <array>
#include <vector>

namespace Patchkit {

class RandomDelay final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    static constexpr std::size_t channelCount = 2;
    static constexpr std::int64_t firstDataRefIndex = 2;
    static constexpr double drawIntervalMs = 2000.0;
    static constexpr double glideMs = 2000.0;
    /** Clock ids of the two glides' completion notices, which nothing acts on. */
    static constexpr std::array<ClockId, 2> glideNoticeClocks{2, 3};
    static constexpr double startGlideMs = 20.0;
    static constexpr double startBaseDelayMs = 1.0;
    static constexpr double startCutoffHz = 2000.0;
    /** The random factor's range: a draw u in [0, 1] scaled linearly onto it. */
    static constexpr double factorLow = 0.75, factorHigh = 1.25;

    /** A level monitor ("number~") between the glide and the line, or watching it: mode 1
     *  passes the signal through, mode 0 outputs its set value (its ramp time is 0 ms in this
     *  patch, so a new set value holds from the next sample). */
    struct LevelMonitor {
        double mode = 1.0;
        double setValue = 0.0;
    };

    RandomDelay();

    // --- From the contour stage (the caller aligns this module's time first)
    /** The base delay of both channels: each box keeps the value, the channel draws with its old
     *  base delay, then takes the new one. A non-finite value is ignored. */
    void setBaseDelay(double delayMs);
    /** Both mixers' crossfade position; 0 passes the inputs, 1 gives the delayed signals alone.
     *  A non-finite value is ignored. */
    void setCrossMix(double position);
    /** Both lowpasses' cutoff in Hz. A non-finite value is ignored. */
    void setDelayCutoff(double cutoffHz);

    /** One draw for channel ch (0 or 1): the glide heads for base delay x a random factor. */
    void draw(std::size_t ch);
    /** The start-up message: a non-zero first element switches both draw clocks on. */
    void loadmess_04_message_bang();

    std::int64_t getNumDataRefs() const override { return channelCount; }
    DataRef* getDataRef(std::int64_t index) override;
    /** Monitor modes, box formats, line sizes at the current rate, and the random seeds. */
    void initializeObjects() override;

    void processTransportEvent(MillisecondTime time, TransportState state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;

    // Read access for tests.
    double baseDelay(std::size_t ch) const { return channels[ch].baseDelayMs; }
    double crossMix(std::size_t output) const { return channels[output].crossMixIntoOutput; }
    double delayCutoff(std::size_t ch) const { return channels[ch].cutoffHz; }
    const LineRamp& glide(std::size_t ch) const { return channels[ch].glide; }
    const output::CrossfadingDelayLine& line(std::size_t ch) const { return channels[ch].line; }
    const output::PeriodicClock& drawClock(std::size_t ch) const { return channels[ch].clock; }
    const dsp::OnePoleLowpass& lowpass(std::size_t ch) const { return channels[ch].lowpass; }
    const LevelMonitor& monitor(std::size_t ch, bool passing) const {
        return passing ? channels[ch].passMonitor : channels[ch].watchMonitor;
    }
    double boxValue(std::size_t ch) const { return channels[ch].boxValue; }
    /** Replaces channel ch's random source (tests make draws repeatable with it). */
    void seedRandomSource(std::size_t ch, std::uint64_t seedWord) { channels[ch].source.seed(seedWord); }

protected:
    void nameDataRefs() override;
    void assignDefaults() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    std::span<std::vector<double>> frameBuffers() override { return scratch; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    struct Channel {
        explicit Channel(ClockId clockId) : clock(clockId, drawIntervalMs) {}
        double crossMixIntoOutput = 0.0;  // position of the mixer into this channel's output
        double cutoffHz = startCutoffHz;  // this channel's lowpass
        double boxValue = 0.0;
        std::int64_t boxFormat = 6;
        double baseDelayMs = startBaseDelayMs;
        LineRamp glide;
        Xoshiro256Plus source;
        output::PeriodicClock clock;
        LevelMonitor passMonitor;
        LevelMonitor watchMonitor;
        output::CrossfadingDelayLine line;
        dsp::OnePoleLowpass lowpass;
    };

    void setChannelBaseDelay(std::size_t ch, double delayMs);
    /** Channel ch's delayed, filtered signal over the block, mixed with direct (the other
     *  channel's input) into out (its output). */
    void renderDelayed(std::size_t ch, const double* in, SampleIndex frames, const double* direct, double* out);
    LevelMonitor* monitorFor(MessageTag objectId);

    std::array<Channel, channelCount> channels;
    list startupList;  // "OUT/EXT/del/loadmess_obj-26"
    std::array<std::vector<double>, 2> scratch;  // the glide, then the delayed signal
};

} // namespace Patchkit
