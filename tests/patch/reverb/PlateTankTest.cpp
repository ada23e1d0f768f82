// The plate tank as the patch drives it: wiring of the short and long blocks through couplers,
// pass-through, router and comb banks; lines, seeds, preparation, presets and numeric hygiene.

#include "patch/reverb/PlateTank.h"
#include "patch/reverbpatch.h"
#include "runtime/PatcherState.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace Patchkit;
using namespace plumora::test;

namespace {

struct Controls {
    double size = 1.0, combScale = 1.0, loopGain = 0.5, cutoffHz = 5000.0, depth = 0.2, inputGain = 0.6;
};

// Ten tank inputs: four room signals (empty = not connected) and the six controls.
Signals tankInputs(Signals rooms, std::size_t frames, const Controls& c) {
    rooms.resize(4);
    for (double v : {c.size, c.combScale, c.loopGain, c.cutoffHz, c.depth, c.inputGain}) rooms.push_back(constant(frames, v));
    return rooms;
}

struct Tank : ModuleHarness<PlateTank> {
    explicit Tank(double rate = 44100.0, SampleIndex block = 256, double roomToRoom = 1.0) {
        install(rate, block);
        module->seedModulation(1234);
        module->setCouplerInputGains(roomToRoom, engine.now);
    }
};

bool allZero(const Signal& s) {
    return std::all_of(s.begin(), s.end(), [](double v) { return v == 0.0; });
}

bool memoryIsClear(const DataRef& ref) {
    const auto* samples = reinterpret_cast<const double*>(ref.getData());
    return std::all_of(samples, samples + ref.getSize() / sizeof(double), [](double v) { return v == 0.0; });
}

double energy(const Signal& s, std::size_t from = 0) {
    return std::inner_product(s.begin() + std::ptrdiff_t(from), s.end(), s.begin() + std::ptrdiff_t(from), 0.0);
}

} // namespace

TEST(PlateTank, SilentRoomsGiveSilentOutputsWhateverTheModulation) {
    Tank tank;
    const Signals out = tank.render(tankInputs({}, 5000, {.depth = 1.0}), 8, 256);
    for (const Signal& s : out) EXPECT_TRUE(allZero(s));
}

TEST(PlateTank, TheSecondRoomPathReachesTheRightLongBlockOnlyThroughTheCouplers) {
    // Room 2 left alone: with the room-to-room gains at 0 only the left short block sounds, so the
    // right tap sums stay silent and with them the right bank's outputs 1 to 3 (tank outputs 5 to
    // 7), which read the right sums only. Output 8 hears the left sums through the router.
    for (const double roomToRoom : {0.0, 1.0}) {
        SCOPED_TRACE(roomToRoom);
        Tank tank(44100.0, 256, roomToRoom);
        const Signals out = tank.render(tankInputs({Signal(), Signal(), whiteNoise(8000, 1)}, 8000, {}), 8, 256);
        for (std::size_t k : {0u, 1u, 2u, 3u, 7u}) EXPECT_FALSE(allZero(out[k])) << k;
        for (std::size_t k : {4u, 5u, 6u}) EXPECT_EQ(allZero(out[k]), roomToRoom == 0.0) << k;
    }
}

TEST(PlateTank, TheFirstRoomPathFeedsOnlyItsOwnLongBlock) {
    // Room 1 right alone: the left long block and both short blocks stay silent, so only the right
    // sums carry signal, and the left bank hears them only through its input 7 (output 4).
    Tank tank;
    const Signals out = tank.render(tankInputs({Signal(), whiteNoise(8000, 2)}, 8000, {}), 8, 256);
    for (std::size_t k : {0u, 1u, 2u}) EXPECT_TRUE(allZero(out[k])) << k;
    for (std::size_t k : {3u, 4u, 5u, 6u, 7u}) EXPECT_FALSE(allZero(out[k])) << k;
}

TEST(PlateTank, TheCouplersCarryTheRoomToRoomGains) {
    ModuleHarness<PlateTank> harness;
    harness.install();
    EXPECT_EQ(harness.module->coupler(0).inputGain(), 0.0);
    harness.engine.now = 100.0;
    harness.module->setCouplerInputGains(1.0, 100.0 + 1.0);  // 1 ms ahead
    for (int side : {0, 1}) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(harness.module->coupler(side).inputGain(k), 1.0);
        EXPECT_EQ(harness.module->coupler(side).getPatcherTime(), 101.0);
    }
    EXPECT_EQ(harness.module->getPatcherTime(), 101.0);
}

