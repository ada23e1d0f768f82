#pragma once
// Second-order filter design: a pure design function from (type, frequency, gain, Q, rate) to five
// coefficients, and a small cache around it that skips the trigonometry when an owner re-sends
// unchanged settings.
//
// Coefficient convention (used by Biquad too):
//   H(z) = (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2)
// a0..a2 feed forward, b1 and b2 feed back, the leading feedback term normalised to 1.

#include <cstdint>
#include <optional>

namespace Patchkit::dsp {

struct BiquadCoefficients {
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;

    static constexpr BiquadCoefficients identity() noexcept { return {1.0, 0.0, 0.0, 0.0, 0.0}; }

    bool operator==(const BiquadCoefficients&) const = default;
};

/**
 * The sixteen designs. 0 to 8 are the second-order sections of R. Bristow-Johnson's "Cookbook
 * formulae for audio EQ biquad filter coefficients"; 9 to 14 are 0, 1, 2, 3, 7 and 8 with their
 * feed-forward part multiplied by the linear gain; 15 passes the input unchanged.
 */
enum class FilterType : std::int64_t {
    lowpass = 0,
    highpass = 1,
    bandpass = 2,          // 0 dB at the centre
    notch = 3,
    peaking = 4,           // gain enters as A = sqrt(gain)
    lowShelf = 5,          // Q is the shelf slope S
    highShelf = 6,         // Q is the shelf slope S
    resonantBandpass = 7,  // peak gain Q at the centre
    allpass = 8,
    scaledLowpass = 9,
    scaledHighpass = 10,
    scaledBandpass = 11,
    scaledNotch = 12,
    scaledResonantBandpass = 13,
    scaledAllpass = 14,
    off = 15,
};

/**
 * The filter type an owner takes from a number: truncated toward zero and limited to 0..15; a
 * number that is not finite or does not fit a signed 64-bit integer counts as 0.
 */
FilterType filterTypeFromNumber(double number) noexcept;

/**
 * Designs one section. gainLinear is an amplitude factor (owners convert dB as 10^(dB/20)).
 * The frequency is limited to [1 Hz, sampleRate / 2] and Q to at least 1e-9. Gain <= 0 gives the
 * gain-scaled types (9..14) zero feed-forward coefficients. Returns nothing when an input is not
 * finite, the sample rate is not positive, or the design has no finite value, so a caller can
 * keep its previous coefficients and no NaN reaches a filter state. Real-time safe.
 */
std::optional<BiquadCoefficients> designFilter(FilterType type, double frequencyHz, double gainLinear,
                                               double q, double sampleRate) noexcept;

/**
 * Filter settings plus the coefficients last designed from them. Setters only store; evaluate()
 * designs when any setting or the sample rate differs from the last design. Owners evaluate
 * after every change of settings and again after a change of sample rate, then copy
 * coefficients() into their biquads. No allocation; safe on the audio thread.
 */
class FilterCoefficients {
public:
    explicit FilterCoefficients(FilterType type = FilterType::off) noexcept : filterType(type) {}

    void setFrequency(double hz) noexcept { frequencyHz = hz; }
    void setGain(double linear) noexcept { gainLinear = linear; }
    void setQ(double value) noexcept { q = value; }
    void setFilterType(FilterType type) noexcept { filterType = type; }

    double getFrequency() const noexcept { return frequencyHz; }
    double getGain() const noexcept { return gainLinear; }
    double getQ() const noexcept { return q; }
    FilterType getFilterType() const noexcept { return filterType; }

    /**
     * Brings the coefficients up to date for sampleRate. Returns true when it designed anew.
     * Unchanged settings (compared as doubles, so NaN never matches) at an unchanged rate keep the
     * cache; a design that fails (non-finite settings, rate <= 0) keeps the previous coefficients
     * and the previous design inputs.
     */
    bool evaluate(double sampleRate) noexcept;

    /** The coefficients of the last successful design; all zero before the first. */
    const BiquadCoefficients& coefficients() const noexcept { return cached; }

private:
    double frequencyHz = 1000.0;
    double gainLinear = 1.0;
    double q = 1.0;
    FilterType filterType;

    BiquadCoefficients cached{};
    // Inputs of the last design. The last frequency starts at 0 so the first evaluation designs.
    double lastFrequencyHz = 0.0;
    double lastGain = 1.0;
    double lastQ = 1.0;
    FilterType lastFilterType = FilterType::off;
    // Remembered so a design for one rate is never used at another.
    double lastSampleRate = 0.0;
};

} // namespace Patchkit::dsp
