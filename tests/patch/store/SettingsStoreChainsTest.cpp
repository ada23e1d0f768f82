// The settings store on its own, with a host that writes down every write that leaves it: the
// start-up sends, the Style chains under the type tables' ranges, the ramps it renders, the table
// outlets' destinations and order, and its own message boxes and number boxes.

#include "patch/store/SettingsStore.h"
#include "tests/patch/RecordingEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::RecordingEngine;

namespace {

// One recorded call. The tests look calls up by the exact text in what, so a changed name here
// must be changed in the lookups too. Calls without a chain argument are recorded as chain 0.
struct Write {
    std::string what;
    std::size_t chain = 0;
    std::vector<double> values;
};

// Keeps the calls of different kinds in one vector, in arrival order, so a test can check the
// order between destinations as well as the values. The time argument of the calls is dropped, so
// nothing recorded here says when a write was meant to happen.
class RecordingHost final : public SettingsStore::Host {
public:
    std::vector<Write> writes;

    // Returns copies, so a result taken earlier stays valid and unchanged when further writes
    // arrive or the log is cleared.
    std::vector<Write> of(const std::string& what) const {
        std::vector<Write> found;
        for (const Write& w : writes) {
            if (w.what == what) found.push_back(w);
        }
        return found;
    }
    // Gives the first value of the newest matching write. With no match it returns NaN, which
    // fails both EXPECT_EQ and EXPECT_NEAR, so a send that did not happen, or a misspelt name,
    // cannot pass as 0. A matching write must hold at least one value, because front() on an empty
    // vector is undefined.
    double last(const std::string& what) const {
        const std::vector<Write> found = of(what);
        return found.empty() ? std::numeric_limits<double>::quiet_NaN() : found.back().values.front();
    }

    void setRoomTwoStyleGains(double gain, MillisecondTime) override { add("room gain", 0, {gain}); }
    void sendContourList(const list& settings, MillisecondTime) override { add("contour", 0, settings); }
    void sendContourNumber(double value, MillisecondTime) override { add("contour number", 0, {value}); }
    void sendEqBandList(const list& bandList, MillisecondTime) override { add("eq", 0, bandList); }
    void sendLimiterSettings(const list& settings, MillisecondTime) override { add("limiter", 0, settings); }
    void sendMakeupGain(const list& gains, MillisecondTime) override { add("makeup", 0, gains); }
    void sendStyleGain(double gain, MillisecondTime) override { add("style gain", 0, {gain}); }
    void sendStyleFilterValue(double value, MillisecondTime) override { add("style filter", 0, {value}); }
    void sendAllpassSettings(std::size_t chain, const list& settings, MillisecondTime) override {
        add("allpass", chain, settings);
    }
    void sendAllpassDelayFactor(std::size_t chain, double ms, MillisecondTime) override { add("allpass delay", chain, {ms}); }
    void sendAllpassSourceList(const list& selector, MillisecondTime) override { add("selector", 0, selector); }
    void sendAllpassSource(double selector, MillisecondTime) override { add("selector number", 0, {selector}); }
    void sendCrossFeedSettings(std::size_t chain, const list& settings, MillisecondTime) override {
        add("crossfeed", chain, settings);
    }
    void sendCrossFeedNumber(std::size_t chain, double value, MillisecondTime) override {
        add("crossfeed number", chain, {value});
    }
    // The span merely views the caller's numbers, so they are copied here before the call returns.
    // The length is kept as it comes: a stored matrix list arrives in groups of three, while a
    // plain number from the store route arrives as a cell of one value.
    void sendMatrixCell(std::size_t chain, std::span<const double> cell, MillisecondTime) override {
        writes.push_back(Write{"cell", chain, std::vector<double>(cell.begin(), cell.end())});
    }

private:
    // A braced argument such as {gain} picks this overload, since it converts to an
    // initializer_list directly and to a list just through a constructor. Named list objects go to
    // the overload below.
    void add(const char* what, std::size_t chain, std::initializer_list<double> values) {
        writes.push_back(Write{what, chain, std::vector<double>(values)});
    }
    void add(const char* what, std::size_t chain, const list& values) {
        writes.push_back(Write{what, chain, std::vector<double>(values.begin(), values.end())});
    }
};

// Several tests count in samples from these two numbers: a 50 ms ramp is 0.05 x 44100 = 2205
// samples, which ends inside the fifth block of 512 (2048 to 2559). Changing the rate or the block
// size means working out those block counts and sample indices again.
constexpr double rate = 44100.0;
constexpr SampleIndex blockSize = 512;

struct StoreRig {
    RecordingEngine engine;
    SettingsStore store;
    RecordingHost host;
    std::array<std::vector<double>, 3> out;

