// The root at work: start-up events in the first block, the signal path with the stand-ins,
// the predelay lines, the smoothers, the Bypass crossfade and allocation-free blocks.

#include "patch/reverbpatch.h"
#include "tests/patch/PatchRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Patchkit;
using plumora::test::RecordingEngine;

using Rig = plumora::test::PatchRig;

TEST(ReverbPatchLifecycle, FirstBlockRunsDataRefsStartupSendsThenTheSortedBangs) {
    Rig rig;
    rig.engine.log.clear();
    rig.run(64);
    std::vector<std::string> dispatched;
    for (const std::string& line : rig.engine.log) {
        // The members announce their own lines (2 and up) as well; their tests check those.
        const bool memberLine = line.rfind("dispatch dataref ", 0) == 0 && std::stoi(line.substr(17)) >= 2;
        // ... and the output stage's members schedule their own start-up clocks, which their
        // tests check too.
        const bool rootClock = std::any_of(reverbpatch::startupClockIds.begin(), reverbpatch::startupClockIds.end(),
                                           [&](ClockId id) { return line == "dispatch clock " + std::to_string(id); });
        const bool voiceClock = line == "dispatch clock " + std::to_string(VirtualSourceVoice::loadBangClock);
        const bool memberClock = line.rfind("dispatch clock ", 0) == 0 && !rootClock && !voiceClock;
        if (line.rfind("dispatch", 0) == 0 && !memberLine && !memberClock) dispatched.push_back(line);
    }
    // The announcements of allocateDataRefs, the six voices' load-bangs, the root's start-up
    // sends (the other stand-ins have none yet), the bangs, then the announcements of the
    // preparation that followed initialize.
    std::vector<std::string> expected{"dispatch dataref 0", "dispatch dataref 1"};
    for (std::size_t v = 0; v < reverbpatch::voiceCount; ++v) {
        expected.push_back("dispatch clock " + std::to_string(VirtualSourceVoice::loadBangClock));
    }
    for (const ClockId id : reverbpatch::startupClockIds) expected.push_back("dispatch clock " + std::to_string(id));
    for (const int index : {8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 12, 5, 6, 0, 2, 4, 3, 7, 26}) {
        expected.push_back("dispatch bang " + std::to_string(index));
    }
    expected.push_back("dispatch dataref 0");
    expected.push_back("dispatch dataref 1");
    EXPECT_EQ(dispatched, expected);
    EXPECT_EQ(rig.engine.notifications.size(), 27u);

    // The start-up sends left the user EQ at the parameters' values once Mid-freq was replayed.
    EXPECT_EQ(rig.patch->outputStage.userEq(), (list{20, 20000, 2550, 0}));
    EXPECT_EQ(rig.patch->tableC.mode(), 0.0);
    EXPECT_EQ(rig.patch->sizeSmoother(0).riseFrames, 2400.0);
    EXPECT_EQ(rig.patch->sizeSmoother(1).fallFrames, 9600.0);
}

TEST(ReverbPatchLifecycle, BypassOnePassesTheInputExactlyHeldBackByTheWetPathsLatency) {
    Rig rig;
    rig.run(64);
    rig.setParameter(27, 1.0);
    for (int b = 0; b < 40; ++b) rig.run(64);  // 30 ms ramp = 1440 frames
    // The binaural path's half block and the limiter's 5 ms look-ahead at 48 kHz.
    const std::int64_t delay = 32 + 240;
    ASSERT_EQ(rig.patch->dryDelaySamples(), delay);
    auto left = [](std::int64_t t) { return 0.001 * static_cast<double>(t) - 2.0; };
    auto right = [](std::int64_t t) { return 0.3 + 0.0001 * static_cast<double>(t); };
    for (std::int64_t b = 0; b < 8; ++b) {
        for (SampleIndex n = 0; n < 64; ++n) {
            rig.inL[n] = left(64 * b + static_cast<std::int64_t>(n));
            rig.inR[n] = right(64 * b + static_cast<std::int64_t>(n));
        }
        rig.run(64);
        for (SampleIndex n = 0; n < 64; ++n) {
            const std::int64_t t = 64 * b + static_cast<std::int64_t>(n) - delay;
            if (t < 0) continue;
            ASSERT_EQ(rig.out[0][n], left(t)) << b << " " << n;
            ASSERT_EQ(rig.out[1][n], right(t)) << b << " " << n;
        }
    }
}