TEST(PlateTank, ALongerLoopGainOrALargerSizeRingsLonger) {
    const Signal burst = [] {
        Signal s = whiteNoise(44100, 3);
        std::fill(s.begin() + 2205, s.end(), 0.0);  // 50 ms of noise, then silence
        return s;
    }();
    const auto tail = [&](const Controls& c) {
        Tank tank;
        const Signals out = tank.render(tankInputs({burst, burst, burst, burst}, burst.size(), c), 8, 256);
        double e = 0.0;
        for (const Signal& s : out) e += energy(s, 22050);  // the second half second
        return e;
    };
    EXPECT_GT(tail({.loopGain = 0.8}), 2.0 * tail({.loopGain = 0.05}));
    EXPECT_GT(tail({.size = 1.6}), 2.0 * tail({.size = 0.3}));
}

TEST(PlateTank, ReportsItsTwentyTwoLinesUnderIndices2To23) {
    struct Line {
        std::int64_t index;
        const char* name;
        std::int64_t frames, maxDelay;
    };
    const Line lines[] = {
        {2, "gen_01_delay_1_bufferobj", 128, 96},        {3, "gen_01_delay_2_bufferobj", 65536, 38400},
        {4, "gen_01_delay_3_bufferobj", 131072, 76800},  {5, "gen_01_delay_4_bufferobj", 131072, 76800},
        {6, "gen_01_delay_6_bufferobj", 65536, 38400},   {7, "gen_01_delay_9_bufferobj", 131072, 76800},
        {8, "gen_02_delay_1_bufferobj", 128, 96},        {13, "gen_02_delay_9_bufferobj", 131072, 76800},
        {16, "gen_03_delay_3_bufferobj", 65536, 38400},  {17, "gen_03_delay_4_bufferobj", 65536, 38400},
        // The short blocks' allpasses and output delay never reach past their size limits: at
        // 44.1 kHz 0.25 x 3.05 ms = 33.6 samples, 0.02 x 106.28 ms = 93.7, 0.02 x 89.24 = 78.7,
        // 0.25 x 2.26 = 24.9, 0.02 x 125 = 110.25, 0.02 x 80 = 70.6.
        {14, "gen_03_delay_1_bufferobj", 64, 38400},     {15, "gen_03_delay_2_bufferobj", 128, 38400},
        {18, "gen_03_delay_6_bufferobj", 128, 38400},    {20, "gen_04_delay_2_bufferobj", 32, 38400},
        {19, "gen_04_delay_1_bufferobj", 128, 38400},    {23, "gen_04_delay_6_bufferobj", 128, 38400},
    };
    ModuleHarness<PlateTank> harness;
    harness.install();
    PlateTank& tank = *harness.module;
    EXPECT_EQ(tank.getNumDataRefs(), 22);
    std::set<std::string> names;
    for (std::int64_t i = 2; i <= 23; ++i) {
        ASSERT_NE(tank.getDataRef(i), nullptr) << i;
        EXPECT_EQ(tank.getDataRef(i)->getIndex(), i);
        EXPECT_STREQ(tank.getDataRef(i)->getTag(), "buffer~");
        names.insert(tank.getDataRef(i)->getName());
    }
    EXPECT_EQ(names.size(), 22u);
    for (const Line& line : lines) {
        SCOPED_TRACE(line.name);
        EXPECT_STREQ(tank.getDataRef(line.index)->getName(), line.name);
        EXPECT_EQ(tank.getDataRef(line.index)->getSize(), std::uint64_t(line.frames) * 8u);
    }
    EXPECT_EQ(tank.longBlock(0).lines()[LongTankBlockLayout::Return].getMaxDelay(), 96);
    EXPECT_EQ(tank.longBlock(1).lines()[LongTankBlockLayout::OutputDelay].getMaxDelay(), 76800);
    EXPECT_EQ(tank.shortBlock(1).lines()[ShortTankBlockLayout::InputAllpass].getDataRefIndex(), 20);
    EXPECT_EQ(tank.getDataRef(1), nullptr);
    EXPECT_EQ(tank.getDataRef(24), nullptr);  // the comb banks answer for their own
}

TEST(PlateTank, EveryGeneratorIsSeededDifferentlyInEveryTank) {
    ModuleHarness<PlateTank> first, second;
    first.install();
    second.install();
    std::set<Xoshiro256Plus::State> states;
    for (const PlateTank* tank : {first.module.get(), second.module.get()}) {
        for (int side : {0, 1}) {
            states.insert(tank->longBlock(side).firstModulation().source().state());
            states.insert(tank->longBlock(side).secondModulation().source().state());
            states.insert(tank->shortBlock(side).modulation().source().state());
        }
    }
    EXPECT_EQ(states.size(), 12u);
    EXPECT_EQ(states.count(Xoshiro256Plus::State{}), 0u);
}

