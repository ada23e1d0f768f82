#include "sandrel/Processor.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <numbers>
#include <sstream>
#include <utility>

namespace Sandrel {

namespace {

// numkit matrices keep their storage when a resize changes only the row count (the column
// count stays) or only the length of a single row. Shaping a matrix once at its largest size and
// then back therefore reserves storage that later resizes on the audio thread reuse.

/** rows x columns of zeros with storage for capacityRows rows. */
template <typename T>
void reserveRows(numkit::matrix<T>& m, std::uint64_t capacityRows, std::uint64_t rows, std::uint64_t columns) {
    m = numkit::matrix<T>(std::max(capacityRows, rows), columns);
    m.resize(rows, columns);
}

/** The same elements as a 1 x n row, with storage for capacity elements. */
template <typename T>
void reserveElements(numkit::matrix<T>& m, std::uint64_t capacity) {
    const std::vector<T> kept(m.begin(), m.end());
    m = numkit::matrix<T>(1, std::max<std::uint64_t>(capacity, kept.size()));
    m.resize(1, kept.size());
    std::copy(kept.begin(), kept.end(), m.begin());
}

/** y0 += x . h0 and y1 += x . h1 over bins complex values, in single precision: one source
    frame into both channels of its pair. Every path computes each bin as the scalar tail writes
    it ((xr hr - xi hi) + i (xr hi + xi hr), then added to y; a subtraction is the sum with the
    negated product), so the vector width never changes a bit of the result. */
struct PairProducts {
    const numkit::ckiss* x;
    const numkit::ckiss* h0;
    const numkit::ckiss* h1;
    numkit::ckiss* y0;
    numkit::ckiss* y1;
};

inline void accumulatePairFrom(const PairProducts& p, std::uint64_t from, std::uint64_t bins) noexcept {
    for (std::uint64_t b = from; b < bins; ++b) {
        const numkit::ckiss x = p.x[b];
        p.y0[b].r += x.r * p.h0[b].r - x.i * p.h0[b].i;
        p.y0[b].i += x.r * p.h0[b].i + x.i * p.h0[b].r;
        p.y1[b].r += x.r * p.h1[b].r - x.i * p.h1[b].i;
        p.y1[b].i += x.r * p.h1[b].i + x.i * p.h1[b].r;
    }
}

#if defined(__SSE2__)
inline __m128 productSse2(__m128 xr, __m128 xi, const numkit::ckiss* h, __m128 negateReal) noexcept {
    const __m128 hs = _mm_loadu_ps(&h->r);                                  // hr0 hi0 hr1 hi1
    const __m128 swapped = _mm_shuffle_ps(hs, hs, _MM_SHUFFLE(2, 3, 0, 1)); // hi0 hr0 hi1 hr1
    return _mm_add_ps(_mm_mul_ps(xr, hs), _mm_xor_ps(_mm_mul_ps(xi, swapped), negateReal));
}

/** Two bins per operation. */
void accumulatePairSse2(const PairProducts& p, std::uint64_t bins) noexcept {
    const __m128 negateReal = _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
    // The pointers in locals: the stores through y would otherwise make the compiler read them
    // from p again for every bin.
    const numkit::ckiss* const x = p.x;
    const numkit::ckiss* const h0 = p.h0;
    const numkit::ckiss* const h1 = p.h1;
    numkit::ckiss* const y0 = p.y0;
    numkit::ckiss* const y1 = p.y1;
    std::uint64_t b = 0;
    for (; b + 2 <= bins; b += 2) {
        const __m128 xs = _mm_loadu_ps(&x[b].r); // xr0 xi0 xr1 xi1
        const __m128 xr = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 xi = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(3, 3, 1, 1));
        _mm_storeu_ps(&y0[b].r, _mm_add_ps(_mm_loadu_ps(&y0[b].r), productSse2(xr, xi, h0 + b, negateReal)));
        _mm_storeu_ps(&y1[b].r, _mm_add_ps(_mm_loadu_ps(&y1[b].r), productSse2(xr, xi, h1 + b, negateReal)));
    }
    accumulatePairFrom(p, b, bins);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define PLUMORA_SANDREL_AVX 1
/** (xr hr - xi hi, xr hi + xi hr) for four bins: the subtracting and adding lanes of addsub are
    exactly the sum with the negated product and the sum of the other paths. */
__attribute__((target("avx"))) inline __m256 productAvx(__m256 xr, __m256 xi, const numkit::ckiss* h) noexcept {
    const __m256 hs = _mm256_loadu_ps(&h->r);
    const __m256 swapped = _mm256_permute_ps(hs, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_addsub_ps(_mm256_mul_ps(xr, hs), _mm256_mul_ps(xi, swapped));
}

/** Four bins per operation, where the processor has AVX (chosen at run time). AVX brings no
    fused multiply-add, so the operations are those of the other paths. */
__attribute__((target("avx"))) void accumulatePairAvx(const PairProducts& p, std::uint64_t bins) noexcept {
    const numkit::ckiss* const x = p.x;
    const numkit::ckiss* const h0 = p.h0;
    const numkit::ckiss* const h1 = p.h1;
    numkit::ckiss* const y0 = p.y0;
    numkit::ckiss* const y1 = p.y1;
    std::uint64_t b = 0;
    for (; b + 4 <= bins; b += 4) {
        const __m256 xs = _mm256_loadu_ps(&x[b].r); // xr0 xi0 ... xr3 xi3
        const __m256 xr = _mm256_moveldup_ps(xs);
        const __m256 xi = _mm256_movehdup_ps(xs);
        _mm256_storeu_ps(&y0[b].r, _mm256_add_ps(_mm256_loadu_ps(&y0[b].r), productAvx(xr, xi, h0 + b)));
        _mm256_storeu_ps(&y1[b].r, _mm256_add_ps(_mm256_loadu_ps(&y1[b].r), productAvx(xr, xi, h1 + b)));
    }
    accumulatePairFrom(p, b, bins);
}
#endif

using PairAccumulator = void (*)(const PairProducts&, std::uint64_t) noexcept;

#if !defined(__SSE2__)
void accumulatePairScalar(const PairProducts& p, std::uint64_t bins) noexcept { accumulatePairFrom(p, 0, bins); }
#endif

PairAccumulator widestAccumulator() noexcept {
#if defined(PLUMORA_SANDREL_AVX)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx"))
        return accumulatePairAvx;
#endif
#if defined(__SSE2__)
    return accumulatePairSse2;
#else
    return accumulatePairScalar;
#endif
}

// Chosen while the library loads, so that no block ever waits on a first-use guard.
const PairAccumulator accumulatePair = widestAccumulator();

// One hop in and out with double samples (Processor::readDoubleHop, writeDoubleHop), from sample
// `from` on: the arithmetic of the templates in Processor.h, one sample at a time.
inline void readDoubleHopFrom(const double* input, float gain, const float* w, float* previous, float* windowed,
                              std::uint64_t h, std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < h; ++k)
        windowed[k] = previous[k] * w[k];
    for (std::uint64_t k = from; k < h; ++k) {
        float x = static_cast<float>(input[k]) * Processor::inputScale * gain;
        const float magnitude = std::fabs(x);
        if (!(magnitude >= std::numeric_limits<float>::min() && magnitude <= std::numeric_limits<float>::max()))
            x = 0.0f;
        windowed[h + k] = x * w[h + k];
        previous[k] = x;
    }
}

inline void writeDoubleHopFrom(const float* frame, float* previous, double gain, double* output, std::uint64_t h,
                               std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < h; ++k) {
        const float overlapped = frame[k] + previous[k];
        output[k] = static_cast<double>(overlapped) * gain;
        previous[k] = frame[h + k];
    }
}

using DoubleHopReader = void (*)(const double*, float, const float*, float*, float*, std::uint64_t) noexcept;
using DoubleHopWriter = void (*)(const float*, float*, double, double*, std::uint64_t) noexcept;

void readDoubleHopScalar(const double* input, float gain, const float* w, float* previous, float* windowed,
                         std::uint64_t h) noexcept {
    readDoubleHopFrom(input, gain, w, previous, windowed, h, 0);
}

void writeDoubleHopScalar(const float* frame, float* previous, double gain, double* output, std::uint64_t h) noexcept {
    writeDoubleHopFrom(frame, previous, gain, output, h, 0);
}

#if defined(PLUMORA_SANDREL_AVX)
/** Eight samples per operation: the same conversions, products and range test. */
__attribute__((target("avx"))) void readDoubleHopAvx(const double* input, float gain, const float* w, float* previous,
                                                     float* windowed, std::uint64_t h) noexcept {
    const std::uint64_t whole = h - h % 8;
    for (std::uint64_t k = 0; k < whole; k += 8)
        _mm256_storeu_ps(windowed + k, _mm256_mul_ps(_mm256_loadu_ps(previous + k), _mm256_loadu_ps(w + k)));
    const __m256 scale = _mm256_set1_ps(Processor::inputScale);
    const __m256 gains = _mm256_set1_ps(gain);
    const __m256 least = _mm256_set1_ps(std::numeric_limits<float>::min());
    const __m256 most = _mm256_set1_ps(std::numeric_limits<float>::max());
    const __m256 magnitudeBits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    for (std::uint64_t k = 0; k < whole; k += 8) {
        const __m128 low = _mm256_cvtpd_ps(_mm256_loadu_pd(input + k));
        const __m128 high = _mm256_cvtpd_ps(_mm256_loadu_pd(input + k + 4));
        __m256 x = _mm256_mul_ps(_mm256_mul_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1), scale), gains);
        const __m256 magnitude = _mm256_and_ps(x, magnitudeBits);
        // Ordered comparisons: a NaN fails both, as in the scalar test.
        const __m256 normal = _mm256_and_ps(_mm256_cmp_ps(magnitude, least, _CMP_GE_OQ),
                                            _mm256_cmp_ps(magnitude, most, _CMP_LE_OQ));
        x = _mm256_and_ps(x, normal);
        _mm256_storeu_ps(windowed + h + k, _mm256_mul_ps(x, _mm256_loadu_ps(w + h + k)));
        _mm256_storeu_ps(previous + k, x);
    }
    readDoubleHopFrom(input, gain, w, previous, windowed, h, whole);
}

