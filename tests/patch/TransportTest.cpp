// The root's global transport: tempo, run state, beat time, time signature and bar position, the
// events that reach "OUT", and input that must neither hang the audio thread nor poison it.

#include "patch/reverbpatch.h"
#include "tests/patch/StartedPatch.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace Patchkit;

namespace {

// 44.1 kHz blocks of 64 frames; engine time 0 until a block runs.
struct TransportRig : plumora::test::StartedPatch {
    const GlobalTransport& transport() const { return patch->globalTransport(); }
    // The beat-time history as a flat list of pairs, beat time then milliseconds, oldest first.
    // {0, 0, 2, 1000} reads as beat 0 at 0 ms and beat 2 at 1000 ms, so back() is the newest time
    // and the element before it the newest beat.
    std::vector<double> anchors() const {
        const list& changes = transport().beatTimeChanges;
        return std::vector<double>(changes.begin(), changes.end());
    }
    // Used as a snapshot taken before rejected events and compared after them, so the element
    // layout does not matter here.
    std::vector<double> signatures() const {
        const list& changes = transport().timeSignatureChanges;
        return std::vector<double>(changes.begin(), changes.end());
    }
    /** True when the last event reached "OUT", which aligns itself to the event's time. */
    bool outputStageSaw(MillisecondTime time) const { return patch->outputStage.getPatcherTime() == time; }
    // Calls the handler directly with an explicit time, past the engine's queue, so a test places
    // an event without running a block.
    void start(MillisecondTime time) { patch->processTransportEvent(time, TransportState::Running); }
    void stop(MillisecondTime time) { patch->processTransportEvent(time, TransportState::Stopped); }
};

} // namespace

TEST(Transport, WithoutEventsTheBeatTimeIs0InFourFour) {
    TransportRig rig;
    // The transport starts out stopped, so beat time does not grow with t: even 1e9 ms reads as
    // beat 0.
    for (const double t : {0.0, 1.0, 1000.0, 1e9}) {
        EXPECT_EQ(rig.patch->globaltransport_getBeatTime(t), 0.0);
        EXPECT_EQ(rig.patch->globaltransport_getTimeSignature(t), (std::array<double, 2>{4, 4}));
    }
    EXPECT_EQ(rig.transport().tempo, 120.0);
    EXPECT_EQ(rig.transport().state, 0.0);
}

// 120 BPM is 2 beats per second, 60 BPM is 1. Up to 1000 ms the beat time climbs to 2, from there
// to 1500 ms by only 0.5, and the stop freezes it at 2.5.
TEST(Transport, RunningStoppingAndTempoChangesAnchorTheBeatTime) {
    TransportRig rig;
    rig.start(0.0);
    EXPECT_TRUE(rig.outputStageSaw(0.0));
    EXPECT_DOUBLE_EQ(rig.patch->globaltransport_getBeatTime(1000.0), 2.0);

    rig.patch->processTempoEvent(1000.0, 60.0);
    EXPECT_TRUE(rig.outputStageSaw(1000.0));
    // {0, 0} stands twice, once from the initial state and once from the start at 0 ms. No block
    // has run yet to drop the older pairs.
    EXPECT_EQ(rig.anchors(), (std::vector<double>{0, 0, 0, 0, 2, 1000}));
    EXPECT_DOUBLE_EQ(rig.patch->globaltransport_getBeatTime(2000.0), 3.0);

    rig.stop(1500.0);
    EXPECT_EQ(rig.anchors().back(), 1500.0);
    EXPECT_DOUBLE_EQ(rig.anchors()[rig.anchors().size() - 2], 2.5);
    EXPECT_DOUBLE_EQ(rig.patch->globaltransport_getBeatTime(1500.0), 2.5);
    EXPECT_DOUBLE_EQ(rig.patch->globaltransport_getBeatTime(9000.0), 2.5);
}

