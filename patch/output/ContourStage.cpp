/*
 * Sends a stereo block through a diffuser and then a delay, builds a wet path per channel from the
 * input and the delayed signal, and crossfades it with the input. Lists, numbers and tagged
 * messages change the factors, mute flags and sub-object settings that processBlock reads. Only
 * the crossfade share is ramped; the factors and flags take effect as steps at the next block. A
 * start-up event sends the share its first target.
 */
#include "patch/output/ContourStage.h"

#include "patch/MessageTag.h"
#include "patch/PatchMath.h"
#include "patch/dsp/VectorUnit.h"
#include "patch/output/TagNames.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Patchkit {

using namespace tag_literals;

namespace {
constexpr const char* muteToggleBox = "OUT/EXT/toggle_obj-40";
constexpr const char* startupBox = "OUT/EXT/loadmess_obj-5";
constexpr ClockId startupClock = static_cast<ClockId>(messageTag(startupBox));
// Positions in the contour list. receiveContourList applies them from last to first, so Wet is set
// before the others and Mute after them.
enum Element : std::size_t { Mute, Direct, DiffuserCutoff, DelayFactor, BaseDelay, CrossMix, DelayCutoff, Wet };

struct MixWeights {
    double direct, delay, wet, input, wetShare;
};

/** One channel's wet path and crossfade at a held share. */
[[gnu::always_inline]] inline void heldMixLoop(const double* x, const double* d, double* y, SampleIndex frames,
                                               const MixWeights& w) noexcept {
    const double directFactor = w.direct, delayFactor = w.delay, wetFactor = w.wet;
    const double inputWeight = w.input, wetWeight = w.wetShare;
    for (SampleIndex n = 0; n < frames; ++n) {
        // With x = 1, d = 0.5, direct 1, delay 0.4 and wet 0.5 this is (1 + 0.2) * 0.5 = 0.6. A
        // share of 0.25 then gives y = 0.75 * 1 + 0.25 * 0.6 = 0.9.
        const double wet = (x[n] * directFactor + d[n] * delayFactor) * wetFactor;
        y[n] = inputWeight * x[n] + wetWeight * wet;
    }
}
[[gnu::noinline]] void heldMixBaseline(const double* x, const double* d, double* y, SampleIndex frames,
                                       const MixWeights& w) noexcept {
    heldMixLoop(x, d, y, frames, w);
}
// The loop has to be inlined here to be built for AVX; a call to a shared copy would run baseline
// code.
[[gnu::noinline, PLUMORA_AVX_BUILD]] void heldMixAvx(const double* x, const double* d, double* y, SampleIndex frames,
                                                     const MixWeights& w) noexcept {
    heldMixLoop(x, d, y, frames, w);
}
const auto runHeldMix = dsp::widestBuild(&heldMixBaseline, &heldMixAvx);
} // namespace

// A share of 1 lets only the wet path through, and its wet factors are 0, so the stage is silent
// until a setting changes one of them. Both mute flags start set.
void ContourStage::assignDefaults() {
    directFactors = {0.0, 0.0};
    wetFactors = {0.0, 0.0};
    muteToggle = 0.0;
    delayFactors = {startDelayFactor, startDelayFactor};
    wetShare.reset(wetShareRampMs);
    wetShare.jumpTo(1.0);
    lastWetShare = 1.0;
    startupList = {1.0};
    delayMuted = 1;
    diffuserMuted = 1;
}

void ContourStage::initializeObjects() {
    del.initializeObjects();
    blur.initializeObjects();
}

// ---------------------------------------------------------------------------------------------
// Settings

void ContourStage::setWetShare(double x) {
    if (!std::isfinite(x)) return;  // the ramp would carry it into every later sample
    lastWetShare = x;
    wetShare.setTarget(x, sampleCount, sampleOffset, sampleRate);
}

void ContourStage::p_25_in3_number_set(double delayMs) {
    del.alignEventTime(patcherTime);
    del.setBaseDelay(delayMs);
}

void ContourStage::p_26_in3_number_set(double cutoffHz) {
    blur.alignEventTime(patcherTime);
    blur.setCutoff(cutoffHz);
}

void ContourStage::setMute(double value) {
    // Truncation makes 0.7 count as 0 and unmute, while -1.5 becomes -1 and mutes. NaN would mute,
    // so both callers pass finite values only.
    const double n = std::trunc(value);
    muteToggle = n != 0.0 ? 1.0 : 0.0;
    delayMuted = diffuserMuted = n != 0.0 ? 1 : 0;
}

void ContourStage::receiveContourList(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    const std::size_t n = std::min(settings.size(), contourListLength);
    // A short list changes only the settings it reaches, and a non-finite element leaves its own
    // setting alone. For example {0, 1.8, 500} sets the diffuser cutoff to 500, the direct factor
    // to 1 and unmutes; the rest stays.
    const auto has = [&](Element e) { return n > static_cast<std::size_t>(e) && std::isfinite(settings[e]); };
    if (has(Wet)) wetFactors = {settings[Wet], settings[Wet]};
    if (has(DelayCutoff)) {
        del.alignEventTime(patcherTime);
        del.setDelayCutoff(settings[DelayCutoff]);
    }
    if (has(CrossMix)) {
        del.alignEventTime(patcherTime);
        del.setCrossMix(settings[CrossMix]);
    }
    if (has(BaseDelay)) p_25_in3_number_set(settings[BaseDelay]);
    if (has(DelayFactor)) delayFactors = {settings[DelayFactor], settings[DelayFactor]};
    if (has(DiffuserCutoff)) p_26_in3_number_set(settings[DiffuserCutoff]);
    if (has(Direct)) {
        // Only the whole part counts: 0.9 becomes 0 and removes the direct signal from the wet
        // path.
        const double direct = std::trunc(settings[Direct]);
        directFactors = {direct, direct};
    }
    if (has(Mute)) setMute(settings[Mute]);
}

