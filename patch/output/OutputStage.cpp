/*
 * Each block runs the stereo pair through a chain that ends in the limiter, alternating between
 * two pairs of stage buffers. The equalisers and the three gains normally share one combined loop;
 * when that loop cannot be used, the same work is done stage by stage. Incoming settings are
 * either stored as a gain pair or handed to a child stage, after this object's time has been
 * aligned where the caller gives an event time. One child sends its result back: the filter
 * designer calls this object with the coefficients for the first stage.
 */
#include "patch/output/OutputStage.h"

#include "patch/MessageTag.h"
#include "patch/output/BoundedList.h"
#include "patch/output/EqBandLoop.h"
#include "patch/output/TagNames.h"

#include <cmath>

namespace Patchkit {

using namespace tag_literals;

namespace {
constexpr const char* styleGainBox = "OUT/message_obj-87";

/** The makeup, Style and Volume gains one after the other, in one pass. */
void scaleInPlace(double* signal, double makeup, double style, double volume, SampleIndex frames) {
    // With a sample of 0.1 and gains 3.0, 0.5 and 2.0 the result is 0.3. A single gain of 0
    // silences the channel whatever the others are.
    for (SampleIndex n = 0; n < frames; ++n) signal[n] = signal[n] * makeup * style * volume;
}
} // namespace

// The control child reports through the private Target base, so its coefficients arrive in
// setStyleFilterCoefficients.
OutputStage::OutputStage() : TransportRelay(shapeOfClass) { styleControl.setTarget(this); }

void OutputStage::assignDefaults() {
    for (auto& b : firstStage) b = dsp::Biquad{};
    makeupGains = {startMakeupGain, startMakeupGain};
    styleGains = {0.0, 0.0};
    volumeGains = {0.0, 0.0};
    output::reserveKeptList(message_obj_87);
}

void OutputStage::initializeObjects() {
    // The children go first, so the display list given to the user EQ below comes after that
    // child's own initialisation.
    for (const ChildSlot& child : children()) child.patcher->initializeObjects();
    // Only the display box gets this value. styleGains stays at 0 until setStyleGain is called, so
    // box and audible gain differ at first.
    const double shownStyleGain = startStyleGainDisplay;
    output::assignKept(message_obj_87, std::span(&shownStyleGain, 1));
    userEqStage.setDisplayList(list{20.0, 20000.0, 2550.0, 0.0});
}

// ---------------------------------------------------------------------------------------------
// Entry points

void OutputStage::setVolumeGain(double gain, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    // A refused gain still moves the event time; the old gain pair stays in force.
    if (std::isfinite(gain)) volumeGains = {gain, gain};
}

void OutputStage::receiveUserEq(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    userEqStage.receiveSettings(settings, patcherTime);
}

void OutputStage::p_32_target_Contouru45Bypass_number_set(double x) {
    // setWetShare takes no time argument, so the child's own time has to be brought up to date
    // first.
    extension.alignEventTime(patcherTime);
    extension.setWetShare(x);
}

void OutputStage::receiveMakeupGainList(const list& gains, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    // An empty list counts as gain 0, which is finite and therefore stored: it mutes the output
    // instead of leaving the old gain.
    const double gain = gains.empty() ? 0.0 : gains[0];
    if (std::isfinite(gain)) makeupGains = {gain, gain};
}

void OutputStage::setStyleGain(double gain, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    // Leaving before both assignments keeps the gains and the display box in step.
    if (!std::isfinite(gain)) return;
    styleGains = {gain, gain};
    output::assignKept(message_obj_87, std::span(&gain, 1));
}

void OutputStage::receiveStyleFilterValue(double s, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    styleControl.alignEventTime(patcherTime);
    styleControl.receiveStyleFilterValue(s);
}

void OutputStage::receiveLimiterSettings(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    limiter.receiveSettings(settings, patcherTime);
}

void OutputStage::p_30_target_EQ_list_set(const list& settings) { eq.receiveBandList(settings, patcherTime); }

void OutputStage::receiveContourList(const list& settings) { extension.receiveContourList(settings, patcherTime); }

void OutputStage::receiveContourNumber(double v, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    extension.receiveContourNumber(v, patcherTime);
}

void OutputStage::setStyleFilterCoefficients(const dsp::BiquadCoefficients& coefficients, MillisecondTime time) {
    alignEventTime(time);
    firstStage[1].setCoefficients(coefficients);
    firstStage[0].setCoefficients(coefficients);
}

// ---------------------------------------------------------------------------------------------
// Messages and tags

void OutputStage::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    // This path changes the display list alone, as a list of one element; the gain applied to the
    // audio is untouched.
    if (tag == "listin"_tag && objectId == messageTag(styleGainBox)) output::assignKept(message_obj_87, std::span(&payload, 1));
}