// The events need distinct times: outputStageSaw compares with the last time seen, so a reused
// time would make a dropped event look delivered.
TEST(Transport, RepeatedValuesAreDroppedAndSmallBeatJumpsStayInside) {
    TransportRig rig;
    rig.patch->processTempoEvent(10.0, 120.0);  // the tempo already in force
    rig.stop(11.0);                            // already stopped
    EXPECT_FALSE(rig.outputStageSaw(10.0) || rig.outputStageSaw(11.0));
    EXPECT_EQ(rig.anchors(), (std::vector<double>{0, 0}));

    rig.patch->processBeatTimeEvent(20.0, 10.0);
    EXPECT_TRUE(rig.outputStageSaw(20.0));
    // The transport is stopped, so the beat time is still 10 and the jump is only 0.0005. An
    // anchor is added at 30 ms all the same, but it holds the old beat 10 rather than 10.0005, and
    // nothing reaches "OUT".
    rig.patch->processBeatTimeEvent(30.0, 10.0005);
    EXPECT_FALSE(rig.outputStageSaw(30.0));
    EXPECT_EQ(rig.anchors(), (std::vector<double>{0, 0, 10, 20, 10, 30}));
    // 0.01 beats away from the current 10 counts as a real jump, so the given value itself is
    // stored. The limit lies between 0.0005 and 0.01.
    rig.patch->processBeatTimeEvent(40.0, 10.01);
    EXPECT_TRUE(rig.outputStageSaw(40.0));
    EXPECT_EQ(rig.anchors().back(), 40.0);
    EXPECT_EQ(rig.anchors()[rig.anchors().size() - 2], 10.01);

    rig.patch->processTimeSignatureEvent(50.0, 4, 4);  // the signature already in force
    EXPECT_FALSE(rig.outputStageSaw(50.0));
}