    // The host is attached before initializeObjects so that a send made during initialisation
    // would show up in the log. The store is handed the addresses of this rig's own engine and
    // host, so a rig has to stay where it was built.
    StoreRig() {
        store.setEngineAndPatcher(&engine, nullptr);
        store.initialize();
        store.setHost(&host);
        store.initializeObjects();
        store.prepareToProcess(rate, blockSize, false);
        for (auto& o : out) o.assign(blockSize, 0.0);
    }
    /** The type key 0 of start-up, then the Style value and Mod factor given. */
    void typeZeroThen(double style, double jitter = 1.0) {
        // The type comes first because it sets the ranges through which the Style value is scaled.
        // Sent after the Style value, it would leave the outputs on the old ranges until another
        // Style value came.
        store.receiveType(0);
        store.receiveJitterFactor(jitter);
        store.receiveStyle(style);
    }
    // Runs one block: due events are dispatched first, then the audio is rendered, then the clock
    // moves on by 512 x 1000 / 44100 = 11.61 ms. Whatever process() schedules is therefore still
    // pending when this returns and is delivered at the start of the next call.
    void block() {
        engine.dispatchAll(store);
        double* outs[] = {out[0].data(), out[1].data(), out[2].data()};
        store.process(nullptr, 0, outs, 3, blockSize);
        engine.now += blockSize * 1000.0 / rate;
    }
    // Reads the value the ramp is heading for, not the one it has reached, so a test can check a
    // Style chain without rendering a block.
    double rampTarget(std::size_t output) const { return store.ramp(output).lastSegments()[0]; }
    const StyleScale& scale(SettingsStore::Scale k) const { return store.scale(k); }
};

// Turns a list into a plain vector so that it can be compared with the literals in the tests.
std::vector<double> values(const list& l) { return {l.begin(), l.end()}; }

} // namespace

// startup() merely schedules the sends; they leave when the first block dispatches its events. The
// indices into the log check the order, limiter before makeup.
TEST(SettingsStoreChains, StartupSendsTheLimiterSettingsThenTheMakeupGain) {
    StoreRig rig;
    rig.store.startup();
    EXPECT_TRUE(rig.host.writes.empty());  // initializeObjects and scheduling send nothing
    rig.block();
    ASSERT_EQ(rig.host.writes.size(), 2u);
    EXPECT_EQ(rig.host.writes[0].what, "limiter");
    EXPECT_EQ(rig.host.writes[0].values, (std::vector<double>{0, 0, 5, 0, 5, 1500, 1, 2}));
    EXPECT_EQ(rig.host.writes[1].what, "makeup");
    EXPECT_EQ(rig.host.writes[1].values, (std::vector<double>{3.758374}));
}

