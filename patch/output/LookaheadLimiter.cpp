#include "patch/output/LookaheadLimiter.h"

#include "patch/dsp/Denormals.h"
#include "patch/dsp/VectorUnit.h"
#include "patch/output/Lanes.h"
#include "patch/output/LeanCursor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Patchkit {

namespace {
constexpr std::array<const char*, LookaheadLimiter::channelCount> lineNames{"gen_07_delay_1_bufferobj",
                                                                           "gen_08_delay_1_bufferobj"};

double fromDb(double gainDb) { return std::pow(10.0, gainDb * 0.05); }

using output::lanes::Lanes;

/** Both limiter loops' settings and state, one channel per lane. */
struct GainLanes {
    Lanes fast, slow, ceiling, release, outputGain, lookahead;
    Lanes gain, s1, s2, hold;

    /** One sample of both loops: the delayed sample leaves at the smoothed gain within the
     *  ceiling (times the output gain), then the detected level moves the gain. */
    Lanes tick(Lanes detected, Lanes delayed) noexcept {
        const Lanes zero{0.0, 0.0}, one{1.0, 1.0}, floor{LookaheadLimiter::releaseFloor, LookaheadLimiter::releaseFloor};
        s1 = gain + fast * (s1 - gain);
        s2 = s1 + slow * (s2 - s1);
        const Lanes y = delayed * (s2 < s1 ? s2 : s1);
        const Lanes limited = y > ceiling ? ceiling : (y < -ceiling ? -ceiling : y);
        const auto over = detected * gain > ceiling;
        hold = over ? zero : hold + 1.0;
        // The gain that keeps the detected level at the ceiling where over, the release where
        // the hold has passed the look-ahead, else the gain as it is.
        const Lanes attack = detected != 0.0 ? ceiling / detected : zero;
        const Lanes released = (floor < gain ? gain : floor) * release;
        const Lanes next = over ? attack : (lookahead < hold ? released : gain);
        gain = next < 1.0 ? next : one;
        return limited * outputGain;
    }
};

/** The gain loops over delayed samples read beforehand; gainSum takes the sum of the two gains
 *  before each sample (output 3). Built for the baseline processor and for AVX (same operations per lane). */
[[gnu::always_inline]] inline void gainLanesLoop(GainLanes& g, const double* const* level, const double* const* delayed,
                                                 double* const* out, double* gainSum, SampleIndex frames) noexcept {
    GainLanes local = g;
    for (SampleIndex n = 0; n < frames; ++n) {
        gainSum[n] = local.gain[0] + local.gain[1];
        const Lanes scaled = local.tick(Lanes{level[0][n], level[1][n]}, Lanes{delayed[0][n], delayed[1][n]});
        out[0][n] = scaled[0];
        out[1][n] = scaled[1];
    }
    g = local;
}
[[gnu::noinline]] void gainLanesBaseline(GainLanes& g, const double* const* level, const double* const* delayed,
                                         double* const* out, double* gainSum, SampleIndex frames) noexcept {
    gainLanesLoop(g, level, delayed, out, gainSum, frames);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] void gainLanesAvx(GainLanes& g, const double* const* level, const double* const* delayed,
                                                        double* const* out, double* gainSum,
                                                        SampleIndex frames) noexcept {
    gainLanesLoop(g, level, delayed, out, gainSum, frames);
}
const auto runGainLanes = dsp::widestBuild(&gainLanesBaseline, &gainLanesAvx);

/** The span passes of both lines: per span every read, then every write (see runLoopsPaired). */
[[gnu::always_inline]] inline void spansLoop(dsp::DelayLine::Cursor::Written& line, double lookahead, std::size_t span,
                                             const std::array<double*, 2>& memories, const double* const* toDelay,
                                             double* const* delayed, SampleIndex frames) noexcept {
    for (std::size_t n = 0; n < frames;) {
        const std::size_t count = std::min(span, frames - n);
        line.readSpan<2>(lookahead, count, {memories[0], memories[1]}, {delayed[0] + n, delayed[1] + n});
        line.writeSpan<2>(count, memories, {toDelay[0] + n, toDelay[1] + n});
        n += count;
    }
}
[[gnu::noinline]] void spansBaseline(dsp::DelayLine::Cursor::Written& line, double lookahead, std::size_t span,
                                     const std::array<double*, 2>& memories, const double* const* toDelay,
                                     double* const* delayed, SampleIndex frames) noexcept {
    spansLoop(line, lookahead, span, memories, toDelay, delayed, frames);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] void spansAvx(dsp::DelayLine::Cursor::Written& line, double lookahead,
                                                    std::size_t span, const std::array<double*, 2>& memories,
                                                    const double* const* toDelay, double* const* delayed,
                                                    SampleIndex frames) noexcept {
    spansLoop(line, lookahead, span, memories, toDelay, delayed, frames);
}
const auto runSpans = dsp::widestBuild(&spansBaseline, &spansAvx);

/** The input gain, DC blocker and stereo link of both channels, one lane each. */
struct BlockerLanes {
    Lanes inputGain, link;
    Lanes x1, y1;
};
[[gnu::always_inline]] inline void blockerLoop(BlockerLanes& b, const double* const* in, double* const* toDelay,
                                               double* const* level, SampleIndex frames) noexcept {
    using namespace output::lanes;
    const Lanes inputGain = b.inputGain, link = b.link;
    Lanes x1 = b.x1, y1 = b.y1;
    for (SampleIndex n = 0; n < frames; ++n) {
        const Lanes x = finiteOrZero(Lanes{in[0][n], in[1][n]} * inputGain);
        const Lanes y = snapped(LookaheadLimiter::dcBlockerPole * y1 + (x - x1));
        x1 = x;
        y1 = y;
        toDelay[0][n] = y[0];
        toDelay[1][n] = y[1];
        const Lanes own = magnitudeOf(y);
        const double louder = std::max(own[0], own[1]);
        const Lanes linked = own + (louder - own) * link;
        level[0][n] = linked[0];
        level[1][n] = linked[1];
    }
    b.x1 = x1;
    b.y1 = y1;
}
[[gnu::noinline]] void blockerBaseline(BlockerLanes& b, const double* const* in, double* const* toDelay,
                                       double* const* level, SampleIndex frames) noexcept {
    blockerLoop(b, in, toDelay, level, frames);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] void blockerAvx(BlockerLanes& b, const double* const* in, double* const* toDelay,
                                                      double* const* level, SampleIndex frames) noexcept {
    blockerLoop(b, in, toDelay, level, frames);
}
const auto runBlockerLanes = dsp::widestBuild(&blockerBaseline, &blockerAvx);
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void LookaheadLimiter::setInputGainDb(double gainDb) {
    const double g = fromDb(gainDb);
    if (std::isfinite(g)) setBoth([g](Channel& c) { c.inputGain = g; });
}

void LookaheadLimiter::setOutputGainDb(double gainDb) {
    const double g = fromDb(gainDb);
    if (std::isfinite(g)) setBoth([g](Channel& c) { c.outputGain = g; });
}

void LookaheadLimiter::setLookaheadMs(double timeMs) {
    const double h = timeMs * sampleRate * 0.001;
    if (!std::isfinite(h)) return;
    lookaheadMs = timeMs;
    setBoth([h](Channel& c) { c.lookaheadSamples = h; });
}

void LookaheadLimiter::setCeilingDb(double ceilingDb) {
    const double c0 = fromDb(ceilingDb);
    if (std::isfinite(c0)) setBoth([c0](Channel& c) { c.ceiling = c0; });
}

double LookaheadLimiter::timeSamples(double timeMs) const {
    // A negative time would make the smoother's coefficient exceed 1 and the gain run away to
    // infinity (and NaN); such a time is ignored like a non-finite one.
    if (!std::isfinite(timeMs) || timeMs < 0.0) return -1.0;
    const double s = timeMs * sampleRate * 0.001;
    return s == 0.0 ? sampleRate : s;  // 0 ms uses one second instead of dividing by zero
}

void LookaheadLimiter::setSmoothingMs(double timeMs) {
    const double s = timeSamples(timeMs);
    if (s < 0.0) return;
    smoothingMs = timeMs;
    const double a = std::exp(-sixtyDbLog / s);
    setBoth([a](Channel& c) { c.smoothing = a; });
}

void LookaheadLimiter::setReleaseMs(double timeMs) {
    const double s = timeSamples(timeMs);
    if (s < 0.0) return;
    releaseMs = timeMs;
    const double e = std::exp(-sixtyDbLog / s);
    const double r = e == 0.0 ? 0.0 : 1.0 / e;
    setBoth([r](Channel& c) { c.release = r; });
}

void LookaheadLimiter::setLink(double link) {
    if (std::isfinite(link)) setBoth([link](Channel& c) { c.link = link; });
}

LookaheadLimiter::ChannelView LookaheadLimiter::channel(std::size_t ch) const {
    const Channel& c = channels[ch];
    return {c.inputGain, c.outputGain, c.lookaheadSamples, c.ceiling, c.smoothing, c.release, c.link,
            c.gain,      c.fastSmoothed, c.slowSmoothed, c.holdCount};
}

// ---------------------------------------------------------------------------------------------
// Set-up

void LookaheadLimiter::nameDataRefs() {
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        channels[ch].line.describe(lineNames[ch], firstDataRefIndex + static_cast<std::int64_t>(ch));
    }
}

