#include "patch/output/LookaheadLimiter.h"

#include "patch/dsp/Denormals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Patchkit {

namespace {
constexpr std::array<const char*, LookaheadLimiter::channelCount> lineNames{"gen_07_delay_1_bufferobj",
                                                                           "gen_08_delay_1_bufferobj"};

double fromDb(double gainDb) { return std::pow(10.0, gainDb * 0.05); }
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
    const std::array<double*, channelCount> envelope{workBuffer(Envelope1), workBuffer(Envelope2)};
    const std::array<double*, channelCount> level{workBuffer(Level1), workBuffer(Level2)};
    const std::array<double*, channelCount> gainRecord{workBuffer(Gain1), workBuffer(Gain2)};

    // Input gain and DC blocker; the blocked signal is what the lines delay, its magnitude what
    // the detector sees. A non-finite input counts as silence and the blocker's decay stops at
    // exact zero, so neither a NaN burst nor a long silence can stay in its state.
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        Channel& c = channels[ch];
        const double* in = block.in[ch];
        double x1 = c.dcInput, y1 = c.dcOutput;
        for (SampleIndex n = 0; n < frames; ++n) {
            const double scaled = in[n] * c.inputGain;
            const double x = std::isfinite(scaled) ? scaled : 0.0;
            const double y = dsp::snapToZero(dcBlockerPole * y1 + (x - x1));
            x1 = x;
            y1 = y;
            toDelay[ch][n] = y;
            envelope[ch][n] = std::fabs(y);
        }
        c.dcInput = x1;
        c.dcOutput = y1;
    }

    // Stereo link: each detector moves from its own level towards the louder one.
    for (SampleIndex n = 0; n < frames; ++n) {
        const double louder = std::max(envelope[0][n], envelope[1][n]);
        for (std::size_t ch = 0; ch < channelCount; ++ch) {
            const double own = envelope[ch][n];
            level[ch][n] = own + (louder - own) * channels[ch].link;
        }
    }

    // Channel 2's loop runs first, then channel 1's; each writes its output straight after.
    double* limited = workBuffer(Limited);
    for (std::size_t ch : {std::size_t{1}, std::size_t{0}}) {
        Channel& c = channels[ch];
        runLoop(c, level[ch], toDelay[ch], limited, gainRecord[ch], frames);
        double* out = block.out[ch];
        for (SampleIndex n = 0; n < frames; ++n) out[n] = limited[n] * c.outputGain;
    }

    double* gainSum = block.out[2];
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

} // namespace Patchkit
