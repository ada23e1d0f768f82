#include "patch/PredelayLine.h"

#include "patch/dsp/BlockValues.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Patchkit {

SampleIndex PredelayLine::maxDelayFor(double sampleRate) {
    return std::max<SampleIndex>(2, static_cast<SampleIndex>(std::floor(sampleRate * maxDelayMs * 0.001)));
}

SampleIndex PredelayLine::powerOfTwoAtLeast(SampleIndex n) {
    SampleIndex size = 1;
    while (size < n) size <<= 1;
    return size;
}

void PredelayLine::reset(const char* dataRefName, std::int64_t index) {
    ref.setName(dataRefName);
    ref.setTag("buffer~");
    ref.setInternal(true);
    ref.setIndex(index);
    maxDelayFrames = 0;
    crossfadeLength = 0;
    crossfadeCountdown = 0;
    lastDelay = -1.0;
    crossfadeDelay = 0.0;
    mask = 0;
    readPosition = 0;
    writePosition = 0;
}

void PredelayLine::makeView() { view = Float64BufferRef(new Float64Buffer(&ref)); }

void PredelayLine::requestSize(double sampleRate) {
    maxDelayFrames = maxDelayFor(sampleRate);
    const SampleIndex frames = powerOfTwoAtLeast(maxDelayFrames);
    if (view) view->requestSize(frames, 1);
    mask = frames - 1;
}

bool PredelayLine::allocate() {
    if (!view) return false;
    view->allocateIfNeeded();
    return ref.getRequestedSize() != 0;
}

void PredelayLine::prepare(double sampleRate) {
    crossfadeLength = static_cast<SampleIndex>(std::trunc(sampleRate * crossfadeMs * 0.001));
    lastDelay = -1.0;
    maxDelayFrames = maxDelayFor(sampleRate);
    if (view) {
        view->setSize(powerOfTwoAtLeast(maxDelayFrames));
        const SampleIndex frames = view->getFrames();
        mask = frames == 0 ? 0 : frames - 1;
        if (double* data = view->getData()) std::fill_n(data, frames, 0.0);
    }
    if (readPosition >= maxDelayFrames || writePosition >= maxDelayFrames) readPosition = writePosition = 0;
}

void PredelayLine::reInit() {
    if (view) view->reInit();
}

SampleIndex PredelayLine::storageFrames() const { return view ? view->getFrames() : 0; }

// ---------------------------------------------------------------------------------------------
// Blocks at rest

namespace {

/** One chunk of both lines: frame i mixes frames i and i + 1 of each read pointer and stores its
 *  input at frame i of each write pointer. */
struct PairChunk {
    const double* firstRead;
    const double* secondRead;
    double* firstWrite;
    double* secondWrite;
    double fraction;
};

inline double mix(const double* memory, std::size_t i, double fraction) noexcept {
    return memory[i] + fraction * (memory[i + 1] - memory[i]);
}

/** Frames in order: a read may mix a frame an earlier frame of the chunk stored, and an output may
 *  be its own line's input. */
void runInOrder(const PairChunk& c, const double* firstIn, double* firstOut, const double* secondIn,
                double* secondOut, std::size_t n) noexcept {
    const PairChunk chunk = c;
    for (std::size_t i = 0; i < n; ++i) {
        const double x1 = firstIn[i];
        const double x2 = secondIn[i];
        firstOut[i] = mix(chunk.firstRead, i, chunk.fraction);
        secondOut[i] = mix(chunk.secondRead, i, chunk.fraction);
        chunk.secondWrite[i] = x2;
        chunk.firstWrite[i] = x1;
    }
}

/** Independent frames, no pointer overlapping another: the compiler may vectorise the loop. */
[[gnu::noinline]] void runApart(const double* __restrict firstRead, const double* __restrict secondRead,
                                double* __restrict firstWrite, double* __restrict secondWrite,
                                const double* __restrict firstIn, double* __restrict firstOut,
                                const double* __restrict secondIn, double* __restrict secondOut, std::size_t n,
                                double fraction) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        firstOut[i] = mix(firstRead, i, fraction);
        secondOut[i] = mix(secondRead, i, fraction);
        secondWrite[i] = secondIn[i];
        firstWrite[i] = firstIn[i];
    }
}

/** Frames one after another of a line read `reach` frames behind its head, its first reach frames
 *  already run: frame i mixes the input of frame i - reach and the next frame (the input of
 *  i + 1 - reach, or for a reach of 1 the frame not yet overwritten), so these are read where
 *  they come from and the frames are independent. */