TEST(SettingsStoreChains, StyleValuesUnderTheTypeZeroRanges) {
    struct Case {
        double style, filter, ramp04, roomGain, styleGain, ramp05, ramp06;
    };
    // The middle row traced for Style 0.5: the filter goes halfway from 55 to 0, giving 27.5. The
    // first ramp is (0.75 - 0.6 x 0.5^1.3) x 100 = 50.632. The room level is halfway from -24 to 0
    // dB, and -12 dB is a gain of 0.251189. The style level is 4.5 dB, a gain of 1.678804. The
    // second ramp is halfway from 100 to 15, then divided by 100: 0.575.
    const std::vector<Case> cases{
        {0.0, 55.0, 75.0, 0.0630957, 2.818383, 1.0, 800.0},
        {0.5, 27.5, 50.632428, 0.251189, 1.678804, 0.575, 4760.946380},
        {1.0, 0.0, 15.0, 1.0, 1.0, 0.15, 20000.0},
    };
    // The expected values are given to six decimals.
    const auto near = [](double) { return 1e-6; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // A new rig for each case keeps ranges, box values and ramp targets of the previous case
        // out of this one.
        StoreRig rig;
        rig.typeZeroThen(c.style);
        EXPECT_NEAR(rig.host.last("style filter"), c.filter, near(c.filter));
        EXPECT_NEAR(rig.rampTarget(0), c.ramp04, near(c.ramp04));
        EXPECT_NEAR(rig.host.last("room gain"), c.roomGain, near(c.roomGain));
        EXPECT_NEAR(rig.host.last("style gain"), c.styleGain, near(c.styleGain));
        EXPECT_NEAR(rig.rampTarget(1), c.ramp05, near(c.ramp05));
        EXPECT_NEAR(rig.rampTarget(2), c.ramp06, near(c.ramp06));
    }
}

// The first ramp's target is a product of the Style chain's result and the Mod factor: 50.632428 x
// 0.3 = 15.189728.
TEST(SettingsStoreChains, TheModFactorScalesTheFirstRamp) {
    StoreRig rig;
    rig.typeZeroThen(0.5, 0.3);
    EXPECT_NEAR(rig.rampTarget(0), 15.189728, 1e-6);
    // No new Style value is sent here. The store remembers the Style chain's last result and
    // multiplies it again, so a Mod change alone moves the target.
    rig.store.receiveJitterFactor(1.0);
    EXPECT_NEAR(rig.rampTarget(0), 50.632428, 1e-6);

    StoreRig early;  // before any Style value the chain 2 factor is 0
    early.store.receiveType(0);
    early.store.receiveJitterFactor(0.3);
    EXPECT_EQ(early.rampTarget(0), 0.0);
    // The factor received before the Style value was kept, so both orders of arrival end at the
    // same target.
    early.store.receiveStyle(0.5);
    EXPECT_NEAR(early.rampTarget(0), 15.189728, 1e-6);
}

// Type 0 is read back as ranges first; then type 1 is sent with no Style value after it, to
// separate setting a range from using it.
TEST(SettingsStoreChains, TypeTablesSetTheRangesAndChangeNothingUntilTheNextStyle) {
    StoreRig rig;
    rig.typeZeroThen(0.5);
    EXPECT_EQ(rig.scale(SettingsStore::FilterScale).outputLow, 55.0);
    EXPECT_EQ(rig.scale(SettingsStore::FilterScale).outputHigh, 0.0);
    EXPECT_EQ(rig.scale(SettingsStore::JitterScale).outputLow, 0.75);
    EXPECT_EQ(rig.scale(SettingsStore::JitterScale).outputHigh, 0.15);
    EXPECT_EQ(rig.store.powerExponent(), 1.3);
    EXPECT_EQ(rig.store.boxValue(SettingsStore::TypeLowBox), 0.75);
    EXPECT_EQ(rig.scale(SettingsStore::RoomLevelScale).outputLow, -24.0);
    EXPECT_EQ(rig.scale(SettingsStore::Ramp05Scale).outputLow, 100.0);
    EXPECT_EQ(rig.scale(SettingsStore::Ramp05Scale).outputHigh, 15.0);
    EXPECT_EQ(rig.scale(SettingsStore::StyleLevelScale).outputLow, 9.0);
    EXPECT_EQ(rig.scale(SettingsStore::CutoffRangeScale).outputLow, 100.0);

    // The write count and a copy of the ramp's segments are taken before the type changes. If
    // receiveType ran the chains itself, one of the two comparisons below would differ.
    const std::size_t writes = rig.host.writes.size();
    const list ramp04 = rig.store.ramp(0).lastSegments();
    rig.store.receiveType(1);
    EXPECT_EQ(rig.host.writes.size(), writes);
    EXPECT_EQ(rig.store.ramp(0).lastSegments(), ramp04);
    EXPECT_EQ(rig.scale(SettingsStore::FilterScale).outputHigh, 100.0);
    EXPECT_EQ(rig.scale(SettingsStore::JitterScale).outputLow, 0.0);
    EXPECT_EQ(rig.scale(SettingsStore::JitterScale).outputHigh, 100.0);
    EXPECT_EQ(rig.store.powerExponent(), 1.3);  // a two-value row leaves the exponent
    EXPECT_EQ(rig.store.boxValue(SettingsStore::TypeLowBox), 0.0);
    EXPECT_EQ(rig.scale(SettingsStore::Ramp05Scale).outputLow, 7.0);
    EXPECT_EQ(rig.scale(SettingsStore::CutoffRangeScale).outputHigh, 97.0);

    // Type 1 makes chain 3 flat: 0 dB, a gain of 1, for every Style value.
    rig.store.receiveStyle(0.2);
    // Gain 1 is 0 dB, where type 0 would give a level below 0 dB for the same Style value. The
    // filter now runs from 0 to 100, so Style 0.2 gives 20.
    EXPECT_EQ(rig.host.last("room gain"), 1.0);
    EXPECT_EQ(rig.host.last("style filter"), 20.0);
}

