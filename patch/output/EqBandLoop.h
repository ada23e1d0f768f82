#pragma once
// EQ bands (and further biquad pairs) in series in one loop over the block: each frame passes
// every stage before the next frame starts, with the same operations per sample as stage by
// stage; optionally three gains after them, one after the other.

#include "patch/output/EqBand.h"
#include "patch/dsp/VectorUnit.h"

#include <algorithm>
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
 *  channels in and out. Built for the baseline processor, and below for AVX. */
using BandsLoop = void (*)(dsp::Biquad::LanePair*, const dsp::Biquad::Lanes*, const double* const*, double* const*,
                           SampleIndex) noexcept;

template <bool Scaled, EqBand::Path... Paths>
[[gnu::noinline]] void bandsBaseline(dsp::Biquad::LanePair* pairs, const dsp::Biquad::Lanes* gains,
                                     const double* const* in, double* const* out, SampleIndex frames) noexcept {
    bandsLoop<Scaled, Paths...>(std::index_sequence_for<decltype(Paths)...>{}, pairs, gains, in, out, frames);
}

// With AVX, two stages in series run side by side, four lanes wide: the first stage takes frame
// t while the second takes the first's output of frame t - 1. Each lane sees the same values in
// the same order as stage by stage, so the results are the same. The block runs in chunks of
// stage pairs through an interleaved buffer (left, right of each frame).

/** Frames per chunk of the paired loop. */
inline constexpr SampleIndex pairedChunk = 128;

/** MidSideMatrix::inLanes in each half of v (first stage's frame, second stage's frame) whose
 *  stage takes the mid/side path. */
template <EqBand::Path First, EqBand::Path Second, typename Quad>
[[gnu::always_inline]] inline void midSideHalves(Quad& v) noexcept {
    constexpr auto ms = EqBand::Path::midSide;
    if constexpr (First == ms || Second == ms) {
        const Quad swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2);
        const Quad sum = v + swapped;
        const Quad difference = v - swapped;
        const Quad matrixed = __builtin_shufflevector(sum, difference, 0, 4, 2, 6) * MidSideMatrix::factor;
        if constexpr (First == ms && Second == ms) v = matrixed;
        else if constexpr (First == ms) v = __builtin_shufflevector(matrixed, v, 0, 1, 6, 7);
        else v = __builtin_shufflevector(v, matrixed, 0, 1, 6, 7);
    }
}

/** One pass of stages First and Second over frames (at least 1): from in (interleaved when
 *  InPairs, else the two channels in0, in1) to out (interleaved when OutPairs, else out0,
 *  out1), then the three gains when Scaled. Out may be in (interleaved, in place). */
