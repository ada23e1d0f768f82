#pragma once
// SlotTable ("s", "s[1]" ... "c", "t" ...): six stored lists, slot k answering to the key k, and
// the store route through which a single value can be sent on and kept in the slot of the
// current key. The settings store holds twenty of them, the top level four.
//
// A key equal to 0..5 (exactly: no tolerance, so 1.5, -1 or NaN match nothing) sends a copy of
// that slot through the list outlet, unless the slot is empty. Every key, matching or not, sets
// the gate control to key + 1; the store route serves slot (gate control - 1) only while that is
// 1..6. The store list [mode, value] routes its value by the mode in force before it arrived
// (1: send on through the number outlet, then keep as [value] in the slot; 2: send on only;
// anything else: drop), then its first element becomes the mode.
//
// All handlers run on the engine's thread and allocate nothing after initialize: every slot keeps
// the room reserved then, and a list too long for it keeps its first slotCapacity values.

#include "patch/PatcherBase.h"
#include "runtime/List.h"

#include <array>
#include <span>

namespace Patchkit {

class SlotTable final : public PatcherBase {
public:
    static constexpr int slotCount = 6;
    /** Room of every slot; the longest stored row (a matrix cell list) has 48 values. */
    static constexpr std::size_t slotCapacity = 64;
    /** The message boxes of slots 0 to 5, under the table's path ("STORE/s[3]/message_obj-38"). */
    static constexpr std::array<const char*, slotCount> boxNames{
        "message_obj-38", "message_obj-5", "message_obj-6", "message_obj-11", "message_obj-10", "message_obj-9"};

    /** Where a table's lists and numbers go; installed by the owner. The list handed over is valid
     *  for the call only: it is the slot's own storage, which no destination writes back into. */
    class Outlet {
    public:
        virtual void slotListOut(const list& values) = 0;
        virtual void slotNumberOut(double value) = 0;

    protected:
        ~Outlet() = default;
    };

    SlotTable() : PatcherBase(PatcherShape{}) {}

    /** The destination of the outlets; null sends nothing. */
    void setOutlet(Outlet* destination) { outlet = destination; }

    /** Writes a slot without sending (start-up contents). Set-up only: may allocate. A slot
     *  outside 0..5 is ignored. */
    void setSlot(int slot, std::span<const double> values);
    void setSlot(int slot, const list& values) { setSlot(slot, std::span<const double>(values.begin(), values.size())); }
    const list& slot(int k) const { return slots[static_cast<std::size_t>(k)]; }

    /** The key handler without the outlet: stores the key and the gate control, and returns the
     *  slot the key selects, or null when it matches no slot or the slot is empty. */
    const list* recall(double key);
    /** A key from the table's key source, at the event time given: recalls and sends the slot. */
    void receiveKey(double key, MillisecondTime eventTime);
    /** A store list [mode, value], at the event time given. */
    void handleStoreMessage(const list& message, MillisecondTime eventTime);
    /** Output k (1..6) of the slot gate: sends v through the number outlet, then keeps [v] as
     *  slot k - 1. Any other k does nothing. Outputs 5 and 6 are the generated classes'
     *  gate_NN_out5_number_set and gate_NN_out6_number_set (one class serves all 24 tables). */
    void gateOutput(int k, double v);
    /** The mode send: the mode becomes m and nothing is sent. */
    void setMode(double m) { modeValue = m; }

    double mode() const { return modeValue; }
    double key() const { return keyValue; }
    double gateControl() const { return gateValue; }

protected:
    void assignDefaults() override;
    const char* ownTagName(MessageTag tag) const override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;

private:
    static constexpr std::size_t pathLength = 48;

    /** The slot whose message box has objectId, or -1. */
    int boxSlot(MessageTag objectId) const;
    /** Copies values into slot k within its reserved room. */
    void keep(int k, std::span<const double> values);
    void sendSlot(int k);

    std::array<list, slotCount> slots;
    bool cutReported = false;
    // Full object names of the six message boxes and their tags, from the member path.
    std::array<std::array<char, pathLength>, slotCount> boxPaths{};
    std::array<MessageTag, slotCount> boxTags{};
    double keyValue = 0.0;
    double gateValue = 0.0;
    double modeValue = 0.0;
    Outlet* outlet = nullptr;
};

} // namespace Patchkit
