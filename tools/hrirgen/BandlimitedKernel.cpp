/*
 * Evaluates a sampled signal between its samples by weighting its neighbours with a tabulated
 * windowed sinc. The constructor fills one half of the symmetric kernel, and both lookups
 * interpolate linearly in that table, which is not changed afterwards. valueAt does its own lookup
 * instead of calling the operator, so a change to the table layout must be made in both.
 */
#include "BandlimitedKernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumora::hrirgen {

BandlimitedKernel::BandlimitedKernel() {
    const int points = halfWidthSamples * tablePointsPerSample;
    table.resize(static_cast<std::size_t>(points) + 2, 0.0);
    const double windowNorm = std::cyl_bessel_i(0.0, kaiserBeta);
    for (int i = 0; i <= points; ++i) {
        const double x = static_cast<double>(i) / tablePointsPerSample;
        const double u = x / halfWidthSamples;
        const double window = std::cyl_bessel_i(0.0, kaiserBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / windowNorm;
        const double arg = std::numbers::pi * cutoffFractionOfNyquist * x;
        const double sinc = i == 0 ? 1.0 : std::sin(arg) / arg;
        // Scaling by the cutoff keeps the gain for a constant signal near one; the centre value is
        // therefore 0.95.
        table[static_cast<std::size_t>(i)] = cutoffFractionOfNyquist * sinc * window;
    }
    // The last point is the window's zero; the extra guard point keeps interpolation in bounds.
}

double BandlimitedKernel::operator()(double x) const {
    const double scaled = std::fabs(x) * tablePointsPerSample;
    // Stopping here keeps index + 1 within the table.
    if (scaled >= static_cast<double>(halfWidthSamples * tablePointsPerSample))
        return 0.0;
    const auto index = static_cast<std::size_t>(scaled);
    const double fraction = scaled - static_cast<double>(index);
    return table[index] + fraction * (table[index + 1] - table[index]);
}

double BandlimitedKernel::valueAt(std::span<const double> samples, double position) const {
    const auto count = static_cast<long>(samples.size());
    // Position 20.25 uses samples 5 to 36. Empty input or a position too far outside leaves first
    // above last, so the sum stays zero.
    const long first = std::max(0L, static_cast<long>(std::ceil(position - halfWidthSamples)));
    const long last = std::min(count - 1, static_cast<long>(std::floor(position + halfWidthSamples)));
    // Consecutive samples sit exactly one sample apart, so their table positions differ by
    // whole table steps and share one interpolation fraction (mirrored past the centre).
    const double scaled = position * tablePointsPerSample;
    // At position 2.3, scaled is 2355.2: sample 2 reads index 307 with weight 0.2, and sample 3
    // reads 716 with weight 0.8, matching distances 0.3 and 0.7. Using floor keeps the fraction
    // non-negative for negative positions too.
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    const auto centre = static_cast<long>(whole);
    const auto limit = static_cast<long>(halfWidthSamples) * tablePointsPerSample;
    double sum = 0.0;
    for (long m = first; m <= last; ++m) {
        const long offset = m * tablePointsPerSample;
        long index = 0;
        double weight = 0.0;
        if (offset <= centre) {
            index = centre - offset;
            weight = fraction;
        } else {
            index = offset - centre - 1;
            weight = 1.0 - fraction;
        }
        if (index >= limit)
            continue;
        const auto i = static_cast<std::size_t>(index);
        sum += samples[static_cast<std::size_t>(m)] * (table[i] + weight * (table[i + 1] - table[i]));
    }
    return sum;
}

}  // namespace plumora::hrirgen
