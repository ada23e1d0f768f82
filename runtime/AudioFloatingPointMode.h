#pragma once
// The floating-point mode the audio path computes in, whatever mode the host left on its thread.

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define PATCHKIT_HAS_MXCSR 1
#endif

namespace Patchkit {

/** For the length of one audio callback: subnormal results flush to zero and subnormal operands
    read as zero (a decaying tail would otherwise crawl through the slow subnormal range), results
    round to nearest and every floating-point exception stays masked, so the output never depends
    on the mode a host set and no trap a host enabled can fire inside the patch. The host's
    control word, its sticky exception flags included, comes back when the scope ends. Nesting
    is harmless. */
class ScopedAudioFloatingPointMode {
public:
#ifdef PATCHKIT_HAS_MXCSR
    ScopedAudioFloatingPointMode() noexcept : saved(_mm_getcsr()) { _mm_setcsr(audioMode); }
    ~ScopedAudioFloatingPointMode() { _mm_setcsr(saved); }
#else
    ScopedAudioFloatingPointMode() noexcept = default;
#endif
    ScopedAudioFloatingPointMode(const ScopedAudioFloatingPointMode&) = delete;
    ScopedAudioFloatingPointMode& operator=(const ScopedAudioFloatingPointMode&) = delete;

#ifdef PATCHKIT_HAS_MXCSR
private:
    static constexpr unsigned int exceptionsMasked = 0x1F80u; // rounding bits clear: to nearest
    static constexpr unsigned int flushToZero = 0x8000u;
    static constexpr unsigned int denormalsAreZero = 0x0040u;
    static constexpr unsigned int audioMode = exceptionsMasked | flushToZero | denormalsAreZero;
    unsigned int saved;
#endif
};

} // namespace Patchkit