TEST(ReverbPatchLifecycle, TankOutputsReachOutputs3And4ThroughEveryMatrix) {
    // Every matrix puts tank output 1 on its left; only "mtrx-A" puts it on its right as well. So
    // output 3, the sum of the three left outputs, is exactly three times output 4.
    Rig rig;
    for (int b = 0; b < 4; ++b) rig.run(64);  // start-up done
    for (RampedMatrix* matrix : {&rig.patch->matrixA, &rig.patch->matrixB, &rig.patch->matrixC}) {
        // Clear the cells the start-up Sphere key set, then keep tank output 1 alone.
        for (double row = 0; row < 8; ++row) {
            for (double column = 0; column < 2; ++column) matrix->receiveCellList(list{row, column, 0}, rig.engine.now);
        }
        matrix->receiveCellList(list{0, 0, 1}, rig.engine.now);
    }
    rig.patch->matrixA.receiveCellList(list{0, 1, 1}, rig.engine.now);
    double loudest = 0.0;
    for (int b = 0; b < 20; ++b) {
        for (SampleIndex n = 0; n < 64; ++n) {
            rig.inL[n] = std::sin(0.1 * double(n + 64 * b));
            rig.inR[n] = 0.5 * std::sin(0.07 * double(n + 64 * b));
        }
        rig.run(64);
        for (SampleIndex n = 0; n < 64; ++n) {
            ASSERT_EQ(rig.out[2][n], 3.0 * rig.out[3][n]) << "block " << b << ", n = " << n;
            loudest = std::max(loudest, std::fabs(rig.out[3][n]));
        }
    }
    EXPECT_GT(loudest, 1e-6);
}

TEST(ReverbPatchLifecycle, PredelayLinesFollowTheSampleRate) {
    const struct {
        double rate;
        SampleIndex maxDelay;
        SampleIndex storage;
        SampleIndex crossfade;
    } cases[] = {{44100, 22050, 32768, 4410}, {48000, 24000, 32768, 4800}, {96000, 48000, 65536, 9600}, {192000, 96000, 131072, 19200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate, 256);
        EXPECT_EQ(rig.patch->predelayLine(0).maxDelay(), c.maxDelay);
        EXPECT_EQ(rig.patch->predelayLine(1).storageFrames(), c.storage);
        EXPECT_EQ(rig.patch->predelayLine(0).crossfadeFrames(), c.crossfade);
        EXPECT_EQ(rig.patch->predelayLine(0).wrapMask(), c.storage - 1);
    }
    // Prepared at 96 kHz and then at 44.1 kHz the storage stays, its length and mask follow.
    Rig rig(96000, 256);
    rig.patch->prepareToProcess(44100, 256, false);
    EXPECT_EQ(rig.patch->predelayLine(0).storageFrames(), 32768u);
    EXPECT_EQ(rig.patch->predelayLine(0).dataRef().getCapacity(), 65536u * 8u);
    EXPECT_EQ(rig.patch->predelayLine(0).wrapMask(), 32767u);
}

TEST(ReverbPatchLifecycle, PredelayKeepsItsMillisecondsAfterARateChange) {
    Rig rig(44100, 256);
    rig.run(256);
    rig.setParameter(6, 100.0);
    for (int b = 0; b < 20; ++b) rig.run(256);
    EXPECT_DOUBLE_EQ(rig.patch->ramp(8).currentValue(), 4410.0);
    rig.patch->prepareToProcess(96000, 256, false);
    EXPECT_DOUBLE_EQ(rig.patch->ramp(8).currentValue(), 9600.0);
    EXPECT_EQ(rig.patch->ramp(8).pendingSegments(), 0u);
}

