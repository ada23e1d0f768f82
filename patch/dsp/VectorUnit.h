#pragma once
// Loops that can run several samples per instruction are built twice, for the baseline processor
// and for AVX (without FMA, so no multiply-add is fused: the same operations, the same results),
// and the AVX build is taken when the processor has it. The build machine's own processor never
// matters.

namespace Patchkit::dsp {

/** Whether the processor runs AVX; asked once. */
bool processorHasAvx() noexcept;

/** The AVX build of a loop when the processor has it, else the baseline build. */
template <typename Function>
Function widestBuild(Function baseline, Function avx) noexcept {
    return processorHasAvx() ? avx : baseline;
}

} // namespace Patchkit::dsp

#if defined(__x86_64__) && defined(__GNUC__)
#define PLUMORA_HAS_AVX_BUILD 1
/** Marks the AVX build of a loop (an attribute). */
#define PLUMORA_AVX_BUILD gnu::target("avx")
#else
#define PLUMORA_HAS_AVX_BUILD 0
// No AVX here: the "AVX build" is a second baseline build, never chosen.
#define PLUMORA_AVX_BUILD gnu::noinline
#endif

/** Builds a loop twice from its macro LOOP(name, attributes...): name##Baseline and name##Avx. */
#define PLUMORA_BASELINE_AND_AVX_BUILDS(LOOP, name) \
    LOOP(name##Baseline, gnu::noinline)             \
    LOOP(name##Avx, gnu::noinline, PLUMORA_AVX_BUILD)