__attribute__((target("avx"))) void writeDoubleHopAvx(const float* frame, float* previous, double gain, double* output,
                                                      std::uint64_t h) noexcept {
    const std::uint64_t whole = h - h % 4;
    const __m256d gains = _mm256_set1_pd(gain);
    for (std::uint64_t k = 0; k < whole; k += 4) {
        const __m128 overlapped = _mm_add_ps(_mm_loadu_ps(frame + k), _mm_loadu_ps(previous + k));
        _mm256_storeu_pd(output + k, _mm256_mul_pd(_mm256_cvtps_pd(overlapped), gains));
        _mm_storeu_ps(previous + k, _mm_loadu_ps(frame + h + k));
    }
    writeDoubleHopFrom(frame, previous, gain, output, h, whole);
}
#endif

#if defined(PLUMORA_SANDREL_AVX)
bool hasAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

const DoubleHopReader readDoubleHopWidest = hasAvx() ? readDoubleHopAvx : readDoubleHopScalar;
const DoubleHopWriter writeDoubleHopWidest = hasAvx() ? writeDoubleHopAvx : writeDoubleHopScalar;
#else
const DoubleHopReader readDoubleHopWidest = readDoubleHopScalar;
const DoubleHopWriter writeDoubleHopWidest = writeDoubleHopScalar;
#endif

