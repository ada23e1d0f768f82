// The ten diagnostic switches (parameters 17 to 26): two-state parameters that take parts of the
// reverb out of the signal, choose the binaural or the bypass route, and choose which of the two
// Sphere parameters drives the sphere key.

#include "patch/reverbpatch.h"

#include "patch/ParameterTable.h"

#include <cmath>

namespace Patchkit {

using namespace parameters;

void reverbpatch::applyDiagnosticSwitch(ParameterIndex index, double value) {
    if (index == DRoom1to2) {
        param_10_value_set(value);
        return;
    }
    // Constrained to 0 or 1 (0.5 gives 1), stored, reported, touched on change.
    if (!storeParameter(index, value)) return;
    touchIfChanged(index);
    const double v = storedValue(index);
    switch (index) {
    case DRoom1: numberBoxValueSet(NumberBox::RoomOneGain, v); break;
    case DRoom2: numberBoxValueSet(NumberBox::RoomTwoGain, v); break;
    case DSandrelA: send_31_input_number_set(v); break;
    case DSandrelB: send_30_input_number_set(v); break;
    case DSandrelC: send_29_input_number_set(v); break;
    case DCountour: expr_174_in1_set(v); break;
    case DSandrel: numberBoxValueSet(NumberBox::BinauralSwitch, v); break;
    case DCrosstalk: numberBoxValueSet(NumberBox::Crosstalk, v); break;
    case DSphere:
        sphereSwitch = std::trunc(v + 1.0);
        trigger_19_out1_bang();
        break;
    default: break;
    }
}

void reverbpatch::param_10_value_set(double v) { setThroughBox(DRoom1to2, v, NumberBox::RoomOneToTwo); }

// The on/off targets of the two ramped gains of chains A, B and C, left gain first.
void reverbpatch::send_31_input_number_set(double v) {
    gainA1.setTarget(v, patcherTime);
    gainA2.setTarget(v, patcherTime);
}

void reverbpatch::send_30_input_number_set(double v) {
    gainB1.setTarget(v, patcherTime);
    gainB2.setTarget(v, patcherTime);
}

void reverbpatch::send_29_input_number_set(double v) {
    gainC1.setTarget(v, patcherTime);
    gainC2.setTarget(v, patcherTime);
}

// "ON" (0) keeps the contour stage in the output: the stage's crossfade gets 1 - v.
void reverbpatch::expr_174_in1_set(double v) { numberBoxValueSet(NumberBox::ContourBypass, 1.0 - v); }

// Route switch 1 sends every source through the binaural slot, 2 around it.
void reverbpatch::numberobj_38_value_set(double v) {
    const double route = boxes.pass(NumberBox::BinauralSwitch, v) + 1.0;
    routeGates.setSwitches(route, patcherTime);
}

// Re-sends the key of the Sphere parameter the switch now selects (Sphere_Vode's is looked at
// first), so that from now on only that parameter moves the sphere.
void reverbpatch::trigger_19_out1_bang() {
    if (sphereSwitch == 2.0) numberBoxValueSet(NumberBox::SphereKey, std::trunc(sphereVodeKey));
    if (sphereSwitch == 1.0) numberBoxValueSet(NumberBox::SphereKey, std::trunc(sphereStdKey));
}

} // namespace Patchkit