// A type row with a single value overwrites the low end and leaves the high end and the exponent
// as they were. The same key therefore gives different ranges after different types: the filter's
// high end is 0 after type 0 and 100 after type 1.
TEST(SettingsStoreChains, TypeFiveSetsOnlyTheOutputLowSoItDependsOnThePreviousType) {
    StoreRig afterZero;
    afterZero.store.receiveType(0);
    afterZero.store.receiveType(5);
    EXPECT_EQ(afterZero.scale(SettingsStore::FilterScale).outputLow, -100.0);
    EXPECT_EQ(afterZero.scale(SettingsStore::FilterScale).outputHigh, 0.0);
    EXPECT_EQ(afterZero.scale(SettingsStore::JitterScale).outputLow, 100.0);
    EXPECT_EQ(afterZero.scale(SettingsStore::JitterScale).outputHigh, 0.15);
    EXPECT_EQ(afterZero.store.powerExponent(), 1.3);
    EXPECT_EQ(afterZero.scale(SettingsStore::RoomLevelScale).outputLow, 0.707946);
    EXPECT_EQ(afterZero.scale(SettingsStore::StyleLevelScale).outputLow, 0.707946);
    EXPECT_EQ(afterZero.scale(SettingsStore::CutoffRangeScale).outputHigh, 0.0);

    StoreRig afterOne;
    afterOne.store.receiveType(1);
    afterOne.store.receiveType(5);
    EXPECT_EQ(afterOne.scale(SettingsStore::FilterScale).outputLow, -100.0);
    EXPECT_EQ(afterOne.scale(SettingsStore::FilterScale).outputHigh, 100.0);

    // Keys without a row leave the ranges of type 0 standing. Had 6 been clamped to 5, the
    // filter's low end would read -100 here.
    for (const double key : {6.0, -1.0, 0.5}) {
        SCOPED_TRACE(key);
        StoreRig rig;
        rig.store.receiveType(0);
        rig.store.receiveType(key);
        EXPECT_EQ(rig.scale(SettingsStore::FilterScale).outputLow, 55.0);
        EXPECT_EQ(rig.store.powerExponent(), 1.3);
    }
}

// With format 0 the box drops the decimals, so 0.75 is held as 0. The scale still gets 0.75, which
// shows that the range is not taken from the box's formatted value.
TEST(SettingsStoreChains, TheTypeLowBoxShowsThroughItsFormat) {
    StoreRig rig;
    rig.store.processNumMessage("format"_tag, messageTag(SettingsStore::boxNames[SettingsStore::TypeLowBox]), 0.0, 0.0);
    rig.store.receiveType(0);
    EXPECT_EQ(rig.store.boxValue(SettingsStore::TypeLowBox), 0.0);
    EXPECT_EQ(rig.scale(SettingsStore::JitterScale).outputLow, 0.75);
}

