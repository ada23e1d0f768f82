#pragma once
// Loops that can run several samples per instruction are built twice, for the baseline processor
// and for AVX (without FMA, so no multiply-add is fused: the same operations, the same results),
// and the AVX build is taken when the processor has it. The build machine's own processor never
// matters.

namespace Patchkit::dsp {

/** Whether the processor runs AVX; asked once. */
bool processorHasAvx() noexcept;

} // namespace Patchkit::dsp

#if defined(__x86_64__) && defined(__GNUC__)
#define PLUMORA_HAS_AVX_BUILD 1
/** Marks the AVX build of a loop. */
#define PLUMORA_AVX_BUILD gnu::target("avx")
#else
#define PLUMORA_HAS_AVX_BUILD 0
#endif