TEST(PlateTank, PreparingResetsLinesOnlyWhenSomethingChanged) {
    const Signal x = whiteNoise(1024, 4);
    const Signals loud = tankInputs({x, x, x, x}, 1024, {});
    const Signals quiet = tankInputs({}, 2048, {});
    struct Case {
        const char* what;
        double rate;
        SampleIndex block;
        bool force;
        bool resets;
    };
    const Case cases[] = {{"same values", 44100.0, 256, false, false},
                          {"forced", 44100.0, 256, true, true},
                          {"larger block", 44100.0, 512, false, true},
                          {"new rate", 48000.0, 256, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tank tank;
        Tank reference;
        tank.render(loud, 8, 256);
        reference.render(loud, 8, 256);
        const auto before = tank.engine.dataRefUpdates.size();
        tank.module->prepareToProcess(c.rate, c.block, c.force);
        // 22 own lines and 14 in each bank.
        EXPECT_EQ(tank.engine.dataRefUpdates.size() - before, c.resets ? 50u : 0u);
        for (std::int64_t i = 2; i <= 23; ++i) {
            // The return lines (2, 8) are still silent: 1024 samples is shorter than the output delays.
            if (c.resets || (i != 2 && i != 8)) {
                EXPECT_EQ(memoryIsClear(*tank.module->getDataRef(i)), c.resets) << i;
            }
        }
        // The noise and filter states never start over, so without a reset nothing differs.
        const Signals after = tank.render(quiet, 8, 256);
        EXPECT_EQ(after == reference.render(quiet, 8, 256), !c.resets);
    }
}

TEST(PlateTank, BlockSplitsGiveIdenticalOutputForTheSameSeeds) {
    Signals in = tankInputs({whiteNoise(4000, 5), whiteNoise(4000, 6), whiteNoise(4000, 7), whiteNoise(4000, 8)}, 4000, {});
    for (std::size_t n = 0; n < 4000; ++n) in[PlateTank::SizeControl][n] = 0.5 + 0.4 * std::sin(0.003 * double(n));
    Tank reference(44100.0, 512);
    const Signals expected = reference.render(in, 8, 512);
    for (std::size_t blockSize : {1u, 37u, 500u}) {
        SCOPED_TRACE(blockSize);
        Tank tank(44100.0, 512);
        EXPECT_EQ(tank.render(in, 8, blockSize), expected);
    }
}

TEST(PlateTank, AnEmptyBlockOnlyKeepsTheBooks) {
    Tank tank;
    const Signal x = whiteNoise(1, 9);
    std::vector<const double*> ins(10, x.data());
    std::vector<double> sentinel(8, 5.0);
    std::vector<double*> outs;
    for (double& v : sentinel) outs.push_back(&v);
    tank.engine.now = 20.0;
    tank.module->process(ins.data(), ins.size(), outs.data(), outs.size(), 0);
    EXPECT_EQ(sentinel, std::vector<double>(8, 5.0));
    EXPECT_EQ(tank.module->getPatcherTime(), 20.0);
    EXPECT_EQ(tank.module->getSampleCount(), 0u);
}

TEST(PlateTank, RecoversFromANonFiniteBurstAndDecaysToExactSilence) {
    Signal x = whiteNoise(44100 * 4, 10);
    x[500] = std::numeric_limits<double>::quiet_NaN();
    x[501] = std::numeric_limits<double>::infinity();
    std::fill(x.begin() + 4410, x.end(), 0.0);
    Signals in = tankInputs({x, x, x, x}, x.size(), {.size = 0.06, .loopGain = 0.05, .depth = 0.5});
    in[PlateTank::CombScale][700] = std::numeric_limits<double>::quiet_NaN();
    Tank tank;
    const Signals out = tank.render(in, 8, 256);
    for (const Signal& s : out) {
        EXPECT_TRUE(isClean(s));
        EXPECT_EQ(s.back(), 0.0);
    }
}

TEST(PlateTank, ADataViewUpdateRereadsOnlyTheLinesOfThatIndex) {
    ModuleHarness<PlateTank> harness;
    harness.install();
    PlateTank& tank = *harness.module;
    std::vector<double> ownMemory(64, 0.0), combMemory(64, 0.0);
    tank.getDataRef(5)->setForeignData(reinterpret_cast<char*>(ownMemory.data()), 64 * sizeof(double));
    PatcherBase& rightBank = *tank.children()[2].patcher;
    rightBank.getDataRef(30)->setForeignData(reinterpret_cast<char*>(combMemory.data()), 64 * sizeof(double));

    tank.processDataViewUpdate(5, 0.0);
    EXPECT_EQ(tank.longBlock(0).lines()[LongTankBlockLayout::CombFeedForward].frameCount(), 64);
    EXPECT_EQ(tank.combBank(1).comb(3).feedForward.frameCount(), 65536);  // not yet told
    tank.processDataViewUpdate(30, 0.0);
    EXPECT_EQ(tank.combBank(1).comb(3).feedForward.frameCount(), 64);
    EXPECT_EQ(tank.combBank(0).comb(3).feedForward.frameCount(), 65536);  // the same index, its own memory
    EXPECT_EQ(tank.longBlock(0).lines()[LongTankBlockLayout::CombFeedback].frameCount(), 131072);

    tank.getDataRef(5)->releaseStorage();
    rightBank.getDataRef(30)->releaseStorage();
}

TEST(PlateTank, PresetsHoldOneEmptySubStatePerChild) {
    ModuleHarness<PlateTank> harness;
    harness.install();
    PatcherState preset;
    harness.module->getPreset(preset);
    const PatcherState& children = preset.getSubState("__sps");
    for (const char* name : {"Shuffle~", "CombL~", "CombR~", "p_obj-290", "p_obj-287", "p_obj-288"}) {
        EXPECT_TRUE(children.getSubState(name).isEmpty()) << name;
    }
    harness.module->setPreset(0.0, preset);
}

TEST(PlateTank, ProtocolAnswers) {
    PlateTank tank;
    EXPECT_EQ(tank.getNumInputChannels(), 4u);
    EXPECT_EQ(tank.getNumOutputChannels(), 8u);
    EXPECT_EQ(tank.getNumSignalInParameters(), 6u);
    EXPECT_EQ(tank.getNumParameters(), 0u);
    EXPECT_EQ(tank.children().size(), 6u);
    EXPECT_STREQ(tank.children()[1].presetName, "CombL~");
}

TEST(PlateTank, InThePatchItsLinesHaveMemoryAndItsNoiseIsSeeded) {
    RecordingEngine engine;
    auto patch = std::make_unique<reverbpatch>();
    patch->setEngineAndPatcher(&engine, nullptr);
    patch->initialize();
    const PlateTank& tank = patch->plateTank;
    // At the 44.1 kHz of initialisation, sized for the patch's largest size control (1.6), comb
    // scale (1) and modulation depth (75 ms): the long combs reach 1.6 x 149.6 + 75 = 314.4 ms
    // (13865 samples) and 1.6 x 141.7 + 75 = 301.7 ms; the seventh combs 1.6 x 75 ms (5292
    // samples) on the left and 1.6 x 52 ms (3669) on the right.
    const std::int64_t seventhComb[] = {8192, 4096};
    for (int side : {0, 1}) {
        EXPECT_NE(tank.shortBlock(side).modulation().source().state(), Xoshiro256Plus::State{});
        EXPECT_EQ(tank.longBlock(side).lines()[LongTankBlockLayout::CombFeedback].frameCount(), 16384);
        EXPECT_EQ(tank.combBank(side).comb(6).feedBack.frameCount(), seventhComb[side]);
    }
}

TEST(PlateTank, ProcessingAllocatesNothing) {
    Tank tank(44100.0, 512);
    const Signal x = whiteNoise(512, 11);
    tank.expectNoAllocations(tankInputs({x, x, x, x}, 512, {}), 8, 8, "PlateTank::process");
}

TEST(PlateTank, TheAvxBuildGivesTheSameOutputAsTheBaselineBuild) {
    if (!dsp::processorHasAvx()) GTEST_SKIP() << "the processor has no AVX";
    // Twin tanks with the same seeds, one held to the baseline build of its sums and gen blocks:
    // the outputs agree bit for bit over blocks of 1, odd and uneven lengths, with the size held,
    // then moving, the depth and the cutoff changing within blocks.
    const std::size_t frames = 6000;
    Signals in = tankInputs({whiteNoise(frames, 15), whiteNoise(frames, 16), whiteNoise(frames, 17), whiteNoise(frames, 18)},
                            frames, {.depth = 0.4});
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n);
        if (n >= 2500) in[PlateTank::SizeControl][n] = 0.7 + 0.3 * std::sin(0.002 * t);
        if (n >= 1001) in[PlateTank::ModulationDepth][n] = 1.3;
        if (n >= 4003) in[PlateTank::DampingCutoffHz][n] = 3000.0 + t;
    }
    const auto render = [&](bool baseline) {
        Tank tank(44100.0, 512);
        tank.module->useBaselineBuild(baseline);
        Signals out(8, Signal(frames));
        const std::size_t sizes[] = {1, 7, 512, 3, 129, 64, 5, 300, 511, 13};
        for (std::size_t n = 0, k = 0; n < frames; ++k) {
            const std::size_t count = std::min(sizes[k % std::size(sizes)], frames - n);
            std::vector<const double*> ins;
            for (const Signal& s : in) ins.push_back(s.data() + n);
            std::vector<double*> outs;
            for (Signal& s : out) outs.push_back(s.data() + n);
            tank.module->process(ins.data(), ins.size(), outs.data(), outs.size(), static_cast<SampleIndex>(count));
            n += count;
        }
        return out;
    };
    const Signals widest = render(false);
    EXPECT_EQ(widest, render(true));
    EXPECT_FALSE(allZero(widest[0]));
}