// A number arriving by the store route acts like a one-value row: the low end becomes 7 and the
// high end keeps the 0 that type 0 gave it.
TEST(SettingsStoreChains, TheStoreRouteIntoATypeTableSetsTheOutputLowOnly) {
    StoreRig rig;
    rig.store.receiveType(0);
    rig.store.table(SettingsStore::TableT2).setMode(2);
    rig.store.receiveStoreList({2, 7});
    EXPECT_EQ(rig.scale(SettingsStore::CutoffRangeScale).outputLow, 7.0);
    EXPECT_EQ(rig.scale(SettingsStore::CutoffRangeScale).outputHigh, 0.0);
    EXPECT_EQ(rig.scale(SettingsStore::FilterScale).outputLow, 55.0);  // mode 0 elsewhere
}

TEST(SettingsStoreChains, NumberBoxesDriveTheirChainAndFollowTheirFormat) {
    StoreRig rig;
    rig.typeZeroThen(0.5);
    const MessageTag cutoffBox = messageTag(SettingsStore::boxNames[SettingsStore::CutoffBox]);
    rig.store.processNumMessage("format"_tag, cutoffBox, 0.0, 0.0);
    // Style is sent again so that its result passes through the box under the new format. 4760.946
    // loses its decimals and the ramp heads for 4760, so this box's format changes what goes on
    // down the chain and not just what is shown.
    rig.store.receiveStyle(0.5);
    EXPECT_EQ(rig.rampTarget(2), 4760.0);

    struct FormatCase {
        double asked, format;
    };
    // A format is cut to a whole number and held within 0 to 6: 2.9 becomes 2, 7 becomes 6 and -1
    // becomes 0. The case asking for 6 comes last because the NaN check below expects that format
    // to be still in place.
    for (const FormatCase& c : {FormatCase{7, 6}, FormatCase{-1, 0}, FormatCase{2.9, 2}, FormatCase{6, 6}}) {
        rig.store.processNumMessage("format"_tag, cutoffBox, 0.0, c.asked);
        EXPECT_EQ(rig.store.boxFormat(SettingsStore::CutoffBox), c.format) << c.asked;
    }
    rig.store.processNumMessage("format"_tag, cutoffBox, 0.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(rig.store.boxFormat(SettingsStore::CutoffBox), 6.0);

    // "valin" enters a box as if from its source.
    const auto valin = [&](SettingsStore::Box box, double v) {
        rig.store.processNumMessage("valin"_tag, messageTag(SettingsStore::boxNames[box]), 0.0, v);
    };
    // This box sits after the multiplication by the Mod factor, so 10 reaches the ramp unscaled.
    // The factor box on the next step sits before it.
    valin(SettingsStore::JitterTargetBox, 10.0);
    EXPECT_EQ(rig.rampTarget(0), 10.0);
    valin(SettingsStore::JitterFactorBox, 0.2);  // x Mod factor 1 x 100
    EXPECT_NEAR(rig.rampTarget(0), 20.0, 1e-12);
    // The two level boxes take decibels and the host receives gains: -6 dB is 10^(-6/20) =
    // 0.501187, and 6 dB is 1.995262.
    valin(SettingsStore::RoomLevelBox, -6.0);
    EXPECT_NEAR(rig.host.last("room gain"), 0.501187, 1e-6);
    valin(SettingsStore::StyleLevelBox, 6.0);
    EXPECT_NEAR(rig.host.last("style gain"), 1.995262, 1e-6);
    // The value enters after the division by 100, so 0.25 is the ramp's target as it stands.
    valin(SettingsStore::Ramp05Box, 0.25);
    EXPECT_EQ(rig.rampTarget(1), 0.25);
    // The format of 6 left by the cases above lets the fraction through.
    valin(SettingsStore::CutoffBox, 1234.5);
    EXPECT_EQ(rig.rampTarget(2), 1234.5);
    // NaN and infinity from a message reach no gain and no ramp.
    const std::size_t writes = rig.host.writes.size();
    // The loop runs to boxCount, so a box added to the store is covered without a change here. The
    // write count would rise if a bad value reached the host, and the last target shows that the
    // cutoff ramp kept its earlier value.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        for (std::size_t box = 0; box < SettingsStore::boxCount; ++box) valin(SettingsStore::Box(box), bad);
    }
    EXPECT_EQ(rig.host.writes.size(), writes);
    EXPECT_EQ(rig.rampTarget(2), 1234.5);
}

