#pragma once
// "p_obj-29": designs the Style filter, the first stage of "OUT", from the Style level list
// [overall gain, low level, mid level, high level] in dB. The filter is two first-order shelves in
// series, each the bilinear transform (prewarped by its K) of an analogue section with its pole at
// K / sqrt(gain) and its zero at K x sqrt(gain), so each has its shelf gain at 0 Hz and 1 at half
// the sample rate:
//   H(z) = g E3 R (1 + V z^-1) / (1 + W z^-1) x S (1 + l z^-1) / (1 + m z^-1)
// with the 1000 Hz shelf between the mid and the high level and the 250 Hz shelf between the low
// and the mid level. The levels in dB are e0 + e1 below 250 Hz, e0 + e2 between, e0 + e3 above
// 1000 Hz. Coefficients are in the biquad's convention (denominator 1 + b1 z^-1 + b2 z^-2).

#include "patch/PatcherBase.h"
#include "patch/dsp/FilterCoefficients.h"

#include <array>
#include <span>

namespace Patchkit {

class StyleFilterDesigner final : public PatcherBase {
public:
    /** Where the designed coefficients go: the first-stage biquads of "OUT", both channels. */
    class Target {
    public:
        virtual void setStyleFilterCoefficients(const dsp::BiquadCoefficients& coefficients, MillisecondTime time) = 0;

    protected:
        ~Target() = default;
    };

    static constexpr std::size_t levelCount = 4;
    /** The shelf frequencies: K1 = tan(pi 1000 / rate), K2 = tan((1000 / rate) / 4 x pi). */
    static constexpr double upperShelfHz = 1000.0;
    static constexpr double lowerShelfDivisor = 4.0;

    StyleFilterDesigner() : PatcherBase(PatcherShape{}) {}
    void setTarget(Target* target) { coefficientTarget = target; }

    /** unjoin_01_input_set: stores the level list and designs from it, taking elements from the
     *  last to the first; a missing element leaves what the previous design derived from it.
     *  Sends nothing for an empty list or a design that is not finite. */
    void unjoin_01_input_set(std::span<const double> levels);
    /** The start-up bang: the tangents for the current rate, then a design from the stored list. */
    void loadbang();

    double tangentUpper() const { return k1; }
    double tangentLower() const { return k2; }

protected:
    void assignDefaults() override;
    void prepareObjects(const PrepareChange& change) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    void computeTangents();
    void design();

    Target* coefficientTarget = nullptr;
    std::array<double, levelCount> stored{};
    std::size_t storedCount = 0;
    double k1 = 0.0, k2 = 0.0, tangentRate = 0.0;
    // Intermediate values, kept between designs for lists that lack an element.
    double highLevelDb = 0.0, midLevelDb = 0.0, highGain = 0.0;
    double upperPole = 0.0, upperZero = 0.0, upperScale = 0.0;  // W, V, R
    double lowerPole = 0.0, lowerZero = 0.0, lowerScale = 0.0;  // m, l, S
    double shelfGain = 0.0, shelfP1 = 0.0, shelfP2 = 0.0;       // G0, P1, P2
    dsp::BiquadCoefficients designed{};
};

} // namespace Patchkit
