// The root's writes into the output stage "OUT".

#include "patch/reverbpatch.h"

namespace Patchkit {

void reverbpatch::p_74_target_USERu45EQ_list_set(const list& settings) {
    outputStage.receiveUserEq(settings, patcherTime);
}

void reverbpatch::setUserEqElement(std::size_t element, double value) {
    userEqList[element] = value;
    p_74_target_USERu45EQ_list_set(userEqList);
}

void reverbpatch::setOutputVolume(double gain) { outputStage.setVolumeGain(gain, patcherTime); }

} // namespace Patchkit
