// The chains' switches around the binaural slot and their on/off gates: exact routing, hard cuts
// at block boundaries, silence before any control arrives.

#include "patch/reverb/ChannelGate.h"
#include "patch/reverb/RouteGates.h"

#include "tests/patch/reverb/ModuleRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Patchkit;
using plumora::test::ModuleRig;
using plumora::test::Signals;

namespace {

constexpr std::size_t kFrames = 64;

Signals sixChannels() {
    Signals in;
    for (std::uint64_t k = 0; k < 6; ++k) in.push_back(plumora::test::whiteNoise(kFrames, 100 + k));
    return in;
}

const std::vector<double> kSilence(kFrames, 0.0);

} // namespace

TEST(RouteGates, EverySwitchValueRoutesExactlyOrCloses) {
    const Signals in = sixChannels();
    // (switch, reaches the slot output, reaches the bypass output)
    const struct {
        double value;
        bool toSlot, around;
    } cases[] = {{1.0, true, false},  {2.0, false, true},  {0.0, false, false}, {1.5, false, false},
                 {3.0, false, false}, {-1.0, false, false}, {std::numeric_limits<double>::quiet_NaN(), false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ModuleRig<RouteGates> rig;
        rig.module.setSwitches(c.value, rig.engine.now);
        const Signals out = rig.run(in, kFrames, 12);
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(out[2 * k], c.toSlot ? in[k] : kSilence) << "input " << k + 1;
            EXPECT_EQ(out[2 * k + 1], c.around ? in[k] : kSilence) << "input " << k + 1;
        }
    }
}

TEST(RouteGates, SilentUntilASwitchIsWritten) {
    ModuleRig<RouteGates> rig;
    const Signals out = rig.run(sixChannels(), kFrames, 12);
    for (const auto& signal : out) EXPECT_EQ(signal, kSilence);
    EXPECT_EQ(rig.module.getSwitch(5), 0.0);
}

TEST(RouteGates, SwitchingMovesEveryChainAtTheNextBlockWithAHardCut) {
    ModuleRig<RouteGates> rig(44100.0, 32);
    const Signals in = sixChannels();
    rig.module.setSwitches(RouteGates::toBinauralSlot, rig.engine.now);
    const Signals first = rig.run(in, 32, 12);
    // Written between blocks, even with an event time inside the next one.
    rig.module.setSwitches(RouteGates::aroundBinauralSlot, rig.engine.now + 0.3);
    Signals second = rig.run({std::vector<double>(in[0].begin() + 32, in[0].end()),
                              std::vector<double>(in[1].begin() + 32, in[1].end()),
                              std::vector<double>(in[2].begin() + 32, in[2].end()),
                              std::vector<double>(in[3].begin() + 32, in[3].end()),
                              std::vector<double>(in[4].begin() + 32, in[4].end()),
                              std::vector<double>(in[5].begin() + 32, in[5].end())},
                             32, 12);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(first[2 * k], std::vector<double>(in[k].begin(), in[k].begin() + 32));
        EXPECT_EQ(first[2 * k + 1], std::vector<double>(32, 0.0));
        EXPECT_EQ(second[2 * k], std::vector<double>(32, 0.0));
        EXPECT_EQ(second[2 * k + 1], std::vector<double>(in[k].begin() + 32, in[k].end()));
    }
}

TEST(ChannelGate, OnlyAControlOfExactlyOneOpensTheGate) {
    const std::vector<double> in = plumora::test::whiteNoise(kFrames, 9);
    const struct {
        double control;
        bool open;
    } cases[] = {{1.0, true}, {0.0, false}, {0.999, false}, {2.0, false}, {std::numeric_limits<double>::infinity(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        ModuleRig<ChannelGate> rig;
        rig.module.setTarget(c.control, rig.engine.now);
        EXPECT_EQ(rig.run({in}, kFrames, 1)[0], c.open ? in : kSilence);
        EXPECT_EQ(rig.module.currentGain(), c.open ? 1.0 : 0.0);
        EXPECT_EQ(rig.module.getTarget(), c.control);
    }
}

TEST(ChannelGate, ClosedBeforeAnyControlAndAfterInitialize) {
    ModuleRig<ChannelGate> rig;
    const std::vector<double> in = plumora::test::whiteNoise(kFrames, 4);
    EXPECT_EQ(rig.run({in}, kFrames, 1)[0], kSilence);
    rig.module.setTarget(1.0, rig.engine.now);
    EXPECT_EQ(rig.run({in}, kFrames, 1)[0], in);
    rig.module.initialize();
    rig.module.prepareToProcess(44100.0, 64, false);
    EXPECT_EQ(rig.run({in}, kFrames, 1)[0], kSilence);
}

TEST(ChannelGate, ClosedGateStopsNonFiniteSamples) {
    ModuleRig<ChannelGate> rig;
    std::vector<double> in(kFrames, std::numeric_limits<double>::quiet_NaN());
    in[3] = std::numeric_limits<double>::infinity();
    rig.module.setTarget(0.0, rig.engine.now);
    EXPECT_EQ(rig.run({in}, kFrames, 1)[0], kSilence);
}

TEST(RouteGates, GatesAllocateNothing) {
    ModuleRig<RouteGates> routes;
    ModuleRig<ChannelGate> gate;
    routes.module.setSwitches(2.0, 0.0);
    gate.module.setTarget(1.0, 0.0);
    std::vector<double> in(64, 0.25);
    std::vector<std::vector<double>> out(12, std::vector<double>(64));
    const double* ins[] = {in.data(), in.data(), in.data(), in.data(), in.data(), in.data()};
    double* outs[12];
    for (std::size_t k = 0; k < 12; ++k) outs[k] = out[k].data();
    plumora::test::ExpectNoAllocations guard("gates");
    for (int b = 0; b < 20; ++b) {
        routes.module.process(ins, 6, outs, 12, 64);
        gate.module.process(ins, 1, outs, 1, 64);
    }
}