void ContourStage::receiveContourNumber(double v, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    // A bare number acts as the Mute element of the list would. The event time is aligned even
    // when the number is dropped.
    if (std::isfinite(v)) setMute(v);
}

void ContourStage::loadmess_05_message_bang() {
    if (!startupList.empty()) setWetShare(startupList[0]);
}

// ---------------------------------------------------------------------------------------------
// Events

void ContourStage::scheduleStartupEvents() { scheduleOwnClock(startupClock); }

void ContourStage::handleClockEvent(ClockId id, bool, ParameterValue) {
    if (id == startupClock) loadmess_05_message_bang();
}

void ContourStage::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    if (tag == "valin"_tag && objectId == messageTag(muteToggleBox) && !std::isnan(payload)) {
        // No truncation here, unlike setMute: a payload of 0.5 mutes, and so does infinity.
        muteToggle = payload != 0.0 ? 1.0 : 0.0;
        delayMuted = diffuserMuted = payload != 0.0 ? 1 : 0;
    }
}

void ContourStage::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == "startupbang"_tag && objectId == messageTag(startupBox)) loadmess_05_message_bang();
}

const char* ContourStage::ownTagName(MessageTag tag) const {
    // Holds the text of each tag the two message handlers compare with; a tag added there needs
    // its entry here to be found by name.
    static constexpr std::array<const char*, 4> names{"valin", "startupbang", muteToggleBox, startupBox};
    return output::findTagName(tag, names);
}

// ---------------------------------------------------------------------------------------------
// Block

void ContourStage::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    const double* in1 = block.in[0];
    const double* in2 = block.in[1];
    double* diffused[2] = {scratch[DiffusedLeft].data(), scratch[DiffusedRight].data()};
    double* delayed[2] = {scratch[DelayedLeft].data(), scratch[DelayedRight].data()};

    // A muted diffuser is not run at all. Its buffers are zeroed because scratch can still hold
    // samples of an earlier block, and the delay reads them.
    if (diffuserMuted != 0) {
        for (double* d : diffused) std::fill_n(d, frames, 0.0);
    } else {
        blur.process(block.in.data(), 2, diffused, 2, frames);
    }
    // Muting takes away only the delayed part; the direct signal still reaches the wet path
    // through its own factor.
    if (delayMuted != 0) {
        for (double* d : delayed) std::fill_n(d, frames, 0.0);
    } else {
        del.process(diffused, 2, delayed, 2, frames);
    }

    // The wet paths, then the crossfade. The weights are written as 1 - |c| and 1 - |c - 1| so
    // that a share of 0 passes the input exactly and 1 the wet path exactly.
    const auto weightsOf = [](double share) {
        const double c = patchmath::clampValue(share, 0.0, 1.0);
        return std::pair{std::max(0.0, 1.0 - std::fabs(c)), std::max(0.0, 1.0 - std::fabs(c - 1.0))};
    };
    const double* in[2] = {in1, in2};
    // Factors and pointers in locals: the output is stored through, so members would be reloaded
    // every sample and the loops could not run several samples per instruction.
    const std::array<double, 2> direct = directFactors, delay = delayFactors, wetGain = wetFactors;
    double* out[2] = {block.out[0], block.out[1]};
    const auto mix = [&](std::size_t ch, SampleIndex n, double inputWeight, double wetWeight) {
        // Must stay the same formula as in heldMixLoop, or the sound would change whenever a ramp
        // starts or ends.
        const double wet = (in[ch][n] * direct[ch] + delayed[ch][n] * delay[ch]) * wetGain[ch];
        out[ch][n] = inputWeight * in[ch][n] + wetWeight * wet;
    };
    if (wetShare.pendingSegments() == 0) {
        // No ramp under way: the share holds its value over the whole block.
        const auto [inputWeight, wetWeight] = weightsOf(wetShare.currentValue());
        for (std::size_t ch = 0; ch < 2; ++ch) {
            runHeldMix(in[ch], delayed[ch], out[ch], frames, {direct[ch], delay[ch], wetGain[ch], inputWeight, wetWeight});
        }
        return;
    }
    double* share = scratch[Share].data();
    if (wetShare.render(share, frames, sampleCount)) scheduleRampNotice(wetShareNoticeClock, frames);
    // During a ramp each sample has its own share, so the weights are worked out once per sample
    // and used for both channels.
    for (SampleIndex n = 0; n < frames; ++n) {
        const auto [inputWeight, wetWeight] = weightsOf(share[n]);
        mix(0, n, inputWeight, wetWeight);
        mix(1, n, inputWeight, wetWeight);
    }
}

} // namespace Patchkit