/** True when every one of the n samples is zero: its spectrum would be zero and add nothing. */
inline bool isSilent(const float* samples, std::uint64_t n) noexcept {
    for (std::uint64_t k = 0; k < n; ++k)
        if (samples[k] != 0.0f)
            return false;
    return true;
}

template <typename... Parts>
std::string rowText(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return std::move(text).str();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Preparation

bool Processor::prepare(std::uint32_t frameLength, std::uint64_t maxSources, std::uint64_t maxOutputChannels) {
    const std::uint64_t wholePairs = maxOutputChannels + (maxOutputChannels % 2);
    if (frameLength == numSamples && maxSources == sourceCapacity && wholePairs == outputCapacity
        && window.cols() == frameLength)
        return false;

    // Forgotten first, and the length counts as unset until every buffer is in place: whatever
    // fails below leaves the processor off (and the next preparation tries again), never
    // rendering with buffers of two sizes.
    const std::uint32_t lengthBefore = activeFrameLength;
    const std::uint32_t nfftBefore = nfft;
    forgetSets();
    activeFrameLength = 0;
    nfft = 0;
    numSamples = 0;
    sourceCapacity = maxSources;
    outputCapacity = wholePairs;

    const std::uint64_t h = frameLength / 2;
    window = numkit::matrix<float>(1, frameLength);
    for (std::uint64_t i = 0; i < frameLength; ++i) {
        const double s = std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(frameLength));
        window[i] = static_cast<float>(s * s);
    }
    // The row counts stay, so resizeBuffers reports the change of length from the old sizes.
    const std::uint64_t sourceRows = std::min(sourceFrames.rows(), sourceCapacity);
    const std::uint64_t outputRows = std::min(outputFrames.rows(), outputCapacity);
    reserveRows(sourceFrames, sourceCapacity, sourceRows, frameLength);
    reserveRows(previousInput, sourceCapacity, sourceRows, h);
    reserveRows(outputFrames, outputCapacity, outputRows, frameLength);
    reserveRows(previousOutput, outputCapacity, outputRows, h);
    // The spectra take their width from the set; until one is installed they stay unsized.
    inputSpectrum = {};
    outputSpectra = {};
    reserveElements(azimuths, sourceCapacity);
    reserveElements(elevations, sourceCapacity);
    reserveElements(sourceGains, sourceCapacity);
    reserveElements(outputPairs, sourceCapacity);
    routes.assign(sourceCapacity, SourceRoute{});
    numSamples = frameLength;

    resizeBuffersFrom(lengthBefore, nfftBefore);
    return true;
}

