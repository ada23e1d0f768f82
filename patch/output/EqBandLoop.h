#pragma once
// EQ bands in series in one loop over the block: each frame passes every band before the next
// frame starts, with the same operations per sample as band by band.

#include "patch/output/EqBand.h"
#include "patch/dsp/VectorUnit.h"

#include <array>
#include <utility>

namespace Patchkit::output {

template <EqBand::Path... Paths, std::size_t... I>
[[gnu::always_inline]] inline void bandsLoop(std::index_sequence<I...>, dsp::Biquad::LanePair* pairs,
                                             const double* const* in, double* const* out, SampleIndex frames) noexcept {
    using Lanes = dsp::Biquad::Lanes;
    std::array<dsp::Biquad::LanePair, sizeof...(Paths)> local{pairs[I]...};
    const double* in0 = in[0];
    const double* in1 = in[1];
    double* out0 = out[0];
    double* out1 = out[1];
    for (SampleIndex n = 0; n < frames; ++n) {
        Lanes v{in0[n], in1[n]};
        ((v = EqBand::tick<Paths>(local[I], v)), ...);
        out0[n] = v[0];
        out1[n] = v[1];
    }
    ((pairs[I] = local[I]), ...);
}

/** A bands loop for given paths, built for the baseline processor and for AVX. */
using BandsLoop = void (*)(dsp::Biquad::LanePair*, const double* const*, double* const*, SampleIndex) noexcept;

template <EqBand::Path... Paths>
[[gnu::noinline]] void bandsBaseline(dsp::Biquad::LanePair* pairs, const double* const* in, double* const* out,
                                     SampleIndex frames) noexcept {
    bandsLoop<Paths...>(std::index_sequence_for<decltype(Paths)...>{}, pairs, in, out, frames);
}
template <EqBand::Path... Paths>
[[gnu::noinline, PLUMORA_AVX_BUILD]] void bandsAvx(dsp::Biquad::LanePair* pairs, const double* const* in,
                                                    double* const* out, SampleIndex frames) noexcept {
    bandsLoop<Paths...>(std::index_sequence_for<decltype(Paths)...>{}, pairs, in, out, frames);
}
/** The widest build of the loop for these paths. */
template <EqBand::Path... Paths>
BandsLoop widestBandsLoop() noexcept {
    return dsp::widestBuild<BandsLoop>(&bandsBaseline<Paths...>, &bandsAvx<Paths...>);
}

} // namespace Patchkit::output
