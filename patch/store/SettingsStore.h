#pragma once
// SettingsStore ("STORE"): the product's tuning tables and the Style controls.
//
// - Twenty slot tables, keyed by the Sphere key ("s" .. "s[12]": allpass stages, cross-feed
//   diffusers, gain matrices through three group iterators, EQ bands), by the Contour value ("c":
//   the contour stage) and by the type key ("t" .. "t[5]": the output ranges of the Style scales).
//   A key recalls the slot of every table it reaches, in member order, and the table's list goes
//   straight on to its destination within the same event.
// - Six Style chains turn the normalised Style value into the Style filter value and Style gain
//   of "OUT", the root's room-path gain and three ramp targets; the Mod factor scales the first.
// - Three line ramps (50 ms) are the store's signal outputs: 0 to the tank's ninth input, 1 to
//   its sixth, 2 to its eighth and to the cutoff of both damping filters.
// - At start-up it sends the limiter settings and then the makeup gain into "OUT".
//
// Everything that leaves the store for another module goes up through the Host the root installs.
// Handlers run on the engine's thread during event dispatch and allocate nothing after
// initialize; process only renders the ramps. Nothing of the store is part of a preset.

#include "patch/LineRamp.h"
#include "patch/PatcherBase.h"
#include "patch/store/GroupIterator.h"
#include "patch/store/SlotTable.h"
#include "patch/store/StyleScale.h"
#include "runtime/List.h"

#include <array>
#include <span>

namespace Patchkit {

class SettingsStore final : public PatcherBase {
public:
    // The generated classes of the children, in member order.
    using PatchkitSubpatcher_670 = SlotTable;      // "s[3]"
    using PatchkitSubpatcher_671 = SlotTable;      // "s[9]"
    using PatchkitSubpatcher_672 = SlotTable;      // "c"
    using PatchkitSubpatcher_673 = SlotTable;      // "s[12]"
    using PatchkitSubpatcher_674 = GroupIterator;  // "iter[2]"
    using PatchkitSubpatcher_675 = SlotTable;      // "s[6]"
    using PatchkitSubpatcher_676 = SlotTable;      // "s[2]"
    using PatchkitSubpatcher_677 = SlotTable;      // "s[8]"
    using PatchkitSubpatcher_678 = SlotTable;      // "s[10]"
    using PatchkitSubpatcher_679 = GroupIterator;  // "iter[1]"
    using PatchkitSubpatcher_680 = SlotTable;      // "s[5]"
    using PatchkitSubpatcher_681 = SlotTable;      // "s[1]"
    using PatchkitSubpatcher_682 = SlotTable;      // "s[7]"
    using PatchkitSubpatcher_683 = SlotTable;      // "s[11]"
    using PatchkitSubpatcher_684 = GroupIterator;  // "iter"
    using PatchkitSubpatcher_685 = SlotTable;      // "s[4]"
    using PatchkitSubpatcher_686 = SlotTable;      // "s"
    using PatchkitSubpatcher_687 = SlotTable;      // "t[5]"
    using PatchkitSubpatcher_688 = SlotTable;      // "t[4]"
    using PatchkitSubpatcher_689 = SlotTable;      // "t[1]"
    using PatchkitSubpatcher_690 = SlotTable;      // "t[3]"
    using PatchkitSubpatcher_691 = SlotTable;      // "t"
    using PatchkitSubpatcher_692 = SlotTable;      // "t[2]"