// The ramp is linear and starts from 0: sample 1000 holds 10 x 1000 / 2205 = 4.535, and sample
// 2205 is the first at the full target.
TEST(SettingsStoreChains, ARampGlidesFromWhereItIsOver50Ms) {
    StoreRig rig;
    rig.store.processNumMessage("valin"_tag, messageTag(SettingsStore::boxNames[SettingsStore::JitterTargetBox]), 0.0, 10.0);
    std::vector<double> signal;
    // Five blocks are 2560 samples, enough to pass the end of the ramp at 2205. Four would stop at
    // 2048, still on the slope.
    for (int b = 0; b < 5; ++b) {
        rig.block();
        signal.insert(signal.end(), rig.out[0].begin(), rig.out[0].end());
        EXPECT_EQ(rig.out[1][0], 0.0);  // the other outputs hold their start value
    }
    EXPECT_NEAR(signal[1000], 10.0 * 1000.0 / 2205.0, 1e-9);
    EXPECT_EQ(signal[2205], 10.0);
    EXPECT_EQ(signal.back(), 10.0);

    // Each output is its own ramp: a Style value moves outputs 1 and 2 as well.
    rig.typeZeroThen(0.5);
    // By the last sample of the fifth block the glide is over, so the outputs can be compared with
    // the targets themselves.
    for (int b = 0; b < 5; ++b) rig.block();
    EXPECT_NEAR(rig.out[0][blockSize - 1], 50.632428, 1e-6);
    EXPECT_NEAR(rig.out[1][blockSize - 1], 0.575, 1e-12);
    EXPECT_NEAR(rig.out[2][blockSize - 1], 4760.946380, 1e-5);
}

// Process schedules a ramp's notice in the block where the ramp ends, and the store receives it
// one block later.
TEST(SettingsStoreChains, EachRampAsksForOneCompletionNoticeAndIgnoresIt) {
    StoreRig rig;
    rig.typeZeroThen(0.5);
    for (int b = 0; b < 4; ++b) rig.block();
    EXPECT_TRUE(rig.engine.scheduledClocks(&rig.store).empty());
    rig.block();  // 2048 .. 2559 holds sample 2205 of all three ramps
    // One clock id for each of the three ramps. After five blocks the time stands at 58.05 ms, and
    // the notices are due then, at the start of the next block, not at the 50 ms where the ramps
    // ended.
    EXPECT_EQ(rig.engine.scheduledClocks(&rig.store), (std::vector<ClockId>{4, 5, 6}));
    for (const auto& pending : rig.engine.queue) EXPECT_NEAR(pending.time, rig.engine.now, 1e-9);
    // Delivering the notices must send nothing to the host and schedule nothing new; otherwise a
    // finished ramp would keep producing events.
    const std::size_t writes = rig.host.writes.size();
    rig.block();
    EXPECT_EQ(rig.host.writes.size(), writes);
    EXPECT_TRUE(rig.engine.scheduledClocks(&rig.store).empty());
}

