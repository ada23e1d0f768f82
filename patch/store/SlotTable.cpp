/*
 * Turns a key into one of six stored lists and passes that list straight to the outlet, while
 * remembering which slot a later store message may overwrite. The key path and the store path meet
 * in the gate value: recall sets it, and handleStoreMessage reads it to pick the slot. Message-box
 * events reach the same slots by tag instead, without touching key, gate or mode. Writes made
 * while running go through keep, which stays within the room reserved in assignDefaults, so that
 * must run first.
 */
#include "patch/store/SlotTable.h"

#include "patch/output/BoundedList.h"

#include <algorithm>
#include <cstring>

namespace Patchkit {

namespace {
constexpr MessageTag listinTag = messageTag("listin");
constexpr MessageTag listoutTag = messageTag("listout");

/** Appends text to the fixed buffer, keeping its terminating zero; returns the new length. */
std::size_t append(std::span<char> buffer, std::size_t length, const char* text) {
    // The length + 1 test holds back one byte for the zero, so a 48-byte buffer takes at most 47
    // characters and longer text is cut.
    for (; *text != '\0' && length + 1 < buffer.size(); ++text) buffer[length++] = *text;
    buffer[length] = '\0';
    return length;
}
} // namespace

void SlotTable::assignDefaults() {
    keyValue = 0.0;
    // Gate 0 matches no slot, so a store value arriving before the first key is neither sent nor
    // kept, even in mode 1.
    gateValue = 0.0;
    modeValue = 0.0;
    // Room for every list a handler may write later; the contents stay as they are.
    for (list& slot : slots) slot.reserve(slotCapacity);

    // The boxes are addressed by the table's path from the top level: "STORE/s[3]/message_obj-38".
    std::array<const char*, 8> path{};
    std::size_t depth = 0;
    // The walk runs from the table up to the root, so the names are collected innermost first and
    // joined in reverse below. Patchers with an empty name add no path segment.
    for (const PatcherBase* member = this; member != nullptr && depth < path.size(); member = member->getPatcher()) {
        if (*member->getMemberName() != '\0') path[depth++] = member->getMemberName();
    }
    for (int k = 0; k < slotCount; ++k) {
        std::span<char> name(boxPaths[static_cast<std::size_t>(k)]);
        std::size_t length = 0;
        for (std::size_t d = depth; d > 0; --d) {
            length = append(name, length, path[d - 1]);
            length = append(name, length, "/");
        }
        append(name, length, boxNames[static_cast<std::size_t>(k)]);
        boxTags[static_cast<std::size_t>(k)] = messageTag(name.data());
    }
}

void SlotTable::setSlot(int k, std::span<const double> values) {
    if (k < 0 || k >= slotCount) return;
    list& slot = slots[static_cast<std::size_t>(k)];
    slot.reserve(std::max(values.size(), slotCapacity));
    slot.clear();
    for (const double v : values) slot.push(v);
}

void SlotTable::keep(int k, std::span<const double> values) {
    list& slot = slots[static_cast<std::size_t>(k)];
    output::assignKept(slot, values);
    // A slot shorter than its input means the tail was cut; the flag is held per table.
    if (slot.size() < values.size()) output::reportCutOnce(cutReported, "table");
}

const list* SlotTable::recall(double key) {
    keyValue = key;
    // Set before the search, so a key that finds an empty slot still opens the gate for a store to
    // fill it. Key 2 gives gate 3, which writes slot 2; key -1 gives 0 and key 1.5 gives 2.5,
    // which close it.
    gateValue = key + 1.0;
    for (int k = 0; k < slotCount; ++k) {
        if (key == static_cast<double>(k)) {
            const list& found = slots[static_cast<std::size_t>(k)];
            return found.empty() ? nullptr : &found;
        }
    }
    return nullptr;
}

void SlotTable::receiveKey(double key, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    traceEvent("key", key);
    if (const list* found = recall(key); found != nullptr && outlet != nullptr) outlet->slotListOut(*found);
}

void SlotTable::handleStoreMessage(const list& message, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    if (message.size() >= 2) {
        const double value = message[1];
        if (modeValue == 1.0) {
            for (int k = 1; k <= slotCount; ++k) {
                if (gateValue == static_cast<double>(k)) {
                    gateOutput(k, value);
                    break;
                }
            }
        } else if (modeValue == 2.0) {
            if (outlet != nullptr) outlet->slotNumberOut(value);
        }
    }
    // Updated last because the value above is routed by the previous mode. From mode 0, [1, 0.5]
    // drops 0.5 and sets mode 1; a following [0, 0.7] sends and keeps 0.7, then returns to mode 0.
    // A one-element list only changes the mode.
    modeValue = message.empty() ? 0.0 : message[0];
}

void SlotTable::gateOutput(int k, double v) {
    if (k < 1 || k > slotCount) return;
    // The gate's outlet sends first, then keeps the value in the slot it serves.
    if (outlet != nullptr) outlet->slotNumberOut(v);
    keep(k - 1, std::span<const double>(&v, 1));
}

// ---------------------------------------------------------------------------------------------
// Message boxes

int SlotTable::boxSlot(MessageTag objectId) const {
    for (int k = 0; k < slotCount; ++k) {
        if (boxTags[static_cast<std::size_t>(k)] == objectId) return k;
    }
    return -1;
}

const char* SlotTable::ownTagName(MessageTag tag) const {
    if (tag == listinTag) return "listin";
    if (tag == listoutTag) return "listout";
    const int k = boxSlot(tag);
    // The name points into this table's own storage, so it is valid only while the table lives.
    return k < 0 ? nullptr : boxPaths[static_cast<std::size_t>(k)].data();
}

void SlotTable::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    const int k = boxSlot(objectId);
    if (tag == listinTag && k >= 0) keep(k, std::span<const double>(&payload, 1));
}

void SlotTable::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    const int k = boxSlot(objectId);
    if (tag == listinTag && k >= 0) keep(k, std::span<const double>(payload.begin(), payload.size()));
}

// A bang sends the box's slot whatever the current key is, and the gate stays on the slot of the
// last key.
void SlotTable::handleBangMessage(MessageTag tag, MessageTag objectId) {
    const int k = boxSlot(objectId);
    if (tag == listinTag && k >= 0) sendSlot(k);
}

void SlotTable::sendSlot(int k) {
    const list& found = slots[static_cast<std::size_t>(k)];
    if (!found.empty() && outlet != nullptr) outlet->slotListOut(found);
}

} // namespace Patchkit