[[gnu::noinline]] void runFromInputs(const double* __restrict earlier, const double* __restrict later,
                                     double* __restrict out, std::size_t n, double fraction) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = earlier[i] + fraction * (later[i] - earlier[i]);
}

/** Independent chunks shorter than this are not worth their set-up. */
constexpr SampleIndex shortestIndependentChunk = 8;

} // namespace

bool PredelayLine::Run::atRest(const double* delayFrames, SampleIndex frames) const noexcept {
    return dsp::holdsOneValue(delayFrames, frames) && crossfadeCountdown == 0 && readPosition != writePosition &&
           std::isfinite(delayFrames[0]) && delayFrames[0] == lastDelay;
}

void PredelayLine::Run::runPairInChunks(double* otherData, const double* firstIn, double* firstOut,
                                        const double* secondIn, double* secondOut, double delayFrames,
                                        SampleIndex frames) noexcept {
    const bool outputsApart = firstIn != firstOut && secondIn != secondOut;
    SampleIndex n = 0;
    while (n < frames) {
        const Tap first = locate(delayFrames);
        const SampleIndex headPosition = size + readPosition;
        const auto firstIndex = static_cast<SampleIndex>(first.index);
        // Reads (two frames each) and writes short of the memory's end, read positions below the
        // next power of two, where head minus delay rounds alike for all: one shared fraction.
        SampleIndex length = std::min({frames - n, static_cast<SampleIndex>(mask - (firstIndex & mask)),
                                       size - readPosition});
        length = firstIndex == 0 ? 0 : std::min(length, (std::bit_floor(firstIndex) << 1) - 1 - firstIndex);
        // Independent frames: each read mixes frames stored before the chunk, and no store lands,
        // modulo the memory, on a frame one of the chunk's reads mixes.
        const SampleIndex reach = headPosition - firstIndex;
        const SampleIndex independent = std::min(reach - 1, size - reach);
        const bool apart = outputsApart && independent >= shortestIndependentChunk;
        if (apart) length = std::min(length, independent);

        Run end = *this;
        end.readPosition = readPosition + (length > 0 ? length - 1 : 0);
        const Tap last = end.locate(delayFrames);
        if (length == 0 || last.index - first.index != length - 1 || last.fraction != first.fraction) {
            // Not a chunk: one frame as tick.
            const double x1 = firstIn[n];
            const double x2 = secondIn[n];
            const Tap tap = locate(delayFrames);
            firstOut[n] = at(data, tap);
            secondOut[n] = at(otherData, tap);
            otherData[readPosition & mask] = x2;
            store(x1);
            ++n;
            continue;
        }
        const auto readAt = static_cast<std::size_t>(firstIndex & mask);
        const auto writeAt = static_cast<std::size_t>(readPosition);
        const PairChunk chunk{data + readAt, otherData + readAt, data + writeAt, otherData + writeAt, first.fraction};
        const auto count = static_cast<std::size_t>(length);
        const auto behind = static_cast<std::size_t>(reach);
        if (!apart && outputsApart && reach >= 1 && behind + shortestIndependentChunk <= count &&
            readAt + behind == writeAt) {
            // The first reach frames in order, then the rest from the inputs (each line's outputs
            // before its stores, so the frames not yet overwritten are still there).
            runInOrder(chunk, firstIn + n, firstOut + n, secondIn + n, secondOut + n, behind);
            const std::size_t rest = count - behind;
            const double* const firstLater = behind == 1 ? chunk.firstWrite + 1 : firstIn + n + 1;
            const double* const secondLater = behind == 1 ? chunk.secondWrite + 1 : secondIn + n + 1;
            runFromInputs(firstIn + n, firstLater, firstOut + n + reach, rest, chunk.fraction);
            runFromInputs(secondIn + n, secondLater, secondOut + n + reach, rest, chunk.fraction);
            std::copy_n(secondIn + n + reach, rest, chunk.secondWrite + behind);
            std::copy_n(firstIn + n + reach, rest, chunk.firstWrite + behind);
        } else if (apart) {
            runApart(chunk.firstRead, chunk.secondRead, chunk.firstWrite, chunk.secondWrite, firstIn + n, firstOut + n,
                     secondIn + n, secondOut + n, count, chunk.fraction);
        } else {
            runInOrder(chunk, firstIn + n, firstOut + n, secondIn + n, secondOut + n, count);
        }
        // As length stores would leave the positions.
        writePosition = readPosition + length - 1;
        readPosition += length;
        if (readPosition >= size) readPosition = 0;
        n += length;
    }
}

} // namespace Patchkit