void OutputStage::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    if (tag == "listin"_tag && objectId == messageTag(styleGainBox)) output::assignKept(message_obj_87, payload);
}

const char* OutputStage::ownTagName(MessageTag tag) const {
    static constexpr std::array<const char*, 3> names{"listout", "listin", styleGainBox};
    return output::findTagName(tag, names);
}

// ---------------------------------------------------------------------------------------------
// Preparation and block

void OutputStage::prepareObjects(const PrepareChange& change) {
    // The Style filter restarts from rest; its coefficients for the new rate come from
    // "p_obj-74", which is prepared after this.
    const bool clearAll = change.forced || change.sampleRateChanged || change.blockSizeChanged;
    for (auto& b : firstStage) b.setUp(clearAll);
}

namespace {
constexpr auto plain = EqBand::Path::leftRight;  // a biquad pair alone
// The three plain paths stand for the user EQ's pairs, which equaliseInOnePass places after the
// three EQ bands.
const std::array<output::BandsLoop, 8> equaliserLoops = output::threeBandLoops<true, plain, plain, plain>();
} // namespace

bool OutputStage::equaliseInOnePass(double* const* in, double* const* out, SampleIndex frames) {
    const int loop = eq.combinedLoop();
    // Nothing has been written or advanced at this point, so after false the caller can still run
    // the separate stages on the same input.
    if (loop < 0 || !eq.isPrepared() || !userEqStage.isPrepared()) return false;
    const auto bands = eq.lanePairs();
    const auto user = userEqStage.lanePairs();
    // The order is fixed: the loop takes the EQ bands first, and finishBlock below expects the
    // user EQ's pairs to start at index 3.
    std::array<dsp::Biquad::LanePair, 6> pairs{bands[0], bands[1], bands[2], user[0], user[1], user[2]};
    using Lanes = dsp::Biquad::Lanes;
    const std::array<Lanes, 3> gains{Lanes{makeupGains[0], makeupGains[1]}, Lanes{styleGains[0], styleGains[1]},
                                     Lanes{volumeGains[0], volumeGains[1]}};
    equaliserLoops[static_cast<std::size_t>(loop)](pairs.data(), gains.data(), in, out, frames);
    // eq.process and userEqStage.process are skipped on this route, so these calls do the stages'
    // bookkeeping for the block.
    eq.keepTime(frames);
    eq.finishBands(pairs.data(), frames);
    userEqStage.finishBlock(pairs.data() + 3, frames);
    return true;
}

void OutputStage::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    // Each stage reads the previous stage's pair and writes the other pair of buffers.
    double* styled[2] = {stages[0].data(), stages[1].data()};
    // This is the same buffer pair as shaped, so the combined loop works in place. The equalised
    // pair is used only when the stages run separately.
    double* contoured[2] = {stages[2].data(), stages[3].data()};
    double* equalised[2] = {stages[0].data(), stages[1].data()};
    double* shaped[2] = {stages[2].data(), stages[3].data()};

    dsp::Biquad::processPair(firstStage[0], block.in[0], styled[0], firstStage[1], block.in[1], styled[1], frames);
    extension.process(styled, 2, contoured, 2, frames);
    if (!equaliseInOnePass(contoured, shaped, frames)) {
        eq.process(contoured, 2, equalised, 2, frames);
        userEqStage.process(equalised, 2, shaped, 2, frames);
        // The gains belong inside this branch because the combined loop has already applied them.
        // Outside it, a makeup gain of 3 would act as 9.
        for (std::size_t ch = 0; ch < 2; ++ch) scaleInPlace(shaped[ch], makeupGains[ch], styleGains[ch], volumeGains[ch], frames);
    }
    limiter.process(shaped, 2, block.out.data(), 2, frames);
    styleControl.process(nullptr, 0, nullptr, 0, frames);
}

} // namespace Patchkit
