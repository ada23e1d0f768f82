/*
 * Turns filter settings into the five coefficients of a second-order section and keeps the last
 * good result. evaluate compares the settings with those of the last design; on a difference
 * designFilter screens them, limits the frequency and leaves the arithmetic to designAt. A design
 * at Nyquist that is not finite gets a second attempt just below it, and a final failure leaves
 * the cache and its remembered inputs untouched.
 */
#include "patch/dsp/FilterCoefficients.h"

#include <cmath>
#include <limits>

namespace Patchkit::dsp {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double minimumFrequencyHz = 1.0;
constexpr double minimumQ = 1e-9;
// Where the exact Nyquist design has no finite value (a high shelf with gain 0 has a zero
// leading denominator at w = pi), the design moves this far below Nyquist: far enough that
// cos(w) differs from -1 in double precision.
constexpr double belowNyquistFactor = 1.0 - 1e-6;

bool allFinite(const BiquadCoefficients& c) noexcept {
    return std::isfinite(c.a0) && std::isfinite(c.a1) && std::isfinite(c.a2) && std::isfinite(c.b1)
           && std::isfinite(c.b2);
}

// Cookbook terms in the normalised form: k, D4, D5 and D6 are reciprocals of the leading
// feedback term, so every coefficient is one product away from its unnormalised value.
BiquadCoefficients designAt(FilterType type, double frequencyHz, double gain, double q, double sampleRate) noexcept {
    // 12000 Hz at a rate of 48000 gives w = pi / 2, so s = 1 and c = 0 up to rounding. With q = 1,
    // alpha is 0.5 and k is 2/3; the lowpass is then 1/3, 2/3, 1/3 forward and 0, 1/3 back.
    const double w = (twoPi / sampleRate) * frequencyHz;
    const double s = std::sin(w);
    const double c = std::cos(w);
    // Zero and negative Q end here too, so 1 / qClamped stays finite, at most about 1e9.
    const double qClamped = q < minimumQ ? minimumQ : q;
    const double alpha = (0.5 * s) * (1.0 / qClamped);
    const double k = 1.0 / (1.0 + alpha);
    // The gain-scaled designs multiply the feed-forward part by the gain; a gain of 0 or below
    // silences them instead of dividing by zero.
    const double scale = gain > 0.0 ? gain : 0.0;
    const double inverseGain = gain > 0.0 ? 1.0 / gain : 0.0;
    // Equals gain * k: gain 2 with alpha 0.5 gives 1 / (0.25 + 0.5) = 4/3, twice k = 2/3.
    const double kg = gain > 0.0 ? 1.0 / (alpha * inverseGain + inverseGain) : 0.0;

    const double feedback1 = -2.0 * c * k;
    const double feedback2 = (1.0 - alpha) * k;

    switch (type) {
    case FilterType::lowpass:
        return {(1.0 - c) / 2.0 * k, (1.0 - c) * k, (1.0 - c) / 2.0 * k, feedback1, feedback2};
    case FilterType::highpass:
        return {(1.0 + c) / 2.0 * k, -(1.0 + c) * k, (1.0 + c) / 2.0 * k, feedback1, feedback2};
    case FilterType::bandpass:
        return {alpha * k, 0.0, -alpha * k, feedback1, feedback2};
    case FilterType::notch:
        return {k, -2.0 * c * k, k, feedback1, feedback2};
    case FilterType::peaking: {
        // The gain at the centre is a / n, that is gain itself: gain 4 gives a = 2 and n = 0.5. At
        // gain 1 both halves of the section are equal and cancel, so the input passes.
        const double a = gain > 0.0 ? std::sqrt(gain) : 0.0;
        const double n = a != 0.0 ? 1.0 / a : 0.0;
        const double d4 = 1.0 / (1.0 + alpha * n);
        return {(1.0 + alpha * a) * d4, -2.0 * c * d4, (1.0 - alpha * a) * d4, -2.0 * c * d4,
                (1.0 - alpha * n) * d4};
    }
    case FilterType::lowShelf:
    case FilterType::highShelf: {
        // 2 sqrt(A) alpha of the cookbook, written without the shelf-slope alpha:
        // T = sin(w) * sqrt((A^2 + 1) / S - (A - 1)^2).
        const double a = gain > 0.0 ? std::sqrt(gain) : 0.0;
        const double kShelf = (a + 1.0) - (a - 1.0) * c;
        const double pShelf = (a + 1.0) + (a - 1.0) * c;
        // Negative for a steep slope: a = 3 with a slope of 4 gives 10 / 4 - 4 = -1.5. The root is
        // then taken as 0, since a NaN here would spoil all five coefficients.
        const double i = (a * a + 1.0) * (1.0 / qClamped) - (a - 1.0) * (a - 1.0);
        const double r = i > 0.0 ? std::sqrt(i) : 0.0;
        const double t = r * s;
        if (type == FilterType::lowShelf) {
            const double d5 = 1.0 / (pShelf + t);
            return {a * (kShelf + t) * d5, 2.0 * a * ((a - 1.0) - (a + 1.0) * c) * d5, a * (kShelf - t) * d5,
                    -2.0 * ((a - 1.0) + (a + 1.0) * c) * d5, (pShelf - t) * d5};
        }
        const double d6 = 1.0 / (kShelf + t);
        return {a * (pShelf + t) * d6, -2.0 * a * ((a - 1.0) + (a + 1.0) * c) * d6, a * (pShelf - t) * d6,
                2.0 * ((a - 1.0) - (a + 1.0) * c) * d6, (kShelf - t) * d6};
    }
    case FilterType::resonantBandpass:
        return {qClamped * alpha * k, 0.0, -qClamped * alpha * k, feedback1, feedback2};
    case FilterType::allpass:
        // The 1.0 is (1 + alpha) * k. The feed-forward terms are the feedback terms in reverse
        // order, which makes the magnitude 1 at every frequency.
        return {(1.0 - alpha) * k, -2.0 * c * k, 1.0, feedback1, feedback2};
    case FilterType::scaledLowpass:
        return {(1.0 - c) / 2.0 * kg, (1.0 - c) * kg, (1.0 - c) / 2.0 * kg, feedback1, feedback2};
    case FilterType::scaledHighpass:
        return {(1.0 + c) / 2.0 * kg, -(1.0 + c) * kg, (1.0 + c) / 2.0 * kg, feedback1, feedback2};
    case FilterType::scaledBandpass:
        return {scale * alpha * k, 0.0, -scale * alpha * k, feedback1, feedback2};
    case FilterType::scaledNotch:
        return {kg, -2.0 * c * kg, kg, feedback1, feedback2};
    case FilterType::scaledResonantBandpass:
        return {scale * qClamped * alpha * k, 0.0, -scale * qClamped * alpha * k, feedback1, feedback2};
    case FilterType::scaledAllpass:
        return {(1.0 - alpha) * kg, -2.0 * c * kg, scale, feedback1, feedback2};
    case FilterType::off:
        break;
    }
    return BiquadCoefficients::identity();
}

} // namespace

