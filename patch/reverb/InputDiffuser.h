#pragma once
// InputDiffuser ("Blur~"): diffuses the first room path before it enters the plate tank. Each
// channel passes four allpass sections in series with fixed delays and gains; the two chains
// share no state.

#include "patch/PatcherBase.h"
#include "patch/dsp/AllpassSection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Patchkit {

class InputDiffuser final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};

    struct Stage {
        double delayMs;
        double gain;
    };
    /** The four stages of either chain, in signal order. At 44.1 kHz the delays are 209.916,
     *  157.878, 561.393 and 410.13 samples. */
    static constexpr std::array<Stage, 4> stages{{{4.76, 0.75}, {3.58, 0.75}, {12.73, 0.625}, {9.3, 0.625}}};
    static constexpr std::size_t sectionCount = 8;
    static constexpr std::int64_t firstDataRefIndex = 2;

    InputDiffuser() : PatcherBase(shapeOfClass) {}

    /** Requests both lines of every section (the patch's object initialisation). */
    void initializeObjects() override;

    std::int64_t getNumDataRefs() const override { return 2 * static_cast<std::int64_t>(sectionCount); }
    /** Indices 2 to 17: section `allpass_tilde_NN` has its feed-forward line at 2 + 2 (NN - 3)
     *  and its feedback line right after. */
    DataRef* getDataRef(std::int64_t index) override;

    /** Section `allpass_tilde_NN` for NN = 3 to 10. */
    const dsp::AllpassSection& section(int generatedNumber) const {
        return sections[static_cast<std::size_t>(generatedNumber - 3)];
    }

protected:
    void nameDataRefs() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    std::span<std::vector<double>> frameBuffers() override { return scratch; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;

private:
    /** Every line holds only what the longest stage reads at the current rate. */
    void limitLines() noexcept;

    /** The sections of a channel's chain in signal order, as indices into sections. */
    static constexpr std::array<std::array<std::size_t, 4>, 2> chains{{
        {3, 2, 1, 0}, // left: allpass_tilde_06, _05, _04, _03
        {7, 6, 5, 4}, // right: allpass_tilde_10, _09, _08, _07
    }};

    // allpass_tilde_03 to allpass_tilde_10, in member order.
    std::array<dsp::AllpassSection, sectionCount> sections;
    // One signal per channel between its stages.
    std::array<std::vector<double>, 2> scratch;
};

} // namespace Patchkit
