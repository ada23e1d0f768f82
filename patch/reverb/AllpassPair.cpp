#include "patch/reverb/AllpassPair.h"

#include "patch/MessageTag.h"
#include "patch/dsp/BlockValues.h"
#include "runtime/EngineInterface.h"

#include <cmath>

namespace Patchkit {

namespace {

// A settings value that is not finite is ignored, so no NaN or infinity reaches the gains.
void setIfFinite(double& member, double value) {
    if (std::isfinite(value)) member = value;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

void AllpassPair::nameDataRefs() {
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        sections[ch].describe(lineNames[2 * ch], lineNames[2 * ch + 1],
                              firstDataRefIndex + 2 * static_cast<std::int64_t>(ch));
    }
}

void AllpassPair::assignDefaults() {
    channels.fill(ChannelSettings{});
    sourceSelector = selectControlInlet;
    constantControl = 1.0;
}

void AllpassPair::makeDataRefViews() {
    for (dsp::AllpassSection& section : sections) section.makeViews();
}

void AllpassPair::limitSectionReads() noexcept {
    // The sections convert ms to samples in this order; NaN stays NaN and asks for whole lines.
    const double longest = delayLimitMs * sampleRate * 0.001;
    for (dsp::AllpassSection& section : sections) section.limitReads(longest);
}

void AllpassPair::initializeObjects() {
    limitSectionReads();
    for (dsp::AllpassSection& section : sections) section.request();
    constantControl = 1.0;
}

void AllpassPair::allocateOwnDataRefs() {
    for (dsp::AllpassSection& section : sections) section.allocate(getEngine());
}

void AllpassPair::prepareObjects(const PrepareChange& /*change*/) {
    // Called only when the rate or block size changed, when forced, or the first time: every
    // line is sized again and cleared.
    limitSectionReads();
    for (dsp::AllpassSection& section : sections) section.prepare(getEngine(), true);
}

DataRef* AllpassPair::getDataRef(std::int64_t index) {
    for (dsp::AllpassSection& section : sections) {
        if (DataRef* ref = section.findDataRef(index)) return ref;
    }
    return nullptr;
}

void AllpassPair::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (dsp::AllpassSection& section : sections) {
        if (section.updateDataView(dataRefIndex)) return;
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

void AllpassPair::receiveSettingsList(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    for (ChannelSettings& channel : channels) {
        if (settings.size() >= 1) setIfFinite(channel.delayFactorMs, settings[0]);
        if (settings.size() >= 2) setIfFinite(channel.gainFactor, settings[1]);
        if (settings.size() >= 3) setIfFinite(channel.outputGain, settings[2]);
    }
}

void AllpassPair::receiveDelayFactor(double msPerUnit, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    for (ChannelSettings& channel : channels) setIfFinite(channel.delayFactorMs, msPerUnit);
}

void AllpassPair::receiveSourceSelector(double selector, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    sourceSelector = selector;
}

void AllpassPair::receiveSourceSelectorList(const list& selector, MillisecondTime eventTime) {
    receiveSourceSelector(selector.empty() ? 0.0 : selector[0], eventTime);
}

// ---------------------------------------------------------------------------------------------
// Block

void AllpassPair::renderControl(const double* controlInput, SampleIndex frames) {
    double* c = scratch[Control].data();
    // A NaN selector fails every range and gives 0, as any other value outside them.
    if (sourceSelector >= selectControlInlet && sourceSelector < selectConstant) {
        std::copy_n(controlInput, frames, c);
    } else if (sourceSelector >= selectConstant && sourceSelector < selectConstant + 1.0) {
        std::fill_n(c, frames, constantControl);
    } else {
        std::fill_n(c, frames, 0.0);
    }
}

void AllpassPair::processBlock(const BoundBlock& block) {
    const SampleIndex n = block.frames;
    // The control is rendered first, so an output buffer shared with the control inlet cannot
    // change what the second channel sees.
    renderControl(block.in[controlInlet], n);
    const double* c = scratch[Control].data();

    // Channel 1 over the whole block, then channel 2. The section limits every sample's delay to
    // 0..44100 samples (at least one once written) and its gain to 0..0.99. A control that holds
    // one value for the whole block (bit for bit) gives every sample the same delay and gain, so
    // the section takes them once, as the same doubles the per-sample loop would compute.
    const bool constant = dsp::holdsOneValue(c, n);
    double* delayMs = scratch[DelayMs].data();
    double* gain = scratch[Gain].data();
    for (std::size_t ch = 0; ch < channelCount; ++ch) {
        const ChannelSettings settings = channels[ch];
        double* out = block.out[ch];
        if (constant) {
            sections[ch].process(block.in[ch], out, static_cast<std::size_t>(n), c[0] * settings.delayFactorMs,
                                 c[0] / gainControlScale * settings.gainFactor, sampleRate);
        } else {
            for (SampleIndex i = 0; i < n; ++i) {
                delayMs[i] = c[i] * settings.delayFactorMs;
                gain[i] = c[i] / gainControlScale * settings.gainFactor;
            }
            sections[ch].process(block.in[ch], out, static_cast<std::size_t>(n), delayMs, gain, sampleRate);
        }
        // x 1 changes no value, so the store's usual output gain costs nothing.
        if (settings.outputGain != 1.0) {
            for (SampleIndex i = 0; i < n; ++i) out[i] *= settings.outputGain;
        }
    }
    controlBlockDone(c, n);
}

// ---------------------------------------------------------------------------------------------
// "pre-A" and its monitor

namespace {
constexpr MessageTag monitorObject = messageTag(AllpassPairA::monitorPath);
constexpr MessageTag sigTag = messageTag("sig");
constexpr MessageTag modeTag = messageTag("mode");
constexpr std::array<const char*, 6> monitorTags{"assign", "mode",    "setup",
                                                 "sig",    "monitor", AllpassPairA::monitorPath};
} // namespace

void AllpassPairA::assignDefaults() {
    AllpassPair::assignDefaults();
    controlMonitor.clear();
}

void AllpassPairA::initializeObjects() {
    AllpassPair::initializeObjects();
    controlMonitor.setCopySignal(true);
}

void AllpassPairA::prepareObjects(const PrepareChange& change) {
    AllpassPair::prepareObjects(change);
    controlMonitor.prepare(sampleRate);
}

void AllpassPairA::controlBlockDone(const double* control, SampleIndex frames) {
    const double first = frames > 0 ? control[0] : 0.0;
    if (!controlMonitor.blockDone(first, frames)) return;
    // The report is an event to itself at the end of this block; it only moves the time.
    if (EngineInterface* engine = getEngine()) {
        const MillisecondTime blockEnd = patcherTime + static_cast<double>(frames) * 1000.0 / sampleRate;
        engine->scheduleClockEventWithValue(this, monitorReportClock, blockEnd, first);
    }
}

const char* AllpassPairA::ownTagName(MessageTag tag) const {
    for (const char* name : monitorTags) {
        if (messageTag(name) == tag) return name;
    }
    return nullptr;
}

void AllpassPairA::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    if (objectId != monitorObject) return;
    if (tag == sigTag) controlMonitor.receiveValue(payload);
    if (tag == modeTag) controlMonitor.receiveMode(payload);
}

void AllpassPairA::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    // An empty list reads element 0 as 0, with the list's one-time range report.
    if (objectId == monitorObject && tag == sigTag) controlMonitor.receiveValue(payload[0]);
}

} // namespace Patchkit