    /** Writes that go from the store into the root and the modules it holds. Each call carries
     *  the store's event time; the root aligns itself, then the destination, before it writes. */
    class Host {
    public:
        /** Both room-2 style gains of the root. */
        virtual void setRoomTwoStyleGains(double gain, MillisecondTime storeTime) = 0;
        /** A contour list from the table "c" for the contour stage of "OUT". */
        virtual void sendContourList(const list& settings, MillisecondTime storeTime) = 0;
        /** The number path of "c": element 0 of the contour list alone. */
        virtual void sendContourNumber(double value, MillisecondTime storeTime) = 0;
        /** An EQ band list (band number first) to the receive "EQ" of "OUT". */
        virtual void sendEqBandList(const list& bandList, MillisecondTime storeTime) = 0;
        virtual void sendLimiterSettings(const list& settings, MillisecondTime storeTime) = 0;
        virtual void sendMakeupGain(const list& gains, MillisecondTime storeTime) = 0;
        /** The Style gain of "OUT", linear. */
        virtual void sendStyleGain(double gain, MillisecondTime storeTime) = 0;
        /** The Style filter value (chain 1) for the Style filter control of "OUT". */
        virtual void sendStyleFilterValue(double value, MillisecondTime storeTime) = 0;
        /** Settings [delay factor, gain factor, output gain] of the allpass pair of chain 0..2. */
        virtual void sendAllpassSettings(std::size_t chain, const list& settings, MillisecondTime storeTime) = 0;
        virtual void sendAllpassDelayFactor(std::size_t chain, double msPerUnit, MillisecondTime storeTime) = 0;
        /** The control-source selector of all three allpass pairs, A to C. */
        virtual void sendAllpassSourceList(const list& selector, MillisecondTime storeTime) = 0;
        virtual void sendAllpassSource(double selector, MillisecondTime storeTime) = 0;
        /** Settings [mute, cutoff, gain, loop ms] of the cross-feed diffuser of chain 0..2. */
        virtual void sendCrossFeedSettings(std::size_t chain, const list& settings, MillisecondTime storeTime) = 0;
        virtual void sendCrossFeedNumber(std::size_t chain, double value, MillisecondTime storeTime) = 0;
        /** One cell [row, column, gain] of the gain matrix of chain 0..2. */
        virtual void sendMatrixCell(std::size_t chain, std::span<const double> cell, MillisecondTime storeTime) = 0;

    protected:
        ~Host() = default;
    };

    /** The twenty tables in member order. */
    enum Table : std::size_t {
        TableS3, TableS9, TableC, TableS12, TableS6, TableS2, TableS8, TableS10, TableS5, TableS1,
        TableS7, TableS11, TableS4, TableS, TableT5, TableT4, TableT1, TableT3, TableT, TableT2,
        tableCount
    };
    /** The Style scales: the first of each chain, and the fixed cutoff scale of chain 6. */
    enum Scale : std::size_t { FilterScale, JitterScale, RoomLevelScale, StyleLevelScale, Ramp05Scale, CutoffRangeScale,
                               CutoffScale, scaleCount };
    /** The seven number boxes, by what they carry. */
    enum Box : std::size_t { JitterFactorBox, JitterTargetBox, RoomLevelBox, StyleLevelBox, Ramp05Box, CutoffBox,
                             TypeLowBox, boxCount };
    static constexpr std::array<const char*, boxCount> boxNames{
        "STORE/number_obj-96", "STORE/number_obj-67", "STORE/number_obj-78", "STORE/number_obj-80",
        "STORE/number_obj-19", "STORE/number_obj-24", "STORE/number_obj-98"};

    static constexpr PatcherShape shapeOfClass{.signalOutlets = 3};
    static constexpr std::size_t childCount = 23;
    static constexpr double rampTimeMs = 50.0;
    /** Clock ids of the two start-up sends and of the ramps' completion notices (ignored). */
    static constexpr ClockId limiterLoadbangClock = 208;
    static constexpr ClockId makeupLoadbangClock = 34;
    static constexpr std::array<ClockId, 3> rampNoticeClocks{4, 5, 6};

    SettingsStore();

    std::span<const ChildSlot> children() const override { return slots; }
    void setHost(Host* host) { hostLink = host; }
    /** Fills the two message boxes, sets the number-box formats to 6 and writes every table's
     *  rows. Sends nothing. Set-up only: may allocate. */
    void initializeObjects() override;

    // --- The receives the root compiles for "STORE"; each expects the store aligned to the event.
    /** "sphere": the thirteen Sphere-keyed tables recall the key, in member order. */
    void receiveSphere(double key);
    /** "type": the six type tables recall the key, in member order. */
    void receiveType(double key);
    /** "style" (0..1): Style chains 1 to 6. */
    void receiveStyle(double style);
    /** "Jitter-fact": the Mod factor, times the chain 2 factor, times 100, to output 0. */
    void receiveJitterFactor(double factor);
    /** "store": the store list [mode, value] to all twenty tables in member order. */
    void receiveStoreList(const list& message);
    /** The root's mode send: a mode written into all twenty tables; nothing is sent. */
    void setStoreMode(double mode);
    /** The Contour key for the table "c", from the event time given. */
    void receiveContourKey(double key, MillisecondTime eventTime);

    // --- Named objects of the chains (also reached by "valin" messages)
    /** A level in dB through "STORE/number_obj-78", made the root's room-2 style gains. */
    void numberobj_09_value_set(double dB);
    /** A level in dB made the Style gain of "OUT". */
    void expr_118_in1_set(double dB);
    void linetilde_04_segments_set(std::span<const double> segments);
    void linetilde_05_segments_set(std::span<const double> segments);
    void linetilde_06_segments_set(std::span<const double> segments);
    /** The start-up sends: the limiter settings list and the makeup gain into "OUT". */
    void send_15_input_list_set(const list& settings);
    void send_16_input_list_set(const list& gains);

