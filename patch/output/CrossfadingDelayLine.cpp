/*
 * Carries a crossfade between two taps of a delay memory in spans of at most 128 samples, and sets
 * the line up for a sample rate. Block::fade comes in through fadeInSpans once the memory is
 * written, and runFade leads on to one of two builds of the same loop. The crossfade's remaining
 * count goes in as left and comes back as the result, which the block stores.
 */
#include "patch/output/CrossfadingDelayLine.h"

#include "patch/dsp/VectorUnit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Patchkit::output {

namespace {
// At 48000 Hz the limit is 2400 samples; the minimum of 2 matters only below 40 Hz.
std::int64_t maxDelayFor(double sampleRate) {
    return std::max<std::int64_t>(2, static_cast<std::int64_t>(std::floor(sampleRate * CrossfadingDelayLine::maxDelaySeconds)));
}

constexpr std::size_t longestSpan = 128;

/** The weights' sample counts 0, 1, 2, ... as doubles: left - n is exact either way. */
constexpr std::array<double, longestSpan> counts = [] {
    std::array<double, longestSpan> c{};
    for (std::size_t n = 0; n < longestSpan; ++n) c[n] = static_cast<double>(n);
    return c;
}();

using Written = dsp::DelayLine::Cursor::Written;

[[gnu::always_inline]] inline std::int64_t fadeLoop(Written& line, double from, double to, double length,
                                                    std::int64_t left, const double* in, double* out,
                                                    std::int64_t count) noexcept {
    // Both taps stand still during a crossfade, so one span length holds for the whole call; the
    // tap with the shorter span sets it.
    const std::size_t longest = std::min({line.spanAt(from), line.spanAt(to), longestSpan});
    const auto total = static_cast<std::size_t>(count);
    std::size_t n = 0;
    while (n < total) {
        if (longest == 0) {
            // A tap too short for spans: sample by sample, as the plain loop.
            const double q = static_cast<double>(left) / length;
            // With length 2400 the old tap's weight runs from 2400/2400 = 1 down to 1/2400, so the
            // tick after the crossfade can read the new tap alone.
            out[n] = line.read(from) * q + line.read(to) * (1.0 - q);
            --left;
            line.write(in[n]);
            line.step();
            ++n;
            continue;
        }
        const std::size_t span = std::min(longest, total - n);
        std::array<double, longestSpan> fromRead, toRead;
        line.readSpan(from, span, fromRead.data());
        line.readSpan(to, span, toRead.data());
        const double first = static_cast<double>(left);
        double* o = out + n;
        for (std::size_t j = 0; j < span; ++j) {
            const double q = (first - counts[j]) / length;
            o[j] = fromRead[j] * q + toRead[j] * (1.0 - q);
        }
        // The input is stored only after out has been filled, so in and out must not overlap.
        line.writeSpan(span, in + n);
        left -= static_cast<std::int64_t>(span);
        n += span;
    }
    return left;
}

[[gnu::noinline]] std::int64_t fadeBaseline(Written& line, double from, double to, double length, std::int64_t left,
                                            const double* in, double* out, std::int64_t count) noexcept {
    return fadeLoop(line, from, to, length, left, in, out, count);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] std::int64_t fadeAvx(Written& line, double from, double to, double length,
                                                          std::int64_t left, const double* in, double* out,
                                                          std::int64_t count) noexcept {
    return fadeLoop(line, from, to, length, left, in, out, count);
}
const auto runFade = dsp::widestBuild(&fadeBaseline, &fadeAvx);
} // namespace

std::int64_t CrossfadingDelayLine::Block::fadeInSpans(Written& line, double from, double to, double length,
                                                      std::int64_t left, const double* in, double* out,
                                                      std::int64_t count) noexcept {
    return runFade(line, from, to, length, left, in, out, count);
}

void CrossfadingDelayLine::request(double sampleRate) noexcept { line.request(maxDelayFor(sampleRate)); }

void CrossfadingDelayLine::prepare(EngineInterface* engine, double sampleRate) {
    crossfadeLength = static_cast<std::int64_t>(std::trunc(crossfadeMs * sampleRate * 0.001));
    // A count kept from another rate would not fit the new length: 4000 left of 2400 would weigh
    // the old tap above 1.
    remaining = 0;
    // With -1 the first tick adopts its delay at once, without a crossfade.
    lastDelay = -1.0;
    line.request(maxDelayFor(sampleRate));
    line.reset(engine);
}

} // namespace Patchkit::output
