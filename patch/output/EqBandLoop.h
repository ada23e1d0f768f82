#pragma once
// EQ bands (and further biquad pairs) in series in one loop over the block: each frame passes
// every stage before the next frame starts, with the same operations per sample as stage by
// stage; optionally three gains after them, one after the other.

#include "patch/output/EqBand.h"
#include "patch/dsp/VectorUnit.h"

#include <array>
#include <utility>

namespace Patchkit::output {

template <bool Scaled, EqBand::Path... Paths, std::size_t... I>
[[gnu::always_inline]] inline void bandsLoop(std::index_sequence<I...>, dsp::Biquad::LanePair* pairs,
                                             const dsp::Biquad::Lanes* gains, const double* const* in,
                                             double* const* out, SampleIndex frames) noexcept {
    using Lanes = dsp::Biquad::Lanes;
    std::array<dsp::Biquad::LanePair, sizeof...(Paths)> local{pairs[I]...};
    const double* in0 = in[0];
    const double* in1 = in[1];
    double* out0 = out[0];
    double* out1 = out[1];
    Lanes g0{}, g1{}, g2{};
    if constexpr (Scaled) g0 = gains[0], g1 = gains[1], g2 = gains[2];
    for (SampleIndex n = 0; n < frames; ++n) {
        Lanes v{in0[n], in1[n]};
        ((v = EqBand::tick<Paths>(local[I], v)), ...);
        if constexpr (Scaled) v = v * g0 * g1 * g2;
        out0[n] = v[0];
        out1[n] = v[1];
    }
    ((pairs[I] = local[I]), ...);
}

/** A stages loop for given paths: the stages' pairs, the three gains (when scaled), both
 *  channels in and out. Built for the baseline processor and for AVX. */
using BandsLoop = void (*)(dsp::Biquad::LanePair*, const dsp::Biquad::Lanes*, const double* const*, double* const*,
                           SampleIndex) noexcept;

template <bool Scaled, EqBand::Path... Paths>
[[gnu::noinline]] void bandsBaseline(dsp::Biquad::LanePair* pairs, const dsp::Biquad::Lanes* gains,
                                     const double* const* in, double* const* out, SampleIndex frames) noexcept {
    bandsLoop<Scaled, Paths...>(std::index_sequence_for<decltype(Paths)...>{}, pairs, gains, in, out, frames);
}
template <bool Scaled, EqBand::Path... Paths>
[[gnu::noinline, PLUMORA_AVX_BUILD]] void bandsAvx(dsp::Biquad::LanePair* pairs, const dsp::Biquad::Lanes* gains,
                                                    const double* const* in, double* const* out,
                                                    SampleIndex frames) noexcept {
    bandsLoop<Scaled, Paths...>(std::index_sequence_for<decltype(Paths)...>{}, pairs, gains, in, out, frames);
}
/** The widest build of the loop for these paths. */
template <bool Scaled, EqBand::Path... Paths>
BandsLoop widestBandsLoop() noexcept {
    return dsp::widestBuild<BandsLoop>(&bandsBaseline<Scaled, Paths...>, &bandsAvx<Scaled, Paths...>);
}

/** The loops of a chain of three bands, each midSide or leftRight, followed by the stages Tail:
 *  entry 4 l + 2 m + h, where l, m, h are 1 for a midSide low, mid or high band. */
template <bool Scaled, EqBand::Path... Tail>
std::array<BandsLoop, 8> threeBandLoops() noexcept {
    constexpr auto lr = EqBand::Path::leftRight;
    constexpr auto ms = EqBand::Path::midSide;
    return {widestBandsLoop<Scaled, lr, lr, lr, Tail...>(), widestBandsLoop<Scaled, lr, lr, ms, Tail...>(),
            widestBandsLoop<Scaled, lr, ms, lr, Tail...>(), widestBandsLoop<Scaled, lr, ms, ms, Tail...>(),
            widestBandsLoop<Scaled, ms, lr, lr, Tail...>(), widestBandsLoop<Scaled, ms, lr, ms, Tail...>(),
            widestBandsLoop<Scaled, ms, ms, lr, Tail...>(), widestBandsLoop<Scaled, ms, ms, ms, Tail...>()};
}

} // namespace Patchkit::output
