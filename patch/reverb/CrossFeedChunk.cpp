#include "patch/reverb/CrossFeedChunk.h"

#include "patch/dsp/Denormals.h"
#include "patch/dsp/VectorUnit.h"

namespace Patchkit {

namespace {

inline double readAt(const double* memory, std::size_t i, double fraction) noexcept {
    return (memory[i + 1] - memory[i]) * fraction + memory[i];
}

// The pointers as restrict parameters of a loop kept out of line, so the compiler may vectorise it.
#define PLUMORA_CROSS_FEED_CHUNK_LOOP(name, ...)                                                                     \
    [[__VA_ARGS__]] void name(const double* __restrict crossToLeftRead, const double* __restrict crossToRightRead,  \
                              const double* __restrict loopToLeftRead, const double* __restrict loopToRightRead,    \
                              double* __restrict crossToLeftWrite, double* __restrict crossToRightWrite,             \
                              double* __restrict loopToLeftWrite, double* __restrict loopToRightWrite,               \
                              const double* in1, const double* in2, double* __restrict leftTaps,                     \
                              double* __restrict rightTaps, std::size_t n, double crossFraction, double loopFraction, \
                              double crossingGain) noexcept {                                                        \
        for (std::size_t i = 0; i < n; ++i) {                                                                        \
            const double fromRight = readAt(crossToLeftRead, i, crossFraction);                                      \
            const double fromLeft = readAt(crossToRightRead, i, crossFraction);                                      \
            const double leftTap = crossingGain * readAt(loopToLeftRead, i, loopFraction);                           \
            const double rightTap = crossingGain * readAt(loopToRightRead, i, loopFraction);                         \
            crossToLeftWrite[i] = dsp::snapToZero(rightTap);                                                         \
            crossToRightWrite[i] = dsp::snapToZero(leftTap);                                                         \
            loopToLeftWrite[i] = dsp::snapToZero(fromRight + in2[i]);                                                \
            loopToRightWrite[i] = dsp::snapToZero(fromLeft + in1[i]);                                                \
            leftTaps[i] = leftTap;                                                                                   \
            rightTaps[i] = rightTap;                                                                                 \
        }                                                                                                            \
    }

PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_CROSS_FEED_CHUNK_LOOP, loop)
#undef PLUMORA_CROSS_FEED_CHUNK_LOOP

const auto chunkLoop = dsp::widestBuild(&loopBaseline, &loopAvx);

} // namespace

void runCrossFeedChunk(const CrossFeedChunk& c, const double* in1, const double* in2, double* leftTaps,
                       double* rightTaps, std::size_t n) noexcept {
    chunkLoop(c.crossToLeftRead, c.crossToRightRead, c.loopToLeftRead, c.loopToRightRead, c.crossToLeftWrite,
              c.crossToRightWrite, c.loopToLeftWrite, c.loopToRightWrite, in1, in2, leftTaps, rightTaps, n,
              c.crossFraction, c.loopFraction, c.crossingGain);
}

} // namespace Patchkit
