/*
 * Turns the azimuth, elevation, width and layout offsets that reach one voice into a direction and
 * reports it when it changes. Layout offsets pass a number box and a width scale, are added to the
 * last received angle and enter the AngleWrap, whose results come back through the two output
 * boxes. The last inputs, raw offsets and scales stay stored, so one value can change and the sums
 * be formed again without the others being resent. Elevation is handled before azimuth wherever
 * both change, because only an azimuth result runs the change filter. Layout lists match no voice
 * until the load-bang has set the pickers' selectors.
 */
#include "patch/spatial/VirtualSourceVoice.h"

#include "patch/PatchMath.h"

#include <cmath>

namespace Patchkit {

using namespace tag_literals;

namespace {

using tagtable::named;

// Five message words, five box names and the load-bang name: the eleven tags that ownTagName can
// turn back into text.
constexpr std::array<tagtable::NamedTag, 11> voiceTags{{
    named("setup"), named("valin"), named("format"), named("valout"), named("startupbang"),
    named(VirtualSourceVoice::boxNames[0]), named(VirtualSourceVoice::boxNames[1]),
    named(VirtualSourceVoice::boxNames[2]), named(VirtualSourceVoice::boxNames[3]),
    named(VirtualSourceVoice::boxNames[4]), named(VirtualSourceVoice::loadBangName),
}};

constexpr MessageTag loadBangId = messageTag(VirtualSourceVoice::loadBangName);

// Must keep the order of the Box enum: handleNumMessage uses the position found here both as an
// index into boxes and as a case label.
constexpr std::array<MessageTag, VirtualSourceVoice::boxCount> boxIds{
    messageTag(VirtualSourceVoice::boxNames[0]), messageTag(VirtualSourceVoice::boxNames[1]),
    messageTag(VirtualSourceVoice::boxNames[2]), messageTag(VirtualSourceVoice::boxNames[3]),
    messageTag(VirtualSourceVoice::boxNames[4])};

} // namespace

// A NaN leaves the format as it was. For example 9 gives 6, 5.9 gives 5 and -2 gives 0; both
// bounds are applied before the cast, so infinities never reach it.
void VirtualSourceVoice::NumberBox::setFormat(double f) {
    if (std::isnan(f)) return;
    format = f > decimalFormat ? decimalFormat : static_cast<int>(std::trunc(f < 0.0 ? 0.0 : f));
}

// The AngleWrap calls back into this object through the pointer, so a voice has to stay at the
// address where it was constructed.
VirtualSourceVoice::VirtualSourceVoice() : PatcherBase(PatcherShape{}) { angleWrap.setOutputs(this); }

// ---------------------------------------------------------------------------------------------
// Set-up and protocol

void VirtualSourceVoice::assignDefaults() {
    // The voice number is the voice's place in the array, given by the root; it stays.
    muted = true;
    muteValue = 0.0;
    azimuthInputDegrees = 0.0;
    elevationInputDegrees = 0.0;
    widthPercent = 0.0;
    rawAzimuthOffsetDegrees = 0.0;
    rawElevationOffsetDegrees = 0.0;
    azimuthOffsetDegrees = 0.0;
    elevationOffsetDegrees = 0.0;
    // The scales start as for width 100, although the width itself starts at 0.
    scale_11 = LinearScale{-azimuthRangeDegrees, azimuthRangeDegrees, -azimuthRangeDegrees, azimuthRangeDegrees};
    scale_12 = LinearScale{-elevationRangeDegrees, elevationRangeDegrees, -elevationRangeDegrees, elevationRangeDegrees};
    // Selector 0 with index base 1 matches no list position, since i + 1 is at least 1.
    azimuthPicker = LayoutPicker{};
    elevationPicker = LayoutPicker{};
    // This also puts each box back to the decimal format, so initializeObjects has to run
    // afterwards to make the layout boxes whole-degree again.
    boxes.fill(NumberBox{});
    directionList = {0.0, 0.0};
    // One element where a direction has two, so even a first direction of [0, 0] counts as a
    // change.
    previousDirection = {0.0};
    hasPrefix = false;
    // Room for [voice number, azimuth, elevation] and for any direction the filter compares,
    // so no handler allocates.
    report.reserve(8);
    report.clear();
    previousDirection.reserve(8);
}

void VirtualSourceVoice::initializeObjects() {
    boxes[AzimuthLayoutBox].format = 0;
    boxes[ElevationLayoutBox].format = 0;
}

void VirtualSourceVoice::sendParameter(ParameterIndex index, bool ignoreValue) {
    if (number == 1) PatcherBase::sendParameter(index, ignoreValue);
}

void VirtualSourceVoice::processBlock(const BoundBlock& block) {
    // A muted voice does nothing; muting has no audible effect either way.
    if (!muted) angleWrap.process(nullptr, 0, nullptr, 0, block.frames);
}

void VirtualSourceVoice::scheduleStartupEvents() { scheduleOwnClock(loadBangClock); }

void VirtualSourceVoice::handleClockEvent(ClockId id, bool /*hasValue*/, ParameterValue /*value*/) {
    if (id == loadBangClock) loadBang();
}

void VirtualSourceVoice::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == "startupbang"_tag && objectId == loadBangId) loadBang();
}