// Storing and sending are separate steps: a list or number replaces what the box holds, and a bang
// sends it. A box holding an empty list sends nothing when banged.
TEST(SettingsStoreChains, MessageBoxesKeepTheirListsAndSendOnABang) {
    StoreRig rig;
    rig.store.processListMessage("listin"_tag, "STORE/message_obj-207"_tag, 0.0, list{});
    rig.store.processBangMessage("listin"_tag, "STORE/message_obj-207"_tag, 0.0);
    EXPECT_TRUE(rig.host.writes.empty());
    rig.store.processListMessage("listin"_tag, "STORE/message_obj-207"_tag, 0.0, list{1, 2});
    EXPECT_TRUE(rig.host.writes.empty());
    rig.store.processBangMessage("listin"_tag, "STORE/message_obj-207"_tag, 0.0);
    // A plain number is stored as a list of one value. The load bang that follows sends this box
    // alone, which is why two writes are expected in total and not a second limiter write.
    rig.store.processNumMessage("listin"_tag, "STORE/message_obj-5"_tag, 0.0, 4.0);
    rig.store.processBangMessage("startupbang"_tag, "STORE/loadbang_obj-34"_tag, 0.0);
    ASSERT_EQ(rig.host.writes.size(), 2u);
    EXPECT_EQ(rig.host.writes[0].what, "limiter");
    EXPECT_EQ(rig.host.writes[0].values, (std::vector<double>{1, 2}));
    EXPECT_EQ(rig.host.writes[1].what, "makeup");
    EXPECT_EQ(rig.host.writes[1].values, (std::vector<double>{4}));
}

// The order is part of the contract: for each of the three chains the allpass, cross-feed, matrix
// cells and EQ band are sent in turn, and the allpass selector follows at the end.
TEST(SettingsStoreChains, ASphereKeyRetunesTheDestinationsInMemberOrder) {
    StoreRig rig;
    rig.store.receiveSphere(3);
    std::vector<std::string> order;
    for (const Write& w : rig.host.writes) {
        const std::string name = w.what + " " + std::to_string(w.chain);
        // Neighbouring writes to the same destination are folded into one entry, so the 16 cell
        // writes of a matrix count as a single step.
        if (order.empty() || order.back() != name) order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"allpass 0", "crossfeed 0", "cell 0", "eq 0", "allpass 1", "crossfeed 1",
                                               "cell 1", "eq 0", "allpass 2", "crossfeed 2", "cell 2", "eq 0",
                                               "selector 0"}));
    const std::vector<Write> eq = rig.host.of("eq");
    // The EQ writes share chain 0 in the log, so the band is told by the first number of the list:
    // 1, 2, 3 in the order of sending.
    ASSERT_EQ(eq.size(), 3u);
    EXPECT_EQ(eq[0].values, (std::vector<double>{1, 2, 2, 5, 150, 0, 1, 5, 130, 7, 1}));
    EXPECT_EQ(eq[1].values, (std::vector<double>{2, 2, 2, 4, 500, -5, 1, 4, 500, 0, 1}));
    EXPECT_EQ(eq[2].values, (std::vector<double>{3, 2, 2, 6, 7500, 0, 1, 6, 7500, 11, 1}));
    EXPECT_EQ(rig.host.of("allpass")[1].values, (std::vector<double>{35, 0, 1}));
    EXPECT_EQ(rig.host.of("crossfeed")[2].values, (std::vector<double>{0, 5000, 0.668344, 0.75}));
    // Three matrices with 16 cells each give 48 writes.
    EXPECT_EQ(rig.host.of("cell").size(), 48u);
    EXPECT_EQ(rig.host.of("selector")[0].values, (std::vector<double>{1}));

    // Keys outside the stored rows send nothing and are not clamped, and 1.5 is not rounded to a
    // neighbouring row. Clearing the log in each round keeps earlier writes from counting.
    for (const double key : {4.0, 5.0, 1.5, -1.0}) {
        rig.host.writes.clear();
        rig.store.receiveSphere(key);
        EXPECT_TRUE(rig.host.writes.empty()) << key;
    }
}

