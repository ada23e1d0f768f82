// The root's parameter setters and the chains of the product parameters: what each of the 18
// product parameters drives, through the number boxes, into the ramps, the Size smoothers and
// the members' receives.

#include "patch/reverbpatch.h"

#include "patch/ControlRanges.h"
#include "patch/ParameterTable.h"
#include "patch/PatchMath.h"
#include "runtime/EngineInterface.h"

#include <array>
#include <cmath>
#include <optional>

namespace Patchkit {

namespace {

using namespace parameters;

// Lookup lists: the input is rounded, cut to an integer and picks an element; a position
// outside the list picks nothing.
constexpr std::array<double, 2> sphereVodeKeys{1.0, 2.0};
// The lower position of ModStd still gives a factor of 0.3, so neither position sends zero.
constexpr std::array<double, 2> jitterFactors{0.3, 1.0};

template <std::size_t N>
std::optional<double> lookUp(const std::array<double, N>& values, double x) {
    const double position = std::trunc(patchmath::roundHalfAway(x));
    // The negated form also catches NaN, which fails both comparisons, so the cast below only ever
    // sees a position inside the array.
    if (!(position >= 0.0 && position < static_cast<double>(N))) return std::nullopt;
    return values[static_cast<std::size_t>(position)];
}

// The scale objects of the chains: [inLow, inHigh] onto [outLow, outHigh], exponent 1.
double scale(double x, double inLow, double inHigh, double outLow, double outHigh) {
    // Equal input ends would divide by zero below; the low output end is the answer then.
    if (inHigh == inLow) return outLow;
    // Nothing is clamped here: an x outside the input range extrapolates past the output ends, so
    // callers clamp first. For example, 0.25 on 0 to 1 mapped onto 10 to 20 gives 12.5.
    return outLow + (outHigh - outLow) * (x - inLow) / (inHigh - inLow);
}

// Tighter than the -90 to 90 that the Elevation box itself is given.
constexpr double elevationClip = 85.0;
constexpr double amountDivisor = 100.0;
constexpr double decayLow = controls::loopGainLow, decayHigh = controls::loopGainHigh;
constexpr double sizeScaledLow = controls::sizeControlLow, sizeScaledHigh = controls::sizeControlHigh;
// In units of the normalized Size, before any scaling.
constexpr double sizeClippedLow = 0.4, sizeClippedHigh = 0.8;

} // namespace

// ---------------------------------------------------------------------------------------------
// The setter pattern

void reverbpatch::setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time) {
    // Only NaN is stopped here. Whatever is still not finite after the conversion is refused by
    // storeParameter.
    if (std::isnan(normalized)) return;
    setParameterValue(index, convertFromNormalizedParameterValue(index, normalized), time);
}

// The gate for every setter: false means nothing was stored or reported, and the caller must stop
// there. On true, callers read the value back with storedValue, because the constraint may have
// changed what they passed in.
bool reverbpatch::storeParameter(ParameterIndex index, double value) {
    if (!std::isfinite(value)) return false;
    // + 0 makes a -0 from rounding or clamping a plain 0.
    const double v = parameters::constrain(index, value) + 0.0;
    // Relaxed order makes the single value readable from another thread, but promises nothing
    // about the ramps and boxes set after it.
    parameterValues[index].store(v, std::memory_order_relaxed);
    // The report goes out on each accepted store, even of an equal value; only the preset touch
    // depends on a change.
    sendParameter(index, false);
    return true;
}

// Compares with the value of the last touch, not with the previous store, so it has to run after
// storeParameter. Repeating a value touches nothing.
void reverbpatch::touchIfChanged(ParameterIndex index) {
    const double v = storedValue(index);
    if (v == lastTouchedValues[index]) return;
    // Recorded before the engine is asked for, so a change made while there is no engine is not
    // touched later.
    lastTouchedValues[index] = v;
    if (EngineInterface* engine = getEngine()) engine->presetTouched();
}

// The plain path for parameters whose constrained value goes unaltered into one number box. The
// box is set even when the value is unchanged, which re-sends the chain behind it.
void reverbpatch::setThroughBox(ParameterIndex index, double value, NumberBox box) {
    if (!storeParameter(index, value)) return;
    touchIfChanged(index);
    numberBoxValueSet(box, storedValue(index));
}

