#pragma once
// OutputStage ("OUT"): turns the wet pair into the signal that goes to the dry/wet mix. Each
// channel passes, in this order: the first-stage biquad (the Style filter), the contour stage
// "EXT", the three-band EQ "EQ", the user EQ "p_obj-71", the makeup, Style and Volume gains, and
// the stereo-linked look-ahead limiter "LIM", whose outputs are the outputs of "OUT". The fifth
// child, "p_obj-74", carries no audio: it designs the Style filter from the Style value.
//
// Everything reaches "OUT" as messages from the top level and the settings store; each entry point
// below names its sender. All run on the audio thread and allocate nothing. Until the Style gain
// and the Volume gain have arrived they are 0 and "OUT" is silent; until the Style filter is
// designed the first stage is silent.

#include "patch/dsp/Biquad.h"
#include "patch/output/ContourStage.h"
#include "patch/output/EqChain.h"
#include "patch/output/LimiterStage.h"
#include "patch/output/StyleFilterControl.h"
#include "patch/output/TransportRelay.h"
#include "patch/output/UserEq.h"
#include "runtime/List.h"

#include <array>
#include <vector>

namespace Patchkit {

class OutputStage final : public TransportRelay, private StyleFilterDesigner::Target {
public:
    using PatchkitSubpatcher_664 = LimiterStage;        // "LIM"
    using PatchkitSubpatcher_665 = EqChain;             // "EQ"
    using PatchkitSubpatcher_666 = UserEq;              // "p_obj-71"
    using PatchkitSubpatcher_667 = ContourStage;        // "EXT"
    using PatchkitSubpatcher_668 = StyleFilterControl;  // "p_obj-74"

    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    static constexpr double startMakeupGain = 3.0;
    /** What the top level's object initialisation puts into the display boxes. */
    static constexpr double startStyleGainDisplay = 1.6788;

    OutputStage();
    std::span<const ChildSlot> children() const override { return slots; }
    /** The starting state of the tree (line sizes, formats, seeds, display lists); the root
     *  calls it once, before allocateDataRefs. */
    void initializeObjects() override;

    // --- From the top level
    /** Volume: the gain 10^(0.05 v) of v clamped to [-18, 18] dB, for both channels from the
     *  next block on, without a ramp. A non-finite gain is ignored. */
    void setVolumeGain(double gain, MillisecondTime eventTime);
    /** The receive "USER-EQ": [low cut Hz, high cut Hz, mid frequency Hz, mid gain dB]. */
    void receiveUserEq(const list& settings, MillisecondTime eventTime);
    /** The receive "Contour-Bypass" at the current event time: the contour stage's crossfade
     *  ramps to x over its ramp time (1 keeps the contour stage in the output, 0 passes its
     *  input). */
    void p_32_target_Contouru45Bypass_number_set(double x);

    // --- From the settings store
    /** The makeup gain list ([3.758374] at start-up): its first element, 0 for an empty list. */
    void receiveMakeupGainList(const list& gains, MillisecondTime eventTime);
    /** The Style gain, already linear; also shown in "OUT/message_obj-87". Non-finite: ignored. */
    void setStyleGain(double gain, MillisecondTime eventTime);
    /** The Style filter value s (Style chain 1): inlet 2 of "p_obj-74". */
    void receiveStyleFilterValue(double s, MillisecondTime eventTime);
    /** The limiter settings list (see LimiterStage.h). */
    void receiveLimiterSettings(const list& settings, MillisecondTime eventTime);
    /** The receive "EQ": an EQ band list (see EqChain.h), at the current event time. */
    void p_30_target_EQ_list_set(const list& settings);
    /** A contour list from the table "c" (see ContourStage.h), at the current event time. */
    void receiveContourList(const list& settings);
    /** The number path of the table "c": v as the contour list's element 0 alone. */
    void receiveContourNumber(double v, MillisecondTime eventTime);

    // Read access for tests and the shell.
    double volumeGain() const { return volumeGains[0]; }
    double styleGain() const { return styleGains[0]; }
    double makeupGain() const { return makeupGains[0]; }
    double contourBypass() const { return extension.wetShareTarget(); }
    const list& userEq() const { return userEqStage.displayList(); }
    const list& styleGainDisplay() const { return message_obj_87; }
    const dsp::Biquad& styleFilter(std::size_t ch) const { return firstStage[ch]; }

    LimiterStage& limiterStage() { return limiter; }
    EqChain& eqChain() { return eq; }
    UserEq& userEqualiser() { return userEqStage; }
    ContourStage& contourStage() { return extension; }
    StyleFilterControl& styleFilterControl() { return styleControl; }

protected:
    void assignDefaults() override;
    std::span<std::vector<double>> frameBuffers() override { return stages; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    void setStyleFilterCoefficients(const dsp::BiquadCoefficients& coefficients, MillisecondTime time) override;
    /** The EQ chain, the user EQ and the three gains in one pass, from in to out; false (nothing
     *  done) when an EQ band needs its own buffers. */
    bool equaliseInOnePass(double* const* in, double* const* out, SampleIndex frames);

    LimiterStage limiter;
    EqChain eq;
    UserEq userEqStage;
    ContourStage extension;
    StyleFilterControl styleControl;
    const std::array<ChildSlot, 5> slots{ChildSlot{"LIM", &limiter}, ChildSlot{"EQ", &eq},
                                         ChildSlot{"p_obj-71", &userEqStage}, ChildSlot{"EXT", &extension},
                                         ChildSlot{"p_obj-74", &styleControl}};

    std::array<dsp::Biquad, 2> firstStage;  // the Style filter, coefficients from "p_obj-74"
    std::array<double, 2> makeupGains{startMakeupGain, startMakeupGain};
    std::array<double, 2> styleGains{0.0, 0.0};
    std::array<double, 2> volumeGains{0.0, 0.0};
    list message_obj_87;                   // shows the Style gain; never sends
    std::array<std::vector<double>, 4> stages;
};

} // namespace Patchkit
