#pragma once
// CombBank ("CombL~", "CombR~"): the last stage of the plate tank. Seven combs, one per audio
// input; the delay of each is (input 8 x input 9) x its delay factor in ms, so one product rescales
// every delay of both banks together. The combs on inputs 1, 2 and 4 feed outputs 1 to 3, scaled
// by 0.355; the other four are summed, inverted and scaled into output 4.

#include "patch/PatcherBase.h"
#include "patch/reverb/CombSection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Patchkit {

/** What tells the two banks apart. Combs are counted from 0 by the input they read. */
struct CombBankLayout {
    static constexpr std::size_t combCount = 7;
    std::array<const char*, combCount> feedForwardNames;
    std::array<const char*, combCount> feedBackNames;
    std::array<double, combCount> delayFactorMs;
    /** The order in which the combs are prepared and run; it changes no output value. */
    std::array<std::size_t, combCount> runOrder;
    /** The combs that form output 4, in the order they are added. */
    std::array<std::size_t, 4> summedCombs;
};

class CombBank final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 7, .audioOutputs = 4, .signalInlets = 2};
    static constexpr std::size_t combCount = CombBankLayout::combCount;
    /** Inputs after the seven audio inputs: the size control and the comb scale. */
    static constexpr std::size_t sizeInput = 7;
    static constexpr std::size_t scaleInput = 8;
    /** The combs that feed outputs 1, 2 and 3 directly. */
    static constexpr std::array<std::size_t, 3> directCombs{0, 1, 3};
    static constexpr std::size_t summedOutput = 3;
    static constexpr double outputScale = 0.355;
    /** The comb lines are numbered after the tank's own 2 to 23. */
    static constexpr std::int64_t firstDataRefIndex = 24;

    /** "CombL~": combs `comb_tilde_01` to `comb_tilde_07`. */
    static const CombBankLayout leftLayout;
    /** "CombR~": combs `comb_tilde_08` to `comb_tilde_14`. Its comb on input 4 is 3 ms, far
     *  shorter than the rest. */
    static const CombBankLayout rightLayout;

    explicit CombBank(const CombBankLayout& layoutOfBank);

    /** Requests every comb's lines (the patch's object initialisation). */
    void initializeObjects() override;

    /**
     * For an owner whose size control times comb scale never exceeds largestProduct: from the
     * next request on, each comb's lines hold only what the delay of that product reads at the
     * prepared rate. NaN, the default, keeps the whole lines.
     */
    void limitProduct(double largestProduct) noexcept { longestProduct = largestProduct; }
    double getProductLimit() const noexcept { return longestProduct; }

    std::int64_t getNumDataRefs() const override { return 2 * static_cast<std::int64_t>(combCount); }
    /** Indices 24 to 37: comb k's feed-forward line at 24 + 2k, its feedback line at 25 + 2k. */
    DataRef* getDataRef(std::int64_t index) override;

    const CombSection& comb(std::size_t k) const { return combs[k]; }
    const CombBankLayout& layout() const { return bankLayout; }

protected:
    void nameDataRefs() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    std::span<std::vector<double>> frameBuffers() override { return work; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;

private:
    /** Delay in samples of a comb for one sample of the control product: product x factor ms,
     *  limited to [0, 1 s]; NaN gives 0. The lines then apply their own limits. */
    double delaySamples(double product, double factorMs) const noexcept {
        const double delay = product * factorMs * sampleRate * 0.001;
        if (delay > sampleRate) return sampleRate;
        return delay > 0.0 ? delay : 0.0;
    }

    /** Passes the product limit to every comb as the longest delay its lines are read at. */
    void limitCombReads() noexcept;

    // Scratch: the control product, one comb's delays, then the outputs of the four summed combs.
    enum Work { Product, Delay, FirstTerm, WorkCount = FirstTerm + 4 };

    /** Where a comb's output goes: a bank output scaled by the output scale, or a work signal
     *  of the summed output. */
    struct CombOutput {
        std::size_t index;
        bool work;
        double gain;
    };

    const CombBankLayout& bankLayout;
    std::array<CombSection, combCount> combs;
    std::array<CombOutput, combCount> combOutputs{};
    std::array<std::vector<double>, WorkCount> work;
    double longestProduct = std::numeric_limits<double>::quiet_NaN();
};

} // namespace Patchkit
