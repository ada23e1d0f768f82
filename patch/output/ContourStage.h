#pragma once
// ContourStage ("EXT"): the modulated diffuser "Blur~" processes the stage input, the random delay
// "del" processes the diffuser's output, and a wet path per channel mixes the stage input with
// del's output:
//   wet = (input x direct factor + del x delay factor) x wet factor.
// The stage output crossfades linearly from its input (wet share 0) to the wet path (1); the wet
// share ramps over 30 ms to each value of the receive "Contour-Bypass".
//
// The contour list (the settings store's table "c" sends it for every Contour value), handled
// from its last element to its first, each only when present:
//   0 contour mute: truncated; non-zero mutes both children (their outputs are then silence)
//   1 direct factor: truncated      2 diffuser cutoff Hz ("Blur~")   3 delay factor
//   4 base delay ms ("del")         5 cross mix ("del")              6 delay cutoff Hz ("del")
//   7 wet factor
// Until a list arrives the children are muted and the factors 0, so the stage is silent.

#include "patch/LineRamp.h"
#include "patch/output/ModulatedDiffuser.h"
#include "patch/output/RandomDelay.h"
#include "patch/output/TransportRelay.h"
#include "runtime/List.h"

#include <array>
#include <vector>

namespace Patchkit {

class ContourStage final : public TransportRelay {
public:
    using PatchkitSubpatcher_660 = RandomDelay;        // "del"
    using PatchkitSubpatcher_661 = ModulatedDiffuser;  // "Blur~"

    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    static constexpr double wetShareRampMs = 30.0;
    /** Clock id of the wet share ramp's completion notice, which nothing acts on. */
    static constexpr ClockId wetShareNoticeClock = 1;
    static constexpr double startDelayFactor = 0.17;
    static constexpr std::size_t contourListLength = 8;

    ContourStage() : TransportRelay(shapeOfClass) {}
    std::span<const ChildSlot> children() const override { return slots; }
    void initializeObjects() override;

    /** A contour list at eventTime. An element that is not a finite number leaves its setting as
     *  it was. Audio thread; no allocation. */
    void receiveContourList(const list& settings, MillisecondTime eventTime);
    /** The store's number path: v as element 0 alone (the mute). */
    void receiveContourNumber(double v, MillisecondTime eventTime);
    /** The wet share ramps from where it is to x over 30 ms, from the current event's sample.
     *  Values outside [0, 1] act as the nearer end in the crossfade. */
    void setWetShare(double x);
    /** The base delay of "del" (element 4). */
    void p_25_in3_number_set(double delayMs);
    /** The diffuser cutoff of "Blur~" (element 2). */
    void p_26_in3_number_set(double cutoffHz);
    /** The start-up message: [1] to the wet share ramp. */
    void loadmess_05_message_bang();

    // Read access for tests and "OUT".
    double wetShareTarget() const { return lastWetShare; }
    const LineRamp& wetShareRamp() const { return wetShare; }
    double directFactor(std::size_t ch) const { return directFactors[ch]; }
    double delayFactor(std::size_t ch) const { return delayFactors[ch]; }
    double wetFactor(std::size_t ch) const { return wetFactors[ch]; }
    double contourMute() const { return muteToggle; }
    bool childrenMuted() const { return delayMuted != 0 && diffuserMuted != 0; }
    RandomDelay& randomDelay() { return del; }
    ModulatedDiffuser& diffuser() { return blur; }

protected:
    void assignDefaults() override;
    std::span<std::vector<double>> frameBuffers() override { return scratch; }
    void processBlock(const BoundBlock& block) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    enum Scratch : std::size_t { DiffusedLeft, DiffusedRight, DelayedLeft, DelayedRight, Share, scratchCount };
    void setMute(double value);

    std::array<double, 2> directFactors{};
    std::array<double, 2> wetFactors{};
    double muteToggle = 0.0;  // "OUT/EXT/toggle_obj-40"
    std::array<double, 2> delayFactors{startDelayFactor, startDelayFactor};
    LineRamp wetShare;
    double lastWetShare = 1.0;
    list startupList;  // "OUT/EXT/loadmess_obj-5"
    RandomDelay del;
    std::int64_t delayMuted = 1;
    ModulatedDiffuser blur;
    std::int64_t diffuserMuted = 1;
    const std::array<ChildSlot, 2> slots{ChildSlot{"del", &del}, ChildSlot{"Blur~", &blur}};
    std::array<std::vector<double>, scratchCount> scratch;
};

} // namespace Patchkit
