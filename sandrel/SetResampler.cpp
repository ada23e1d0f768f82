#include "sandrel/SetResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace Sandrel {

namespace {

/** The modified Bessel function of the first kind, order 0, by its power series. */
double besselI0(double x) {
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

/** Kaiser's window shape for the stop band (his formula for more than 50 dB). */
constexpr double kaiserBeta = 0.1102 * (SetResampler::stopbandAttenuationDb - 8.7);
static_assert(SetResampler::stopbandAttenuationDb > 50.0);

/** For every output tap, the weights of the source taps it is made of: output tap m lies at
    source position m x fromRate / toRate, and each source tap n within the kernel's reach adds
    its sample times the windowed-sinc low-pass at the distance between them. */
class ResamplingWeights {
public:
    ResamplingWeights(std::uint64_t sourceTaps, std::uint64_t taps, double fromRate, double toRate) {
        const double lower = std::min(fromRate, toRate);
        const double passEdge = std::min(SetResampler::passbandFraction * lower, SetResampler::audibleLimitHz);
        const double stopEdge = 0.5 * lower;
        const double cutoffHz = 0.5 * (passEdge + stopEdge);
        // Kaiser's estimate of the length that reaches the attenuation over the transition band,
        // as a time: the same at any rate the kernel is sampled at.
        const double transitionHz = stopEdge - passEdge;
        const double halfSpanSeconds =
            (SetResampler::stopbandAttenuationDb - 7.95) / (2.0 * 14.36 * transitionHz);
        const double halfSpan = halfSpanSeconds * fromRate; // in source taps
        const double windowScale = 1.0 / besselI0(kaiserBeta);
        // The low-pass of unit gain in the pass band, as a filter at the source rate.
        const double bandwidth = 2.0 * cutoffHz / fromRate;

        first.resize(taps);
        count.resize(taps);
        offsets.resize(taps + 1, 0);
        for (std::uint64_t m = 0; m < taps; ++m) {
            const double centre = static_cast<double>(m) * fromRate / toRate;
            const double lowest = std::max(0.0, std::ceil(centre - halfSpan));
            const double highest = std::min(static_cast<double>(sourceTaps) - 1.0, std::floor(centre + halfSpan));
            first[m] = static_cast<std::uint64_t>(lowest);
            count[m] = highest >= lowest ? static_cast<std::uint64_t>(highest - lowest) + 1 : 0;
            offsets[m + 1] = offsets[m] + count[m];
            for (std::uint64_t j = 0; j < count[m]; ++j) {
                const double distance = centre - static_cast<double>(first[m] + j);
                const double x = bandwidth * distance;
                const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                const double edge = distance / halfSpan;
                const double window = besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - edge * edge))) * windowScale;
                weights.push_back(static_cast<float>(bandwidth * sinc * window));
            }
        }
    }

    std::uint64_t taps() const noexcept { return first.size(); }
    std::uint64_t firstSource(std::uint64_t m) const noexcept { return first[m]; }
    std::uint64_t sources(std::uint64_t m) const noexcept { return count[m]; }
    const float* of(std::uint64_t m) const noexcept { return weights.data() + offsets[m]; }

private:
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> count;
    std::vector<std::uint64_t> offsets;
    std::vector<float> weights;
};

constexpr std::uint64_t batch = 64;

/** out[r] = sum over j of w[j] x in[j x batch + r], for the batch's rows: one output tap. The
    sums stay in registers while the source columns stream by. */
inline void sumTapColumns(const float* w, const float* in, std::uint64_t count, float* out) noexcept {
    float sums[batch] = {};
    for (std::uint64_t j = 0; j < count; ++j, in += batch) {
        const float weight = w[j];
        for (std::uint64_t r = 0; r < batch; ++r)
            sums[r] += weight * in[r];
    }
    std::copy_n(sums, batch, out);
}

/** Every row of `from` resampled into the same row of `to`. The rows are taken a batch at a
    time and turned on their side, so that each output tap is a few sums of whole source-tap
    columns across the batch: contiguous, and the compiler runs them several rows at once. */
void resampleRows(const numkit::matrix<float>& from, numkit::matrix<float>& to, const ResamplingWeights& weights) {
    const std::uint64_t sourceTaps = from.cols();
    const std::uint64_t taps = weights.taps();
    std::vector<float> sourceColumns(sourceTaps * batch);
    std::vector<float> outputColumns(taps * batch);
    for (std::uint64_t first = 0; first < from.rows(); first += batch) {
        const std::uint64_t rows = std::min(batch, from.rows() - first);
        for (std::uint64_t r = 0; r < rows; ++r) {
            const float* row = from.row(first + r);
            for (std::uint64_t n = 0; n < sourceTaps; ++n)
                sourceColumns[n * batch + r] = row[n];
        }
        for (std::uint64_t m = 0; m < taps; ++m)
            sumTapColumns(weights.of(m), sourceColumns.data() + weights.firstSource(m) * batch,
                          weights.sources(m), outputColumns.data() + m * batch);
        for (std::uint64_t r = 0; r < rows; ++r) {
            float* row = to.row(first + r);
            for (std::uint64_t m = 0; m < taps; ++m)
                row[m] = outputColumns[m * batch + r];
        }
    }
}

} // namespace

std::int32_t SetResampler::nearestRate(std::int32_t rate, std::span<const std::int32_t> rates) noexcept {
    std::int32_t best = 0;
    double bestDistance = 0.0;
    for (const std::int32_t candidate : rates) {
        if (candidate <= 0)
            continue;
        const double distance = std::fabs(std::log(static_cast<double>(candidate) / static_cast<double>(rate)));
        if (best == 0 || distance < bestDistance || (distance == bestDistance && candidate > best)) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::uint64_t SetResampler::tapsAt(std::uint64_t taps, std::int32_t fromRate, std::int32_t toRate) noexcept {
    if (fromRate <= 0 || toRate <= 0)
        return 0;
    const auto from = static_cast<std::uint64_t>(fromRate);
    return (taps * static_cast<std::uint64_t>(toRate) + from - 1) / from;
}

numkit::hrirtools SetResampler::resample(const numkit::hrirtools& source, std::int32_t rate) {
    if (!source.loaded || source.sampleRate <= 0 || source.left.empty())
        throw std::invalid_argument("The set to resample is not loaded.");
    if (rate < lowestRate || rate > highestRate)
        throw std::invalid_argument("Sets are derived for " + std::to_string(lowestRate) + " to "
                                    + std::to_string(highestRate) + " Hz only.");
    const std::uint64_t taps = tapsAt(source.left.cols(), source.sampleRate, rate);
    const ResamplingWeights weights(source.left.cols(), taps, source.sampleRate, rate);

    numkit::hrirtools set("");
    set.sampleRate = rate;
    set.azimuths = source.azimuths;
    set.elevations = source.elevations;
    set.table = source.table;
    set.left = numkit::matrix<float>(source.left.rows(), taps);
    set.right = numkit::matrix<float>(source.right.rows(), taps);
    resampleRows(source.left, set.left, weights);
    resampleRows(source.right, set.right, weights);
    set.loadInPlace();
    return set;
}

} // namespace Sandrel
