/*
 * Two periodic clocks drive two delay channels: each tick draws a random factor, aims the
 * channel's glide at a new delay time and schedules the next tick. The block code turns the glide
 * into a delay per sample, reads the line with it, filters the result and mixes it into the
 * opposite output. Settings are only stored when they arrive; cutoff and mix are read at the next
 * block, while a new base delay waits for the draw after next message or tick. Both channels use
 * the same scratch buffers, so they must be rendered one after the other.
 */
#include "patch/output/RandomDelay.h"

#include "patch/MessageTag.h"
#include "patch/output/TagNames.h"
#include "runtime/GlobalRandom.h"

#include <algorithm>
#include <cmath>

namespace Patchkit {

using namespace tag_literals;

namespace {
constexpr std::array<const char*, RandomDelay::channelCount> lineNames{"delaytilde_01_del_bufferobj",
                                                                       "delaytilde_02_del_bufferobj"};
constexpr std::array<const char*, RandomDelay::channelCount> toggles{"OUT/EXT/del/toggle_obj-17",
                                                                     "OUT/EXT/del/toggle_obj-33"};
constexpr std::array<const char*, RandomDelay::channelCount> baseDelayBoxes{"OUT/EXT/del/number_obj-13",
                                                                            "OUT/EXT/del/number_obj-37"};
constexpr std::array<const char*, RandomDelay::channelCount> passMonitors{"OUT/EXT/del/number~_obj-22",
                                                                         "OUT/EXT/del/number~_obj-29"};
constexpr std::array<const char*, RandomDelay::channelCount> watchMonitors{"OUT/EXT/del/number~_obj-10",
                                                                           "OUT/EXT/del/number~_obj-9"};
constexpr const char* startupBox = "OUT/EXT/del/loadmess_obj-26";
// Clock ids are taken from message tags, here and for the two draw clocks. handleClockEvent tells
// events apart by id alone, so these must differ from each other and from the glide notice ids 2
// and 3.
constexpr ClockId startupClock = static_cast<ClockId>(messageTag(startupBox));

constexpr std::array<const char*, 14> tagNames{
    "valin", "format", "sig", "mode", "startupbang", startupBox, toggles[0], toggles[1], baseDelayBoxes[0],
    baseDelayBoxes[1], passMonitors[0], passMonitors[1], watchMonitors[0], watchMonitors[1]};

/** A number box: format 6 keeps decimals, any other format truncates toward zero. */
double boxed(double value, std::int64_t format) { return format == 6 ? value : std::trunc(value); }
} // namespace

RandomDelay::RandomDelay()
    : PatcherBase(shapeOfClass),
      channels{Channel{static_cast<ClockId>(messageTag(toggles[0]))}, Channel{static_cast<ClockId>(messageTag(toggles[1]))}} {}

// ---------------------------------------------------------------------------------------------
// Set-up

void RandomDelay::nameDataRefs() {
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        // The two lines get data reference indices 2 and 3, the numbers getDataRef is later asked
        // for.
        channels[ch].line.describe(lineNames[ch], firstDataRefIndex + static_cast<std::int64_t>(ch));
    }
}

void RandomDelay::assignDefaults() {
    for (Channel& c : channels) {
        c.crossMixIntoOutput = 0.0;
        c.cutoffHz = startCutoffHz;
        c.boxValue = 0.0;
        c.boxFormat = 6;
        c.baseDelayMs = startBaseDelayMs;
        c.glide.reset(glideMs);
        // The glide starts at 20 ms although the base delay is 1 ms, so the first draw pulls it
        // down to between 0.75 and 1.25 ms over 2000 ms.
        c.glide.jumpTo(startGlideMs);
        c.clock.reset();
        c.passMonitor = {};
        c.watchMonitor = {};
        c.lowpass.clear();
    }
    // The non-zero element is what makes the start-up message switch the draw clocks on.
    startupList = {1.0};
}

void RandomDelay::makeDataRefViews() {
    for (Channel& c : channels) c.line.makeView();
}

void RandomDelay::initializeObjects() {
    for (Channel& c : channels) {
        c.passMonitor.mode = 1.0;
        c.watchMonitor.mode = 1.0;
        c.boxFormat = 6;
        // The size is requested here because the memory itself is allocated later, in
        // allocateOwnDataRefs.
        c.line.request(sampleRate);
        c.source = makeRandomSource();
    }
}

void RandomDelay::allocateOwnDataRefs() {
    for (Channel& c : channels) c.line.allocate(getEngine());
}

DataRef* RandomDelay::getDataRef(std::int64_t index) {
    for (Channel& c : channels) {
        if (c.line.memory().getDataRefIndex() == index) return &c.line.memory().getDataRef();
    }
    return nullptr;
}

void RandomDelay::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (Channel& c : channels) c.line.updateDataView(dataRefIndex);
}