void VirtualSourceVoice::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    int target = -1;
    for (int k = 0; k < boxCount; ++k) {
        // The tags of both arrays are compared by value; an object that is none of the five boxes
        // leaves target at -1 and the message is ignored.
        if (objectId == boxIds[static_cast<std::size_t>(k)]) target = k;
    }
    if (target < 0) return;
    if (tag == "format"_tag) {
        boxes[static_cast<std::size_t>(target)].setFormat(payload);
        return;
    }
    if (tag != "valin"_tag) return;
    // A value typed into a box travels on exactly as one from the patch would.
    switch (target) {
    case AzimuthLayoutBox: receive_106_output_number_set(payload); break;
    case ElevationLayoutBox: receive_110_output_number_set(payload); break;
    case WidthBox: widthBoxInput(payload); break;
    case AzimuthOutputBox:
        // The result handlers do not check their argument, unlike the layout and width paths, so
        // non-finite values are stopped here. A typed azimuth can send a report at once; a typed
        // elevation is only stored and goes out with the next azimuth.
        if (std::isfinite(payload)) azimuthResult(payload);
        break;
    case ElevationOutputBox:
        if (std::isfinite(payload)) elevationResult(payload);
        break;
    default: break;
    }
}

const char* VirtualSourceVoice::ownTagName(MessageTag tag) const {
    return tagtable::find(voiceTags, tag);
}

// ---------------------------------------------------------------------------------------------
// The voice array

void VirtualSourceVoice::applyMuteAnnouncement(std::span<VirtualSourceVoice> voices, double targetVoice, double mutedValue) {
    for (VirtualSourceVoice& voice : voices) {
        // Numbers are compared exactly, so target 2.5 reaches no voice. Any value other than 0
        // mutes: the pair [3, 1] mutes voice 3, and [0, 0] unmutes the whole span.
        if (targetVoice == 0.0 || targetVoice == static_cast<double>(voice.number)) voice.muted = mutedValue != 0.0;
    }
}

void VirtualSourceVoice::setPolyParameterValue(std::span<VirtualSourceVoice> voices, ParameterIndex index,
                                               ParameterValue value, MillisecondTime time) {
    for (VirtualSourceVoice& voice : voices) voice.setParameterValue(index, value, time);
}

// The voice number must be set before this runs: an unnumbered voice would announce target 0,
// which addresses every voice.
void VirtualSourceVoice::loadBang() {
    voice_01_mute_number_set(0.0);
    const double n = static_cast<double>(number);
    hasPrefix = true;
    azimuthPicker.selector = n;
    elevationPicker.selector = n;
}

void VirtualSourceVoice::voice_01_mute_number_set(double value) {
    muteValue = value;
    const double target = static_cast<double>(number);
    // With a host the muted flag is not touched here; it changes when the announcement is applied
    // to the array. Without one, a span of just this voice takes the same path.
    if (host != nullptr) {
        host->voiceMuteAnnounced(target, value);
    } else {
        applyMuteAnnouncement(std::span<VirtualSourceVoice>(this, 1), target, value);
    }
}

// ---------------------------------------------------------------------------------------------
// Receives

void VirtualSourceVoice::receiveAzimuth(double degrees) {
    if (!std::isfinite(degrees)) return;
    // Kept so that a later offset or width change can form the sum again from the same input.
    azimuthInputDegrees = degrees;
    p_60_in1_number_set(azimuthOffsetDegrees + degrees);
}

void VirtualSourceVoice::receiveElevation(double degrees) {
    if (!std::isfinite(degrees)) return;
    elevationInputDegrees = degrees;
    p_60_in2_number_set(elevationOffsetDegrees + degrees);
}

void VirtualSourceVoice::receiveWidth(double percent) { widthBoxInput(percent); }

void VirtualSourceVoice::widthBoxInput(double percent) {
    // Infinities clamp like any width out of range; a NaN is no width at all.
    if (std::isnan(percent)) return;
    const double clamped = patchmath::clampValue(percent, 0.0, maxWidthPercent);
    // The box comes after the clamp, so it stores the limited value: 250 is kept as 200. What
    // travels on also depends on the box's format.
    numberobj_16_output_set(boxes[WidthBox].take(clamped));
}

