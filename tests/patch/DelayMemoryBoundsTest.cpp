// Delay memories sized by what the patch's own settings reach: the comb banks, the tank blocks'
// combs and long lines, and the allpass pairs hold only the delays the largest size control, comb
// scale, modulation depth and delay factor give at the prepared rate, and sound exactly as with
// whole lines when every setting stands at its extreme.

#include "patch/ControlRanges.h"
#include "patch/reverb/AllpassPair.h"
#include "patch/reverb/PlateTank.h"
#include "patch/reverbpatch.h"

#include "tests/patch/RecordingEngine.h"
#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>

using namespace Patchkit;
using namespace plumora::test;

namespace {

using Long = LongTankBlockLayout;
using Short = ShortTankBlockLayout;

struct Frames {
    double rate;
    std::array<std::int64_t, 7> combLeft, combRight;  // by input
    std::array<std::int64_t, 4> gen01, gen02;         // input allpass, comb, output allpass, output delay
    std::int64_t shortComb, allpassPair;
};

// Each line holds the smallest power of two of frames not below floor(D) + 2, D the longest
// delay in samples its module computes at the largest settings: size control 1.6, comb scale 1,
// modulation depth 75 ms (times the noise's peak of 1), delay factor 50 ms. So the left bank's
// 160 ms comb reaches 1.6 x 160 ms = 12288 samples at 48 kHz, gen_01's comb 1.6 x 149.6 + 75 =
// 314.36 ms, a short block's comb (0.25 x 141.7 + 3 x 75) / 20 = 13.0 ms, a pair 80 ms. Delays
// beyond a line's maximum (44100 for a comb) keep the whole line (65536 frames).
const Frames table[] = {
    {44100.0, {8192, 16384, 4096, 2048, 8192, 8192, 8192}, {8192, 16384, 4096, 256, 4096, 2048, 4096},
     {2048, 16384, 8192, 16384}, {4096, 16384, 8192, 16384}, 1024, 4096},
    {48000.0, {16384, 16384, 4096, 2048, 8192, 8192, 8192}, {16384, 16384, 8192, 256, 4096, 4096, 4096},
     {2048, 16384, 8192, 16384}, {4096, 16384, 8192, 16384}, 1024, 4096},
    {96000.0, {32768, 32768, 8192, 4096, 16384, 16384, 16384}, {32768, 32768, 16384, 512, 8192, 8192, 8192},
     {4096, 32768, 16384, 32768}, {8192, 32768, 16384, 32768}, 2048, 8192},
    {192000.0, {65536, 65536, 16384, 8192, 32768, 32768, 32768}, {65536, 65536, 32768, 1024, 16384, 16384, 16384},
     {8192, 65536, 32768, 65536}, {16384, 65536, 32768, 65536}, 4096, 16384},
};

void expectFrames(const PlateTank& tank, const std::array<const AllpassPair*, 3>& pairs, const Frames& want) {
    for (std::size_t k = 0; k < CombBank::combCount; ++k) {
        EXPECT_EQ(tank.combBank(0).comb(k).feedForward.frameCount(), want.combLeft[k]) << "left comb " << k;
        EXPECT_EQ(tank.combBank(0).comb(k).feedBack.frameCount(), want.combLeft[k]) << "left comb " << k;
        EXPECT_EQ(tank.combBank(1).comb(k).feedForward.frameCount(), want.combRight[k]) << "right comb " << k;
        EXPECT_EQ(tank.combBank(1).comb(k).feedBack.frameCount(), want.combRight[k]) << "right comb " << k;
    }
    for (int side : {0, 1}) {
        const auto& lines = tank.longBlock(side).lines();
        const auto& frames = side == 0 ? want.gen01 : want.gen02;
        EXPECT_EQ(lines[Long::InputAllpass].frameCount(), frames[0]) << side;
        EXPECT_EQ(lines[Long::CombFeedback].frameCount(), frames[1]) << side;
        EXPECT_EQ(lines[Long::CombFeedForward].frameCount(), frames[1]) << side;
        EXPECT_EQ(lines[Long::OutputAllpass].frameCount(), frames[2]) << side;
        EXPECT_EQ(lines[Long::OutputDelay].frameCount(), frames[3]) << side;
        EXPECT_EQ(lines[Long::Return].frameCount(), 128) << side;
        EXPECT_EQ(tank.shortBlock(side).lines()[Short::CombFeedback].frameCount(), want.shortComb) << side;
        EXPECT_EQ(tank.shortBlock(side).lines()[Short::CombFeedForward].frameCount(), want.shortComb) << side;
    }
    for (const AllpassPair* pair : pairs) {
        for (std::size_t ch = 0; ch < AllpassPair::channelCount; ++ch) {
            EXPECT_EQ(pair->section(ch).feedForward.frameCount(), want.allpassPair);
            EXPECT_EQ(pair->section(ch).feedBack.frameCount(), want.allpassPair);
        }
    }
}

} // namespace

