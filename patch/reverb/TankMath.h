#pragma once
// Small number rules shared by the plate tank's gen blocks.

#include "patch/dsp/OnePoleSmoother.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace Patchkit::tankmath {

/** The gen blocks run a block in pieces of at most this many samples, their scratch's length. */
inline constexpr std::size_t pieceFrames = 128;
/** Spans of a gen block shorter than this run one sample after the other. */
inline constexpr std::size_t shortestSpan = 4;

/** Milliseconds to samples, multiplied in this order. */
inline double msToSamples(double ms, double sampleRate) noexcept { return ms * sampleRate * 0.001; }

/** lo when v < lo or NaN, hi when v > hi, else v. */
inline double limit(double v, double lo, double hi) noexcept { return v > hi ? hi : (v > lo ? v : lo); }

/** A non-finite sample counts as silence, so it cannot reach a tap. */
inline double finiteOrZero(double v) noexcept { return std::isfinite(v) ? v : 0.0; }
/** finiteOrZero in a form loops over whole spans vectorise. */
inline double finite(double v) noexcept { return std::fabs(v) <= std::numeric_limits<double>::max() ? v : 0.0; }

/** Whether every sample of a control equals the first (a NaN never does). */
inline bool holds(const double* control, std::size_t frames) noexcept {
    if (frames == 0) return true;
    // Every sample the same bits as the next one: a comparison of memory the library runs many
    // bytes at a time. Only values that are equal without the same bits (0 and -0) need the loop.
    if (std::memcmp(control, control + 1, (frames - 1) * sizeof(double)) == 0) return control[0] == control[0];
    for (std::size_t n = 1; n < frames; ++n) {
        if (!(control[n] == control[0])) return false;
    }
    return control[0] == control[0];
}

/** The lowest and highest of a piece's modulation noise. */
struct NoiseRange {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    void take(double v) noexcept {
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
    }
    /**
     * The noise sample whose product with depth is the lowest: every step from noise to a
     * modulated delay rounds monotonically, so with depth and the rest held over the piece, the
     * delay computed from it is the piece's shortest.
     */
    double pullingDown(double depth) const noexcept { return depth < 0.0 ? highest : lowest; }
};

/**
 * The delays in samples at which a gen block reads one of its lines over a piece of a block, one
 * per sample; when they are known to hold one value, spans read at that one delay, which runs
 * several samples per instruction.
 */
struct PieceDelays {
    const double* perSample;
    bool constant;
    /** When not NaN: no delay of the piece is shorter (a bound known without looking at each). */
    double shortest = std::numeric_limits<double>::quiet_NaN();

    /** The longest span of the piece's first frames that the line's written cursor can read in one go. */
    template <typename Written>
    std::size_t span(const Written& line, std::size_t frames) const noexcept {
        if (constant) return std::min(frames, line.spanAt(perSample[0]));
        // spanAt takes the longest span a delay allows, which can only grow with the delay.
        if (shortest == shortest) return std::min(frames, line.spanAt(shortest));
        return line.spanAt(perSample, frames);
    }
    /** The span reads of samples from .. from + count of the piece. */
    template <typename Written, typename... Out>
    void read(const Written& line, std::size_t from, std::size_t count, Out*... out) const noexcept {
        if (constant) {
            line.readSpan(perSample[0], count, out...);
        } else {
            line.readSpan(perSample + from, count, out...);
        }
    }
    /** read for code built for AVX, with the lines' AVX reads where the delay moves. */
    template <bool Avx, typename Written, typename... Out>
    void read(const Written& line, std::size_t from, std::size_t count, Out*... out) const noexcept {
#if PLUMORA_HAS_AVX_BUILD
        if constexpr (Avx) {
            if (!constant) {
                line.readSpanAvx(perSample + from, count, out...);
                return;
            }
        }
#endif
        read(line, from, count, out...);
    }
};

/**
 * count samples of a one-pole lowpass at one pole, as tickWithPole would run them one by one:
 * out may be in.
 */
inline void lowpassAtPole(dsp::OnePoleSmoother& lowpass, double pole, const double* in, double* out,
                          std::size_t count) noexcept {
    double y = lowpass.value();
    if (pole < 1.0) {
        for (std::size_t n = 0; n < count; ++n) out[n] = y = dsp::snapToZero((y - in[n]) * pole + in[n]);
        lowpass.reset(y);
    } else {
        for (std::size_t n = 0; n < count; ++n) out[n] = y;
    }
}

/**
 * The lowpass pole of a cutoff signal, recomputed only when the cutoff changes, which saves an exp
 * per sample while the cutoff holds. Lives for one block, so a new sample rate always takes effect.
 */
class PoleCache {
public:
    double pole(double cutoffHz, double sampleRate) noexcept {
        // NaN never equals itself and is recomputed (to a holding pole) every time.
        if (!(cutoffHz == lastCutoff)) {
            lastCutoff = cutoffHz;
            lastPole = dsp::OnePoleSmoother::pole(cutoffHz, sampleRate);
        }
        return lastPole;
    }

private:
    double lastCutoff = std::numeric_limits<double>::quiet_NaN();
    double lastPole = 1.0;
};

} // namespace Patchkit::tankmath
