#pragma once

#include <complex>
#include <span>
#include <vector>

namespace plumora::hrirgen {

/// In-place radix-2 complex FFT in double precision (size a power of two). The generator needs
/// spectra of a few thousand short responses; a plain transform of its own keeps the results
/// identical on every machine, which a float library or a tuned plan would not promise.
void fft(std::span<std::complex<double>> data, bool inverse = false);

/// Power spectrum |X[b]|² for the bins 0 … size/2 of `samples` zero-padded to `size`.
std::vector<double> powerSpectrum(std::span<const double> samples, std::size_t size);

}  // namespace plumora::hrirgen