TEST(ReverbPatchLifecycle, SizeSmoothersReachTheirTargetsIn2400And9600Frames) {
    Rig rig(48000, 400);
    rig.run(400);  // start-up: Size 50 sets both inputs
    SizeSmoother up;
    up.setTimes(2400, 9600);
    up.input = 1.0;
    std::vector<double> out(2400);
    up.render(out.data(), 2399);
    EXPECT_LT(up.value(), 1.0 - 1e-6);
    up.render(out.data(), 1);
    EXPECT_NEAR(up.value(), 1.0, 1e-12);  // the 2400th frame, up to the sum of the steps
    up.render(out.data(), 1);
    EXPECT_EQ(up.value(), 1.0);
    up.input = 0.0;
    std::vector<double> longer(9600);
    up.render(longer.data(), 9599);
    EXPECT_GT(up.value(), 1e-6);
    up.render(longer.data(), 1);
    EXPECT_NEAR(up.value(), 0.0, 1e-12);
    EXPECT_EQ(rig.patch->sizeSmoother(0).riseFrames, 2400.0);
}

TEST(ReverbPatchLifecycle, AFractionalRiseTimeTakesItsLastPartialStepWhole) {
    // At 22 050 Hz the rise time is 1102.5 frames: the countdown runs 1102.5, 1101.5, ... 0.5, so
    // 1103 steps of 1/1102.5 each, then the value settles on the target.
    SizeSmoother up;
    up.setTimes(0.05 * 22050.0, 0.2 * 22050.0);
    up.input = 1.0;
    std::vector<double> out(1105);
    up.render(out.data(), out.size());
    EXPECT_NEAR(out[0], 1.0 / 1102.5, 1e-15);
    EXPECT_NEAR(out[1101], 1102.0 / 1102.5, 1e-12);
    EXPECT_NEAR(out[1102], 1103.0 / 1102.5, 1e-12);
    EXPECT_EQ(out[1103], 1.0);
    EXPECT_EQ(out[1104], 1.0);
}

TEST(ReverbPatchLifecycle, SteadyStateBlocksAllocateNothing) {
    Rig rig(48000, 64);
    for (int b = 0; b < 4; ++b) rig.run(64);
    rig.setParameter(7, 40.0);
    rig.engine.recording = false;
    plumora::test::ExpectNoAllocations guard("steady-state blocks with ramp turnover");
    for (int b = 0; b < 10000; ++b) {
        if (b % 100 == 0) rig.setParameter(7, b % 200 == 0 ? 30.0 : 70.0);
        rig.run(64);
    }
}

TEST(ReverbPatchLifecycle, AnOverlongBlockGivesSilence) {
    Rig rig(48000, 64);
    rig.run(64);
    std::vector<double> in(256, 1.0);
    std::vector<std::vector<double>> out(4, std::vector<double>(256, 5.0));
    const double* ins[] = {in.data(), in.data()};
    double* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    const SampleIndex before = rig.patch->getSampleCount();
    rig.patch->process(ins, 2, outs, 4, 256);
    for (const auto& channel : out) {
        for (double v : channel) EXPECT_EQ(v, 0.0);
    }
    EXPECT_EQ(rig.patch->getSampleCount(), before);
}

