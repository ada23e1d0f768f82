/*
 * Builds minimum-phase filters from magnitudes and supplies the convolution and octave smoothing
 * used around them. The filter goes from log magnitude to cepstrum, through the fold, and back
 * through the exponential to an impulse response, with three FFTs in total; size must therefore be
 * a power of two.
 */
#include "MinimumPhase.h"

#include "Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace plumora::hrirgen {

std::vector<double> minimumPhaseFilter(std::span<const double> magnitude, std::size_t size, std::size_t length) {
    if (magnitude.size() != size / 2 + 1)
        throw std::invalid_argument("minimumPhaseFilter: one magnitude per bin 0 … size/2 is needed");
    std::vector<std::complex<double>> cepstrum(size);
    for (std::size_t b = 0; b < size; ++b) {
        // Bins above size/2 mirror the lower ones, as for a real signal: with size 8, b = 6 reads
        // bin 2.
        const std::size_t bin = b <= size / 2 ? b : size - b;
        // The floor keeps the logarithm finite for a zero magnitude.
        cepstrum[b] = std::log(std::max(magnitude[bin], 1e-12));
    }
    fft(cepstrum, true);
    // Fold: keep c[0] and c[size/2], double the positive quefrencies, drop the negative ones.
    for (std::size_t n = 1; n < size / 2; ++n) {
        cepstrum[n] = 2.0 * cepstrum[n].real();
        cepstrum[size - n] = 0.0;
    }
    cepstrum[0] = cepstrum[0].real();
    cepstrum[size / 2] = cepstrum[size / 2].real();
    fft(cepstrum);
    for (std::complex<double>& value : cepstrum)
        value = std::exp(value);
    fft(cepstrum, true);
    std::vector<double> filter(std::min(length, size));
    for (std::size_t n = 0; n < filter.size(); ++n)
        filter[n] = cepstrum[n].real();
    return filter;
}

std::vector<double> convolveTruncated(std::span<const double> x, std::span<const double> h) {
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n) {
        double sum = 0.0;
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            sum += h[k] * x[n - k];
        y[n] = sum;
    }
    return y;
}

std::vector<double> smoothOverOctaves(std::span<const double> power, double octaves, double minimumBins) {
    const auto last = static_cast<double>(power.size() - 1);
    const double ratio = std::pow(2.0, octaves / 2.0);
    std::vector<double> smoothed(power.size());
    for (std::size_t b = 0; b < power.size(); ++b) {
        const double centre = static_cast<double>(b);
        // For a third of an octave at bin 100 the half width is about 11.6, so bins 89 to 111 are
        // averaged; near bin 0 minimumBins takes over.
        const double halfWidth = std::max(centre * (ratio - 1.0 / ratio) / 2.0, minimumBins / 2.0);
        const auto low = static_cast<std::size_t>(std::clamp(std::ceil(centre - halfWidth), 0.0, last));
        const auto high = static_cast<std::size_t>(std::clamp(std::floor(centre + halfWidth), 0.0, last));
        double sum = 0.0;
        for (std::size_t k = low; k <= high; ++k)
            sum += power[k];
        // Dividing by the clipped count keeps the edges from sagging.
        smoothed[b] = sum / static_cast<double>(high - low + 1);
    }
    return smoothed;
}

}  // namespace plumora::hrirgen