void reverbpatch::applyParameter(ParameterIndex index, double value) {
    switch (index) {
    case SphereStd: param_21_value_set(value); break;
    case SphereVode: param_24_value_set(value); break;
    case ContourStd:
        if (!storeParameter(index, value)) return;
        touchIfChanged(index);
        // Calls the box's handler directly; the finite check of numberBoxValueSet is not needed,
        // as storeParameter has already refused such values.
        numberobj_49_value_set(storedValue(index));
        break;
    case Decay: param_18_value_set(value); break;
    case StyleStd: param_27_value_set(value); break;
    case SizeStd:
        if (!storeParameter(index, value)) return;
        // Size touches after its chain.
        expr_178_in1_set(parameters::toNormalized(index, storedValue(index)));
        touchIfChanged(index);
        break;
    case PredelayStd: param_03_value_set(value); break;
    case Amount:
        if (!storeParameter(index, value)) return;
        touchIfChanged(index);
        numberobj_27_value_set(storedValue(index));
        break;
    case Azimuth: setThroughBox(index, value, NumberBox::Azimuth); break;
    case Elevation: param_07_value_set(value); break;
    case Width: setThroughBox(index, value, NumberBox::Width); break;
    case Volume: param_16_value_set(value); break;
    case ModStd: param_25_value_set(value); break;
    case LowcutStd: param_04_value_set(value); break;
    case HighcutStd: param_05_value_set(value); break;
    case MidFreqStd: param_06_value_set(value); break;
    case MidGainStd: param_09_value_set(value); break;
    case Bypass: param_01_value_set(value); break;
    // Each index without a case of its own ends up here, so a new product parameter needs a case
    // above or it is handled as a diagnostic switch.
    default: applyDiagnosticSwitch(index, value); break;
    }
}

// ---------------------------------------------------------------------------------------------
// The named setters

void reverbpatch::param_21_value_set(double v) {
    if (!storeParameter(SphereStd, v)) return;
    touchIfChanged(SphereStd);
    // Kept even while the switch selects the other Sphere parameter, so trigger_19_out1_bang can
    // re-send it when the switch comes back.
    sphereStdKey = storedValue(SphereStd);
    numberBoxValueSet(NumberBox::SphereStd, sphereStdKey);
}

// Position 0 gives key 1 and position 1 gives key 2. The raw position only goes to its display
// box; the key goes on to the SphereVodeKey box, which decides whether it reaches the sphere.
void reverbpatch::param_24_value_set(double v) {
    if (!storeParameter(SphereVode, v)) return;
    touchIfChanged(SphereVode);
    const double stored = storedValue(SphereVode);
    boxes.pass(NumberBox::SphereVode, stored);
    // Its texts "2" and "3" name the spheres 1 and 2 of Sphere_Std.
    if (const auto key = lookUp(sphereVodeKeys, stored)) {
        // Set before the box, and independent of the switch, for the later re-send by
        // trigger_19_out1_bang.
        sphereVodeKey = *key;
        numberBoxValueSet(NumberBox::SphereVodeKey, *key);
    }
}

void reverbpatch::param_18_value_set(double v) {
    if (!storeParameter(Decay, v)) return;
    const double n = patchmath::clampValue(parameters::toNormalized(Decay, storedValue(Decay)), 0.0, 1.0);
    // Decay travels as a position from 0 to 1 stretched onto the loop gain range; the box then
    // makes it the target of linetilde_10.
    numberBoxValueSet(NumberBox::DecayRamp, scale(n, 0.0, 1.0, decayLow, decayHigh));
    // The touch follows the chain here, whereas most setters touch first.
    touchIfChanged(Decay);
}

void reverbpatch::param_27_value_set(double v) {
    if (!storeParameter(StyleStd, v)) return;
    const double n = patchmath::clampValue(parameters::toNormalized(StyleStd, storedValue(StyleStd)), 0.0, 1.0);
    numberBoxValueSet(NumberBox::Style, n);
    touchIfChanged(StyleStd);
}

