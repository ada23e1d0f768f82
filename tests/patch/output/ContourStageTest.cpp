// The contour stage "EXT": the contour list and its elements, the wet path, the wet share
// crossfade and its ramp, the mute paths, start-up, transport forwarding and real-time safety.

#include "patch/MessageTag.h"
#include "patch/output/ContourStage.h"
#include "tests/patch/output/TimedRender.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using namespace plumora::test;

namespace {

constexpr double rate = 44100.0;
// By position: mute flag, direct factor, diffuser cutoff, delay factor, base delay, cross mix,
// delay cutoff and wet factor. The leading 0 leaves the children running.
const list factorySlot{0, 1, 1000, 0.105925, 9, 0.15, 1000, 1};

// Holds one stage installed at 44100 Hz for blocks of 512, and sends contour lists stamped with
// the engine's current time.
struct ContourRig {
    ModuleHarness<ContourStage> h;
    ContourRig() { h.install(rate, 512); }
    ContourStage& ext() { return *h.module; }
    void send(const list& settings) { ext().receiveContourList(settings, h.engine.now); }
};

} // namespace

TEST(ContourStage, IsSilentUntilAContourListSetsItsFactors) {
    ContourRig rig;
    EXPECT_TRUE(rig.ext().childrenMuted());
    EXPECT_EQ(rig.ext().delayFactor(0), 0.17);
    // 600 samples make one full block and one of 88, so a short last block is covered too.
    const Signals out = rig.h.render({whiteNoise(600, 1), whiteNoise(600, 2)}, 2, 512);
    EXPECT_EQ(out[0], silence(600));
    EXPECT_EQ(out[1], silence(600));
}

TEST(ContourStage, ListElementsAreHandledWhenPresentAndTruncatedWhereIntegers) {
    ContourRig rig;
    // Three elements set the mute flag, the direct factor and the cutoff. The remaining five
    // settings keep the values they had, here the initial ones, such as 0.17 for the delay factor.
    rig.send(list{0.5, 0.9, 700});
    EXPECT_FALSE(rig.ext().childrenMuted());  // 0.5 truncates to 0
    EXPECT_EQ(rig.ext().directFactor(0), 0.0);
    EXPECT_EQ(rig.ext().diffuser().cutoff(ModulatedDiffuser::RightEnd), 700.0);
    EXPECT_EQ(rig.ext().delayFactor(1), 0.17);
    EXPECT_EQ(rig.ext().wetFactor(1), 0.0);
    EXPECT_EQ(rig.ext().randomDelay().baseDelay(0), 1.0);

    // Truncation goes towards zero, so -1.5 becomes -1 and not -2. A mute value of -2 is nonzero,
    // hence muted, and is stored as 1.
    rig.send(list{-2, -1.5});
    EXPECT_TRUE(rig.ext().childrenMuted());
    EXPECT_EQ(rig.ext().contourMute(), 1.0);
    EXPECT_EQ(rig.ext().directFactor(1), -1.0);

    rig.send(factorySlot);
    EXPECT_FALSE(rig.ext().childrenMuted());
    EXPECT_EQ(rig.ext().directFactor(0), 1.0);
    EXPECT_EQ(rig.ext().delayFactor(0), 0.105925);
    EXPECT_EQ(rig.ext().randomDelay().baseDelay(1), 9.0);
    EXPECT_EQ(rig.ext().randomDelay().crossMix(0), 0.15);
    EXPECT_EQ(rig.ext().randomDelay().delayCutoff(1), 1000.0);
    EXPECT_EQ(rig.ext().wetFactor(0), 1.0);

    const double nan = std::nan("");
    // A NaN element is skipped like an absent one, so the values of the preceding list must
    // survive, including the unmuted state.
    rig.send(list{nan, nan, nan, nan, nan, nan, nan, nan, 5});  // nothing usable, the ninth ignored
    EXPECT_FALSE(rig.ext().childrenMuted());
    EXPECT_EQ(rig.ext().wetFactor(1), 1.0);
    EXPECT_EQ(rig.ext().randomDelay().baseDelay(1), 9.0);
}

