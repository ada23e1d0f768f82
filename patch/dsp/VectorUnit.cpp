/*
 * Asks the processor for AVX once and keeps the answer; builds without AVX report false.
 */
#include "patch/dsp/VectorUnit.h"

namespace Patchkit::dsp {

bool processorHasAvx() noexcept {
#if PLUMORA_HAS_AVX_BUILD
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
#else
    return false;
#endif
}

} // namespace Patchkit::dsp