void reverbpatch::param_03_value_set(double v) { setThroughBox(PredelayStd, v, NumberBox::Predelay); }

void reverbpatch::param_07_value_set(double v) {
    if (!storeParameter(Elevation, v)) return;
    touchIfChanged(Elevation);
    // Only the value sent on is clipped: a stored 88 drives the box with 85, while the parameter
    // keeps 88.
    numberBoxValueSet(NumberBox::Elevation, patchmath::clampValue(storedValue(Elevation), -elevationClip, elevationClip));
}

void reverbpatch::param_16_value_set(double v) { setThroughBox(Volume, v, NumberBox::Volume); }

void reverbpatch::param_25_value_set(double v) {
    if (!storeParameter(ModStd, v)) return;
    touchIfChanged(ModStd);
    if (const auto factor = lookUp(jitterFactors, storedValue(ModStd))) numberBoxValueSet(NumberBox::Mod, *factor);
}

void reverbpatch::param_04_value_set(double v) { setThroughBox(LowcutStd, v, NumberBox::Lowcut); }

void reverbpatch::param_05_value_set(double v) { setThroughBox(HighcutStd, v, NumberBox::Highcut); }

void reverbpatch::param_06_value_set(double v) { setThroughBox(MidFreqStd, v, NumberBox::MidFreq); }

void reverbpatch::param_09_value_set(double v) { setThroughBox(MidGainStd, v, NumberBox::MidGain); }

void reverbpatch::param_01_value_set(double v) {
    if (!storeParameter(Bypass, v)) return;
    touchIfChanged(Bypass);
    // The toggle loads the ramp time from its message box before it starts the crossfade.
    toggle_01_value_set(storedValue(Bypass));
}

// ---------------------------------------------------------------------------------------------
// Number boxes and the chains behind them