template <bool Scaled, bool InPairs, bool OutPairs, EqBand::Path First, EqBand::Path Second>
[[gnu::always_inline]] inline void pairedPass(dsp::Biquad::LanePair& first, dsp::Biquad::LanePair& second,
                                              const dsp::Biquad::Lanes* gains, const double* in0,
                                              const double* in1, double* out0, double* out1,
                                              SampleIndex frames) noexcept {
    using Lanes = dsp::Biquad::Lanes;
    using Quad = double __attribute__((vector_size(4 * sizeof(double))));
    constexpr std::size_t inStep = InPairs ? 2 : 1;
    constexpr std::size_t outStep = OutPairs ? 2 : 1;
    Lanes g0{}, g1{}, g2{};
    if constexpr (Scaled) g0 = gains[0], g1 = gains[1], g2 = gains[2];

    // Frame 0 through the first stage alone.
    Lanes carried = EqBand::tick<First>(first, Lanes{in0[0], in1[0]});

    const Quad a0{first.a0[0], first.a0[1], second.a0[0], second.a0[1]};
    const Quad a1{first.a1[0], first.a1[1], second.a1[0], second.a1[1]};
    const Quad a2{first.a2[0], first.a2[1], second.a2[0], second.a2[1]};
    const Quad b1{first.b1[0], first.b1[1], second.b1[0], second.b1[1]};
    const Quad b2{first.b2[0], first.b2[1], second.b2[0], second.b2[1]};
    Quad x1{first.x1[0], first.x1[1], second.x1[0], second.x1[1]};
    Quad x2{first.x2[0], first.x2[1], second.x2[0], second.x2[1]};
    Quad y1{first.y1[0], first.y1[1], second.y1[0], second.y1[1]};
    Quad y2{first.y2[0], first.y2[1], second.y2[0], second.y2[1]};

    for (SampleIndex n = 1; n < frames; ++n) {
        const Lanes next{in0[n * inStep], in1[n * inStep]};
        Quad x = __builtin_shufflevector(next, carried, 0, 1, 2, 3);
        midSideHalves<First, Second>(x);
        // dsp::Biquad::Terms::tick, same grouping.
        Quad y = (a0 * x + a1 * x1) + a2 * x2 - (b1 * y1 + b2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        midSideHalves<First, Second>(y);
        carried = __builtin_shufflevector(y, y, 0, 1);
        Lanes done = __builtin_shufflevector(y, y, 2, 3);
        if constexpr (Scaled) done = done * g0 * g1 * g2;
        out0[(n - 1) * outStep] = done[0];
        out1[(n - 1) * outStep] = done[1];
    }

    first.x1 = Lanes{x1[0], x1[1]}, second.x1 = Lanes{x1[2], x1[3]};
    first.x2 = Lanes{x2[0], x2[1]}, second.x2 = Lanes{x2[2], x2[3]};
    first.y1 = Lanes{y1[0], y1[1]}, second.y1 = Lanes{y1[2], y1[3]};
    first.y2 = Lanes{y2[0], y2[1]}, second.y2 = Lanes{y2[2], y2[3]};

    // The last frame through the second stage alone.
    Lanes last = EqBand::tick<Second>(second, carried);
    if constexpr (Scaled) last = last * g0 * g1 * g2;
    out0[(frames - 1) * outStep] = last[0];
    out1[(frames - 1) * outStep] = last[1];
}

/** One stage alone over frames, as pairedPass's ends do. */
template <bool Scaled, bool InPairs, bool OutPairs, EqBand::Path Only>
[[gnu::always_inline]] inline void singlePass(dsp::Biquad::LanePair& only, const dsp::Biquad::Lanes* gains,
                                              const double* in0, const double* in1, double* out0, double* out1,
                                              SampleIndex frames) noexcept {
    using Lanes = dsp::Biquad::Lanes;
    constexpr std::size_t inStep = InPairs ? 2 : 1;
    constexpr std::size_t outStep = OutPairs ? 2 : 1;
    Lanes g0{}, g1{}, g2{};
    if constexpr (Scaled) g0 = gains[0], g1 = gains[1], g2 = gains[2];
    dsp::Biquad::LanePair local = only;
    for (SampleIndex n = 0; n < frames; ++n) {
        Lanes v = EqBand::tick<Only>(local, Lanes{in0[n * inStep], in1[n * inStep]});
        if constexpr (Scaled) v = v * g0 * g1 * g2;
        out0[n * outStep] = v[0];
        out1[n * outStep] = v[1];
    }
    only = local;
}

/** Pass K of the stages (two stages, or the last one alone) over one chunk: the first pass
 *  reads the channels, the last writes them (with the gains when Scaled), the others the
 *  interleaved buffer. */
template <bool Scaled, std::size_t K, EqBand::Path... Paths>
[[gnu::always_inline]] inline void pairedChunkPass(dsp::Biquad::LanePair* pairs, const dsp::Biquad::Lanes* gains,
                                                   const double* in0, const double* in1, double* buffer,
                                                   double* out0, double* out1, SampleIndex frames) noexcept {
    constexpr std::size_t stages = sizeof...(Paths);
    constexpr std::size_t passes = (stages + 1) / 2;
    constexpr EqBand::Path paths[] = {Paths...};
    constexpr bool firstPass = K == 0;
    constexpr bool lastPass = K + 1 == passes;
    const double* from0 = firstPass ? in0 : buffer;
    const double* from1 = firstPass ? in1 : buffer + 1;
    double* to0 = lastPass ? out0 : buffer;
    double* to1 = lastPass ? out1 : buffer + 1;
    if constexpr (2 * K + 1 < stages) {
        pairedPass<Scaled && lastPass, !firstPass, !lastPass, paths[2 * K], paths[2 * K + 1]>(
            pairs[2 * K], pairs[2 * K + 1], gains, from0, from1, to0, to1, frames);
    } else {
        singlePass<Scaled && lastPass, !firstPass, !lastPass, paths[2 * K]>(pairs[2 * K], gains, from0, from1, to0,
                                                                            to1, frames);
    }
}

template <bool Scaled, EqBand::Path... Paths, std::size_t... K>
[[gnu::always_inline]] inline void pairedLoop(std::index_sequence<K...>, dsp::Biquad::LanePair* pairs,
                                              const dsp::Biquad::Lanes* gains, const double* const* in,
                                              double* const* out, SampleIndex frames) noexcept {
    // Each pass takes its stages' coefficients and state into locals and keeps the state after.
    alignas(32) double buffer[2 * pairedChunk];
    for (SampleIndex start = 0; start < frames; start += pairedChunk) {
        const SampleIndex count = std::min(pairedChunk, frames - start);
        (pairedChunkPass<Scaled, K, Paths...>(pairs, gains, in[0] + start, in[1] + start, buffer, out[0] + start,
                                              out[1] + start, count),
         ...);
    }
}

/** The stages loop of stage pairs side by side, built for AVX only. */
template <bool Scaled, EqBand::Path... Paths>
[[gnu::noinline, PLUMORA_AVX_BUILD]] void bandsPairedAvx(dsp::Biquad::LanePair* pairs, const dsp::Biquad::Lanes* gains,
                                                          const double* const* in, double* const* out,
                                                          SampleIndex frames) noexcept {
    pairedLoop<Scaled, Paths...>(std::make_index_sequence<(sizeof...(Paths) + 1) / 2>{}, pairs, gains, in, out,
                                 frames);
}

/** The widest build of the loop for these paths. */
template <bool Scaled, EqBand::Path... Paths>
BandsLoop widestBandsLoop() noexcept {
    return dsp::widestBuild<BandsLoop>(&bandsBaseline<Scaled, Paths...>, &bandsPairedAvx<Scaled, Paths...>);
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