bool Processor::setSampleRate(std::int32_t hertz) {
    if (hertz == sampleRate)
        return false;
    sampleRate = hertz;
    outputGain = hertz > 0 ? static_cast<double>(referenceSampleRate) / static_cast<double>(hertz) : 0.0;
    forgetSets();
    return true;
}

void Processor::setSetNamePattern(std::string pattern) {
    setNamePattern = std::move(pattern);
    selectCurrentSet();
}

std::string Processor::getHRIRSetName() const { return setNameOf(setNamePattern, sampleRate); }

std::string Processor::setNameOf(const std::string& pattern, std::int32_t hertz) {
    // Formatted here rather than by printf, so that no pattern can make it read an argument that
    // was never passed.
    std::string name;
    bool rateWritten = false;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        const char c = pattern[k];
        const char next = k + 1 < pattern.size() ? pattern[k + 1] : '\0';
        if (c == '%' && next == '%') {
            name += '%';
            ++k;
        } else if (c == '%' && (next == 'i' || next == 'd') && !rateWritten) {
            name += std::to_string(hertz);
            rateWritten = true;
            ++k;
        } else {
            name += c;
        }
    }
    return name;
}

bool Processor::installSet(const std::string& name, std::shared_ptr<const numkit::hrirtools> set) {
    if (!set || !set->loaded)
        return false;
    const std::uint64_t taps = set->left.cols();
    const std::uint32_t size = fftSizeFor(numSamples, taps);
    const std::uint64_t bins = size / 2 + 1;
    const std::uint64_t parts = partitionCountFor(numSamples, taps);
    const std::uint64_t positions = set->left.rows();
    const bool fits = size != 0 && set->spectrumRows.size() == positions
                      && set->leftSpectra.rows() == set->rightSpectra.rows()
                      && set->leftSpectra.cols() == parts * bins && set->rightSpectra.cols() == parts * bins;
    if (!fits)
        return false;

    // Everything that can fail is made beside the current state first.
    numkit::matrix<numkit::ckiss> spectraRoom(outputCapacity, bins);
    // Two rows: the sources' frames are transformed two at a time.
    numkit::matrix<numkit::ckiss> inputRoom(2, bins);
    const std::uint64_t hops = parts > 1 ? (size - numSamples) / hop() : 0;
    const std::uint64_t depth = (parts - 1) * hops + 1;
    numkit::matrix<numkit::ckiss> historyRoom(parts > 1 ? sourceCapacity * depth : 0, bins);
    std::vector<SourceRoute> routesRoom(parts > 1 ? sourceCapacity * depth : 0);
    // The preparation of a new frame length clears the FFT size: only a new set for the same
    // frames (a new rate) finds frames of its own hop and transform size in the history.
    if (parts > 1 && partitions > 1 && size == nfft && frameSpectra.rows() == sourceCapacity * historyDepth
        && frameSpectra.cols() == bins && frameRoutes.size() == sourceCapacity * historyDepth)
        carryHistory(*set, depth, historyRoom, routesRoom);
    // init keeps the overlap tail; it is shaped now for every output channel, the largest it
    // gets, so that the blocks only shrink or regrow it in place.
    filter.init(static_cast<int>(size));
    const std::uint64_t tailRows = std::max(filter.tail().rows(), outputFrames.rows());
    filter.shapeTail(std::min(tailRows, outputCapacity), numSamples, outputCapacity);
    hrirSets[name] = std::move(set);

    nfft = size;
    partitions = parts;
    hopsPerPartition = hops;
    historyDepth = depth;
    historyAt = 0;
    frameSpectra = std::move(historyRoom);
    frameRoutes = std::move(routesRoom);
    inputSpectrum = std::move(inputRoom);
    outputSpectra = std::move(spectraRoom);
    outputSpectra.resize(std::min(outputFrames.rows(), outputCapacity), bins);
    selectCurrentSet();
    resizeFFTBuffers();
    return true;
}