void LookaheadLimiter::assignDefaults() {
    for (Channel& c : channels) {
        c.inputGain = c.outputGain = c.lookaheadSamples = c.ceiling = 0.0;
        c.smoothing = c.release = c.link = 0.0;
        c.dcInput = c.dcOutput = 0.0;
        c.gain = c.fastSmoothed = c.slowSmoothed = c.holdCount = 0.0;
    }
    muted = true;
    lookaheadMs = smoothingMs = releaseMs = std::numeric_limits<double>::quiet_NaN();
}

void LookaheadLimiter::makeDataRefViews() {
    for (Channel& c : channels) c.line.makeView();
}

std::int64_t LookaheadLimiter::lineCapacity() const {
    return std::max<std::int64_t>(2, static_cast<std::int64_t>(std::floor(sampleRate * lineCapacitySeconds)));
}

void LookaheadLimiter::initializeObjects() {
    for (Channel& c : channels) c.line.request(lineCapacity());
}

void LookaheadLimiter::allocateOwnDataRefs() {
    for (Channel& c : channels) c.line.allocate(getEngine());
}

DataRef* LookaheadLimiter::getDataRef(std::int64_t index) {
    for (Channel& c : channels) {
        if (c.line.getDataRefIndex() == index) return &c.line.getDataRef();
    }
    return nullptr;
}

