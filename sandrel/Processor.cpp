#include "sandrel/Processor.h"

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

/** y += x . h over bins complex values, in single precision. */
inline void accumulateProduct(const numkit::ckiss* x, const numkit::ckiss* h, numkit::ckiss* y, std::uint64_t bins) {
    for (std::uint64_t b = 0; b < bins; ++b) {
        y[b].r += x[b].r * h[b].r - x[b].i * h[b].i;
        y[b].i += x[b].r * h[b].i + x[b].i * h[b].r;
    }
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
        && frameBuffer.cols() == frameLength)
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
    frameBuffer = numkit::matrix<float>(1, frameLength);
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

std::string Processor::getHRIRSetName() const {
    // Formatted here rather than by printf, so that no pattern can make it read an argument that
    // was never passed.
    std::string name;
    bool rateWritten = false;
    for (std::size_t k = 0; k < setNamePattern.size(); ++k) {
        const char c = setNamePattern[k];
        const char next = k + 1 < setNamePattern.size() ? setNamePattern[k + 1] : '\0';
        if (c == '%' && next == '%') {
            name += '%';
            ++k;
        } else if (c == '%' && (next == 'i' || next == 'd') && !rateWritten) {
            name += std::to_string(sampleRate);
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
    const std::uint32_t size = fftSizeFor(numSamples, set->left.cols());
    const std::uint64_t bins = size / 2 + 1;
    const std::uint64_t positions = set->left.rows();
    const bool fits = size != 0 && set->leftSpectra.rows() == positions && set->rightSpectra.rows() == positions
                      && set->leftSpectra.cols() == bins && set->rightSpectra.cols() == bins;
    if (!fits)
        return false;

    // Everything that can fail is made beside the current state first.
    numkit::fftfilt sizedFilter;
    sizedFilter.init(static_cast<int>(size));
    // One inverse transform of every output channel gives the filter's overlap tail its largest
    // shape; fewer channels later only shrink or regrow it in place.
    numkit::matrix<numkit::ckiss> spectraRoom(outputCapacity, bins);
    if (numSamples > 0 && outputCapacity > 0) {
        numkit::matrix<float> framesRoom(outputCapacity, numSamples);
        sizedFilter.fftbackward(spectraRoom, framesRoom);
    }
    numkit::matrix<numkit::ckiss> inputRoom(1, bins);
    hrirSets[name] = std::move(set);

    filter = std::move(sizedFilter);
    nfft = size;
    inputSpectrum = std::move(inputRoom);
    outputSpectra = std::move(spectraRoom);
    outputSpectra.resize(std::min(outputFrames.rows(), outputCapacity), bins);
    selectCurrentSet();
    resizeFFTBuffers();
    return true;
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
    const std::uint64_t span = static_cast<std::uint64_t>(frameLength) + std::min(taps, largest);
    if (span < 2 || span > largest)
        return 0;
    return static_cast<std::uint32_t>(std::bit_ceil(span));
}

void Processor::transformSet(numkit::hrirtools& set, std::uint32_t nfft) {
    numkit::fftfilt transform;
    transform.init(static_cast<int>(nfft));
    transform.fftforward(set.left, set.leftSpectra);
    transform.fftforward(set.right, set.rightSpectra);
}

void Processor::forgetSets() {
    setNamePattern.clear();
    hrirSets.clear();
    currentSet = nullptr;
    bypassReported = false;
}

void Processor::selectCurrentSet() {
    const numkit::hrirtools* set = findSet(getHRIRSetName());
    currentSet = set != nullptr && set->loaded ? set : nullptr;
    bypassReported = false;
}

// ---------------------------------------------------------------------------------------------
// Audio thread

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
           && currentSet->leftSpectra.cols() == bins && currentSet->rightSpectra.cols() == bins
           && inputSpectrum.cols() == bins && outputSpectra.cols() == bins
           && outputSpectra.rows() == outputFrames.rows() && sourceFrames.cols() == numSamples
           && outputFrames.cols() == numSamples && routes.size() >= sourceFrames.rows();
}

void Processor::reportBypass() {
    // Once per stretch of silence, not once per block: the row would otherwise flood the log
    // and format its text on the audio thread a hundred times a second.
    if (bypassReported)
        return;
    bypassReported = true;
    if (log->enabled())
        log->row("Bypassed processing");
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
        const float azimuth = azimuths[s] * azimuthScale + azimuthOffset;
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
        const std::int32_t row = set.table[cell];
        if (row < 0 || static_cast<std::uint64_t>(row) >= set.leftSpectra.rows()
            || static_cast<std::uint64_t>(row) >= set.rightSpectra.rows())
            continue;
        route.responseRow = row;
        route.earsExchanged = !(azimuth > 0.0f);
        route.firstChannel = 2 * pair;
    }
}

void Processor::renderHop() {
    const std::uint64_t bins = binCount();
    outputSpectra.fill(numkit::ckiss{});
    for (std::uint64_t s = 0; s < sourceFrames.rows(); ++s) {
        const SourceRoute& route = routes[s];
        if (route.responseRow < 0)
            continue;
        std::copy_n(sourceFrames.row(s), numSamples, frameBuffer.data());
        filter.fftforward(frameBuffer, inputSpectrum);

        const auto row = static_cast<std::uint64_t>(route.responseRow);
        const numkit::ckiss* left = currentSet->leftSpectra.row(row);
        const numkit::ckiss* right = currentSet->rightSpectra.row(row);
        const numkit::ckiss* x = inputSpectrum.data();
        accumulateProduct(x, route.earsExchanged ? right : left, outputSpectra.row(route.firstChannel), bins);
        accumulateProduct(x, route.earsExchanged ? left : right, outputSpectra.row(route.firstChannel + 1), bins);
    }
    filter.fftbackward(outputSpectra, outputFrames);
}

} // namespace Sandrel
