#pragma once
// SlotTable ("s", "s[1]" ... "c", "t" ...): six stored lists recalled by a key, and a store mode
// that decides what a store message does. Stand-in: key k recalls slot k; the store message
// keeps its mode and value handling minimal.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"
#include "runtime/List.h"

#include <array>

namespace Patchkit {

class SlotTable final : public PatcherBase {
public:
    static constexpr int slotCount = 6;
    SlotTable() : PatcherBase(PatcherShape{}) {}

    void setSlot(int slot, const list& values) {
        if (slot >= 0 && slot < slotCount) slots[static_cast<std::size_t>(slot)] = values;
    }
    const list& slot(int k) const { return slots[static_cast<std::size_t>(k)]; }

    /** The list stored under key, or null when the key selects no slot or an empty one. */
    const list* recall(double key) {
        keyValue = key;
        if (!(key >= 0.0 && key < slotCount)) return nullptr;
        const list& found = slots[static_cast<std::size_t>(key)];
        return found.empty() ? nullptr : &found;
    }
    /** A store message [mode, value]: the value is handled by the current mode, then element 0
     *  becomes the mode (0 for an empty message). */
    void handleStoreMessage(const list& message, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        modeValue = message.empty() ? 0.0 : message[0];
        standin::record(getMemberName(), "store", message);
    }
    void setMode(double mode) { modeValue = mode; }
    double mode() const { return modeValue; }
    double key() const { return keyValue; }

protected:
    void assignDefaults() override {
        modeValue = 0.0;
        keyValue = 0.0;
    }

private:
    std::array<list, slotCount> slots;
    double modeValue = 0.0;
    double keyValue = 0.0;
};

/** GroupIterator ("iter", "iter[1]", "iter[2]"). Stand-in: silent leaf. */
using GroupIterator = StandInLeaf;

} // namespace Patchkit