void LookaheadLimiter::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (Channel& c : channels) c.line.updateDataView(dataRefIndex);
}

void LookaheadLimiter::prepareObjects(const PrepareChange& change) {
    // The gain, smoother and hold states carry over: only the blockers and the lines restart.
    for (Channel& c : channels) {
        c.dcInput = c.dcOutput = 0.0;
        c.line.request(lineCapacity());
        c.line.reset(getEngine());
    }
    // Times set at another rate take their length in samples from this one.
    if (!change.sampleRateChanged) return;
    if (std::isfinite(lookaheadMs)) setLookaheadMs(lookaheadMs);
    if (std::isfinite(smoothingMs)) setSmoothingMs(smoothingMs);
    if (std::isfinite(releaseMs)) setReleaseMs(releaseMs);
}

// ---------------------------------------------------------------------------------------------
// Block

void LookaheadLimiter::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    const std::array<double*, channelCount> toDelay{workBuffer(DelayIn1), workBuffer(DelayIn2)};
    const std::array<double*, channelCount> level{workBuffer(Level1), workBuffer(Level2)};
    const std::array<double*, channelCount> gainRecord{workBuffer(Gain1), workBuffer(Gain2)};

    // Input gain and DC blocker; the blocked signal is what the lines delay, its magnitude what
    // the detector sees. A non-finite input counts as silence and the blocker's decay stops at
    // exact zero, so neither a NaN burst nor a long silence can stay in its state. Stereo link:
    // each detector moves from its own level towards the louder one. The two channels run side
    // by side, one lane each.
    {
        BlockerLanes b{Lanes{channels[0].inputGain, channels[1].inputGain}, Lanes{channels[0].link, channels[1].link},
                       Lanes{channels[0].dcInput, channels[1].dcInput}, Lanes{channels[0].dcOutput, channels[1].dcOutput}};
        runBlockerLanes(b, block.in.data(), toDelay.data(), level.data(), frames);
        for (std::size_t ch = 0; ch < channelCount; ++ch) {
            channels[ch].dcInput = b.x1[ch];
            channels[ch].dcOutput = b.y1[ch];
        }
    }
    // Channel 2's loop runs first, then channel 1's; each writes its output straight after. The
    // paired loops write the gain sum themselves (output 3 apart from the limited outputs).
    double* gainSum = block.out[2];
    const bool sumApart = gainSum != block.out[0] && gainSum != block.out[1];
    if (sumApart && runLoopsPaired(level, toDelay, block.out.data(), frames)) return;
    {
        double* limited = workBuffer(Limited);
        for (std::size_t ch : {std::size_t{1}, std::size_t{0}}) {
            Channel& c = channels[ch];
            runLoop(c, level[ch], toDelay[ch], limited, gainRecord[ch], frames);
            double* out = block.out[ch];
            for (SampleIndex n = 0; n < frames; ++n) out[n] = limited[n] * c.outputGain;
        }
    }

    for (SampleIndex n = 0; n < frames; ++n) gainSum[n] = gainRecord[0][n] + gainRecord[1][n];
}