void Processor::carryHistory(const numkit::hrirtools& set, std::uint64_t depth,
                             numkit::matrix<numkit::ckiss>& spectraRoom, std::vector<SourceRoute>& routesRoom) const {
    // The newest frame lands where the next hop's ring step (historyAt 0 -> 1) finds it one
    // frame back, and every older one a frame further back each.
    const std::uint64_t kept = std::min(depth, historyDepth);
    const std::uint64_t bins = binCount();
    for (std::uint64_t s = 0; s < sourceCapacity; ++s)
        for (std::uint64_t age = 0; age < kept; ++age) {
            const std::uint64_t from = s * historyDepth + (historyAt + historyDepth - age) % historyDepth;
            const std::uint64_t to = s * depth + (depth - age) % depth;
            SourceRoute route = frameRoutes[from];
            const bool named = route.position >= 0 && static_cast<std::uint64_t>(route.position) < set.spectrumRows.size();
            route.responseRow = named ? set.spectrumRows[static_cast<std::uint64_t>(route.position)] : -1;
            if (route.responseRow < 0)
                continue;
            routesRoom[to] = route;
            std::copy_n(frameSpectra.row(from), bins, spectraRoom.row(to));
        }
}

void Processor::removeSet(const std::string& name) {
    hrirSets.erase(name);
    selectCurrentSet();
}

const numkit::hrirtools* Processor::findSet(const std::string& name) const {
    const auto found = hrirSets.find(name);
    return found != hrirSets.end() ? found->second.get() : nullptr;
}

std::uint32_t Processor::fftSizeFor(std::uint32_t frameLength, std::uint64_t taps) noexcept {
    constexpr std::uint64_t largest = std::uint64_t{1} << 30;
    if (taps > frameLength && frameLength >= 2 && std::has_single_bit(frameLength))
        return 2 * static_cast<std::uint64_t>(frameLength) <= largest ? 2 * frameLength : 0;
    const std::uint64_t span = static_cast<std::uint64_t>(frameLength) + std::min(taps, largest);
    if (span < 2 || span > largest)
        return 0;
    return static_cast<std::uint32_t>(std::bit_ceil(span));
}

std::uint64_t Processor::partitionCountFor(std::uint32_t frameLength, std::uint64_t taps) noexcept {
    const std::uint32_t size = fftSizeFor(frameLength, taps);
    if (size == 0 || taps == 0)
        return 1;
    const std::uint64_t length = size - frameLength;
    return (taps + length - 1) / length;
}

void Processor::transformSetForFrames(numkit::hrirtools& set, std::uint32_t frameLength) {
    const std::uint64_t taps = set.left.cols();
    const std::uint32_t size = fftSizeFor(frameLength, taps);
    NUMKIT_CHECK(size != 0, "transformSetForFrames", "No FFT size for frames of " + std::to_string(frameLength));
    const std::uint64_t parts = partitionCountFor(frameLength, taps);
    numkit::fftfilt transform;
    transform.init(static_cast<int>(size));
    const std::uint64_t length = size - frameLength;
    const std::uint64_t bins = transform.binCount();

    set.spectrumRows = reachedPositions(set);
    std::uint64_t held = 0;
    for (std::int32_t& row : set.spectrumRows)
        if (row >= 0)
            row = static_cast<std::int32_t>(held++);

    numkit::matrix<float> piece(1, length);
    numkit::matrix<numkit::ckiss> spectrum(1, bins);
    const auto cut = [&](const numkit::matrix<float>& responses, numkit::matrix<numkit::ckiss>& spectra) {
        spectra = numkit::matrix<numkit::ckiss>(held, parts * bins);
        for (std::uint64_t position = 0; position < responses.rows(); ++position) {
            const std::int32_t row = set.spectrumRows[position];
            if (row < 0)
                continue;
            for (std::uint64_t p = 0; p < parts; ++p) {
                piece.fill(0.0f);
                const std::uint64_t first = p * length;
                std::copy_n(responses.row(position) + first, std::min(length, taps - first), piece.data());
                transform.fftforward(piece, spectrum);
                std::copy_n(spectrum.data(), bins, spectra.row(static_cast<std::uint64_t>(row)) + p * bins);
            }
        }
    };
    cut(set.left, set.leftSpectra);
    cut(set.right, set.rightSpectra);
}

