// The root's writes into the six virtual-source voices.

#include "patch/reverbpatch.h"

namespace Patchkit {

void reverbpatch::p_85_target_elevation_number_set(double degrees) {
    for (VirtualSourceVoice& voice : voices) voice.receiveElevation(degrees, patcherTime);
}

} // namespace Patchkit