FilterType filterTypeFromNumber(double number) noexcept {
    // 2^63 is the first double beyond the signed 64-bit range.
    constexpr double int64Limit = 9223372036854775808.0;
    // Negated so that NaN is caught as well; converting NaN or an out-of-range double to an
    // integer is undefined.
    if (!(number > -int64Limit && number < int64Limit)) {
        return FilterType::lowpass;
    }
    const auto truncated = static_cast<std::int64_t>(number);
    if (truncated < 0) {
        return FilterType::lowpass;
    }
    // 3.9 becomes notch (3), -0.5 becomes lowpass (0) and 16 becomes off.
    return truncated > 15 ? FilterType::off : static_cast<FilterType>(truncated);
}

std::optional<BiquadCoefficients> designFilter(FilterType type, double frequencyHz, double gainLinear, double q,
                                               double sampleRate) noexcept {
    if (!std::isfinite(frequencyHz) || !std::isfinite(gainLinear) || !std::isfinite(q) || !std::isfinite(sampleRate)
        || sampleRate <= 0.0) {
        return std::nullopt;
    }
    const double nyquistHz = sampleRate / 2.0;
    double designHz = frequencyHz;
    if (designHz > nyquistHz) {
        designHz = nyquistHz;
    } else if (designHz < minimumFrequencyHz) {
        designHz = minimumFrequencyHz;
    }

    BiquadCoefficients designed = designAt(type, designHz, gainLinear, q, sampleRate);
    // Limited to the Nyquist edge: at a rate of 48000 the second attempt runs at 23999.976 Hz. A
    // failure at a lower frequency is final.
    if (!allFinite(designed) && designHz >= nyquistHz) {
        designed = designAt(type, nyquistHz * belowNyquistFactor, gainLinear, q, sampleRate);
    }
    if (!allFinite(designed)) {
        return std::nullopt;
    }
    return designed;
}

bool FilterCoefficients::evaluate(double sampleRate) noexcept {
    if (frequencyHz == lastFrequencyHz && gainLinear == lastGain && q == lastQ && filterType == lastFilterType
        && sampleRate == lastSampleRate) {
        return false;
    }
    const std::optional<BiquadCoefficients> designed = designFilter(filterType, frequencyHz, gainLinear, q, sampleRate);
    if (!designed) {
        return false;
    }
    // Inputs are remembered only with a successful design, so failing settings are tried again on
    // each call. The false returned for them is the same as for unchanged settings.
    cached = *designed;
    lastFrequencyHz = frequencyHz;
    lastGain = gainLinear;
    lastQ = q;
    lastFilterType = filterType;
    lastSampleRate = sampleRate;
    return true;
}

} // namespace Patchkit::dsp
