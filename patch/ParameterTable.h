#pragma once
// The 28 parameters of the reverb patch as constant data, and the rules that convert and
// constrain their values. Safe on any thread: nothing here changes.

#include "runtime/ParameterInfo.h"
#include "runtime/Types.h"

#include <array>

namespace Patchkit::parameters {

struct Description {
    const char* id;            // also the name
    const char* displayName;
    const char* unit;
    double minimum;
    double maximum;
    double initialValue;
    double exponent;
    int steps;                 // 0 continuous, 1 on/off (Bypass), 2 or 4 enumerated
    const char* const* enumValues;
};

inline constexpr std::size_t count = 28;

/** Index order of the patch. */
enum Index : ParameterIndex {
    SphereStd = 0, SphereVode, ContourStd, Decay, StyleStd, SizeStd, PredelayStd, Amount, Azimuth, Elevation,
    Width, Volume, ModStd, LowcutStd, HighcutStd, MidFreqStd, MidGainStd, DRoom1, DRoom1to2, DRoom2,
    DSandrelA, DSandrelB, DSandrelC, DCountour, DSandrel, DCrosstalk, DSphere, Bypass
};

const Description& describe(ParameterIndex index);
/** Fills a record; enumValues is left null for the non-enumerated parameters. */
void fillInfo(ParameterIndex index, ParameterInfo& info);

/** Clamp to the range; stepped parameters (and Bypass) then round halves away from zero.
 *  NaN gives the minimum. */
double constrain(ParameterIndex index, double value);
/** Plain value to 0..1. NaN gives 0 (the minimum). */
double toNormalized(ParameterIndex index, double value);
/** 0..1 to plain value. NaN gives the minimum. */
double fromNormalized(ParameterIndex index, double normalized);

} // namespace Patchkit::parameters