void RandomDelay::prepareObjects(const PrepareChange&) {
    // The kind of change is not looked at: every preparation prepares the lines for the current
    // rate and resets the lowpasses.
    for (Channel& c : channels) {
        c.line.prepare(getEngine(), sampleRate);
        c.lowpass.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Settings and draws

void RandomDelay::setBaseDelay(double delayMs) {
    for (std::size_t ch = 0; ch < channelCount; ++ch) setChannelBaseDelay(ch, delayMs);
}

void RandomDelay::setChannelBaseDelay(std::size_t ch, double delayMs) {
    // A non-finite base delay would make every later glide target non-finite.
    if (!std::isfinite(delayMs)) return;
    Channel& c = channels[ch];
    // The box format acts before the value becomes the base delay: 12.7 stays 12.7 in format 6 and
    // becomes 12 in the others.
    c.boxValue = boxed(delayMs, c.boxFormat);
    draw(ch);  // still with the old base delay: the new one counts from the next draw on
    // Going from 1 to 10 ms, the draw just made aims between 0.75 and 1.25 ms; the following one
    // aims between 7.5 and 12.5 ms.
    c.baseDelayMs = c.boxValue;
}

void RandomDelay::setCrossMix(double position) {
    // Finite positions outside 0 to 1 are kept as they are; renderDelayed treats them as the
    // nearer end.
    if (!std::isfinite(position)) return;
    for (Channel& c : channels) c.crossMixIntoOutput = position;
}

void RandomDelay::setDelayCutoff(double cutoffHz) {
    if (!std::isfinite(cutoffHz)) return;
    for (Channel& c : channels) c.cutoffHz = cutoffHz;
}

void RandomDelay::draw(std::size_t ch) {
    Channel& c = channels[ch];
    const double u = c.source.nextMagnitude();
    // With u = 0.5 the factor is 0.75 + 0.5 x 0.5 = 1, so the glide heads for the base delay
    // itself; u = 0 with a base of 20 ms gives 15 ms.
    const double factor = factorLow + u * (factorHigh - factorLow);
    c.glide.setTarget(factor * c.baseDelayMs, sampleCount, sampleOffset, sampleRate);
}

void RandomDelay::loadmess_04_message_bang() {
    // An empty list or a zero first element switches both clocks off, which also drops their
    // pending ticks.
    const bool start = !startupList.empty() && startupList[0] != 0.0;
    for (const std::size_t ch : {std::size_t{1}, std::size_t{0}}) {
        channels[ch].clock.setToggle(start ? 1.0 : 0.0, getEngine(), this, patcherTime);
    }
}

// ---------------------------------------------------------------------------------------------
// Events

void RandomDelay::scheduleStartupEvents() { scheduleOwnClock(startupClock); }

void RandomDelay::handleClockEvent(ClockId id, bool, ParameterValue) {
    if (id == startupClock) {
        loadmess_04_message_bang();
        return;
    }
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        // An id that matches neither clock falls through without effect, as the glide notices do.
        if (id != channels[ch].clock.clockId()) continue;
        draw(ch);
        // The next tick is counted from this one: a tick at 1000 ms schedules 3000 ms. If the
        // toggle is off, nothing is scheduled and the chain of draws ends.
        channels[ch].clock.rearm(getEngine(), this, patcherTime);
    }
}

RandomDelay::LevelMonitor* RandomDelay::monitorFor(MessageTag objectId) {
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        if (objectId == messageTag(passMonitors[ch])) return &channels[ch].passMonitor;
        if (objectId == messageTag(watchMonitors[ch])) return &channels[ch].watchMonitor;
    }
    return nullptr;
}

void RandomDelay::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        Channel& c = channels[ch];
        // Switching on a clock that already runs restarts it: the pending tick is dropped and a
        // new one is scheduled at the current time.
        if (tag == "valin"_tag && objectId == messageTag(toggles[ch])) c.clock.setToggle(payload, getEngine(), this, patcherTime);
        if (tag == "valin"_tag && objectId == messageTag(baseDelayBoxes[ch])) setChannelBaseDelay(ch, payload);
        // A format outside 0..6 is limited to it; one that is not a number changes nothing.
        if (tag == "format"_tag && objectId == messageTag(baseDelayBoxes[ch]) && !std::isnan(payload)) {
            // The cast drops decimals, so 5.9 becomes 5 and truncates values; only 6 or more keeps
            // them. The value already in the box is not converted again.
            c.boxFormat = static_cast<std::int64_t>(std::clamp(payload, 0.0, 6.0));
        }
    }
    if (LevelMonitor* monitor = monitorFor(objectId)) {
        // A non-finite set value would reach the delay line as a non-finite delay.
        if (tag == "sig"_tag && std::isfinite(payload)) monitor->setValue = payload;
        // Message numbers and stored modes differ: 1 selects the set value (stored 0), 2 selects
        // pass-through (stored 1), and other numbers are ignored.
        if (tag == "mode"_tag && payload == 1.0) monitor->mode = 0.0;
        if (tag == "mode"_tag && payload == 2.0) monitor->mode = 1.0;
    }
}

