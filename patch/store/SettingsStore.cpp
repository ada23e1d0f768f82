#include "patch/store/SettingsStore.h"

#include <cmath>
#include <cstring>

namespace Patchkit {

namespace {
// Member order of the store's children: 20 slot tables and 3 group iterators.
constexpr std::array<const char*, SettingsStore::childCount> childNames{
    "s[3]", "s[9]", "c", "s[12]", "iter[2]", "s[6]", "s[2]", "s[8]", "s[10]", "iter[1]", "s[5]", "s[1]",
    "s[7]", "s[11]", "iter", "s[4]", "s", "t[5]", "t[4]", "t[1]", "t[3]", "t", "t[2]"};
} // namespace

SettingsStore::SettingsStore() : PatcherBase(shapeOfClass) {
    std::size_t table = 0;
    std::size_t iterator = 0;
    for (std::size_t k = 0; k < childCount; ++k) {
        PatcherBase* member = nullptr;
        if (std::strncmp(childNames[k], "iter", 4) == 0) {
            member = &iterators[iterator++];
        } else {
            tables[table] = &tableMembers[table];
            member = tables[table++];
        }
        slots[k] = ChildSlot{childNames[k], member};
    }
}

void SettingsStore::record(const char* what, double value) {
    if (std::strcmp(what, "sphere") == 0) sphereKey = value;
    if (std::strcmp(what, "type") == 0) typeKey = value;
    if (std::strcmp(what, "style") == 0) styleValue = value;
    if (std::strcmp(what, "Jitter-fact") == 0) jitterFactor = value;
    standin::record(getMemberName(), what, {value});
}

double SettingsStore::lastKey(const char* what) const {
    if (std::strcmp(what, "sphere") == 0) return sphereKey;
    if (std::strcmp(what, "type") == 0) return typeKey;
    if (std::strcmp(what, "style") == 0) return styleValue;
    return jitterFactor;
}

void SettingsStore::receiveContourKey(double key, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    SlotTable& contourTable = tableMembers[2]; // "c"
    contourTable.alignEventTime(eventTime);
    record("contour", key);
    if (const list* settings = contourTable.recall(key); settings != nullptr && hostLink != nullptr) {
        hostLink->sendContourList(*settings, patcherTime);
    }
}

void SettingsStore::numberobj_09_value_set(double dB) {
    const double gain = std::pow(10.0, dB * 0.05);
    if (hostLink != nullptr) hostLink->setRoomTwoStyleGains(gain, patcherTime);
}

} // namespace Patchkit
