/*
 * Runs the allpass recurrence over a stretch of consecutive memory, with the past inputs and
 * outputs held in the caller's delay lines and nothing kept here between calls. One per-sample
 * function does the arithmetic for both entry points. The independent path goes through loops
 * built once per vector width, picked when the program loads; the in-order path is a plain loop
 * that bypasses that choice. The caller sets the pointers for each chunk, since none are advanced
 * here.
 */
#include "patch/dsp/AllpassChunk.h"

#include "patch/dsp/Denormals.h"
#include "patch/dsp/VectorUnit.h"

#include <cmath>

namespace Patchkit::dsp {

namespace {

// Both lines are read before either is written. At a delay of exactly 1, forwardRead[i + 1] is the
// slot forwardWrite[i] is about to fill; its old value then has weight 0. Reads reach i + 1, so n
// samples need n + 1 readable values.
inline double chunkSample(double input, std::size_t i, const double* forwardRead, const double* backRead,
                          double* forwardWrite, double* backWrite, double fraction, double gain) noexcept {
    const double x = std::isfinite(input) ? input : 0.0;
    const double delayedInput = (forwardRead[i + 1] - forwardRead[i]) * fraction + forwardRead[i];
    const double delayedOutput = (backRead[i + 1] - backRead[i]) * fraction + backRead[i];
    // With gain 0.5 and empty lines, x = 1 gives -0.5; one delay later, with x = 0, it gives 1 +
    // 0.5 * 0.5 = 0.75. Regrouping the terms would change the rounding and break bit equality with
    // AllpassSection's per-sample path.
    const double y = delayedInput + (x - delayedOutput) * -gain;
    forwardWrite[i] = snapToZero(x);
    backWrite[i] = snapToZero(y);
    return y;
}

// The pointers as restrict parameters of loops kept out of line, so the compiler may vectorise
// them; a chunk in place has one signal pointer.
#define PLUMORA_ALLPASS_CHUNK_LOOPS(suffix, ...)                                                                  \
    __VA_ARGS__ void apart##suffix(const double* __restrict input, double* __restrict output, std::size_t n,        \
                                  const double* __restrict forwardRead, const double* __restrict backRead,         \
                                  double* __restrict forwardWrite, double* __restrict backWrite, double fraction,  \
                                  double gain) noexcept {                                                           \
        for (std::size_t i = 0; i < n; ++i)                                                                         \
            output[i] = chunkSample(input[i], i, forwardRead, backRead, forwardWrite, backWrite, fraction, gain);    \
    }                                                                                                               \
    __VA_ARGS__ void inPlace##suffix(double* __restrict signal, std::size_t n, const double* __restrict forwardRead, \
                                    const double* __restrict backRead, double* __restrict forwardWrite,             \
                                    double* __restrict backWrite, double fraction, double gain) noexcept {          \
        for (std::size_t i = 0; i < n; ++i)                                                                         \
            signal[i] = chunkSample(signal[i], i, forwardRead, backRead, forwardWrite, backWrite, fraction, gain);   \
    }                                                                                                               \
    void run##suffix(const AllpassChunk& c, const double* input, double* output, std::size_t n) noexcept {          \
        if (input == output) {                                                                                      \
            inPlace##suffix(output, n, c.forwardRead, c.backRead, c.forwardWrite, c.backWrite, c.fraction, c.gain);  \
        } else {                                                                                                    \
            apart##suffix(input, output, n, c.forwardRead, c.backRead, c.forwardWrite, c.backWrite, c.fraction,      \
                          c.gain);                                                                                  \
        }                                                                                                           \
    }

// The in-place loop is separate because two restrict pointers to the same written samples would be
// undefined behaviour.
PLUMORA_ALLPASS_CHUNK_LOOPS(Baseline, [[gnu::noinline]])
PLUMORA_ALLPASS_CHUNK_LOOPS(Avx, [[gnu::noinline, PLUMORA_AVX_BUILD]])
#undef PLUMORA_ALLPASS_CHUNK_LOOPS

const auto chunkRunner = widestBuild(&runBaseline, &runAvx);

} // namespace

// n must stay within the independent count: at delay 10.5, sample 9 mixes the two newest stored
// samples, while sample 10 would need sample 0's write.
void runAllpassChunk(const AllpassChunk& chunk, const double* input, double* output, std::size_t n) noexcept {
    chunkRunner(chunk, input, output, n);
}

void runAllpassChunkInOrder(const AllpassChunk& c, const double* input, double* output, std::size_t n) noexcept {
    // No promise about overlap: every read sees the writes of the samples before it.
    const AllpassChunk chunk = c;
    // Ascending order matters: at delay 3, sample 3 reads what sample 0 stored.
    for (std::size_t i = 0; i < n; ++i) {
        output[i] = chunkSample(input[i], i, chunk.forwardRead, chunk.backRead, chunk.forwardWrite, chunk.backWrite,
                                chunk.fraction, chunk.gain);
    }
}

} // namespace Patchkit::dsp
