#include "patch/output/ModulatedDiffuser.h"

#include "patch/MessageTag.h"
#include "patch/output/TagNames.h"
#include "runtime/GlobalRandom.h"

#include <algorithm>
#include <cmath>

namespace Patchkit {

using namespace tag_literals;

namespace {
constexpr std::array<const char*, 2 * ModulatedDiffuser::allpassCount> lineNames{
    "allpass_tilde_11_feedForward_bufferobj", "allpass_tilde_11_feedBack_bufferobj",
    "allpass_tilde_12_feedForward_bufferobj", "allpass_tilde_12_feedBack_bufferobj",
    "allpass_tilde_13_feedForward_bufferobj", "allpass_tilde_13_feedBack_bufferobj",
    "allpass_tilde_14_feedForward_bufferobj", "allpass_tilde_14_feedBack_bufferobj",
    "allpass_tilde_15_feedForward_bufferobj", "allpass_tilde_15_feedBack_bufferobj",
    "allpass_tilde_16_feedForward_bufferobj", "allpass_tilde_16_feedBack_bufferobj",
    "allpass_tilde_17_feedForward_bufferobj", "allpass_tilde_17_feedBack_bufferobj",
    "allpass_tilde_18_feedForward_bufferobj", "allpass_tilde_18_feedBack_bufferobj"};
constexpr std::array<const char*, ModulatedDiffuser::lfoCount> rateBoxes{
    "OUT/EXT/Blur~/number_obj-35", "OUT/EXT/Blur~/number_obj-57", "OUT/EXT/Blur~/number_obj-67",
    "OUT/EXT/Blur~/number_obj-75"};
constexpr const char* toggleBox = "OUT/EXT/Blur~/toggle_obj-44";
constexpr const char* startupBox = "OUT/EXT/Blur~/loadbang_obj-47";
constexpr ClockId rateClockId = static_cast<ClockId>(messageTag(toggleBox));
constexpr ClockId startupClock = static_cast<ClockId>(messageTag(startupBox));

constexpr std::array<const char*, 9> tagNames{"valin",     "format",     "startupbang", toggleBox,   startupBox,
                                              rateBoxes[0], rateBoxes[1], rateBoxes[2], rateBoxes[3]};

double boxed(double value, std::int64_t format) { return format == 6 ? value : std::trunc(value); }
} // namespace

ModulatedDiffuser::ModulatedDiffuser() : PatcherBase(shapeOfClass), clock(rateClockId, rateIntervalMs) {}

// ---------------------------------------------------------------------------------------------
// Set-up

void ModulatedDiffuser::nameDataRefs() {
    for (std::size_t k = 0; k < allpassCount; ++k) {
        allpasses[k].describe(lineNames[2 * k], lineNames[2 * k + 1], firstDataRefIndex + 2 * static_cast<std::int64_t>(k));
    }
}

void ModulatedDiffuser::assignDefaults() {
    cutoffs.fill(startCutoffHz);
    lfos.fill(Lfo{0.0, startRateHz, 1.0 / sampleRate});
    boxes.fill(RateBox{});
    divisors.fill(rateDivisor);
    clock.reset();
    for (auto& lowpass : lowpasses) lowpass.clear();
}

void ModulatedDiffuser::makeDataRefViews() {
    for (auto& section : allpasses) section.makeViews();
}

void ModulatedDiffuser::initializeObjects() {
    limitLines();
    for (auto& section : allpasses) section.request();
    for (RateBox& box : boxes) box.format = 6;
    for (auto& source : sources) source = makeRandomSource();
}

void ModulatedDiffuser::allocateOwnDataRefs() {
    for (auto& section : allpasses) section.allocate(getEngine());
}

void ModulatedDiffuser::limitLines() noexcept {
    // The cosine stays within [-1, 1], so no stage's delay exceeds this (converted as the
    // sections convert theirs); a NaN cosine reads at the lines' minimum.
    const double longestMs = std::max({firstStageMs + 1.0, secondStageMs + 2.0, thirdStageMs + 1.0,
                                       fourthStageLeftMs, fourthStageRightMs});
    for (auto& section : allpasses) section.limitReads(longestMs * sampleRate * 0.001);
}

DataRef* ModulatedDiffuser::getDataRef(std::int64_t index) {
    for (auto& section : allpasses) {
        if (DataRef* ref = section.findDataRef(index)) return ref;
    }
    return nullptr;
}

void ModulatedDiffuser::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (auto& section : allpasses) section.updateDataView(dataRefIndex);
}

void ModulatedDiffuser::prepareObjects(const PrepareChange&) {
    for (Lfo& l : lfos) l.rateConversion = 1.0 / sampleRate;
    limitLines();
    for (auto& section : allpasses) section.prepare(getEngine(), true);
    for (auto& lowpass : lowpasses) lowpass.reset();
}

// ---------------------------------------------------------------------------------------------
// Settings and clock

void ModulatedDiffuser::setCutoff(double cutoffHz) {
    if (!std::isfinite(cutoffHz)) return;
    for (const Lowpass which : {RightMiddle, LeftMiddle, RightEnd, LeftEnd}) cutoffs[which] = cutoffHz;
}