TEST(ContourStage, WithMutedChildrenTheWetPathIsTheInputTimesTheFactors) {
    ContourRig rig;
    rig.send(list{1, 3, 1000, 0.5, 9, 0.15, 1000, 0.25});
    const Signal left = whiteNoise(700, 3), right = whiteNoise(700, 4);
    const Signals out = rig.h.render({left, right}, 2, 512);
    for (std::size_t n = 0; n < left.size(); ++n) {
        // Muted children contribute 0.0, which is still scaled by the delay factor 0.5 and added.
        // An input of 0.4 gives (1.2 + 0) x 0.25 = 0.3. No wet share has been sent, so the output
        // also shows that the stage starts fully wet.
        ASSERT_EQ(out[0][n], (left[n] * 3.0 + 0.0 * 0.5) * 0.25);
        ASSERT_EQ(out[1][n], (right[n] * 3.0 + 0.0 * 0.5) * 0.25);
    }
}

TEST(ContourStage, AWetShareOfZeroPassesTheInputExactly) {
    ContourRig rig;
    rig.send(factorySlot);
    rig.ext().setWetShare(0.0);
    renderTimed(rig.h, {silence(2048), silence(2048)}, 2, 512, rate);  // past the 30 ms ramp
    const Signal left = whiteNoise(2048, 5), right = whiteNoise(2048, 6);
    // Exact equality needs a wet weight of exactly 0 once the ramp has ended; a tiny remainder
    // would let the delayed and diffused signal through.
    const Signals out = renderTimed(rig.h, {left, right}, 2, 512, rate);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
}

TEST(ContourStage, TheWetShareRampsOverThirtyMillisecondsFromTheEventsSample) {
    ContourRig rig;
    rig.send(list{1, 0, 1000, 0, 9, 0, 1000, 0});  // wet path silent: the output is (1 - c) x input
    const Signal ones(4096, 1.0);
    renderTimed(rig.h, {ones, ones}, 2, 512, rate);
    // The event 100 samples into the next block.
    rig.ext().alignEventTime(rig.h.engine.now + 100.0 * 1000.0 / rate);
    // The share takes its start time from the alignment just before it, so the order of these two
    // calls matters. Without the alignment the ramp would not be tied to sample 100.
    rig.ext().setWetShare(0.0);
    const Signals out = rig.h.render({ones, ones}, 2, 512);
    for (std::size_t n = 0; n <= 100; ++n) ASSERT_EQ(out[0][n], 0.0) << n;
    // 30 ms at 44100 Hz are 1323 samples. The share c falls from 1 to 0, so the output 1 - c is 0
    // at sample 100, 1/1323 at 101 and about 0.5 at 761.
    for (std::size_t k = 1; k < 1323; ++k) ASSERT_NEAR(out[0][100 + k], static_cast<double>(k) / 1323.0, 1e-12) << k;
    // From sample 1423 the comparison is exact: the ramp must land on its target rather than stop
    // a rounding error away from it.
    for (std::size_t n = 100 + 1323; n < out[0].size(); ++n) ASSERT_EQ(out[0][n], 1.0) << n;
    EXPECT_EQ(rig.ext().wetShareTarget(), 0.0);
}

TEST(ContourStage, TheWetShareRampAsksForItsCompletionNoticeOneBlockOn) {
    ContourRig rig;
    const Signal ones(512, 1.0);
    rig.h.block({ones.data(), ones.data()}, 2, 512);
    rig.ext().alignEventTime(rig.h.engine.now);
    rig.ext().setWetShare(0.0);  // 1323 samples: ends in the third block from here
    // Collects the times of pending notices addressed to this module's wet share clock, and checks
    // that each carries the share that was reached, 0.
    const auto notices = [&rig] {
        std::vector<MillisecondTime> times;
        for (const auto& p : rig.h.engine.queue) {
            if (p.target == rig.h.module.get() && p.id == ContourStage::wetShareNoticeClock) {
                EXPECT_TRUE(p.hasValue);
                EXPECT_EQ(p.value, 0.0);
                times.push_back(p.time);
            }
        }
        return times;
    };
    // These two blocks cover 1024 of the 1323 ramp samples, so the ramp is still under way and no
    // notice may be queued.
    for (int b = 0; b < 2; ++b) {
        rig.h.engine.now += 512.0 * 1000.0 / rate;
        rig.h.block({ones.data(), ones.data()}, 2, 512);
        EXPECT_TRUE(notices().empty()) << b;
    }
    rig.h.engine.now += 512.0 * 1000.0 / rate;
    const MillisecondTime blockStart = rig.h.engine.now;
    rig.h.block({ones.data(), ones.data()}, 2, 512);
    ASSERT_EQ(notices().size(), 1u);
    // The last 299 ramp samples fall in this block, yet the notice is due one whole block, about
    // 11.6 ms, after the block's start and not at the sample where the ramp ends.
    EXPECT_NEAR(notices()[0], blockStart + 512.0 * 1000.0 / rate, 1e-9);
}