void LookaheadLimiter::runLoop(Channel& c, const double* level, const double* toDelay, double* limited,
                               double* gainRecord, SampleIndex frames) noexcept {
    const double fast = c.smoothing;
    double slow = std::pow(fast, slowSmootherExponent);
    if (!std::isfinite(slow)) slow = 0.0;
    const double lookahead = c.lookaheadSamples;
    const double ceiling = c.ceiling;
    const double release = c.release;
    double gain = c.gain, s1 = c.fastSmoothed, s2 = c.slowSmoothed, hold = c.holdCount;
    dsp::DelayLine::Cursor line = c.line.cursor();

    for (SampleIndex n = 0; n < frames; ++n) {
        gainRecord[n] = gain;
        const double detected = level[n];
        // The line reads at the look-ahead, limited to its capacity and to one sample below.
        const double delayed = line.read(lookahead);

        s1 = gain + fast * (s1 - gain);
        s2 = s1 + slow * (s2 - s1);
        const double y = delayed * std::min(s1, s2);
        limited[n] = y > ceiling ? ceiling : (y < -ceiling ? -ceiling : y);

        const bool over = detected * gain > ceiling;
        hold = over ? 0.0 : hold + 1.0;

        line.write(toDelay[n]);
        line.step();

        double next = gain;
        if (over) {
            // The gain that keeps the detected level at the ceiling (only needed here).
            next = detected != 0.0 ? ceiling / detected : 0.0;
        } else if (lookahead < hold) {
            next = std::max(releaseFloor, gain) * release;
        }
        gain = std::min(1.0, next);
    }
    c.line.keep(line);
    c.gain = gain;
    c.fastSmoothed = s1;
    c.slowSmoothed = s2;
    c.holdCount = hold;
}

