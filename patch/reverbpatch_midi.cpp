// The root's MIDI control mapping: control changes drive 17 parameters through their own
// setters, as a parameter change would. Nothing else of MIDI has an effect, and the patch sends
// no MIDI.

#include "patch/reverbpatch.h"

#include "patch/ParameterTable.h"

#include <array>

namespace Patchkit {

namespace {

using namespace parameters;

struct ControlRow {
    double controller;  // -1: any controller
    double channel;     // counted from 1; -1: any channel
    ParameterIndex parameter;
};

// Slightly less than 1/127, so the data byte 127 gives 0.999999999996, not 1.
constexpr double controlScale = 0.007874015748;
constexpr double any = -1.0;

// In row order. Controller 3 drives both Bypass and Size_Std, controller 1 both Sphere
// parameters; each fires in this order.
constexpr std::array<ControlRow, 17> controlRows{{
    {3, any, Bypass},     {9, any, Azimuth},    {6, any, PredelayStd}, {12, any, LowcutStd}, {13, any, HighcutStd},
    {14, any, MidFreqStd}, {10, any, Elevation}, {7, any, Amount},      {15, any, MidGainStd}, {8, any, Volume},
    {11, any, Width},     {4, any, Decay},      {1, any, SphereStd},   {1, any, SphereVode}, {3, any, SizeStd},
    {5, any, StyleStd},   {2, any, ContourStd},
}};

constexpr unsigned char controlChange = 0xB0;

} // namespace

void reverbpatch::processMidiEvent(MillisecondTime time, int /*port*/, const unsigned char* data,
                                   std::uint64_t length) {
    alignEventTime(time);
    // A control change has three bytes; anything shorter is not read at all.
    if (data == nullptr || length < 3) return;
    for (const ControlRow& row : controlRows) {
        const unsigned char status = data[0];
        if ((status & 0xF0) != controlChange) continue;
        const double channel = static_cast<double>(status & 0x0F) + 1.0;
        if (row.channel != any && row.channel != channel) continue;
        if (row.controller != any && row.controller != static_cast<double>(data[1])) continue;
        // A data byte above 127 scales past 1; the conversion clamps it.
        const double normalized = static_cast<double>(data[2]) * controlScale;
        setParameterValue(row.parameter, convertFromNormalizedParameterValue(row.parameter, normalized), time);
    }
}

} // namespace Patchkit