numkit::matrix<std::int32_t> Processor::reachedPositions(const numkit::hrirtools& set) {
    // The engine looks up |azimuth| with the azimuth within -pi ... pi (routeSources wraps any
    // other), so it reads the grid's columns 0 ... 180 only, half the set. At the poles the
    // lookup's round trip through x, y, z can turn the azimuth into any column: both pole rows
    // count whole.
    numkit::matrix<std::int32_t> reached(1, set.left.rows(), -1);
    for (std::uint64_t cell = 0; cell < set.table.size(); ++cell) {
        const std::uint64_t column = cell % numkit::gridColumns;
        const std::uint64_t row = cell / numkit::gridColumns;
        const bool named = column <= numkit::gridColumns / 2 || row == 0 || row + 1 == numkit::gridRows;
        const std::int32_t position = set.table[cell];
        if (named && position >= 0 && static_cast<std::uint64_t>(position) < reached.size())
            reached[static_cast<std::uint64_t>(position)] = 0;
    }
    return reached;
}

void Processor::forgetSets() {
    setNamePattern.clear();
    hrirSets.clear();
    currentSet = nullptr;
}

void Processor::selectCurrentSet() {
    const numkit::hrirtools* set = findSet(getHRIRSetName());
    currentSet = set != nullptr && set->loaded ? set : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Audio thread

void Processor::readDoubleHop(const double* input, float gain, const float* window, float* previous, float* windowed,
                              std::uint64_t h) noexcept {
    readDoubleHopWidest(input, gain, window, previous, windowed, h);
}

void Processor::writeDoubleHop(const float* frame, float* previous, double gain, double* output,
                               std::uint64_t h) noexcept {
    writeDoubleHopWidest(frame, previous, gain, output, h);
}

std::uint64_t Processor::outputChannelsNeeded() const noexcept {
    std::uint64_t largestPair = 0;
    for (const std::uint64_t pair : outputPairs)
        largestPair = std::max(largestPair, pair);
    // Channels past the prepared room do not exist, so pairs there could never be heard.
    if (largestPair >= outputCapacity / 2)
        return outputCapacity;
    return 2 * largestPair + 2;
}

void Processor::resizeBuffers() { resizeBuffersFrom(activeFrameLength, nfft); }

void Processor::resizeBuffersFrom(std::uint32_t previousLength, std::uint32_t previousNfft) {
    if (mode == 0 || numSamples == 0) {
        resizeFFTBuffers();
        return;
    }
    const std::uint64_t described = std::min(azimuths.size(), sourceCapacity);
    if (outputPairs.empty()) {
        outputPairs.resize(1, described);
        outputPairs.fill(0);
    }
    if (sourceGains.empty()) {
        sourceGains.resize(1, described);
        sourceGains.fill(1.0f);
    }

    const std::uint64_t sources = std::min(outputPairs.size(), sourceCapacity);
    const std::uint64_t channels = outputChannelsNeeded();
    const std::uint64_t h = hop();
    const bool lengthChanged = activeFrameLength != numSamples;
    if (previousLength != numSamples && log->enabled())
        log->row(rowText("Num sample changed: ", previousLength, " -> ", numSamples, " (Nfft = ", previousNfft, ")"));
    if (sources != sourceFrames.rows() || lengthChanged) {
        if (log->enabled())
            log->row(rowText("Resizing inputs: ", sourceFrames.rows(), " -> ", sources));
        sourceFrames.resize(sources, numSamples, 0.0f);
        previousInput.resize(sources, h, 0.0f);
    }
    if (channels != outputFrames.rows() || lengthChanged) {
        if (log->enabled())
            log->row(rowText("Resizing outputs: ", outputFrames.rows(), " -> ", channels));
        outputFrames.resize(channels, numSamples);
        outputFrames.fill(0.0f);
        previousOutput.resize(channels, h);
        previousOutput.fill(0.0f);
        // Without a set the spectra have no width yet; installSet shapes them.
        if (nfft > 0 && outputSpectra.cols() == binCount()) {
            outputSpectra.resize(channels, binCount());
            outputSpectra.fill(numkit::ckiss{});
        }
    }
    activeFrameLength = numSamples;
    resizeFFTBuffers();
}

void Processor::resizeFFTBuffers() {
    if (mode == 0 || nfft == 0)
        return;
    // The width of the spectra is installSet's business (it reserves them); here only the
    // number of output rows follows the pairs, inside that reservation.
    if (inputSpectrum.cols() != binCount() || outputSpectra.cols() != binCount())
        return;
    const std::uint64_t channels = outputChannelsNeeded();
    if (outputSpectra.rows() == channels)
        return;
    inputSpectrum.fill(numkit::ckiss{});
    outputSpectra.resize(channels, binCount());
    outputSpectra.fill(numkit::ckiss{});
}

bool Processor::readyToRender() const noexcept {
    if (numSamples < 2 || numSamples % 2 != 0 || currentSet == nullptr || nfft == 0)
        return false;
    const std::uint64_t bins = binCount();
    return filter.size() == static_cast<int>(nfft) && activeFrameLength == numSamples
           && currentSet->leftSpectra.cols() == partitions * bins && currentSet->rightSpectra.cols() == partitions * bins
           && (partitions == 1 || (frameSpectra.rows() == sourceCapacity * historyDepth
                                   && frameRoutes.size() == sourceCapacity * historyDepth))
           && inputSpectrum.rows() >= 2 && inputSpectrum.cols() == bins && outputSpectra.cols() == bins
           && outputSpectra.rows() == outputFrames.rows() && sourceFrames.cols() == numSamples
           && outputFrames.cols() == numSamples && routes.size() >= sourceFrames.rows();
}

void Processor::reportBypass() {
    // Every silent block says so while the diagnostic log is on: the row is a literal, handed
    // over without building a string, so the audio thread can afford one per block.
    if (log->enabled())
        log->fixedRow("Bypassed processing");
}

void Processor::routeSources() {
    constexpr double halfPi = std::numbers::pi / 2.0;
    const numkit::hrirtools& set = *currentSet;
    const std::uint64_t pairs = outputFrames.rows() / 2;
    for (std::uint64_t s = 0; s < sourceFrames.rows(); ++s) {
        SourceRoute& route = routes[s];
        route = SourceRoute{};
        if (s >= azimuths.size() || s >= elevations.size() || s >= outputPairs.size())
            continue;
        const std::uint64_t pair = outputPairs[s];
        if (pair >= pairs)
            continue;
        float azimuth = azimuths[s] * azimuthScale + azimuthOffset;
        // Beyond half a turn either way, the wrapped azimuth names the same direction; the set
        // holds the spectra of the directions within -pi ... pi only.
        if (!(std::fabs(azimuth) <= std::numbers::pi_v<float>))
            azimuth = static_cast<float>(std::remainder(static_cast<double>(azimuth), 2.0 * std::numbers::pi));
        float elevation = elevations[s] * elevationScale + elevationOffset;
        if (static_cast<double>(elevation) > halfPi)
            elevation = static_cast<float>(halfPi);
        else if (static_cast<double>(elevation) < -halfPi)
            elevation = static_cast<float>(-halfPi);

        // Only the half of the grid with azimuths 0 ... pi is read: a source on the right uses
        // the mirrored direction with the ears exchanged.
        const std::uint64_t cell = numkit::sph2idx(std::fabs(azimuth), elevation);
        if (cell >= set.table.size())
            continue;
        const std::int32_t position = set.table[cell];
        if (position < 0 || static_cast<std::uint64_t>(position) >= set.spectrumRows.size())
            continue;
        const std::int32_t row = set.spectrumRows[static_cast<std::uint64_t>(position)];
        if (row < 0 || static_cast<std::uint64_t>(row) >= set.leftSpectra.rows()
            || static_cast<std::uint64_t>(row) >= set.rightSpectra.rows())
            continue;
        route.responseRow = row;
        route.position = position;
        route.earsExchanged = !(azimuth > 0.0f);
        route.firstChannel = 2 * pair;
    }
}

void Processor::renderHop() {
    if (partitions > 1) {
        renderPartitionedHop();
        return;
    }
    const std::uint64_t bins = binCount();
    outputSpectra.fill(numkit::ckiss{});
    const auto accumulate = [&](std::uint64_t s, const numkit::ckiss* x) {
        const SourceRoute& route = routes[s];
        const auto row = static_cast<std::uint64_t>(route.responseRow);
        const numkit::ckiss* left = currentSet->leftSpectra.row(row);
        const numkit::ckiss* right = currentSet->rightSpectra.row(row);
        accumulatePair({x, route.earsExchanged ? right : left, route.earsExchanged ? left : right,
                        outputSpectra.row(route.firstChannel), outputSpectra.row(route.firstChannel + 1)},
                       bins);
    };
    // The sources that add something are transformed two at a time (one complex transform of
    // both frames) and added in their order.
    std::int64_t waiting = -1;
    for (std::uint64_t s = 0; s < sourceFrames.rows(); ++s) {
        if (routes[s].responseRow < 0 || isSilent(sourceFrames.row(s), numSamples))
            continue;
        if (waiting < 0) {
            waiting = static_cast<std::int64_t>(s);
            continue;
        }
        const auto first = static_cast<std::uint64_t>(waiting);
        filter.forwardPair(sourceFrames.row(first), sourceFrames.row(s), numSamples, inputSpectrum.row(0),
                           inputSpectrum.row(1));
        accumulate(first, inputSpectrum.row(0));
        accumulate(s, inputSpectrum.row(1));
        waiting = -1;
    }
    if (waiting >= 0) {
        const auto last = static_cast<std::uint64_t>(waiting);
        filter.forwardRow(sourceFrames.row(last), numSamples, inputSpectrum.row(0));
        accumulate(last, inputSpectrum.row(0));
    }
    // The spectra are filled afresh every hop, so the inverse transforms may work on them.
    filter.fftbackwardConsuming(outputSpectra, outputFrames);
}

void Processor::renderPartitionedHop() {
    // Partition p of the response delays its share by p x hopsPerPartition hops: the frame that
    // many hops back meets it now, with the direction that frame was rendered with. The inverse
    // transform and its overlap then add every frame's whole convolution, as one long transform
    // per frame would.
    const std::uint64_t bins = binCount();
    const std::uint64_t channels = outputSpectra.rows();
    historyAt = historyAt + 1 == historyDepth ? 0 : historyAt + 1;
    outputSpectra.fill(numkit::ckiss{});
    for (std::uint64_t s = 0; s < sourceCapacity; ++s) {
        const std::uint64_t first = s * historyDepth;
        SourceRoute& newest = frameRoutes[first + historyAt];
        // Sources beyond the current ones, and silent frames, add nothing new; earlier frames
        // still ring out.
        newest = s < sourceFrames.rows() && !isSilent(sourceFrames.row(s), numSamples) ? routes[s] : SourceRoute{};
        if (newest.responseRow >= 0)
            filter.forwardRow(sourceFrames.row(s), numSamples, frameSpectra.row(first + historyAt));
        for (std::uint64_t p = 0; p < partitions; ++p) {
            const std::uint64_t back = p * hopsPerPartition;
            const std::uint64_t slot = historyAt >= back ? historyAt - back : historyAt + historyDepth - back;
            const SourceRoute& route = frameRoutes[first + slot];
            if (route.responseRow < 0 || route.firstChannel + 1 >= channels)
                continue;
            const auto row = static_cast<std::uint64_t>(route.responseRow);
            const numkit::ckiss* left = currentSet->leftSpectra.row(row) + p * bins;
            const numkit::ckiss* right = currentSet->rightSpectra.row(row) + p * bins;
            const numkit::ckiss* x = frameSpectra.row(first + slot);
            accumulatePair({x, route.earsExchanged ? right : left, route.earsExchanged ? left : right,
                            outputSpectra.row(route.firstChannel), outputSpectra.row(route.firstChannel + 1)},
                           bins);
        }
    }
    filter.fftbackwardConsuming(outputSpectra, outputFrames);
}

} // namespace Sandrel