// The stored list is flat, 16 groups of three numbers, and goes out as one write per group.
// Joining the writes of chain 0 again must give back the stored list, in the same order and with
// nothing lost.
TEST(SettingsStoreChains, SphereZeroSendsTheFirstMatrixItsStoredCellList) {
    StoreRig rig;
    const std::vector<double> sphereZero{0, 0, 0, 1, 0, 0.891251, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0.354813,
                                         6, 0, 0.891251, 7, 0, 0, 0, 1, 0.354813, 1, 1, 0, 2, 1, 0.891251, 3, 1, 0,
                                         4, 1, 0.891251, 5, 1, 0, 6, 1, 0, 7, 1, 0};
    EXPECT_EQ(values(rig.store.table(SettingsStore::TableS12).slot(0)), sphereZero);
    rig.store.receiveSphere(0);
    std::vector<double> sent;
    for (const Write& w : rig.host.of("cell")) {
        if (w.chain == 0) sent.insert(sent.end(), w.values.begin(), w.values.end());
    }
    EXPECT_EQ(sent, sphereZero);
}

TEST(SettingsStoreChains, TheContourTableSendsItsRowOrItsNumber) {
    StoreRig rig;
    rig.store.receiveContourKey(2, 0.0);
    ASSERT_EQ(rig.host.of("contour").size(), 1u);
    EXPECT_EQ(rig.host.of("contour")[0].values, (std::vector<double>{0, 1, 9000, 0.668344, 9, 0.375, 5500, 0.891251}));
    // No row is stored under key 4, so the count of contour writes stays at 1.
    rig.store.receiveContourKey(4, 0.0);
    EXPECT_EQ(rig.host.of("contour").size(), 1u);

    // The key is recalled before the mode is set because in mode 1 the incoming number is stored
    // in the slot last recalled. Here 0.7 replaces the row in slot 1, although the list begins
    // with 0, and is also sent on as a number.
    rig.store.receiveContourKey(1, 0.0);
    rig.store.table(SettingsStore::TableC).setMode(1);
    rig.store.receiveStoreList({0, 0.7});
    EXPECT_EQ(rig.host.of("contour number")[0].values, (std::vector<double>{0.7}));
    EXPECT_EQ(values(rig.store.table(SettingsStore::TableC).slot(1)), (std::vector<double>{0.7}));
}

TEST(SettingsStoreChains, StoreRouteNumbersTakeEachTablesNumberPath) {
    struct Case {
        SettingsStore::Table table;
        std::string what;
        std::size_t chain;
        std::vector<double> sent;
    };
    // The table numbers do not follow the chain numbers: S3, S2 and S1 serve chains 0, 1 and 2,
    // while the matrices use S12, S10 and S11. For the EQ tables the band number is put in front
    // of the value, so 5 leaves S6 as {1, 5}.
    const std::vector<Case> cases{
        {SettingsStore::TableS3, "allpass delay", 0, {5}},   {SettingsStore::TableS2, "allpass delay", 1, {5}},
        {SettingsStore::TableS1, "allpass delay", 2, {5}},   {SettingsStore::TableS, "selector number", 0, {5}},
        {SettingsStore::TableS9, "crossfeed number", 0, {5}}, {SettingsStore::TableS8, "crossfeed number", 1, {5}},
        {SettingsStore::TableS7, "crossfeed number", 2, {5}}, {SettingsStore::TableS6, "eq", 0, {1, 5}},
        {SettingsStore::TableS5, "eq", 0, {2, 5}},           {SettingsStore::TableS4, "eq", 0, {3, 5}},
        {SettingsStore::TableS12, "cell", 0, {5}},            {SettingsStore::TableS10, "cell", 1, {5}},
        {SettingsStore::TableS11, "cell", 2, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        StoreRig rig;
        // One table is switched to mode 2 and the others keep their starting mode. The single
        // expected write shows both that this table passes the 5 on and that the rest stay silent.
        rig.store.table(c.table).setMode(2);
        rig.store.receiveStoreList({0, 5});
        ASSERT_EQ(rig.host.writes.size(), 1u);
        EXPECT_EQ(rig.host.writes[0].what, c.what);
        EXPECT_EQ(rig.host.writes[0].chain, c.chain);
        EXPECT_EQ(rig.host.writes[0].values, c.sent);
    }
}
