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

} // namespace Patchkit
