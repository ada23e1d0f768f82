#pragma once
// OutputStage ("OUT"): shapes the wet pair: limiter, EQ chain, user EQ, random delay and
// modulated diffuser, contour stage, volume. Stand-in: multiplies the wet pair by the volume gain
// and keeps what the root writes into it.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"
#include "runtime/List.h"

#include <array>

namespace Patchkit {

inline constexpr std::array<const char*, 1> limiterChildNames{"lim"};
inline constexpr std::array<const char*, 4> eqBandChildNames{"MS", "p_obj-32", "ST", "p_obj-31"};
inline constexpr std::array<const char*, 2> extChildNames{"del", "Blur~"};
inline constexpr std::array<const char*, 2> contourChildNames{"p_obj-29", "p_obj-6"};

using LimiterStage = StandInGroup<1, limiterChildNames>;   // "LIM"
using EqBand = StandInGroup<4, eqBandChildNames>;          // "EQ", "EQ[1]", "EQ[2]" inside "EQ"
using ExtensionStage = StandInGroup<2, extChildNames>;     // "EXT"
using ContourStage = StandInGroup<2, contourChildNames>;   // "p_obj-74"

/** "EQ": the three EQ bands. */
class EqChain final : public PatcherBase {
public:
    EqChain() : PatcherBase(PatcherShape{}) {}
    std::span<const ChildSlot> children() const override { return slots; }

private:
    EqBand low, mid, high;
    const std::array<ChildSlot, 3> slots{ChildSlot{"EQ", &low}, ChildSlot{"EQ[1]", &mid}, ChildSlot{"EQ[2]", &high}};
};

class OutputStage final : public PatcherBase {
public:
    using PatchkitSubpatcher_664 = LimiterStage;
    using PatchkitSubpatcher_665 = EqChain;
    using PatchkitSubpatcher_666 = StandInLeaf;  // "p_obj-71", the user EQ
    using PatchkitSubpatcher_667 = ExtensionStage;
    using PatchkitSubpatcher_668 = ContourStage;

    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    OutputStage() : PatcherBase(shapeOfClass) {}

    std::span<const ChildSlot> children() const override { return slots; }
    void initializeObjects() override {}

    /** The receive "USER-EQ": [low cut Hz, high cut Hz, mid frequency Hz, mid gain dB]. */
    void receiveUserEq(const list& settings, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        userEqList = settings;
        standin::record(getMemberName(), "USER-EQ", settings);
    }
    /** The receive "Contour-Bypass": 1 keeps the contour stage in the output, 0 passes its input. */
    void p_32_target_Contouru45Bypass_number_set(double x) {
        contourBypassValue = x;
        standin::record(getMemberName(), "Contour-Bypass", {x});
    }
    /** A contour slot list from the settings store's table "c". */
    void receiveContourList(const list& settings) { standin::record(getMemberName(), "contour", settings); }
    /** Gain of both channels, applied to whole blocks from the next block on, without a ramp. */
    void setVolumeGain(double gain, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        volumeGainValue = gain;
        standin::record(getMemberName(), "volume", {gain});
    }

    const list& userEq() const { return userEqList; }
    double contourBypass() const { return contourBypassValue; }
    double volumeGain() const { return volumeGainValue; }

    void processTempoEvent(MillisecondTime time, double tempo) override {
        alignEventTime(time);
        forwardTempoEvent(time, tempo);
    }
    void processTransportEvent(MillisecondTime time, TransportState state) override {
        alignEventTime(time);
        forwardTransportEvent(time, state);
    }
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override {
        alignEventTime(time);
        forwardBeatTimeEvent(time, beatTime);
    }
    void processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override {
        alignEventTime(time);
        forwardTimeSignatureEvent(time, numerator, denominator);
    }
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override {
        alignEventTime(time);
        forwardBBUEvent(time, bars, beats, units);
    }

protected:
    void assignDefaults() override {
        volumeGainValue = 1.0;
        contourBypassValue = 0.0;
    }
    void processBlock(const BoundBlock& block) override {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (SampleIndex n = 0; n < block.frames; ++n) block.out[ch][n] = block.in[ch][n] * volumeGainValue;
        }
    }

private:
    LimiterStage limiter;
    EqChain eq;
    StandInLeaf userEqStage;
    ExtensionStage extension;
    ContourStage contour;
    const std::array<ChildSlot, 5> slots{ChildSlot{"LIM", &limiter}, ChildSlot{"EQ", &eq}, ChildSlot{"p_obj-71", &userEqStage},
                                         ChildSlot{"EXT", &extension}, ChildSlot{"p_obj-74", &contour}};
    list userEqList;
    double contourBypassValue = 0.0;
    double volumeGainValue = 1.0;
};

} // namespace Patchkit
