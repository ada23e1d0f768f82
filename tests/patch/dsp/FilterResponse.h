#pragma once
// Analytic response of a second-order section, for checking designs and measured output.

#include "patch/dsp/FilterCoefficients.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace plumora::test {

/** |H(e^jw)| in dB at frequencyHz for H(z) = (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2). */
inline double magnitudeDb(const Patchkit::dsp::BiquadCoefficients& c, double frequencyHz, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (c.a0 + c.a1 * z1 + c.a2 * z2) / (1.0 + c.b1 * z1 + c.b2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

inline double decibels(double gainLinear) { return 20.0 * std::log10(gainLinear); }
inline double linearFromDb(double gainDb) { return std::pow(10.0, 0.05 * gainDb); }

} // namespace plumora::test
