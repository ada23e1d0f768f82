#pragma once
// SettingsStore ("STORE"): the sphere-, type- and style-keyed tables that drive the reverb and
// output modules, and three control signals for the tank and the damping filters. Stand-in:
// keeps the keys it receives and writes silent control signals.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"
#include "patch/store/SlotTable.h"
#include "runtime/List.h"

#include <array>

namespace Patchkit {

class SettingsStore final : public PatcherBase {
public:
    /** Writes that go up from the store into the root, installed by the root's initialize. */
    class Host {
    public:
        /** Both room-2 style gains of the root, aligned to the store's event time. */
        virtual void setRoomTwoStyleGains(double gain, MillisecondTime storeTime) = 0;
        /** A contour list from the store's table "c" for the output stage's contour stage. */
        virtual void sendContourList(const list& settings, MillisecondTime storeTime) = 0;

    protected:
        ~Host() = default;
    };

    static constexpr PatcherShape shapeOfClass{.signalOutlets = 3};
    static constexpr std::size_t childCount = 23;
    SettingsStore();

    std::span<const ChildSlot> children() const override { return slots; }
    void setHost(Host* host) { hostLink = host; }
    void initializeObjects() override {}

    void receiveSphere(double key) { record("sphere", key); }
    void receiveType(double key) { record("type", key); }
    void receiveStyle(double style) { record("style", style); }
    void receiveJitterFactor(double factor) { record("Jitter-fact", factor); }
    void receiveStoreList(const list& message) { standin::record(getMemberName(), "store", message); }
    /** The store-mode number box: a mode written into all of the store's tables. */
    void setStoreMode(double mode) {
        for (SlotTable* table : tables) table->setMode(mode);
        record("mode", mode);
    }
    /** The contour key for the store's table "c", from the event time given. */
    void receiveContourKey(double key, MillisecondTime eventTime);
    /** A level in dB made into the root's room-2 style gains (through the host). */
    void numberobj_09_value_set(double dB);

    double lastKey(const char* what) const;
    SlotTable& table(std::size_t k) { return *tables[k]; }

protected:
    void processBlock(const BoundBlock& block) override { clearOutputs(block); }

private:
    void record(const char* what, double value);

    std::array<SlotTable, 20> tableMembers;
    std::array<StandInLeaf, 3> iterators;
    std::array<SlotTable*, 20> tables{};
    std::array<ChildSlot, childCount> slots{};
    Host* hostLink = nullptr;
    double sphereKey = 0.0, typeKey = 0.0, styleValue = 0.0, jitterFactor = 0.0;
};

} // namespace Patchkit
