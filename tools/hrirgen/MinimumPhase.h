#pragma once

#include <span>
#include <vector>

namespace plumora::hrirgen {

/// The minimum-phase impulse response whose magnitude is `magnitude` (bins 0 … size/2 of a
/// `size`-point transform, linear, all positive), cut to `length` taps. Built through the real
/// cepstrum (A. V. Oppenheim and R. W. Schafer, "Discrete-Time Signal Processing", 3rd ed.,
/// section 13.8): folding the cepstrum onto positive quefrencies gives the one causal, stable
/// filter with that magnitude whose energy arrives as early as possible — so filtering a
/// response with it changes its colour but hardly its arrival time.
std::vector<double> minimumPhaseFilter(std::span<const double> magnitude, std::size_t size, std::size_t length);

/// y = x * h cut to the length of x.
std::vector<double> convolveTruncated(std::span<const double> x, std::span<const double> h);

/// Power averaged over a band of `octaves` width centred (geometrically) on every bin, at
/// least `minimumBins` bins wide. Keeps the broad shape a filter should correct and drops the
/// fine structure it should not chase.
std::vector<double> smoothOverOctaves(std::span<const double> power, double octaves, double minimumBins);

}  // namespace plumora::hrirgen