void VirtualSourceVoice::listdelace_01_input_set(const list& layout) {
    // The two loop bounds differ so that a list of odd length still gives its last azimuth. With
    // five elements, voice 3 (i = 2) finds no elevation, as 5 is not below 5, but takes element 4
    // as its azimuth offset.
    const std::size_t length = layout.length();
    // Odd positions hold the elevation offsets, even ones the azimuth offsets; elevations first.
    for (std::size_t i = 0; 2 * i + 1 < length; ++i) {
        if (static_cast<double>(i) + elevationPicker.indexBase == elevationPicker.selector) {
            receive_110_output_number_set(layout[2 * i + 1] + elevationPicker.addend);
        }
    }
    for (std::size_t i = 0; 2 * i < length; ++i) {
        if (static_cast<double>(i) + azimuthPicker.indexBase == azimuthPicker.selector) {
            receive_106_output_number_set(layout[2 * i] + azimuthPicker.addend);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Offsets and width

void VirtualSourceVoice::receive_106_output_number_set(double rawOffsetDegrees) {
    if (!std::isfinite(rawOffsetDegrees)) return;
    // The box keeps the number as it came, while the stored raw offset is what the box passes on:
    // in format 0, 29.7 shows as 29.7 but counts as 29.
    rawAzimuthOffsetDegrees = boxes[AzimuthLayoutBox].take(rawOffsetDegrees);
    scale_11_input_set(rawAzimuthOffsetDegrees);
}

void VirtualSourceVoice::receive_110_output_number_set(double rawOffsetDegrees) {
    if (!std::isfinite(rawOffsetDegrees)) return;
    rawElevationOffsetDegrees = boxes[ElevationLayoutBox].take(rawOffsetDegrees);
    scale_12_input_set(rawElevationOffsetDegrees);
}

void VirtualSourceVoice::scale_11_input_set(double rawOffsetDegrees) {
    // At width 50 the output range is -90 to 90, so a raw offset of 30 gives t = 210 / 360 and an
    // offset of 180 * t - 90 = 15 degrees.
    azimuthOffsetDegrees = scale_11(rawOffsetDegrees);
    p_60_in1_number_set(azimuthOffsetDegrees + azimuthInputDegrees);
}

void VirtualSourceVoice::scale_12_input_set(double rawOffsetDegrees) {
    elevationOffsetDegrees = scale_12(rawOffsetDegrees);
    p_60_in2_number_set(elevationOffsetDegrees + elevationInputDegrees);
}

// Only the output range changes, and it stays symmetric about 0, so an offset is simply multiplied
// by width / 100. Width 0 collapses the range and brings every offset to 0; width 200 doubles it.
void VirtualSourceVoice::followWidth(LinearScale& scale, double rangeDegrees, double width) {
    const double q = layoutWidthPercent != 0.0 ? width / layoutWidthPercent : 0.0;
    scale.outHigh = q * rangeDegrees;
    scale.outLow = scale.outHigh * -1.0;
}

void VirtualSourceVoice::numberobj_16_output_set(double width) {
    if (std::isnan(width)) return;
    widthPercent = width;
    followWidth(scale_12, elevationRangeDegrees, width);
    // Starts from the stored raw offset, not the scaled one; otherwise successive width changes
    // would multiply up.
    scale_12_input_set(rawElevationOffsetDegrees);
    followWidth(scale_11, azimuthRangeDegrees, width);
    scale_11_input_set(rawAzimuthOffsetDegrees);
}

// ---------------------------------------------------------------------------------------------
// AngleWrap and direction output

void VirtualSourceVoice::p_60_in1_number_set(double azimuthSumDegrees) {
    // The child's time is brought to the voice's before the input, so that the input is handled at
    // the current event time.
    angleWrap.alignEventTime(patcherTime);
    angleWrap.azimuthInput(azimuthSumDegrees);
}

void VirtualSourceVoice::p_60_in2_number_set(double elevationSumDegrees) {
    angleWrap.alignEventTime(patcherTime);
    angleWrap.elevationInput(elevationSumDegrees);
}

// Stores without reporting; the new elevation leaves the voice when an azimuth result follows.
void VirtualSourceVoice::elevationResult(double degrees) {
    directionList[1] = boxes[ElevationOutputBox].take(degrees);
}

void VirtualSourceVoice::azimuthResult(double degrees) {
    directionList[0] = boxes[AzimuthOutputBox].take(degrees);
    listchange_01_input_set(directionList);
}

void VirtualSourceVoice::listchange_01_input_set(const list& direction) {
    // Compared before the stored list is overwritten, since afterwards the two would match.
    const bool unchanged = direction == previousDirection;
    previousDirection = direction;
    if (unchanged) return;
    // The list is refilled in place for each report, so a host that needs it later must copy it.
    // Voice 2 at azimuth 30 and elevation 10 sends [2, 30, 10], or [30, 10] while it has no
    // prefix.
    report.clear();
    if (hasPrefix) report.push(static_cast<double>(number));
    for (const double value : direction) report.push(value);
    if (host != nullptr) host->voiceDirectionChanged(report);
}

} // namespace Patchkit
