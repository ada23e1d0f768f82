#pragma once
// "Blur~" of the contour stage: each channel passes four allpasses and two one-pole lowpasses in
// series; the delays of the first three allpasses of each channel are modulated by four slow
// cosine LFOs whose rates are redrawn at random every second (0 to 0.1 Hz). Each output is its
// own channel after the middle lowpass plus half of the other channel after its end lowpass.
//
//   channel 1: ap12 (4.5 + c1 ms) -> ap11 (5.5 - c2) -> middle lp -> ap14 (3.76 + c3) -> ap13 (4.58) -> end lp
//   channel 2: ap16 (4.5 + c2 ms) -> ap15 (5.5 - c1) -> middle lp -> ap18 (3.76 + c4) -> ap17 (3.58) -> end lp
// with ck = cos(6.28 x phase k) (6.28, not 2 pi), g = 0.625 for the first two stages, 0.75 after.

#include "patch/PatcherBase.h"
#include "patch/dsp/AllpassSection.h"
#include "patch/dsp/OnePoleLowpass.h"
#include "patch/output/AnchoredCosine.h"
#include "patch/output/PeriodicClock.h"
#include "runtime/Xoshiro256Plus.h"

#include <array>
#include <vector>

namespace Patchkit {

class ModulatedDiffuser final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    static constexpr std::size_t lfoCount = 4;
    static constexpr std::size_t allpassCount = 8;
    static constexpr std::int64_t firstDataRefIndex = 2;
    static constexpr double rateIntervalMs = 1000.0;
    static constexpr double rateDivisor = 10.0;
    static constexpr double startRateHz = 1.0;
    static constexpr double startCutoffHz = 2000.0;
    /** The LFO's phase-to-angle factor (6.28, not 2 pi). */
    static constexpr double angleFactor = 6.28;
    static constexpr double firstStagesGain = 0.625, laterStagesGain = 0.75;
    static constexpr double firstStageMs = 4.5;          // + c
    static constexpr double secondStageMs = 4.5;         // - (c - 1)
    static constexpr double thirdStageMs = 3.76;        // + c
    static constexpr double fourthStageLeftMs = 4.58;   // fixed
    static constexpr double fourthStageRightMs = 3.58;  // fixed
    static constexpr double crossFeed = 0.5;

    /** The lowpasses: middle and end of channel 1, middle and end of channel 2. */
    enum Lowpass : std::size_t { LeftMiddle, LeftEnd, RightMiddle, RightEnd };

    /** A cosine LFO's phase ramp: wraps into [0, 1] (exactly 1 stays 1). */
    struct Lfo {
        double phase = 0.0;
        double rateHz = startRateHz;
        double rateConversion = 0.0;  // 1 / sample rate
        output::AnchoredCosine cosine;
    };

    ModulatedDiffuser();

    /** The diffuser cutoff of all four lowpasses (the caller aligns this module's time first):
     *  middle ones first (channel 2, then 1), then the end ones. A non-finite value is ignored. */
    void setCutoff(double cutoffHz);
    /** One tick of the rate clock: new random rates for LFO 4, 3, 2 and 1, then re-armed. */
    void rateTick();
    /** The start-up bang: flips the rate clock's toggle. */
    void flipToggle();

    std::int64_t getNumDataRefs() const override { return 2 * static_cast<std::int64_t>(allpassCount); }
    DataRef* getDataRef(std::int64_t index) override;
    /** Line sizes, box formats and the four random seeds. */
    void initializeObjects() override;

    void processTransportEvent(MillisecondTime time, TransportState state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;

    // Read access for tests.
    const Lfo& lfo(std::size_t k) const { return lfos[k]; }
    double cutoff(Lowpass which) const { return cutoffs[which]; }
    const output::PeriodicClock& rateClock() const { return clock; }
    /** allpass_tilde_NN for NN = 11 to 18. */
    const dsp::AllpassSection& allpass(int generatedNumber) const { return allpasses[static_cast<std::size_t>(generatedNumber - 11)]; }
    double rateBox(std::size_t k) const { return boxes[k].value; }
    void seedRandomSource(std::size_t k, std::uint64_t seedWord) { sources[k].seed(seedWord); }
    /** Sets an LFO's phase and rate directly (tests freeze the modulation with it). */
    void setLfo(std::size_t k, double phase, double rateHz) {
        lfos[k].phase = phase;
        lfos[k].rateHz = rateHz;
        lfos[k].cosine.reset();
    }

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
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    struct RateBox {
        double value = 0.0;
        std::int64_t format = 6;
    };
    enum Scratch : std::size_t { Cosine, Stage1Left, ModDelay, MiddleLeft, MiddleRight, Work, DelayMs, scratchCount };

    void setRate(std::size_t k, double value);
    /** The longest delay any stage can ask for, in ms. */
    static double longestStageMs() noexcept;
    /** Every line holds only what the longest modulated stage reads at the current rate. */
    void limitLines() noexcept;
    /** The whole diffuser sample by sample over lines that share one head; false (nothing
     *  done) when they do not. */
    bool processInStep(const BoundBlock& block);
    /** Each stage over the whole block in turn, for lines not in step. */
    void processByStage(const BoundBlock& block);
    /** cos(6.28 x phase) of LFO k over the block. */
    void renderLfo(std::size_t k, double* out, SampleIndex frames);
    dsp::AllpassSection& section(int generatedNumber) { return allpasses[static_cast<std::size_t>(generatedNumber - 11)]; }
    double* buffer(Scratch s) { return scratch[s].data(); }

    std::array<double, 4> cutoffs{};
    std::array<Lfo, lfoCount> lfos;
    std::array<RateBox, lfoCount> boxes;
    std::array<double, lfoCount> divisors{};
    std::array<Xoshiro256Plus, lfoCount> sources;
    output::PeriodicClock clock;
    std::array<dsp::AllpassSection, allpassCount> allpasses;  // allpass_tilde_11 .. _18
    std::array<dsp::OnePoleLowpass, 4> lowpasses;
    std::array<std::vector<double>, scratchCount> scratch;
};

} // namespace Patchkit