TEST(ContourStage, WetSharesBeyondTheRangeActAsItsEnds) {
    const Signal left = whiteNoise(3000, 7), right = whiteNoise(3000, 8);
    // A share of 1.7 must mix like 1 and give the wet path, input x 2; a share of -0.3 must mix
    // like 0 and give the input itself.
    for (const auto& [share, passesInput] : {std::pair{1.7, false}, std::pair{-0.3, true}}) {
        SCOPED_TRACE(share);
        ContourRig rig;
        rig.send(list{1, 2, 1000, 0, 9, 0, 1000, 1});
        rig.ext().setWetShare(share);
        renderTimed(rig.h, {silence(3000), silence(3000)}, 2, 512, rate);
        // The ramp keeps the share as sent, 1.7 or -0.3. The limit applies where the signals are
        // mixed, so code reading the ramp can meet values outside 0 to 1.
        EXPECT_EQ(rig.ext().wetShareRamp().currentValue(), share);
        const Signals out = renderTimed(rig.h, {left, right}, 2, 512, rate);
        for (std::size_t n = 0; n < left.size(); ++n) ASSERT_EQ(out[0][n], passesInput ? left[n] : left[n] * 2.0);
    }
}

TEST(ContourStage, TheMuteToggleAndTheNumberPathSwitchBothChildren) {
    ContourRig rig;
    rig.send(factorySlot);
    rig.ext().processNumMessage("valin"_tag, "OUT/EXT/toggle_obj-40"_tag, 0.0, 1.0);
    EXPECT_TRUE(rig.ext().childrenMuted());
    rig.ext().receiveContourNumber(0.0, 0.0);
    EXPECT_FALSE(rig.ext().childrenMuted());
    // Any nonzero number tested here mutes, not just 1.
    rig.ext().receiveContourNumber(3.0, 0.0);
    EXPECT_TRUE(rig.ext().childrenMuted());
    EXPECT_EQ(rig.ext().directFactor(0), 1.0);  // nothing else changes
    // Muted children are not run.
    const SampleIndex before = rig.ext().randomDelay().getSampleCount();
    // An unchanged sample count shows that the random delay is skipped while muted, rather than
    // run with its output discarded.
    rig.h.render({whiteNoise(512, 9), whiteNoise(512, 9)}, 2, 512);
    EXPECT_EQ(rig.ext().randomDelay().getSampleCount(), before);
}

TEST(ContourStage, StartupSendsOneToTheRampAndStartsTheChildrensClocks) {
    ContourRig rig;
    rig.ext().startup();
    // Before any block is rendered, startup has just queued one clock each for the random delay,
    // the diffuser and the stage itself. Their effects are checked after the timed block below.
    const std::vector<ClockId> children = rig.h.engine.scheduledClocks(&rig.ext().randomDelay());
    EXPECT_EQ(children.size(), 1u);
    EXPECT_EQ(rig.h.engine.scheduledClocks(&rig.ext().diffuser()).size(), 1u);
    EXPECT_EQ(rig.h.engine.scheduledClocks(rig.h.module.get()).size(), 1u);
    renderTimed(rig.h, {silence(512), silence(512)}, 2, 512, rate);
    EXPECT_EQ(rig.ext().wetShareTarget(), 1.0);
    EXPECT_TRUE(rig.ext().randomDelay().drawClock(0).isOn());
    EXPECT_TRUE(rig.ext().diffuser().rateClock().isOn());
}

TEST(ContourStage, TransportEventsAlignBothChildren) {
    ContourRig rig;
    rig.ext().processTransportEvent(12.5, TransportState::Running);
    EXPECT_EQ(rig.ext().randomDelay().getPatcherTime(), 12.5);
    EXPECT_EQ(rig.ext().diffuser().getPatcherTime(), 12.5);
    // The tempo event moves the stage's own time to 20 while the diffuser stays at the 12.5 of the
    // transport event.
    rig.ext().processTempoEvent(20.0, 98.0);
    EXPECT_EQ(rig.ext().getPatcherTime(), 20.0);
    EXPECT_EQ(rig.ext().diffuser().getPatcherTime(), 12.5);  // tempo is not theirs
}