    // --- Read access for tests and tools
    /** The last value each receive got: "sphere", "type", "style" or "Jitter-fact". */
    double lastKey(const char* what) const;
    SlotTable& table(std::size_t k) { return tableMembers[k]; }
    const SlotTable& table(std::size_t k) const { return tableMembers[k]; }
    GroupIterator& iterator(std::size_t chain) { return iterators[chain]; }
    const StyleScale& scale(std::size_t k) const { return scales[k]; }
    double powerExponent() const { return jitterExponent; }
    /** Operands of the jitter multiplier: the Mod factor and the chain 2 factor. */
    double jitterFactor() const { return jitterValue; }
    double styleJitterFactor() const { return jitterStyleFactor; }
    double boxValue(std::size_t box) const { return boxes[box].shown; }
    double boxFormat(std::size_t box) const { return boxes[box].format; }
    const LineRamp& ramp(std::size_t output) const { return ramps[output]; }
    const list& limiterSettingsBox() const { return message_obj_207; }
    const list& makeupGainBox() const { return message_obj_5; }

protected:
    void assignDefaults() override;
    void processBlock(const BoundBlock& block) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    const char* ownTagName(MessageTag tag) const override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;

private:
    /** A number box: shows what passes and passes it unchanged in format 6, else truncated. */
    struct NumberBox {
        double shown = 0.0;
        double format = 6.0;
        double pass(double v);
        void setFormat(double f);
    };

    /** The outlets of one table, routed by the table's place in member order. */
    class TableOutlet final : public SlotTable::Outlet {
    public:
        void attach(SettingsStore& owner, std::size_t which) {
            store = &owner;
            table = which;
        }
        void slotListOut(const list& values) override { store->tableListOut(table, values); }
        void slotNumberOut(double value) override { store->tableNumberOut(table, value); }

    private:
        SettingsStore* store = nullptr;
        std::size_t table = 0;
    };

    /** The outlet of one group iterator: cells of the gain matrix of its chain. */
    class IteratorOutlet final : public GroupIterator::Outlet {
    public:
        void attach(SettingsStore& owner, std::size_t which) {
            store = &owner;
            chain = which;
        }
        void cellOut(std::span<const double> cell) override;

    private:
        SettingsStore* store = nullptr;
        std::size_t chain = 0;
    };

    void tableListOut(std::size_t table, const list& values);
    void tableNumberOut(std::size_t table, double value);
    /** The type tables' outlet: elements 0 and 1 the output range, element 2 of "t[4]" the power
     *  exponent; a destination whose element the list lacks keeps its value. */
    void applyStyleRange(std::size_t table, std::span<const double> values);
    /** [band, values...] to the receive "EQ", built in reserved room. */
    void sendEqBand(double band, std::span<const double> values);
    /** The jitter multipliers: Mod factor x chain 2 factor x 100 through "STORE/number_obj-67". */
    void driveJitterRamp();
    void boxInput(std::size_t box, double value);
    void renderRamp(std::size_t output, double* out, SampleIndex frames);
    /** The message box behind a tag's object, or null. */
    list* messageBox(MessageTag objectId);
    void sendMessageBox(const list& box);
    void record(const char* what, double value);

    std::array<SlotTable, tableCount> tableMembers;
    std::array<GroupIterator, 3> iterators;
    std::array<ChildSlot, childCount> slots{};
    std::array<TableOutlet, tableCount> tableOutlets;
    std::array<IteratorOutlet, 3> iteratorOutlets;
    Host* hostLink = nullptr;

    std::array<LineRamp, 3> ramps;  // linetilde_04, linetilde_05, linetilde_06
    std::array<StyleScale, scaleCount> scales{};
    std::array<NumberBox, boxCount> boxes{};
    double jitterExponent = 1.0;     // the power object of chain 2
    double jitterValue = 1.0;        // first multiplier, left operand: the last "Jitter-fact"
    double jitterStyleFactor = 0.0;  // first multiplier, right operand: chain 2's factor
    double ramp05Divisor = 100.0;    // the divider of chain 5
    list message_obj_207;            // limiter settings
    list message_obj_5;              // makeup gain
    list eqBandList;                 // the prefix objects' output, reused
    double sphereKey = 0.0, typeKey = 0.0, styleValue = 0.0;
};

} // namespace Patchkit
