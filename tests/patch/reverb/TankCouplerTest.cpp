// The tank's couplers and the pass-through of the short-block taps.

#include "patch/reverb/PassThrough.h"
#include "patch/reverb/TankCoupler.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace Patchkit;
using namespace plumora::test;

namespace {

// The four signals are made with the numbers 7 to 10; the exact comparisons below rely on them
// differing to show which tap reached which output.
Signals taps(std::size_t frames) {
    Signals in;
    for (std::size_t k = 0; k < 4; ++k) in.push_back(whiteNoise(frames, 7 + k));
    return in;
}

} // namespace

TEST(TankCoupler, GainsStartAtZeroSoEveryOutputIsSilent) {
    ModuleHarness<TankCoupler> harness;
    harness.install();
    // No gain is set after the install, so the result rests on the starting state alone. A
    // negative sample times zero gives -0.0, which still compares equal to 0.0.
    const Signals out = harness.render(taps(100), 3, 64);
    for (const Signal& s : out) EXPECT_EQ(s, Signal(100, 0.0));
}

TEST(TankCoupler, ConstantTapsGiveTheWeightedSums) {
    ModuleHarness<TankCoupler> harness;
    harness.install();
    harness.module->setInputGains(1.0);
    // Levels 1 to 4 make each tap's share readable in the sums. The first two outputs both come to
    // 2.1, so telling those two apart is left to the noise signals of the next test.
    const Signals out = harness.render({constant(8, 1), constant(8, 2), constant(8, 3), constant(8, 4)}, 3, 8);
    for (double v : out[TankCoupler::OwnSideInputSum]) EXPECT_DOUBLE_EQ(v, 2.1);   // 0.7 x 3
    for (double v : out[TankCoupler::OwnSideLowpass]) EXPECT_DOUBLE_EQ(v, 2.1);    // 0.7 x 1 + 0.7 x 2
    for (double v : out[TankCoupler::OtherSideInputSum]) EXPECT_DOUBLE_EQ(v, 2.8); // 0.7 x 4
}

TEST(TankCoupler, EveryOutputScalesWithTheGain) {
    for (double gain : {0.0, 0.25, 1.0}) {
        SCOPED_TRACE(gain);
        ModuleHarness<TankCoupler> harness;
        harness.install();
        harness.module->setInputGains(gain);
        const Signals in = taps(300);
        const Signals out = harness.render(in, 3, 64);
        for (std::size_t n = 0; n < 300; ++n) {
            // The comparison is exact, so the order of operations counts: each tap is scaled
            // before the sum. Adding taps 0 and 1 first and scaling once could round to a
            // different last bit.
            EXPECT_EQ(out[0][n], in[2][n] * gain * 0.7);
            EXPECT_EQ(out[1][n], in[0][n] * gain * 0.7 + in[1][n] * gain * 0.7);
            EXPECT_EQ(out[2][n], in[3][n] * gain * 0.7);
        }
    }
}

TEST(TankCoupler, ANonFiniteGainKeepsThePreviousGains) {
    TankCoupler coupler;
    coupler.initialize();
    // A nonzero starting gain separates a refused value from a reset to zero; a stored NaN would
    // fail too, since NaN equals nothing.
    coupler.setInputGains(0.5);
    coupler.setInputGains(std::numeric_limits<double>::quiet_NaN());
    coupler.setInputGains(std::numeric_limits<double>::infinity());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(coupler.inputGain(k), 0.5);
    coupler.initialize();
    EXPECT_EQ(coupler.inputGain(), 0.0);
}

TEST(TankCoupler, ProcessingAllocatesNothing) {
    ModuleHarness<TankCoupler> harness;
    harness.install(44100, 128);
    harness.module->setInputGains(1.0);
    harness.expectNoAllocations(taps(128), 3, 4, "TankCoupler::process");
}

TEST(PassThrough, CopiesEveryTapAndReadsMissingOnesAsSilence) {
    ModuleHarness<PassThrough> harness;
    harness.install();
    Signals in;
    // Six inputs face eight outputs, so outputs 6 and 7 have no tap to copy.
    for (std::size_t k = 0; k < 6; ++k) in.push_back(whiteNoise(50, 40 + k));
    const Signals out = harness.render(in, 8, 16);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(out[k], in[k]);
    EXPECT_EQ(out[6], Signal(50, 0.0));
    EXPECT_EQ(out[7], Signal(50, 0.0));
}

TEST(TankCoupler, SignalsApartGiveWhatOutputsInTheirInputsBuffersGive) {
    // Outputs apart from the inputs run side by side; outputs written into input buffers run one
    // sample after the other. Both give the same samples bit for bit, in blocks of every length
    // from 1 to 19 (odd ones and the tails beyond whole vectors).
    ModuleHarness<TankCoupler> apart, shared;
    apart.install();
    shared.install();
    for (ModuleHarness<TankCoupler>* h : {&apart, &shared}) h->module->setInputGains(0.8135);
    const std::size_t frames = 190;
    const Signals in = taps(frames);
    // The -1.0 fill makes a sample that was never written differ from a computed one.
    Signals outs(3, Signal(frames, -1.0));
    Signals inPlace = in;
    // The lengths 1 to 19 add up to 190, so each length runs exactly once and the last block ends
    // on the last frame. Changing the frame count breaks that fit, and the minimum below then
    // shortens the final block.
    for (std::size_t from = 0, length = 1; from < frames; from += length, length = length % 19 + 1) {
        const std::size_t n = std::min(length, frames - from);
        const double* ins[4] = {in[0].data() + from, in[1].data() + from, in[2].data() + from, in[3].data() + from};
        double* apartOuts[3] = {outs[0].data() + from, outs[1].data() + from, outs[2].data() + from};
        apart.module->process(ins, 4, apartOuts, 3, static_cast<SampleIndex>(n));
        // Own input sum over the output allpass tap, own lowpass over the input allpass tap, the
        // other side's input sum over the output delay tap.
        double* sharedOuts[3] = {inPlace[2].data() + from, inPlace[0].data() + from, inPlace[3].data() + from};
        // Each output overwrites a tap that no other output reads: tap 2 feeds only the first,
        // taps 0 and 1 only the second, tap 3 only the third. Tap 1 is never overwritten.
        const double* sharedIns[4] = {inPlace[0].data() + from, inPlace[1].data() + from, inPlace[2].data() + from,
                                      inPlace[3].data() + from};
        shared.module->process(sharedIns, 4, sharedOuts, 3, static_cast<SampleIndex>(n));
    }
    EXPECT_EQ(outs[TankCoupler::OwnSideInputSum], inPlace[2]);
    EXPECT_EQ(outs[TankCoupler::OwnSideLowpass], inPlace[0]);
    EXPECT_EQ(outs[TankCoupler::OtherSideInputSum], inPlace[3]);
    // Guards against both runs merely leaving or copying the tap, which would satisfy the
    // equalities above.
    EXPECT_NE(inPlace[2], in[2]);
}