TEST(ContourStage, WithTheFactorySlotTheOutputStaysCleanAndDecaysToSilence) {
    ContourRig rig;
    rig.ext().startup();
    rig.send(factorySlot);
    Signal in = whiteNoise(8192, 10);
    // One NaN goes into both channels while the children run. The checks look at the three seconds
    // of silence that follow, so they fail if it lingers in a delay or filter state.
    in[3000] = std::nan("");
    renderTimed(rig.h, {in, in}, 2, 512, rate);
    const Signals tail = renderTimed(rig.h, {silence(3 * 44100), silence(3 * 44100)}, 2, 512, rate);
    EXPECT_TRUE(isClean(tail[0]));
    EXPECT_TRUE(isClean(tail[1]));
    // Exactly 0.0, so a tail that merely becomes very small does not pass.
    EXPECT_EQ(tail[1].back(), 0.0);
}

TEST(ContourStage, ListsAndBlocksAllocateNothing) {
    ContourRig rig;
    rig.ext().startup();
    renderTimed(rig.h, {silence(512), silence(512)}, 2, 512, rate);
    rig.h.engine.recording = false;
    const list other{0, 1, 1500, 0.2, 12, 0.3, 3000, 0.8};
    const Signal in = whiteNoise(512, 11);
    double out1[512], out2[512];
    double* outs[] = {out1, out2};
    const double* ins[] = {in.data(), in.data()};
    // Startup, the first block and the buffers come before the guard. Inside it, process is called
    // directly on plain arrays, because a render returning signals would itself allocate.
    ExpectNoAllocations guard("contour stage");
    for (int b = 0; b < 300; ++b) {
        // The two lists alternate every 50 blocks and the share changes every 70, so blocks with
        // and without a running ramp are both covered.
        if (b % 50 == 0) rig.send(b % 100 == 0 ? factorySlot : other);
        if (b % 70 == 0) rig.ext().setWetShare(b % 140 == 0 ? 0.5 : 1.0);
        // The time limit of 11 ms lies just short of the 11.6 ms that one block lasts.
        rig.h.engine.dispatch(*rig.h.module, rig.h.engine.now + 11.0);
        rig.h.module->process(ins, 2, outs, 2, 512);
        rig.h.engine.now += 512000.0 / rate;
    }
}

TEST(ContourStage, AHeldShareMixesBitForBitAsARampThatStaysPut) {
    // A share held over the block takes the whole-block mix; a ramp to the value it already has
    // takes the per-sample one with the same weights. Both rigs get the same input in blocks of
    // 1, 3, 7, 64, 129 and 333 samples, the children muted and unmuted in between.
    ContourRig held, ramped;
    for (ContourRig* rig : {&held, &ramped}) {
        // The same draws in both.
        for (std::size_t ch = 0; ch < 2; ++ch) rig->ext().randomDelay().seedRandomSource(ch, 77 + ch);
        for (std::size_t k = 0; k < ModulatedDiffuser::lfoCount; ++k) rig->ext().diffuser().seedRandomSource(k, 91 + k);
        rig->send(list{0, 1, 1000, 0.5, 3, 0.4, 1500, 0.8});
    }
    const Signal left = whiteNoise(4000, 13), right = whiteNoise(4000, 14);
    // The sizes add up to 537, so 4000 samples take seven full rounds and part of an eighth,
    // ending with a block of 37.
    const std::array<std::size_t, 6> blockSizes{1, 3, 7, 64, 129, 333};
    std::size_t start = 0;
    for (std::size_t b = 0; start < left.size(); ++b) {
        const std::size_t n = std::min(blockSizes[b % blockSizes.size()], left.size() - start);
        // Toggles at blocks 4, 9, 14 and so on, starting with a mute because the list left the
        // children running. Five shares no factor with the six block sizes, so the toggles fall on
        // different sizes.
        if (b % 5 == 4) {
            const double mute = (b / 5) % 2 == 0 ? 1.0 : 0.0;
            for (ContourRig* rig : {&held, &ramped}) rig->ext().receiveContourNumber(mute, rig->h.engine.now);
        }
        // Sent again before each block. At 1323 samples the ramp outlasts even the largest block
        // of 333, so this rig has a pending ramp each time, as the two assertions below confirm.
        ramped.ext().setWetShare(1.0);
        ASSERT_EQ(held.ext().wetShareRamp().pendingSegments(), 0u);
        ASSERT_GT(ramped.ext().wetShareRamp().pendingSegments(), 0u);
        const Signals a = held.h.block({left.data() + start, right.data() + start}, 2, n);
        const Signals c = ramped.h.block({left.data() + start, right.data() + start}, 2, n);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t j = 0; j < n; ++j) {
                // Comparing the bits also tells -0.0 from 0.0, which compare equal as doubles.
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a[ch][j]), std::bit_cast<std::uint64_t>(c[ch][j])) << start + j;
            }
        }
        start += n;
    }
}
