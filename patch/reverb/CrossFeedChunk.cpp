/*
 * Runs the delay lines of a stereo cross-feed network over a chunk, then the lowpasses that turn
 * its taps into outputs. The work is split because line samples within a chunk do not depend on
 * each other, while each lowpass value needs the one before it. runCrossFeedChunk comes first and
 * fills leftTaps and rightTaps; runCrossFeedLowpass then reads them and carries its two states
 * forward in the CrossFeedLowpass it is given. Each pass has a baseline and an AVX build, chosen
 * once for the processor.
 */
#include "patch/reverb/CrossFeedChunk.h"

#include "patch/dsp/Denormals.h"
#include "patch/dsp/VectorUnit.h"

#include <cstdint>
#include <limits>

namespace Patchkit {

namespace {

// Linear interpolation from the earlier sample towards the later one: samples 1 and 3 at fraction
// 0.5 give (3 - 1) x 0.5 + 1 = 2. It touches i + 1 at any fraction, so one sample past the chunk's
// last read position must exist.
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

// Each input enters the opposite side's loop line. With a crossing gain of -0.5, a 1 on in1 goes
// into loopToRight and comes out as a right tap of -0.5; that tap passes through crossToLeft into
// loopToLeft and returns as a left tap of 0.25. The lines store snapped values, while the tap
// buffers receive the taps as computed. in1 and in2 carry no restrict because they may be the same
// buffer.
PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_CROSS_FEED_CHUNK_LOOP, loop)
#undef PLUMORA_CROSS_FEED_CHUNK_LOOP

const auto chunkLoop = dsp::widestBuild(&loopBaseline, &loopAvx);

/** One value of each output, one per lane; arithmetic on it is lane by lane. */
using Lanes = double __attribute__((vector_size(2 * sizeof(double))));

/** dsp::snapToZero in each lane. The magnitude is v without its sign bit (one instruction); it
 *  differs from fabs's only for -0 and NaN, which fail both comparisons either way. */
[[gnu::always_inline]] inline Lanes snapLanes(Lanes v) noexcept {
    using Bits = std::int64_t __attribute__((vector_size(2 * sizeof(std::int64_t))));
    // The largest signed 64-bit integer has every bit set but the top one, which is the sign bit
    // of a double.
    constexpr std::int64_t allButSign = std::numeric_limits<std::int64_t>::max();
    // The casts reinterpret the same 16 bytes and convert no values, so masking turns -2.5 into
    // 2.5 and leaves the exponent and fraction bits alone.
    const Lanes magnitude = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & Bits{allButSign, allButSign});
    // Each comparison yields a mask of all ones or all zeros per lane, hence & instead of &&, and
    // the choice is then made lane by lane. Infinity fails the upper bound and NaN fails both, so
    // {NaN, 0.5} becomes {0, 0.5}: a bad value in one channel neither stays in its state nor
    // touches the other channel.
    return (magnitude >= dsp::tinyMagnitude) & (magnitude <= std::numeric_limits<double>::max()) ? v : Lanes{};
}

// The AVX build differs only in its encodings (three operands, fewer register copies).
#define PLUMORA_CROSS_FEED_LOWPASS_LOOP(name, ...)                                                                  \
    [[__VA_ARGS__]] void name(CrossFeedLowpass& lowpass, const double* leftTaps, const double* rightTaps,           \
                              const double* in1, const double* in2, double* out1, double* out2,                     \
                              std::size_t n) noexcept {                                                             \
        const Lanes c{lowpass.pole, lowpass.pole};                                                                  \
        const Lanes g{lowpass.gain, lowpass.gain};                                                                  \
        Lanes y{lowpass.left, lowpass.right};                                                                       \
        if (in1 != nullptr) {                                                                                       \
            for (std::size_t k = 0; k < n; ++k) {                                                                   \
                const Lanes tap{leftTaps[k], rightTaps[k]};                                                         \
                y = snapLanes((y - tap) * c + tap);                                                                 \
                const Lanes out = Lanes{in1[k], in2[k]} + g * y;                                                    \
                out1[k] = out[0];                                                                                   \
                out2[k] = out[1];                                                                                   \
            }                                                                                                       \
        } else {                                                                                                    \
            for (std::size_t k = 0; k < n; ++k) {                                                                   \
                const Lanes tap{leftTaps[k], rightTaps[k]};                                                         \
                y = snapLanes((y - tap) * c + tap);                                                                 \
                const Lanes out = g * y;                                                                            \
                out1[k] = out[0];                                                                                   \
                out2[k] = out[1];                                                                                   \
            }                                                                                                       \
        }                                                                                                           \
        lowpass.left = y[0];                                                                                        \
        lowpass.right = y[1];                                                                                       \
    }

// One step with pole 0.75, state 0 and tap 1 gives (0 - 1) x 0.75 + 1 = 0.25, and the next gives
// 0.4375; a pole nearer 1 follows the taps more slowly. The test for inputs stands outside the
// loops so that no sample pays for it. It looks at in1 alone, so in1 and in2 must be given
// together or both be null. The states live in y during the loop and are written back at the end,
// so a call with n = 0 leaves them unchanged.
PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_CROSS_FEED_LOWPASS_LOOP, lowpass)
#undef PLUMORA_CROSS_FEED_LOWPASS_LOOP

const auto lowpassLoop = dsp::widestBuild(&lowpassBaseline, &lowpassAvx);

} // namespace

// The caller provides room for n values in each tap buffer. The taps carry the crossing gain
// already, so the lowpass pass must not apply it again.
void runCrossFeedChunk(const CrossFeedChunk& c, const double* in1, const double* in2, double* leftTaps,
                       double* rightTaps, std::size_t n) noexcept {
    // The fields go over one by one because the no-overlap promise is made on the loop's
    // parameters. The four reads share one type and so do the four writes, so two swapped
    // arguments would still compile and would cross the channels or lines; keep this order matched
    // to the macro's parameter list.
    chunkLoop(c.crossToLeftRead, c.crossToRightRead, c.loopToLeftRead, c.loopToRightRead, c.crossToLeftWrite,
              c.crossToRightWrite, c.loopToLeftWrite, c.loopToRightWrite, in1, in2, leftTaps, rightTaps, n,
              c.crossFraction, c.loopFraction, c.crossingGain);
}

// Consecutive chunks must come in signal order with the states left by the previous call, or the
// outputs jump at the chunk border.
void runCrossFeedLowpass(CrossFeedLowpass& lowpass, const double* leftTaps, const double* rightTaps,
                         const double* in1, const double* in2, double* out1, double* out2, std::size_t n) noexcept {
    lowpassLoop(lowpass, leftTaps, rightTaps, in1, in2, out1, out2, n);
}

// Calls the baseline loop directly instead of through lowpassLoop. To compare the two builds, give
// each its own copy of the CrossFeedLowpass, since a call moves the states on.
void runCrossFeedLowpassBaseline(CrossFeedLowpass& lowpass, const double* leftTaps, const double* rightTaps,
                                 const double* in1, const double* in2, double* out1, double* out2,
                                 std::size_t n) noexcept {
    lowpassBaseline(lowpass, leftTaps, rightTaps, in1, in2, out1, out2, n);
}

} // namespace Patchkit