void ModulatedDiffuser::setRate(std::size_t k, double value) {
    // A non-finite rate would leave the LFO's phase non-finite for good.
    if (!std::isfinite(value)) return;
    boxes[k].value = boxed(value, boxes[k].format);
    lfos[k].rateHz = divisors[k] == 0.0 ? 0.0 : boxes[k].value / divisors[k];
}

void ModulatedDiffuser::rateTick() {
    for (std::size_t k = lfoCount; k-- > 0;) setRate(k, sources[k].nextMagnitude());
    clock.rearm(getEngine(), this, patcherTime);
}

void ModulatedDiffuser::flipToggle() {
    clock.setToggle(clock.toggleValue() == 1.0 ? 0.0 : 1.0, getEngine(), this, patcherTime);
}

void ModulatedDiffuser::scheduleStartupEvents() { scheduleOwnClock(startupClock); }

void ModulatedDiffuser::handleClockEvent(ClockId id, bool, ParameterValue) {
    if (id == rateClockId) rateTick();
    if (id == startupClock) flipToggle();
}

void ModulatedDiffuser::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    if (tag == "valin"_tag && objectId == messageTag(toggleBox)) clock.setToggle(payload, getEngine(), this, patcherTime);
    for (std::size_t k = 0; k < lfoCount; ++k) {
        if (objectId != messageTag(rateBoxes[k])) continue;
        if (tag == "valin"_tag) setRate(k, payload);
        if (tag == "format"_tag && !std::isnan(payload)) boxes[k].format = static_cast<std::int64_t>(std::clamp(payload, 0.0, 6.0));
    }
}

void ModulatedDiffuser::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == "startupbang"_tag && objectId == messageTag(startupBox)) flipToggle();
}

const char* ModulatedDiffuser::ownTagName(MessageTag tag) const { return output::findTagName(tag, tagNames); }

void ModulatedDiffuser::processTransportEvent(MillisecondTime time, TransportState) { alignEventTime(time); }

void ModulatedDiffuser::processBeatTimeEvent(MillisecondTime time, double) { alignEventTime(time); }

// ---------------------------------------------------------------------------------------------
// Block

void ModulatedDiffuser::renderLfo(std::size_t k, double* out, SampleIndex frames) {
    Lfo& l = lfos[k];
    const double step = l.rateHz * l.rateConversion;
    double phase = l.phase;
    for (SampleIndex n = 0; n < frames; ++n) {
        double p = phase;
        if (p < 0.0) p += 1.0;
        if (p > 1.0) p -= 1.0;
        out[n] = std::cos(angleFactor * p);
        phase = p + step;
    }
    l.phase = phase;
}

void ModulatedDiffuser::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    const double* in1 = block.in[0];
    const double* in2 = block.in[1];
    double* cosine = buffer(Cosine);
    double* stage1Left = buffer(Stage1Left);
    double* modDelay = buffer(ModDelay);
    double* middleLeft = buffer(MiddleLeft);
    double* middleRight = buffer(MiddleRight);
    double* work = buffer(Work);
    double* delayMs = buffer(DelayMs);
    const auto count = static_cast<std::size_t>(frames);
    const double rate = sampleRate;
    const auto lowpassInto = [&](Lowpass which, const double* x, double* y) {
        dsp::OnePoleLowpass filter = lowpasses[which];
        const double cutoffHz = cutoffs[which];
        for (SampleIndex n = 0; n < frames; ++n) {
            y[n] = filter.tick(x[n], cutoffHz, rate);
            filter.flushTinyOutput();  // a decay into silence ends at exact zero
        }
        lowpasses[which] = filter;
    };

    // LFO 1 modulates channel 1's first stage and channel 2's second.
    renderLfo(0, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = firstStageMs + cosine[n];
    section(12).process(in1, stage1Left, count, delayMs, firstStagesGain, rate);
    for (SampleIndex n = 0; n < frames; ++n) modDelay[n] = secondStageMs - (cosine[n] - 1.0);

    // LFO 2 the other way round; channel 2 up to its middle lowpass, then channel 1.
    renderLfo(1, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = firstStageMs + cosine[n];
    section(16).process(in2, work, count, delayMs, firstStagesGain, rate);
    section(15).process(work, work, count, modDelay, firstStagesGain, rate);
    lowpassInto(RightMiddle, work, middleRight);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = secondStageMs - (cosine[n] - 1.0);
    section(11).process(stage1Left, work, count, delayMs, firstStagesGain, rate);
    lowpassInto(LeftMiddle, work, middleLeft);

    // LFO 3: the end of channel 1, half of which goes to output 2.
    renderLfo(2, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = thirdStageMs + cosine[n];
    section(14).process(middleLeft, work, count, delayMs, laterStagesGain, rate);
    section(13).process(work, work, count, fourthStageLeftMs, laterStagesGain, rate);
    lowpassInto(LeftEnd, work, work);
    for (SampleIndex n = 0; n < frames; ++n) block.out[1][n] = middleRight[n] + crossFeed * work[n];

    // LFO 4: the end of channel 2, half of which goes to output 1.
    renderLfo(3, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = thirdStageMs + cosine[n];
    section(18).process(middleRight, work, count, delayMs, laterStagesGain, rate);
    section(17).process(work, work, count, fourthStageRightMs, laterStagesGain, rate);
    lowpassInto(RightEnd, work, work);
    for (SampleIndex n = 0; n < frames; ++n) block.out[0][n] = middleLeft[n] + crossFeed * work[n];
}

} // namespace Patchkit