void reverbpatch::numberBoxValueSet(NumberBox box, double v) {
    // Messages can reach this function with any payload, so non-finite values are dropped before
    // they get into a ramp or gain. Cases that forward to another box call back into this
    // function; those calls run from parameter-side boxes to the boxes nearer the sound and do not
    // loop.
    if (!std::isfinite(v)) return;
    switch (box) {
    case NumberBox::Elevation: p_85_target_elevation_number_set(boxes.pass(box, v, -90.0, 90.0)); break;
    case NumberBox::Azimuth: p_85_target_azimuth_number_set(boxes.pass(box, v, -180.0, 180.0)); break;
    case NumberBox::Width: p_85_target_width_number_set(boxes.pass(box, v, 0.0, 200.0)); break;
    case NumberBox::AmountRamp:
        linetilde_09.setTarget(boxes.pass(box, v), sampleCount, sampleOffset, sampleRate);
        break;
    case NumberBox::DecayRamp:
        linetilde_10.setTarget(boxes.pass(box, v), sampleCount, sampleOffset, sampleRate);
        break;
    case NumberBox::Predelay:
        // Milliseconds to samples: 20 ms at 48000 Hz gives 960. The target is fixed at the current
        // rate, so a changed rate needs the value sent again.
        linetilde_08.setTarget(sampleRate * boxes.pass(box, v) * 0.001, sampleCount, sampleOffset, sampleRate);
        break;
    // This handler and the next two pass the value through their box themselves, so it goes on raw
    // here; passing it here as well would do so twice.
    case NumberBox::Amount: numberobj_27_value_set(v); break;
    case NumberBox::Contour: numberobj_49_value_set(v); break;
    case NumberBox::BinauralSwitch: numberobj_38_value_set(v); break;
    // Decibels to linear gain: 0 gives 1, -20 gives 0.1.
    case NumberBox::Volume: setOutputVolume(std::pow(10.0, boxes.pass(box, v) * 0.05)); break;
    // The four equalizer boxes differ only in the element they write, so these positions must stay
    // as they are.
    case NumberBox::Lowcut: setUserEqElement(0, boxes.pass(box, v)); break;
    case NumberBox::Highcut: setUserEqElement(1, boxes.pass(box, v)); break;
    case NumberBox::MidFreq: setUserEqElement(2, boxes.pass(box, v)); break;
    case NumberBox::MidGain: setUserEqElement(3, boxes.pass(box, v)); break;
    case NumberBox::Mod: p_84_target_Jitteru45fact_number_set(boxes.pass(box, v)); break;
    case NumberBox::Style: p_84_target_style_number_set(boxes.pass(box, v)); break;
    case NumberBox::StyleType: p_84_target_type_number_set(boxes.pass(box, v)); break;
    case NumberBox::StoreMode: send_27_input_number_set(boxes.pass(box, v)); break;
    case NumberBox::SphereStd: {
        const double key = boxes.pass(box, v);
        // The switch holds 1 for SphereStd and 2 for SphereVode, which is DSphere plus 1. The
        // unselected box takes its value but moves nothing.
        if (sphereSwitch == 1.0) numberBoxValueSet(NumberBox::SphereKey, key);
        break;
    }
    case NumberBox::SphereVodeKey: {
        const double key = boxes.pass(box, v);
        if (sphereSwitch == 2.0) numberBoxValueSet(NumberBox::SphereKey, key);
        break;
    }
    case NumberBox::SphereKey: {
        const double key = boxes.pass(box, v);
        // All four receivers get the same key in one go, so they stay on the same sphere.
        p_84_target_sphere_number_set(key);
        p_86_target_sphere_number_set(key);
        p_87_target_sphere_number_set(key);
        p_88_target_sphere_number_set(key);
        break;
    }
    // Only the smoother's input changes here; nothing is sent on from this case.
    case NumberBox::SizeScaled: sizeSmoother1.input = boxes.pass(box, v); break;
    case NumberBox::SizeClipped: sizeSmoother2.input = boxes.pass(box, v); break;
    case NumberBox::RoomOneGain: roomOneGainLeft = roomOneGainRight = boxes.pass(box, v); break;
    case NumberBox::RoomTwoGain: roomTwoDebugGainLeft = roomTwoDebugGainRight = boxes.pass(box, v); break;
    case NumberBox::RoomOneToTwo: p_62_target_room1to2_debug_number_set(boxes.pass(box, v)); break;
    case NumberBox::Crosstalk: send_37_input_number_set(boxes.pass(box, v)); break;
    case NumberBox::ContourBypass:
        // The stage is brought to the patch's current time before it receives the message.
        outputStage.alignEventTime(patcherTime);
        outputStage.p_32_target_Contouru45Bypass_number_set(boxes.pass(box, v));
        break;
    // Display only: they send nothing on.
    case NumberBox::SphereVode:
    case NumberBox::SizeFall:
    case NumberBox::SizeRise: boxes.pass(box, v); break;
    }
}

// Reached both from the Amount parameter and from a message to the box, hence the limits here. 35
// percent sets the ramp target to 0.35.
void reverbpatch::numberobj_27_value_set(double amountPercent) {
    const double percent = boxes.pass(NumberBox::Amount, amountPercent, 0.0, 100.0);
    numberBoxValueSet(NumberBox::AmountRamp, percent / amountDivisor);
}

void reverbpatch::numberobj_49_value_set(double contour) {
    const double key = boxes.pass(NumberBox::Contour, contour);
    // The store's table "c" first (its slot goes on to the contour stage of "OUT"), then the
    // top-level table "c", whose slots are empty and whose outlet leads nowhere.
    store.receiveContourKey(key, patcherTime);
    tableC.receiveKey(key, patcherTime);
}

// One normalized Size feeds two smoothers. The clipped one follows it only between 0.4 and 0.8, so
// 0.25 gives 0.4 and 0.95 gives 0.8; the scaled one uses the whole travel, stretched onto the size
// control range.
void reverbpatch::expr_178_in1_set(double sizeNormalized) {
    const double c = patchmath::clampValue(sizeNormalized, 0.0, 1.0);
    numberBoxValueSet(NumberBox::SizeClipped, patchmath::clampValue(c, sizeClippedLow, sizeClippedHigh));
    numberBoxValueSet(NumberBox::SizeScaled, scale(c, 0.0, 1.0, sizeScaledLow, sizeScaledHigh));
}

} // namespace Patchkit
