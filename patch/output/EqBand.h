#pragma once
// One EQ band ("EQ", "EQ[1]", "EQ[2]" inside the EQ chain): one biquad per channel, working on
// left and right (stereo mode 1) or, between the encoder "ST" and the decoder "MS", on mid and
// side (stereo mode 2). Per channel an output selector passes the band's input (band switch 1),
// the processed signal (2) or silence.
//
// Settings arrive only as EQ band lists (see EqChain.h) through the band's two routers, in this
// order of writes: processed-output selectors and the gate of "MS" (stereo mode), output
// selectors (band switch), channel 2's filter, channel 1's filter, filter input selectors and the
// gate of "ST" (stereo mode). A channel's filter setting takes Q, gain and frequency, runs the
// coefficient update, and only then takes the type: a new type is used from the channel's next
// update on.

#include "patch/PatcherBase.h"
#include "patch/dsp/Biquad.h"
#include "patch/output/InlinedSubpatcher.h"
#include "patch/output/MidSideMatrix.h"
#include "patch/output/RetunableFilter.h"
#include "runtime/List.h"

#include <array>
#include <span>
#include <vector>

namespace Patchkit {

class EqBand final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    /** Where a band list is cut: band switch and stereo mode before, the filter values after. */
    static constexpr std::size_t routerCutIndex = 2;
    /** Where the filter values are cut: channel 1's group before, channel 2's after. */
    static constexpr std::size_t filterCutIndex = 4;
    static constexpr std::size_t groupLength = 4;  // type, frequency Hz, gain dB, Q

    /** bandNumber: 1, 2 or 3, element 0 of the band lists this band takes. */
    explicit EqBand(double bandNumber) : PatcherBase(shapeOfClass), number(bandNumber) {}

    std::span<const ChildSlot> children() const override { return slots; }

    /** An EQ band list, through the mode router and then the filter router. Changes nothing
     *  unless element 0 equals the band number. Audio thread; allocates nothing. */
    void receiveBandList(const list& settings);

    // The generated setters, one function for the three bands ("EQ": listslice_05_input_set,
    // p_11_in1_number_set, p_13_in1_number_set; "EQ[1]": 08, 15, 17; "EQ[2]": 11, 19, 21).
    /** The filter split: eight filter values, channel 1's group first, applied channel 2 first. */
    void filterSplitInputSet(std::span<const double> filterValues);
    /** The gate of "MS" from the stereo mode. */
    void decoderGateInputSet(double stereoMode);
    /** The gate of "ST" from the stereo mode. */
    void encoderGateInputSet(double stereoMode);

    /** How the band's signals run in the next block, as its selectors and gates say: both
     *  channels encoded to mid and side, filtered and decoded into the outputs (midSide), or
     *  filtered as they come into the outputs (leftRight); any other setting is "other". */
    enum class Path { midSide, leftRight, other };
    Path path() const;

    /** A midSide or leftRight band run by a loop of its owner, sample by sample as process()
     *  would: its biquads side by side for the loop, one frame of both channels through the
     *  band, and the end of the block (biquad state kept, the band's time moved). */
    dsp::Biquad::LanePair lanePair() const { return {biquads[0], biquads[1]}; }
    template <Path P>
    static dsp::Biquad::Lanes tick(dsp::Biquad::LanePair& pair, dsp::Biquad::Lanes frame) noexcept {
        static_assert(P != Path::other);
        if constexpr (P == Path::midSide) {
            return MidSideMatrix::inLanes(pair.tick(MidSideMatrix::inLanes(frame)));
        } else {
            return pair.tick(frame);
        }
    }
    void finishBlock(const dsp::Biquad::LanePair& pair, SampleIndex frames);

    // Read access for tests and the chain.
    double bandNumber() const { return number; }
    double outputSelector(std::size_t ch) const { return outputSelectors[ch]; }
    double processedSelector(std::size_t ch) const { return processedSelectors[ch]; }
    double filterInputSelector(std::size_t ch) const { return filterInputSelectors[ch]; }
    const output::RetunableFilter& filter(std::size_t ch) const { return filters[ch]; }
    const dsp::Biquad& biquad(std::size_t ch) const { return biquads[ch]; }
    const MidSideMatrix& decoder() const { return ms; }
    const MidSideMatrix& encoder() const { return st; }

protected:
    void assignDefaults() override;
    std::span<std::vector<double>> frameBuffers() override { return work; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;

private:
    /** Steps 1 to 4 of a router: whether the list is this band's, and its two-way split's list. */
    bool routeToSplit(const list& settings, list& split);
    void modeRouter(const list& settings);
    void filterRouter(const list& settings);
    void applyFilterGroup(std::size_t ch, std::span<const double> group);
    void updateCoefficients(std::size_t ch);
    /** processBlock for the path "other": each step through its buffers. */
    void processThroughBuffers(const BoundBlock& block);
    /** The end of a block run in lanes: the biquads keep the pair's state, the children count it. */
    void endOfLanesBlock(const dsp::Biquad::LanePair& pair, SampleIndex frames);

    MidSideMatrix ms;
    InlinedSubpatcher msGate;
    MidSideMatrix st;
    InlinedSubpatcher stGate;
    const std::array<ChildSlot, 4> slots{ChildSlot{"MS", &ms}, ChildSlot{"p_obj-32", &msGate}, ChildSlot{"ST", &st},
                                         ChildSlot{"p_obj-31", &stGate}};

    double number;
    std::array<double, 2> outputSelectors{1.0, 1.0};
    std::array<double, 2> processedSelectors{1.0, 1.0};
    std::array<double, 2> filterInputSelectors{1.0, 1.0};
    std::array<output::RetunableFilter, 2> filters;
    std::array<dsp::Biquad, 2> biquads;
    list modeSplitList;    // the mode router's two-way split
    list filterSplitList;  // the filter router's two-way split
    list filterValues;     // the filter split
    std::array<std::vector<double>, 5> work;  // W1 .. W5
};

} // namespace Patchkit
