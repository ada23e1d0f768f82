#pragma once

#include <span>
#include <vector>

namespace plumora::hrirgen {

/// Kaiser-windowed sinc for reading a sampled response between its samples (fractional delay
/// and upsampling). Tabulated once so that evaluating millions of taps stays cheap; the table is
/// built from the same formula every run, so results are reproducible bit for bit.
class BandlimitedKernel {
public:
    static constexpr int halfWidthSamples = 16;
    static constexpr int tablePointsPerSample = 1024;
    /// Slightly below Nyquist so that the windowed kernel does not ring at the band edge.
    static constexpr double cutoffFractionOfNyquist = 0.95;
    static constexpr double kaiserBeta = 9.0;

    BandlimitedKernel();

    /// Kernel value at x samples from its centre; zero outside the half width.
    double operator()(double x) const;

    /// The band-limited continuation of `samples` at a fractional sample position; the signal is
    /// zero outside its stored samples.
    double valueAt(std::span<const double> samples, double position) const;

private:
    std::vector<double> table;
};

}  // namespace plumora::hrirgen
