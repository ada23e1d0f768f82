// The root's writes into the reverb network's modules.

#include "patch/reverbpatch.h"

#include <array>

namespace Patchkit {

void reverbpatch::p_62_target_room1to2_debug_number_set(double gain) {
    plateTank.setCouplerInputGains(gain, patcherTime);
}

void reverbpatch::send_37_input_number_set(double x) {
    const std::array<CrossFeedDiffuser*, 3> diffusers{&crossFeedA, &crossFeedB, &crossFeedC};
    for (CrossFeedDiffuser* diffuser : diffusers) diffuser->setMuted(x, patcherTime);
}

} // namespace Patchkit