void RandomDelay::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    if (tag != "sig"_tag) return;
    if (LevelMonitor* monitor = monitorFor(objectId)) {
        const double value = payload[0];  // 0, with the list's one-time report, when empty
        if (std::isfinite(value)) monitor->setValue = value;
    }
}

void RandomDelay::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == "startupbang"_tag && objectId == messageTag(startupBox)) loadmess_04_message_bang();
}

const char* RandomDelay::ownTagName(MessageTag tag) const { return output::findTagName(tag, tagNames); }

// The transport moves only this object's time. The draw clocks run on engine time and carry on
// whether it plays or not.
void RandomDelay::processTransportEvent(MillisecondTime time, TransportState) { alignEventTime(time); }

void RandomDelay::processBeatTimeEvent(MillisecondTime time, double) { alignEventTime(time); }

// ---------------------------------------------------------------------------------------------
// Block

void RandomDelay::renderDelayed(std::size_t ch, const double* in, SampleIndex frames, const double* direct, double* out) {
    Channel& c = channels[ch];
    double* delayMs = scratch[0].data();
    double* delayed = scratch[1].data();
    if (c.glide.render(delayMs, frames, sampleCount)) scheduleRampNotice(glideNoticeClocks[ch], frames);
    // The set value replaces the glide only after the glide has been rendered, so the glide keeps
    // moving underneath and is picked up where it then stands when the monitor passes again.
    if (c.passMonitor.mode == 0.0) std::fill_n(delayMs, frames, c.passMonitor.setValue);
    if (frames == 0) return;
    // At 48000 Hz this is 48 samples per millisecond, so a delay of 20 ms becomes 960 samples.
    const double toSamples = sampleRate * 0.001;
    output::CrossfadingDelayLine::Block line = c.line.block();
    dsp::OnePoleLowpass::Run lowpass = c.lowpass.begin(c.cutoffHz, sampleRate);
    // The glide moves the tap only between crossfades: the samples of a crossfade run on their
    // own, and the lowpass follows over the block.
    const auto count = static_cast<std::int64_t>(frames);
    // Each turn takes the longest stretch that can be handled alike: the rest of a crossfade
    // first, then samples with a held delay, otherwise one sample with its own delay. All three
    // advance n by at least one, so the loop ends.
    for (std::int64_t n = 0; n < count;) {
        if (const std::int64_t run = line.fadeAhead(count - n); run > 0) {
            line.fade(in + n, delayed + n, run);
            n += run;
        } else if (const std::int64_t held = line.holdAhead(delayMs + n, toSamples, count - n); held > 0) {
            line.hold(in + n, delayed + n, held);
            n += held;
        } else {
            delayed[n] = line.tick(in[n], delayMs[n] * toSamples);
            ++n;
        }
    }
    // The loop worked on a block object taken from the line; this hands its state back for the
    // next block.
    c.line.keep(line);
    // The lowpass and the mixer into the other channel's output in one pass.
    const double x = channels[1 - ch].crossMixIntoOutput;
    // This advances the filter, so it must be called exactly once per sample and in order.
    const auto filtered = [&](SampleIndex n) {
        const double y = lowpass.tick(delayed[n]);
        lowpass.flushTinyOutput();  // a decay into silence ends at exact zero
        return y;
    };
    if (x > 1.0) {
        for (SampleIndex n = 0; n < frames; ++n) out[n] = filtered(n);
    } else if (x < 0.0) {
        // The result is dropped, but the filter still has to follow the signal so that its state
        // is current when the mix comes back into range.
        for (SampleIndex n = 0; n < frames; ++n) filtered(n);
        std::copy_n(direct, frames, out);
    } else {
        // Equal power: sqrt(1 - x) and sqrt(x) on [0, 1].
        const double directWeight = std::fabs(x) >= 1.0 ? 0.0 : std::sqrt(1.0 - std::fabs(x));
        // At x = 0.25 the direct weight is sqrt(0.75), about 0.866, and the delayed weight is
        // sqrt(0.25) = 0.5; their squares add up to 1. At x = 1 the weights are 0 and 1.
        const double delayedWeight = std::fabs(x - 1.0) >= 1.0 ? 0.0 : std::sqrt(1.0 - std::fabs(x - 1.0));
        for (SampleIndex n = 0; n < frames; ++n) out[n] = direct[n] * directWeight + filtered(n) * delayedWeight;
    }
    c.lowpass.end(lowpass);
}

void RandomDelay::processBlock(const BoundBlock& block) {
    // Channel 1's delayed signal goes into output 2, then channel 2's into output 1.
    for (const std::size_t ch : {std::size_t{0}, std::size_t{1}}) {
        const std::size_t other = 1 - ch;
        // The first pass writes output 2 before the second pass reads input 2, so those two must
        // not share a buffer.
        renderDelayed(ch, block.in[ch], block.frames, block.in[other], block.out[other]);
    }
}

} // namespace Patchkit