// The bar position is 0.25 * denominator * beat time + barOffset, counted from 0 in beats of the
// signature. A new signature keeps bar and beat: beat time 5 is 10 eighths, bar 2 beat 2 of 6/8
// lies at 6 + 1 = 7, so the offset is -3. A bars/beats/units event picks the offset that puts the
// current beat time at the given position: (3 - 1) * 4 + 0 - 5 = 3.
TEST(Transport, TimeSignatureAndBarsBeatsUnitsMoveTheBarOffset) {
    struct Case {
        const char* name;
        std::int64_t numerator, denominator;  // 0: a bars/beats/units event instead
        double bars, beats, units;
        double barOffset;
    };
    // 480 units make a beat. In the last case 1000 units are 2 beats and 40 units, which lifts
    // beat 1 to beat 3.
    const Case cases[] = {
        // Beat time 5 in 4/4 is bar 2, beat 2; in 3/4 0.25 x 4 x 5 - 1 = 4 is again bar 2, beat 2.
        {"4/4 to 3/4", 3, 4, 0, 0, 0, -1.0},
        {"4/4 to 6/8", 6, 8, 0, 0, 0, 6.0 + 1.0 + 0.0 - 0.25 * 8 * 5},
        {"bars/beats/units (3, 1, 0)", 0, 0, 3, 1, 0, 3.0},
        {"units carried into beats", 0, 0, 3, 1, 1000, 40.0 / 480.0 + 2 * 4 + 2 - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransportRig rig;
        // The transport is never started here, so the beat time is still 5 when the event under
        // test arrives at 200 ms.
        rig.patch->processBeatTimeEvent(100.0, 5.0);
        if (c.numerator != 0) {
            rig.patch->processTimeSignatureEvent(200.0, c.numerator, c.denominator);
            EXPECT_EQ(rig.patch->globaltransport_getTimeSignature(200.0),
                      (std::array<double, 2>{double(c.numerator), double(c.denominator)}));
            // The change is kept with its time, so a query from just before it still gets the old
            // signature.
            EXPECT_EQ(rig.patch->globaltransport_getTimeSignature(199.0), (std::array<double, 2>{4, 4}));
        } else {
            rig.patch->processBBUEvent(200.0, c.bars, c.beats, c.units);
            EXPECT_EQ(rig.patch->globaltransport_getBeatTime(200.0), 5.0);
        }
        EXPECT_TRUE(rig.outputStageSaw(200.0));
        EXPECT_DOUBLE_EQ(rig.transport().barOffset, c.barOffset);
    }
}

TEST(Transport, ATempoChangeMidBlockFillsTheSignalFromItsFrameAndTheBlockEndTidiesUp) {
    TransportRig rig;
    const double frame = 1000.0 / 44100.0;
    // Halfway between frames 32 and 33: the fill starts at the frame the event falls in, not at
    // the next one.
    rig.patch->processTempoEvent(32.5 * frame, 90.0);
    const double* tempo = rig.patch->blockSignal(reverbpatch::TransportTempo);
    EXPECT_EQ(tempo[31], 120.0);
    EXPECT_EQ(tempo[32], 90.0);
    EXPECT_EQ(tempo[63], 90.0);
    EXPECT_EQ(rig.anchors().size(), 4u);

    // The block end keeps only the newest pair, which is enough to work out later beat times, and
    // frames 0 to 31 lose the old 120.
    rig.patch->process(nullptr, 0, nullptr, 0, 64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(rig.patch->blockSignal(reverbpatch::TransportTempo)[i], 90.0) << i;
    EXPECT_EQ(rig.anchors().size(), 2u);
    EXPECT_EQ(rig.anchors().back(), 32.5 * frame);
}

// Input no transport ever sends: without its guards each of these would loop for ages on the
// audio thread (a beat of negative length never fills up) or poison the bar position.
TEST(Transport, ImpossibleSignaturesAndHugeOrNonFinitePositionsReturnPromptly) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    TransportRig rig;
    // Leaves a nonzero beat time and 100 ms as the last output time, so a rejected event that
    // changed either would be noticed.
    rig.patch->processBeatTimeEvent(100.0, 5.0);
    const std::vector<double> signatures = rig.signatures();
    const double offset = rig.transport().barOffset;

    // -1/-1 has a positive product and quotient, so each number has to be checked on its own.
    for (const auto& [n, d] : std::vector<std::array<std::int64_t, 2>>{{0, 4}, {4, 0}, {-3, 4}, {4, -8}, {-1, -1}}) {
        SCOPED_TRACE(testing::Message() << n << "/" << d);
        rig.patch->processTimeSignatureEvent(200.0, n, d);
        EXPECT_EQ(rig.signatures(), signatures);
        EXPECT_EQ(rig.transport().barOffset, offset);
        EXPECT_FALSE(rig.outputStageSaw(200.0));
    }
    for (const auto& [bars, beats, units] :
         std::vector<std::array<double, 3>>{{nan, 1, 0}, {1, inf, 0}, {1, 1, -inf}, {1, 1, nan}}) {
        rig.patch->processBBUEvent(300.0, bars, beats, units);
        EXPECT_EQ(rig.transport().barOffset, offset);
    }
    // A non-finite time is refused just as a non-finite value is.
    for (const double bad : {nan, inf, -inf}) {
        rig.patch->processBeatTimeEvent(400.0, bad);
        rig.patch->processTempoEvent(400.0, bad);
        rig.patch->processTempoEvent(bad, 90.0);
    }
    EXPECT_EQ(rig.transport().tempo, 120.0);
    EXPECT_EQ(rig.patch->globaltransport_getBeatTime(500.0), 5.0);

    // Huge but finite positions are carried by division and stay finite.
    rig.patch->processBBUEvent(600.0, 1e300, 1e300, 1e300);
    EXPECT_TRUE(std::isfinite(rig.transport().barOffset));
    rig.patch->processBBUEvent(600.0, 2, 1, 1e18);
    EXPECT_TRUE(std::isfinite(rig.transport().barOffset));
    // The largest int64 makes first the beat tiny, then the bar about 9.2e18 beats long. Only
    // finiteness is required, not a particular offset.
    rig.patch->processTimeSignatureEvent(700.0, 7, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(std::isfinite(rig.transport().barOffset));
    rig.patch->processTimeSignatureEvent(800.0, std::numeric_limits<std::int64_t>::max(), 4);
    EXPECT_TRUE(std::isfinite(rig.transport().barOffset));
}

// Here the events go through scheduleEvent instead of the handlers, so the checks have to wait
// until after rig.run(). State 1.0 is Running.
TEST(Transport, EventsThroughTheEngineReachThePatch) {
    plumora::test::PatchBehindCore rig;
    Engine& engine = rig.core.getEngine();
    engine.scheduleEvent(TransportEvent{engine.getCurrentTime(), TransportState::Running});
    engine.scheduleEvent(TempoEvent{engine.getCurrentTime(), 60.0});
    rig.run();
    EXPECT_EQ(rig.patch().globalTransport().tempo, 60.0);
    EXPECT_EQ(rig.patch().globalTransport().state, 1.0);
}

TEST(Transport, EventsWithinABlockAllocateNothing) {
    TransportRig rig;
    // The first block and the switch that stops recording come before the guard, so whatever they
    // allocate is not counted.
    rig.patch->process(nullptr, 0, nullptr, 0, 64);
    rig.engine.recording = false;
    plumora::test::ExpectNoAllocations guard("transport events and the block that tidies them up");
    const double frame = 1000.0 / 44100.0;
    rig.start(1 * frame);
    // The values differ from those in force, 100 against 120 BPM and 5/8 against 4/4, so the
    // handlers do their full work instead of dropping a repeat.
    rig.patch->processTempoEvent(2 * frame, 100.0);
    rig.patch->processBeatTimeEvent(3 * frame, 8.0);
    rig.patch->processTimeSignatureEvent(4 * frame, 5, 8);
    rig.patch->processBBUEvent(5 * frame, 2, 1, 0);
    rig.stop(6 * frame);
    rig.patch->process(nullptr, 0, nullptr, 0, 64);
}
