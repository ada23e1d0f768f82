/*
 * Computes a comb filter's samples a chunk at a time, in one of two builds of the same loop.
 * runCombChunk hands the chunk to the build picked for the processor, whose runner takes the
 * in-place loop when input and output are one pointer and the two-buffer loop otherwise; both get
 * each sample from combSample. Nothing is remembered here between calls: the comb's past lies in
 * the memory behind the chunk's pointers, so a chunk must be finished before one that reads its
 * samples begins.
 */
#include "patch/reverb/CombChunk.h"

#include "patch/dsp/Denormals.h"
#include "patch/dsp/VectorUnit.h"
#include "patch/reverb/CombSection.h"

#include <cmath>

namespace Patchkit {

namespace {

inline double combSample(double input, std::size_t i, const CombChunk& c, const double* forwardRead,
                         const double* backRead, double* forwardWrite, double* backWrite) noexcept {
    const double x = std::isfinite(input) ? input : 0.0;
    // Both neighbours are read even when the fraction is 0, so index i + 1 must be readable for
    // the last sample too. Samples 2 and 4 at fraction 0.25 give (4 - 2) x 0.25 + 2 = 2.5.
    const double delayedInput = (forwardRead[i + 1] - forwardRead[i]) * c.fraction + forwardRead[i];
    const double delayedOutput = (backRead[i + 1] - backRead[i]) * c.fraction + backRead[i];
    // Keep this grouping the same as in CombSection::combine: floating-point sums depend on their
    // order, and samples outside chunks go through combine. With x = 1, delayed input 1, delayed
    // output 0.5 and input gain 0.5, y = 0.25 + (0.99 + 0.5) = 1.74.
    const double y =
        delayedOutput * CombSection::feedbackGain + (delayedInput * CombSection::feedForwardGain + x * c.inputGain);
    // The feedback memory gets y before the output gain, so the gain sets the level heard but not
    // how long the comb rings.
    forwardWrite[i] = dsp::snapToZero(x);
    backWrite[i] = dsp::snapToZero(y);
    return y * c.outputGain;
}

// The pointers as restrict parameters of loops kept out of line, so the compiler may vectorise
// them; a chunk in place has one signal pointer. The gains and the weight come by value.
#define PLUMORA_COMB_CHUNK_LOOPS(suffix, ...)                                                                      \
    __VA_ARGS__ void apart##suffix(const double* __restrict input, double* __restrict output, std::size_t n,         \
                                  const CombChunk c, const double* __restrict forwardRead,                         \
                                  const double* __restrict backRead, double* __restrict forwardWrite,               \
                                  double* __restrict backWrite) noexcept {                                          \
        for (std::size_t i = 0; i < n; ++i)                                                                          \
            output[i] = combSample(input[i], i, c, forwardRead, backRead, forwardWrite, backWrite);                  \
    }                                                                                                                \
    __VA_ARGS__ void inPlace##suffix(double* __restrict signal, std::size_t n, const CombChunk c,                    \
                                    const double* __restrict forwardRead, const double* __restrict backRead,        \
                                    double* __restrict forwardWrite, double* __restrict backWrite) noexcept {       \
        for (std::size_t i = 0; i < n; ++i)                                                                          \
            signal[i] = combSample(signal[i], i, c, forwardRead, backRead, forwardWrite, backWrite);                 \
    }                                                                                                                \
    void run##suffix(const CombChunk& c, const double* input, double* output, std::size_t n) noexcept {              \
        if (input == output) {                                                                                       \
            inPlace##suffix(output, n, c, c.forwardRead, c.backRead, c.forwardWrite, c.backWrite);                   \
        } else {                                                                                                     \
            apart##suffix(input, output, n, c, c.forwardRead, c.backRead, c.forwardWrite, c.backWrite);              \
        }                                                                                                            \
    }

// The restrict parameters promise that the buffers do not overlap, which is why equal pointers
// need a loop of their own. Only exact equality is tested: an output shifted by a few samples into
// the input would reach the two-buffer loop and break that promise.
PLUMORA_COMB_CHUNK_LOOPS(Baseline, [[gnu::noinline]])
PLUMORA_COMB_CHUNK_LOOPS(Avx, [[gnu::noinline, PLUMORA_AVX_BUILD]])
#undef PLUMORA_COMB_CHUNK_LOOPS

const auto chunkRunner = dsp::widestBuild(&runBaseline, &runAvx);

} // namespace

void runCombChunk(const CombChunk& chunk, const double* input, double* output, std::size_t n) noexcept {
    chunkRunner(chunk, input, output, n);
}

} // namespace Patchkit
