// The root's writes into the settings store "STORE" and its top-level tables.

#include "patch/reverbpatch.h"

namespace Patchkit {

void reverbpatch::p_84_target_type_number_set(double key) {
    store.alignEventTime(patcherTime);
    store.receiveType(key);
}

void reverbpatch::p_84_target_store_list_set(const list& message) {
    store.alignEventTime(patcherTime);
    store.receiveStoreList(message);
}

void reverbpatch::p_84_target_sphere_number_set(double key) {
    store.alignEventTime(patcherTime);
    store.receiveSphere(key);
}

void reverbpatch::p_84_target_style_number_set(double style) {
    store.alignEventTime(patcherTime);
    store.receiveStyle(style);
}

void reverbpatch::p_84_target_Jitteru45fact_number_set(double factor) {
    store.alignEventTime(patcherTime);
    store.receiveJitterFactor(factor);
}

void reverbpatch::send_27_input_number_set(double mode) {
    store.setStoreMode(mode);
    for (SlotTable* table : {&tableS2, &tableS1, &tableS, &tableC}) table->setMode(mode);
}

} // namespace Patchkit
