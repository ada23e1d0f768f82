#pragma once
// "EQ": three EQ bands in series. Member order and signal order run opposite ways: "EQ[2]"
// (band 1, low shelves in the factory tables) filters first, then "EQ[1]" (band 2, peaks), then
// "EQ" (band 3, high shelves).
//
// The EQ band list, the only way the bands are set (the settings store sends it on a Sphere key):
//   0 band number (1, 2, 3)   1 band switch: 1 input, 2 processed, else silence
//   2 stereo mode: 1 left/right, exactly 2 mid/side, else the processed signal is silent
//   3..6 channel 1 (left or mid): filter type 0..15, frequency Hz, gain dB, Q
//   7..10 channel 2 (right or side): the same
// A list sets what it holds; [n] alone makes band n re-apply the list it took last.

#include "patch/PatcherBase.h"
#include "patch/output/EqBand.h"
#include "runtime/List.h"

#include <array>
#include <vector>

namespace Patchkit {

class EqChain final : public PatcherBase {
public:
    using PatchkitSubpatcher_657 = EqBand;  // "EQ", band 3
    using PatchkitSubpatcher_658 = EqBand;  // "EQ[1]", band 2
    using PatchkitSubpatcher_659 = EqBand;  // "EQ[2]", band 1

    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};

    EqChain() : PatcherBase(shapeOfClass) {}
    std::span<const ChildSlot> children() const override { return slots; }

    /** An EQ band list at eventTime (the caller's event time). Each band in member order takes
     *  it; only the band whose number equals element 0 changes. Audio thread; no allocation. */
    void receiveBandList(const list& settings, MillisecondTime eventTime);

    /** Which of the loops of output::threeBandLoops runs the three bands in one pass, -1 when
     *  a band's path is "other". For the chain itself and for the output stage, which runs the
     *  bands with its further stages: their biquads side by side, low band first, and the end of
     *  such a block for the bands (the chain's own time is the caller's: process() or keepTime). */
    int combinedLoop() const;
    std::array<dsp::Biquad::LanePair, 3> lanePairs() const;
    void finishBands(const dsp::Biquad::LanePair* pairs, SampleIndex frames);

    EqBand& band(std::size_t memberIndex) { return *bands[memberIndex]; }
    const EqBand& band(std::size_t memberIndex) const { return *bands[memberIndex]; }

protected:
    std::span<std::vector<double>> frameBuffers() override { return between; }
    void processBlock(const BoundBlock& block) override;

private:
    EqBand highBand{3.0};  // "EQ"
    EqBand midBand{2.0};   // "EQ[1]"
    EqBand lowBand{1.0};   // "EQ[2]"
    const std::array<ChildSlot, 3> slots{ChildSlot{"EQ", &highBand}, ChildSlot{"EQ[1]", &midBand},
                                         ChildSlot{"EQ[2]", &lowBand}};
    const std::array<EqBand*, 3> bands{&highBand, &midBand, &lowBand};
    std::array<std::vector<double>, 4> between;  // after "EQ[2]" (2), after "EQ[1]" (2)
};

} // namespace Patchkit