bool LookaheadLimiter::runLoopsPaired(const std::array<double*, channelCount>& level,
                                      const std::array<double*, channelCount>& toDelay, double* const* out,
                                      SampleIndex frames) noexcept {
    using namespace output::lanes;
    using Cursor = dsp::DelayLine::Cursor;
    Channel& c1 = channels[0];
    Channel& c2 = channels[1];
    Cursor lead = c1.line.cursor();
    const Cursor other = c2.line.cursor();
    // Lines in step and one look-ahead: both loops read at the same position of their own line.
    if (frames == 0 || lead.memory() == nullptr || other.memory() == nullptr || !other.inStepWith(lead) ||
        c1.lookaheadSamples != c2.lookaheadSamples) {
        return false;
    }
    const auto both = [&](double Channel::*field) { return Lanes{c1.*field, c2.*field}; };
    Lanes slow{std::pow(c1.smoothing, slowSmootherExponent), std::pow(c2.smoothing, slowSmootherExponent)};
    slow = magnitudeOf(slow) <= largest ? slow : Lanes{0.0, 0.0};  // a non-finite slow coefficient is 0
    const double lookahead = c1.lookaheadSamples;
    GainLanes g{both(&Channel::smoothing), slow, both(&Channel::ceiling), both(&Channel::release),
                both(&Channel::outputGain), Lanes{lookahead, lookahead}, both(&Channel::gain),
                both(&Channel::fastSmoothed), both(&Channel::slowSmoothed), both(&Channel::holdCount)};
    double* const memory1 = lead.memory();
    double* const memory2 = other.memory();
    const std::size_t span = lead.written() ? Cursor::Written(lead).spanAt(lookahead) : 0;
    if (span > 0) {
        // Every read of a span mixes samples written before it, so the span's reads and then its
        // writes run as whole passes, and the gain loops after them read the delayed samples
        // from a buffer.
        const std::array<double*, channelCount> delayed{workBuffer(Delayed1), workBuffer(Delayed2)};
        Cursor::Written line(lead);
        runSpans(line, lookahead, span, {memory1, memory2}, toDelay.data(), delayed.data(), frames);
        lead.follow(line);
        runGainLanes(g, level.data(), delayed.data(), out, out[2], frames);
    } else {
        const auto memoryMask = static_cast<std::int64_t>(c1.line.frameCount()) - 1;
        std::int64_t writeIndex = c1.line.getHead();
        const auto run = [&](auto& line) {
            for (SampleIndex n = 0; n < frames; ++n) {
                out[2][n] = g.gain[0] + g.gain[1];
                const Cursor::Position at = line.locate(lookahead);
                const std::int64_t i0 = at.index & memoryMask, i1 = (at.index + 1) & memoryMask;
                const Lanes earlier{memory1[i0], memory2[i0]}, later{memory1[i1], memory2[i1]};
                const Lanes scaled = g.tick(Lanes{level[0][n], level[1][n]}, (later - earlier) * at.fraction + earlier);
                out[0][n] = scaled[0];
                out[1][n] = scaled[1];
                const Lanes kept = snapped(Lanes{toDelay[0][n], toDelay[1][n]});
                const std::int64_t head = writeIndex & memoryMask;
                memory1[head] = kept[0];
                memory2[head] = kept[1];
                line.markWritten();
                line.step();
                ++writeIndex;
            }
        };
        output::withLeanestCursor(lead, run);
    }
    c1.line.keep(lead);
    c2.line.keep(lead);
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        channels[ch].gain = g.gain[ch];
        channels[ch].fastSmoothed = g.s1[ch];
        channels[ch].slowSmoothed = g.s2[ch];
        channels[ch].holdCount = g.hold[ch];
    }
    return true;
}

} // namespace Patchkit