TEST(ReverbPatchLifecycle, AmountRampIsSampleExact) {
    Rig rig(44100, 1024);
    rig.run(1024);
    for (int b = 0; b < 2; ++b) rig.run(1024);  // the start-up Amount ramp has settled at 1
    // Set Amount 50 at sample offset 100 of the next block.
    const double t = rig.engine.now + 100.0 * 1000.0 / 44100.0;
    rig.engine.dispatchAll(*rig.patch);
    rig.patch->setParameterValue(7, 50.0, t);
    const reverbpatch& patch = *rig.patch;
    // Render the ramp through a block and read it back from the lifecycle test hook.
    std::vector<double> ramp(1024);
    LineRamp copy = patch.ramp(9);
    copy.render(ramp.data(), 1024, patch.getSampleCount());
    for (int n = 0; n <= 100; ++n) EXPECT_EQ(ramp[static_cast<std::size_t>(n)], 1.0) << n;
    EXPECT_GT(ramp[101], 0.5);
    for (int n = 541; n < 1024; ++n) EXPECT_EQ(ramp[static_cast<std::size_t>(n)], 0.5) << n;
}

namespace {
// A different sine on each channel, continuing from block to block.
void fillSine(Rig& rig, int blockNumber) {
    for (SampleIndex n = 0; n < rig.block; ++n) {
        const double t = double(n + rig.block * SampleIndex(blockNumber));
        rig.inL[n] = std::sin(0.1 * t);
        rig.inR[n] = 0.5 * std::cos(0.07 * t);
    }
}
} // namespace

TEST(ReverbPatchLifecycle, BypassZeroPassesTheMixersOutput) {
    Rig rig;
    for (int b = 0; b < 20; ++b) rig.run();  // the start-up Amount ramp (10 ms) has settled
    for (int b = 0; b < 3; ++b) {
        fillSine(rig, b);
        rig.run();
        const double* mixedLeft = rig.patch->blockSignal(reverbpatch::MixedLeft);
        const double* mixedRight = rig.patch->blockSignal(reverbpatch::MixedRight);
        for (SampleIndex n = 0; n < rig.block; ++n) {
            EXPECT_EQ(rig.out[0][n], mixedLeft[n]);
            EXPECT_EQ(rig.out[1][n], mixedRight[n]);
        }
    }
}

TEST(ReverbPatchLifecycle, BypassRampCrossfadesMixerOutputAndInputLinearly) {
    Rig rig(48000, 64);
    for (int b = 0; b < 20; ++b) rig.run();
    rig.setParameter(27, 1.0);  // ramps over 30 ms = 1440 frames
    bool sawQuarter = false;
    for (int b = 0; b < 24; ++b) {
        fillSine(rig, b);
        rig.run();
        const double* bypass = rig.patch->blockSignal(reverbpatch::BypassRamp);
        const double* mixed = rig.patch->blockSignal(reverbpatch::MixedLeft);
        for (SampleIndex n = 0; n < rig.block; ++n) {
            const double* dry = rig.patch->blockSignal(reverbpatch::DryLeft); // the input, held back
            EXPECT_NEAR(rig.out[0][n], mixed[n] * (1.0 - bypass[n]) + dry[n] * bypass[n], 1e-15);
            if (std::fabs(bypass[n] - 0.25) < 1e-12) {
                sawQuarter = true;
                EXPECT_NEAR(rig.out[0][n], 0.75 * mixed[n] + 0.25 * dry[n], 1e-12);
            }
        }
    }
    EXPECT_TRUE(sawQuarter);
    EXPECT_EQ(rig.patch->ramp(7).currentValue(), 1.0);
}

TEST(ReverbPatchLifecycle, RoomGainsSwitchForTheWholeNextBlockWithoutARamp) {
    // "D-room1_debug" 0 at frame 40 of a block silences room path 1 for every frame of the next.
    Rig rig(48000, 64);
    for (int b = 0; b < 4; ++b) {
        fillSine(rig, b);
        rig.run();
    }
    const auto silent = [&rig](reverbpatch::Signal s) {
        const double* x = rig.patch->blockSignal(s);
        return std::all_of(x, x + rig.block, [](double v) { return v == 0.0; });
    };
    ASSERT_FALSE(silent(reverbpatch::RoomOneLeft));
    rig.engine.dispatchAll(*rig.patch);
    rig.patch->setParameterValue(17, 0.0, rig.engine.now + 40.0 * 1000.0 / rig.rate);
    fillSine(rig, 4);
    rig.run();
    EXPECT_TRUE(silent(reverbpatch::RoomOneLeft));
    EXPECT_TRUE(silent(reverbpatch::RoomOneRight));
    EXPECT_FALSE(silent(reverbpatch::RoomTwoLeft));
    EXPECT_EQ(rig.patch->roomOneGain(1), 0.0);
}

