// The chains' switches around the binaural slot and their on/off gates: exact routing, hard cuts
// at block boundaries, silence before any control arrives.

#include "patch/reverb/ChannelGate.h"
#include "patch/reverb/RouteGates.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Patchkit;
using plumora::test::ModuleHarness;
using plumora::test::Signals;

namespace {

// Sends noise through RouteGates and ChannelGate and compares every output sample exactly with the
// input or with silence. RouteGates has six inputs and twelve outputs: input k goes to output 2k,
// towards the slot, or to output 2k + 1, around it, as one switch value decides. ChannelGate
// passes its channel only while its control is exactly 1. Controls are written between renders and
// hold from the first sample of the next one, with no fade.
constexpr std::size_t kFrames = 64;

Signals sixChannels() {
    Signals in;
    for (std::uint64_t k = 0; k < 6; ++k) in.push_back(plumora::test::whiteNoise(kFrames, 100 + k));
    return in;
}

// As long as a full render, because comparing vectors also compares their lengths; the test with
// 32-sample blocks makes its own silence.
const std::vector<double> kSilence(kFrames, 0.0);

} // namespace

TEST(RouteGates, EverySwitchValueRoutesExactlyOrCloses) {
    const Signals in = sixChannels();
    // (switch, reaches the slot output, reaches the bypass output)
    const struct {
        double value;
        // Both false means closed. 1.5 is not rounded to a neighbouring route, and NaN, which
        // equals nothing, closes both as well.
        bool toSlot, around;
    } cases[] = {{1.0, true, false},  {2.0, false, true},  {0.0, false, false}, {1.5, false, false},
                 {3.0, false, false}, {-1.0, false, false}, {std::numeric_limits<double>::quiet_NaN(), false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ModuleHarness<RouteGates> rig;
        rig.install();
        rig.module->setSwitches(c.value, rig.engine.now);
        const Signals out = rig.render(in, 12, 64);
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(out[2 * k], c.toSlot ? in[k] : kSilence) << "input " << k + 1;
            EXPECT_EQ(out[2 * k + 1], c.around ? in[k] : kSilence) << "input " << k + 1;
        }
    }
}

TEST(RouteGates, SilentUntilASwitchIsWritten) {
    ModuleHarness<RouteGates> rig;
    rig.install();
    const Signals out = rig.render(sixChannels(), 12, 64);
    for (const auto& signal : out) EXPECT_EQ(signal, kSilence);
    // Index 5 is the last input's switch, which reads 0 until one is written.
    EXPECT_EQ(rig.module->getSwitch(5), 0.0);
}

TEST(RouteGates, SwitchingMovesEveryChainAtTheNextBlockWithAHardCut) {
    ModuleHarness<RouteGates> rig;
    rig.install(44100.0, 32);
    const Signals in = sixChannels();
    // Cuts the same 32 samples out of all six channels: part(0) takes 0 to 31 and part(32) takes
    // 32 to 63, so the two renders continue one signal.
    const auto part = [&in](std::size_t from) {
        Signals half;
        for (const auto& channel : in) half.emplace_back(channel.begin() + from, channel.begin() + from + 32);
        return half;
    };
    rig.module->setSwitches(RouteGates::toBinauralSlot, rig.engine.now);
    const Signals first = rig.render(part(0), 12, 32);
    // Written between blocks, even with an event time inside the next one.
    rig.module->setSwitches(RouteGates::aroundBinauralSlot, rig.engine.now + 0.3);
    const Signals second = rig.render(part(32), 12, 32);
    const std::vector<double> silence(32, 0.0);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(first[2 * k], part(0)[k]);
        EXPECT_EQ(first[2 * k + 1], silence);
        // Silence from the block's very first sample rules out any fade-out of the old route.
        EXPECT_EQ(second[2 * k], silence);
        EXPECT_EQ(second[2 * k + 1], part(32)[k]);
    }
}

// The control is tested for equality, not against a threshold: 0.999 stays closed, and so do 2 and
// infinity.
TEST(ChannelGate, OnlyAControlOfExactlyOneOpensTheGate) {
    const std::vector<double> in = plumora::test::whiteNoise(kFrames, 9);
    const struct {
        double control;
        bool open;
    } cases[] = {{1.0, true},  {0.0, false}, {0.999, false},
                 {2.0, false}, {std::numeric_limits<double>::infinity(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        ModuleHarness<ChannelGate> rig;
        rig.install();
        rig.module->setTarget(c.control, rig.engine.now);
        EXPECT_EQ(rig.render({in}, 1, 64)[0], c.open ? in : kSilence);
        EXPECT_EQ(rig.module->currentGain(), c.open ? 1.0 : 0.0);
        // The control is kept as it was given even when it closes the gate: 2.0 reads back as 2.0
        // while the gain is 0.
        EXPECT_EQ(rig.module->getTarget(), c.control);
    }
}

TEST(ChannelGate, ClosedBeforeAnyControlAndAfterInitialize) {
    ModuleHarness<ChannelGate> rig;
    rig.install();
    const std::vector<double> in = plumora::test::whiteNoise(kFrames, 4);
    EXPECT_EQ(rig.render({in}, 1, 64)[0], kSilence);
    rig.module->setTarget(1.0, rig.engine.now);
    EXPECT_EQ(rig.render({in}, 1, 64)[0], in);
    // initialize has to drop the control of 1 written above; the module is then prepared again
    // before it renders.
    rig.module->initialize();
    rig.module->prepareToProcess(44100.0, 64, false);
    EXPECT_EQ(rig.render({in}, 1, 64)[0], kSilence);
}

TEST(ChannelGate, ClosedGateStopsNonFiniteSamples) {
    ModuleHarness<ChannelGate> rig;
    rig.install();
    // Zero times NaN or infinity is NaN, so scaling by a gain of 0 would let these through. A
    // closed gate has to write zeros instead.
    std::vector<double> in(kFrames, std::numeric_limits<double>::quiet_NaN());
    in[3] = std::numeric_limits<double>::infinity();
    rig.module->setTarget(0.0, rig.engine.now);
    EXPECT_EQ(rig.render({in}, 1, 64)[0], kSilence);
}

TEST(RouteGates, GatesAllocateNothing) {
    ModuleHarness<RouteGates> routes;
    routes.install();
    ModuleHarness<ChannelGate> gate;
    gate.install();
    // The controls are written before the guard exists, so only the process calls are checked for
    // allocations here.
    routes.module->setSwitches(2.0, 0.0);
    gate.module->setTarget(1.0, 0.0);
    std::vector<double> in(64, 0.25);
    std::vector<std::vector<double>> out(12, std::vector<double>(64));
    const double* ins[] = {in.data(), in.data(), in.data(), in.data(), in.data(), in.data()};
    double* outs[12];
    for (std::size_t k = 0; k < 12; ++k) outs[k] = out[k].data();
    plumora::test::ExpectNoAllocations guard("gates");
    for (int b = 0; b < 20; ++b) {
        routes.module->process(ins, 6, outs, 12, 64);
        // The gate writes over the router's first output, which does no harm because this test
        // never looks at the samples.
        gate.module->process(ins, 1, outs, 1, 64);
    }
}
