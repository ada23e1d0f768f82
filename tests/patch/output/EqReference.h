#pragma once
// Independent references for the output stage's filter tests: the audio-EQ-cookbook magnitude of
// a peaking and a shelving section written from R. Bristow-Johnson's formulae (not from our
// design code), and the response measured from an impulse response by a direct DFT.

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace plumora::test {

enum class CookbookShape { peaking, lowShelf, highShelf, lowpass, highpass };

/** |H| in dB at frequency f of the cookbook section (gain in dB, Q or shelf slope S). */
inline double cookbookMagnitudeDb(CookbookShape shape, double f0, double gainDb, double q, double rate, double f) {
    const double pi = std::numbers::pi;
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * f0 / rate;
    const double cw = std::cos(w0), sw = std::sin(w0);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (shape) {
    case CookbookShape::peaking: {
        const double alpha = sw / (2.0 * q);
        b0 = 1 + alpha * a; b1 = -2 * cw; b2 = 1 - alpha * a;
        a0 = 1 + alpha / a; a1 = -2 * cw; a2 = 1 - alpha / a;
        break;
    }
    case CookbookShape::lowShelf:
    case CookbookShape::highShelf: {
        const double alpha = sw / 2.0 * std::sqrt((a + 1 / a) * (1 / q - 1) + 2);
        const double s = 2 * std::sqrt(a) * alpha;
        if (shape == CookbookShape::lowShelf) {
            b0 = a * ((a + 1) - (a - 1) * cw + s); b1 = 2 * a * ((a - 1) - (a + 1) * cw); b2 = a * ((a + 1) - (a - 1) * cw - s);
            a0 = (a + 1) + (a - 1) * cw + s; a1 = -2 * ((a - 1) + (a + 1) * cw); a2 = (a + 1) + (a - 1) * cw - s;
        } else {
            b0 = a * ((a + 1) + (a - 1) * cw + s); b1 = -2 * a * ((a - 1) + (a + 1) * cw); b2 = a * ((a + 1) + (a - 1) * cw - s);
            a0 = (a + 1) - (a - 1) * cw + s; a1 = 2 * ((a - 1) - (a + 1) * cw); a2 = (a + 1) - (a - 1) * cw - s;
        }
        break;
    }
    case CookbookShape::lowpass:
    case CookbookShape::highpass: {
        const double alpha = sw / (2.0 * q);
        const double sign = shape == CookbookShape::lowpass ? 1.0 : -1.0;
        b0 = (1 - sign * cw) / 2; b1 = sign * (1 - sign * cw); b2 = b0;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        break;
    }
    }
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2)));
}

/** |sum h[n] e^(-j w n)| in dB at frequency f: the response an impulse response measures. */
inline double measuredMagnitudeDb(const std::vector<double>& h, double rate, double f) {
    const double w = 2.0 * std::numbers::pi * f / rate;
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

} // namespace plumora::test
