#pragma once
// The shell's name for the six per-channel gates of the reverb chains. They switch between gain
// 0 and 1 at block boundaries; see ChannelGate.

#include "patch/reverb/ChannelGate.h"

namespace Patchkit {

using RampedGain = ChannelGate;

} // namespace Patchkit
