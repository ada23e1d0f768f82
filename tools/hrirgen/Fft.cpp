/*
 * Transforms complex data in place with an iterative radix-2 FFT and derives one-sided power
 * spectra of real samples from it. The input is first put into bit-reversed order, then
 * butterflies of doubling length combine neighbouring blocks. The inverse divides by the size, so
 * a forward and an inverse transform in a row return the input up to rounding.
 */
#include "Fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace plumora::hrirgen {

void fft(std::span<std::complex<double>> data, bool inverse) {
    const std::size_t size = data.size();
    if (size == 0 || (size & (size - 1)) != 0)
        throw std::invalid_argument("fft: the size must be a power of two");
    // j counts in bit-reversed order beside i: for size 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping
    // only when i < j exchanges a pair once instead of undoing it.
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const std::size_t half = length / 2;
        for (std::size_t k = 0; k < half; ++k) {
            // Each twiddle from its own angle rather than by repeated multiplication, so the
            // error does not grow along the stage.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
            const std::complex<double> twiddle(std::cos(angle), std::sin(angle));
            for (std::size_t start = 0; start < size; start += length) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + half] * twiddle;
                data[start + k] = even + odd;
                data[start + k + half] = even - odd;
            }
        }
    }
    if (inverse)
        for (std::complex<double>& value : data)
            value /= static_cast<double>(size);
}

std::vector<double> powerSpectrum(std::span<const double> samples, std::size_t size) {
    std::vector<std::complex<double>> spectrum(size);
    // Samples beyond size are ignored, and the rest of the buffer stays zero.
    for (std::size_t n = 0; n < samples.size() && n < size; ++n)
        spectrum[n] = samples[n];
    fft(spectrum);
    std::vector<double> power(size / 2 + 1);
    for (std::size_t b = 0; b < power.size(); ++b)
        power[b] = std::norm(spectrum[b]);
    return power;
}

}  // namespace plumora::hrirgen