TEST(ReverbPatchLifecycle, NumberBoxesStartDecimalAndSevenBecomeIntegerInTheStartingState) {
    reverbpatch patch;
    RecordingEngine engine;
    patch.setEngineAndPatcher(&engine, nullptr);
    patch.initialize();
    const NumberBoxes& boxes = patch.numberBoxes();
    int integers = 0;
    for (std::size_t k = 0; k < NumberBoxes::count; ++k) {
        const auto box = static_cast<NumberBox>(k);
        const bool integer = std::find(NumberBoxes::integerBoxes.begin(), NumberBoxes::integerBoxes.end(), box) !=
                             NumberBoxes::integerBoxes.end();
        EXPECT_EQ(boxes.format(box), integer ? 0 : 6) << NumberBoxes::names[k];
        integers += integer ? 1 : 0;
    }
    EXPECT_EQ(integers, 7);
    EXPECT_EQ(NumberBoxes::find(messageTag("number_obj-264")), NumberBox::SphereStd);
    EXPECT_EQ(NumberBoxes::find(messageTag("number_obj-266")), NumberBox::StoreMode);
    EXPECT_FALSE(NumberBoxes::find(messageTag("number_obj-7")).has_value());
}

TEST(ReverbPatchLifecycle, NumberBoxesCutToIntegersUnlessDecimalAndClampBeforeAndAfter) {
    NumberBoxes boxes;
    boxes.reset();
    EXPECT_EQ(boxes.pass(NumberBox::Azimuth, 12.7), 12.7);
    boxes.setFormat(NumberBox::Azimuth, 3);
    EXPECT_EQ(boxes.pass(NumberBox::Azimuth, 12.7), 12.0);
    EXPECT_EQ(boxes.pass(NumberBox::Azimuth, -12.7), -12.0);
    EXPECT_EQ(boxes.pass(NumberBox::Azimuth, 250.0, -180.0, 180.0), 180.0);
    EXPECT_EQ(boxes.value(NumberBox::Azimuth), 180.0);
    EXPECT_EQ(boxes.pass(NumberBox::Width, 300.0, 0.0, 200.0), 200.0);
}

TEST(ReverbPatchLifecycle, TransportEndOfBlockRefillsMarkedSignalsAndKeepsTheLatestChanges) {
    GlobalTransport transport;
    transport.reset();
    EXPECT_EQ(transport.beatTimeChanges, (list{0, 0}));
    EXPECT_EQ(transport.timeSignatureChanges, (list{4, 4, 0}));
    std::vector<double> tempo(8, 0.0), state(8, 0.0);
    transport.fillSignals(tempo.data(), state.data(), 8);
    EXPECT_EQ(tempo, std::vector<double>(8, 120.0));

    transport.tempo = 90.0;
    transport.state = 1.0;
    transport.stateNeedsRefill = true;
    transport.beatTimeChanges = {0, 0, 4, 100, 8, 200};
    transport.timeSignatureChanges = {4, 4, 0, 3, 4, 50};
    transport.endOfBlock(tempo.data(), state.data(), 4);
    EXPECT_EQ(tempo, std::vector<double>(8, 120.0));  // not marked
    EXPECT_EQ(state, (std::vector<double>{1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(transport.stateNeedsRefill);
    EXPECT_EQ(transport.beatTimeChanges, (list{8, 200}));
    EXPECT_EQ(transport.timeSignatureChanges, (list{3, 4, 50}));
}