TEST(DelayMemoryBounds, EachLineHoldsTheLongestDelayTheLargestSettingsReachAtTheRate) {
    for (const Frames& row : table) {
        SCOPED_TRACE(row.rate);
        const double largestSize = controls::largestSizeControl(row.rate);
        ModuleHarness<PlateTank> tank;
        tank.module->limitControls({largestSize, controls::largestCombScale, controls::deepestModulationMs});
        tank.install(row.rate, 512);
        ModuleHarness<AllpassPairB> pair;
        pair.module->limitDelay(largestSize * controls::longestAllpassPairFactorMs);
        pair.install(row.rate, 512);
        expectFrames(*tank.module, {pair.module.get(), pair.module.get(), pair.module.get()}, row);
        // Prepared again at another rate, every line follows it.
        const Frames& other = table[(&row - table + 2) % std::size(table)];
        const double otherSize = controls::largestSizeControl(other.rate);
        tank.module->limitControls({otherSize, controls::largestCombScale, controls::deepestModulationMs});
        tank.module->prepareToProcess(other.rate, 512, false);
        pair.module->limitDelay(otherSize * controls::longestAllpassPairFactorMs);
        pair.module->prepareToProcess(other.rate, 512, false);
        expectFrames(*tank.module, {pair.module.get(), pair.module.get(), pair.module.get()}, other);
    }
}

TEST(DelayMemoryBounds, ThePatchGivesItsLimitsAtEveryPreparation) {
    RecordingEngine engine;
    auto patch = std::make_unique<reverbpatch>();
    patch->setEngineAndPatcher(&engine, nullptr);
    patch->initialize();
    expectFrames(patch->plateTank, {&patch->preA, &patch->preB, &patch->preC}, table[0]);
    patch->prepareToProcess(96000.0, 512, false);
    expectFrames(patch->plateTank, {&patch->preA, &patch->preB, &patch->preC}, table[2]);
}

TEST(DelayMemoryBounds, ATankWithBoundedLinesSoundsAsOneWithWholeLinesAtTheExtremes) {
    // Every control at its extreme, then moving across its whole range: size up to the largest
    // the size smoother can give (its overshoot included), comb scale 1, modulation depth 75 ms.
    const double rate = 44100.0;
    const std::size_t frames = 40000;  // past 2.5 wraps of the longest bounded memory
    const double largestSize = controls::largestSizeControl(rate);
    Signals in{whiteNoise(frames, 1), whiteNoise(frames, 2), whiteNoise(frames, 3), whiteNoise(frames, 4)};
    Signal size(frames), scale(frames), depth(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const bool held = n < frames / 2;
        const double x = static_cast<double>(n % 9000) / 9000.0;
        size[n] = held ? largestSize : controls::sizeControlLow + (largestSize - controls::sizeControlLow) * x;
        scale[n] = held ? controls::largestCombScale : 1.0 - x;
        depth[n] = held ? controls::deepestModulationMs : controls::deepestModulationMs * x;
    }
    for (const Signal& control : {size, scale, constant(frames, 0.8), constant(frames, 20000.0), depth, constant(frames, 0.8)})
        in.push_back(control);

    ModuleHarness<PlateTank> whole, bounded;
    bounded.module->limitControls({largestSize, controls::largestCombScale, controls::deepestModulationMs});
    for (ModuleHarness<PlateTank>* tank : {&whole, &bounded}) {
        tank->install(rate, 512);
        tank->module->seedModulation(77);
        tank->module->setCouplerInputGains(1.0, tank->engine.now);
    }
    const PlateTank& tank = *bounded.module;
    EXPECT_EQ(tank.longBlock(0).lines()[Long::CombFeedback].frameCount(), 16384);
    EXPECT_EQ(whole.module->longBlock(0).lines()[Long::CombFeedback].frameCount(), 131072);
    EXPECT_EQ(tank.combBank(0).comb(1).feedBack.frameCount(), 16384);
    EXPECT_EQ(whole.module->combBank(0).comb(1).feedBack.frameCount(), 65536);

    const Signals expected = whole.render(in, 8, 512);
    const Signals out = bounded.render(in, 8, 512);
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], expected[k]) << "output " << k;
}

TEST(DelayMemoryBounds, AnAllpassPairWithBoundedLinesDelaysAsOneWithWholeLines) {
    const double rate = 48000.0;
    const double largestSize = controls::largestSizeControl(rate);
    const std::size_t frames = 20000;
    Signal control(frames);
    for (std::size_t n = 0; n < frames; ++n) control[n] = n < 12000 ? largestSize : largestSize * double(n % 700) / 700.0;

    ModuleHarness<AllpassPairC> whole, bounded;
    bounded.module->limitDelay(largestSize * controls::longestAllpassPairFactorMs);
    for (ModuleHarness<AllpassPairC>* pair : {&whole, &bounded}) {
        pair->install(rate, 256);
        // The longest factor, with a gain, so both lines of each section are read.
        pair->module->receiveSettingsList(list{controls::longestAllpassPairFactorMs, 0.9, 1.0}, 0.0);
    }
    EXPECT_EQ(bounded.module->section(1).feedBack.frameCount(), 4096);
    const Signals in{whiteNoise(frames, 5), whiteNoise(frames, 6), control};
    EXPECT_EQ(bounded.render(in, 2, 256), whole.render(in, 2, 256));
}
