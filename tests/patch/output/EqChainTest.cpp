// The EQ chain and its bands: band lists and their routing, selectors and mid/side matrices, the
// filters' responses against the cookbook, type lag, rate changes and real-time safety.

#include "patch/output/EqChain.h"
#include "tests/patch/output/EqReference.h"
#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace Patchkit;
using namespace plumora::test;

namespace {

constexpr double rate = 44100.0;
const double notANumber = std::numeric_limits<double>::quiet_NaN();
// Member order: "EQ" (band 3), "EQ[1]" (band 2), "EQ[2]" (band 1).
constexpr std::size_t band3 = 0, band2 = 1, band1 = 2;

// Holds one installed chain with blocks of up to 256 frames. Each test builds a new rig, since
// bands remember their lists, types and filter states between calls.
struct ChainRig {
    ModuleHarness<EqChain> h;
    explicit ChainRig(double sampleRate = rate) { h.install(sampleRate, 256); }
    // A full list has eleven values: band number, band switch, stereo mode, then type, frequency,
    // gain in dB and Q for each of the two filters. Shorter lists stop anywhere in that order.
    void send(const list& settings) { h.module->receiveBandList(settings, 0.0); }
    EqBand& band(std::size_t member) { return h.module->band(member); }
    Signals run(const Signal& left, const Signal& right) { return h.render({left, right}, 2, 256); }
};

// Turns the dB value into the linear factor that the filter design takes: 3 dB becomes 10^0.15,
// about 1.4125. The result is dereferenced, so callers pass only settings that yield a design.
dsp::BiquadCoefficients design(dsp::FilterType type, double hz, double gainDb, double q, double sampleRate = rate) {
    return *dsp::designFilter(type, hz, std::pow(10.0, gainDb * 0.05), q, sampleRate);
}

// The band's encoder and decoder in series, as the matrices compute them.
double throughMatrices(double l, double r, bool first) {
    // Keeps the sums and products in the order the matrices use, because the tests compare
    // exactly. For l = 1 and r = 0 both mid and side are 0.707, so the first output is 0.999698
    // and the second is 0.
    const double mid = (l + r) * 0.707, side = (l - r) * 0.707;
    return first ? (mid + side) * 0.707 : (mid - side) * 0.707;
}

} // namespace

TEST(MidSideMatrix, SumAndDifferenceTimesPointSevenOSevenWithOutputTwoFormedFirst) {
    // Apart from its inputs, output 1 is 0.707 (l + r) and output 2 is 0.707 (l - r); on its
    // inputs' own buffers output 2 overwrites input 2 first, so output 1 sums l with it.
    const Signal left = whiteNoise(300, 21), right = whiteNoise(300, 22);
    // Installed for 300 frames, the whole signal, so it goes through in one block.
    ModuleHarness<MidSideMatrix> h;
    h.install(rate, 300);
    const Signals apart = h.block({left.data(), right.data()}, 2, left.size());
    Signal first = left, second = right;
    // Outputs and inputs share their buffers here, so the order in which the two outputs are
    // formed changes the result.
    double* inPlace[] = {first.data(), second.data()};
    const double* ins[] = {first.data(), second.data()};
    h.module->process(ins, 2, inPlace, 2, left.size());
    for (std::size_t n = 0; n < left.size(); ++n) {
        ASSERT_EQ(apart[0][n], (left[n] + right[n]) * 0.707) << n;
        ASSERT_EQ(apart[1][n], (left[n] - right[n]) * 0.707) << n;
        ASSERT_EQ(second[n], (left[n] - right[n]) * 0.707) << n;
        // With l = 1 and r = 0.5, output 2 is 0.3535, and output 1 becomes (1 + 0.3535) * 0.707 =
        // 0.957 in place, against 1.0605 with separate buffers.
        ASSERT_EQ(first[n], (left[n] + (left[n] - right[n]) * 0.707) * 0.707) << n;
    }
}

// A new band's output selector is 1, which picks the band's own input, so samples pass through
// three bands unchanged and can be compared exactly.
TEST(EqChain, BeforeAnyBandListTheOutputIsTheInput) {
    ChainRig rig;
    const Signal left = whiteNoise(700, 1), right = whiteNoise(700, 2);
    const Signals out = rig.run(left, right);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
}

TEST(EqChain, ABandSwitchOfTwoBeforeAnyFilterUpdateSilencesTheChain) {
    ChainRig rig;
    // Switch 2 selects the filtered path, but a filter that was never designed has all-zero
    // coefficients and gives 0. Bands 2 and 3 then pass on that silence.
    rig.send(list{1, 2});
    EXPECT_EQ(rig.band(band1).outputSelector(0), 2.0);
    const Signals out = rig.run(whiteNoise(300, 3), whiteNoise(300, 4));
    EXPECT_EQ(out[0], silence(300));
    EXPECT_EQ(out[1], silence(300));
}

TEST(EqChain, TheFactoryListFirstPassesMidSideThenDesignsFromTheStoredTypes) {
    ChainRig rig;
    const list factory{1, 2, 2, 5, 150, 0, 1, 5, 150, 3, 1};
    rig.send(factory);
    // A reference, so the checks after the second send see the band's new values.
    const EqBand& band = rig.band(band1);
    EXPECT_EQ(band.biquad(0).coefficients(), dsp::BiquadCoefficients::identity());  // designed as type 15
    EXPECT_EQ(band.filter(1).filterType(), dsp::FilterType::lowShelf);                // stored for later
    EXPECT_FALSE(band.encoder().muted);
    EXPECT_FALSE(band.decoder().muted);
    const Signal left = whiteNoise(256, 5), right = whiteNoise(256, 6);
    const Signals out = rig.run(left, right);
    for (std::size_t n = 0; n < left.size(); ++n) {
        // With identity filters only the encoder and decoder remain, so the output is the input
        // scaled by about 0.999698, plus rounding.
        ASSERT_EQ(out[0][n], throughMatrices(left[n], right[n], true)) << n;
        ASSERT_EQ(out[1][n], throughMatrices(left[n], right[n], false)) << n;
    }
    EXPECT_DOUBLE_EQ(2.0 * 0.707 * 0.707, 0.999698);

    // The same list again: the first send stored type 5 but designed with type 15, so only now do
    // the low shelves come into force.
    rig.send(factory);
    EXPECT_EQ(band.biquad(0).coefficients(), design(dsp::FilterType::lowShelf, 150, 0, 1));
    EXPECT_EQ(band.biquad(1).coefficients(), design(dsp::FilterType::lowShelf, 150, 3, 1));
    EXPECT_DOUBLE_EQ(band.filter(1).gain(), 1.4125375446227544);
}

TEST(EqChain, EachBandFiltersWithTheCookbookResponseInEitherStereoMode) {
    // Band 2 ("EQ[1]"): a peak on channel 1 and a high shelf on channel 2; sent twice, since a
    // band list's types take effect from the next update on.
    const double gain1 = 6.0, gain2 = -4.0;
    // The matrices' loss of 0.999698 is about -0.0026 dB, far more than the 1e-6 dB tolerance
    // below, so it has to be part of the expected value.
    const double scale = 20.0 * std::log10(2.0 * 0.707 * 0.707);
    for (const double stereoMode : {1.0, 2.0}) {
        SCOPED_TRACE(stereoMode);
        ChainRig rig;
        const list settings{2, 2, stereoMode, 4, 1000, gain1, 2, 6, 5000, gain2, 0.7};
        rig.send(settings);
        rig.send(settings);
        // Stereo mode 1: impulses on the left then the right; mode 2: L = R (mid only), then
        // L = -R (side only), whose responses carry the matrices' 0.999698.
        const Signal pulse = impulse(16384);
        Signal other = stereoMode == 1.0 ? silence(16384) : pulse;
        const Signals channel1 = rig.run(pulse, other);
        // Without the reset, the tail of the first impulse would run into the second measurement.
        rig.h.module->prepareToProcess(rate, 256, true);  // filters back at rest
        other = stereoMode == 1.0 ? silence(16384) : impulse(16384, 0, -1.0);
        const Signals channel2 = stereoMode == 1.0 ? rig.run(silence(16384), pulse) : rig.run(pulse, other);
        const double offset = stereoMode == 1.0 ? 0.0 : scale;
        for (const double f : {50.0, 300.0, 1000.0, 2500.0, 5000.0, 12000.0, 20000.0}) {
            SCOPED_TRACE(f);
            // In mode 2, L = R = 1 encodes to mid 1.414 and side 0, so output 1 is the first
            // filter's response times 0.999698 and the second filter hears nothing.
            EXPECT_NEAR(measuredMagnitudeDb(channel1[0], rate, f),
                        cookbookMagnitudeDb(CookbookShape::peaking, 1000, gain1, 2, rate, f) + offset, 1e-6);
            // With L = 1 and R = -1 only the side is fed, and output 2 carries it with its sign
            // flipped, which a magnitude does not show.
            EXPECT_NEAR(measuredMagnitudeDb(channel2[1], rate, f),
                        cookbookMagnitudeDb(CookbookShape::highShelf, 5000, gain2, 0.7, rate, f) + offset, 1e-6);
        }
    }
}

TEST(EqChain, AMidSideBandLeavesTheMidAloneWhenOnlyTheSideIsBoosted) {
    ChainRig rig;
    // Type 15 leaves the mid unfiltered, while the side gets a high shelf of 10 dB at 7500 Hz.
    const list settings{3, 2, 2, 15, 1000, 0, 1, 6, 7500, 10, 1};
    rig.send(settings);
    rig.send(settings);
    const Signal mono = sine(2048, 440.0, rate, 0.5);
    const Signals out = rig.run(mono, mono);
    // Equal channels make the side exactly 0, so the boosted filter adds nothing. The tolerance
    // covers the rounding of the matrices' separate products.
    for (std::size_t n = 0; n < mono.size(); ++n) ASSERT_NEAR(out[0][n], 0.999698 * mono[n], 1e-12);
    Signal inverted = mono;
    for (double& v : inverted) v = -v;
    const Signal pulse = impulse(8192), negative = impulse(8192, 0, -1.0);
    // Clears what the sine left in the filters before the impulse is measured.
    rig.h.module->prepareToProcess(rate, 256, true);
    const Signals side = rig.run(pulse, negative);
    // Accepts about 9.0 to 10.0 dB, since at 20 kHz the shelf is close to its full 10 dB but need
    // not have reached it.
    EXPECT_NEAR(measuredMagnitudeDb(side[0], rate, 20000.0), 20.0 * std::log10(0.999698) + 9.5, 0.5);
}

TEST(EqChain, SelectorValuesOutsideTheirRangesSilenceOnlyTheirPath) {
    const struct {
        double bandSwitch;
        double stereoMode;
        bool passesInput;
        bool silent;
    } cases[] = {
        {0, 1, false, true},           {3, 1, false, true},   {notANumber, 1, false, true},
        {2, 2.5, false, true},         {1, 2.5, true, false}, {1.5, 1, true, false},
        {2, 0.5, false, true},
    };
    const Signal left = whiteNoise(256, 7), right = whiteNoise(256, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bandSwitch << " " << c.stereoMode);
        ChainRig rig;
        rig.send(list{2, c.bandSwitch, c.stereoMode});
        // The matrices run only at a stereo mode of exactly 2, so they are muted for each of these
        // cases, 2.5 included.
        EXPECT_TRUE(rig.band(band2).encoder().muted);
        const Signals out = rig.run(left, right);
        if (c.passesInput) {
            EXPECT_EQ(out[0], left);
        }
        if (c.silent) {
            EXPECT_EQ(out[0], silence(256));
            EXPECT_EQ(out[1], silence(256));
        }
    }
    // Stereo mode 1.5 with band switch 2 takes the left/right paths with both matrices muted.
    ChainRig rig;
    // Type 15 is in force from the start, so one send is enough for identity filters. Through the
    // matrices the signal would come out scaled by 0.999698, so exact equality shows they were not
    // used.
    rig.send(list{2, 2, 1.5, 15, 1000, 0, 1, 15, 1000, 0, 1});
    const Signals out = rig.run(left, right);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
}

TEST(EqChain, AListForNoBandChangesNothing) {
    // A band number has to match exactly: 1.5 is not truncated to band 1, unlike filter types,
    // which are.
    for (const double number : {0.0, 4.0, 1.5, -1.0, notANumber}) {
        SCOPED_TRACE(number);
        ChainRig rig;
        rig.send(list{number, 2, 2, 4, 800, 3, 1});
        rig.send(list{});
        // All three members are checked, since a wrongly accepted number could have landed in any
        // of them.
        for (std::size_t member = 0; member < 3; ++member) {
            EXPECT_EQ(rig.band(member).outputSelector(0), 1.0);
            EXPECT_EQ(rig.band(member).filter(0).frequency(), 1000.0);
        }
    }
}

TEST(EqChain, ABandNumberAloneReappliesWhatTheBandTookLast) {
    ChainRig rig;
    rig.send(list{3});  // nothing taken yet: nothing to re-apply
    EXPECT_EQ(rig.band(band3).outputSelector(1), 1.0);

    rig.send(list{3, 2, 2, 6, 7500, 6, 1, 6, 7500, 6, 1});
    EXPECT_EQ(rig.band(band3).biquad(0).coefficients(), dsp::BiquadCoefficients::identity());
    // A lone band number acts as an update with the remembered values, so it also brings the
    // stored type into force.
    rig.send(list{3});  // the stored list again: the type it stored is used now
    EXPECT_EQ(rig.band(band3).biquad(0).coefficients(), design(dsp::FilterType::highShelf, 7500, 6, 1));

    // The band switch changes while the stereo mode stays at the 2 taken earlier, as the processed
    // selector shows.
    rig.send(list{3, 1});  // only the band switch this time
    EXPECT_EQ(rig.band(band3).outputSelector(0), 1.0);
    EXPECT_EQ(rig.band(band3).processedSelector(0), 2.0);
    rig.send(list{3, 0});
    // Re-applies the merged values, not the last full list: the switch stays at the 0 just sent
    // instead of going back to 2, while the frequency is still 7500.
    rig.send(list{3});
    EXPECT_EQ(rig.band(band3).outputSelector(1), 0.0);
    EXPECT_EQ(rig.band(band3).filter(0).frequency(), 7500.0);

    // Each band remembers its own values, so band 2 keeps its default stereo mode of 1 although
    // band 3 was given 2.
    rig.send(list{2, 0});  // band 2's switch alone
    EXPECT_EQ(rig.band(band2).outputSelector(0), 0.0);
    EXPECT_EQ(rig.band(band2).processedSelector(0), 1.0);
}

TEST(EqChain, FilterTypesAreTruncatedAndLimited) {
    const struct {
        double number;
        // 4.9 is cut to 4, the peak; 20 and -3 are limited to the ends of the range, off and
        // lowpass; a NaN ends at lowpass as well.
        dsp::FilterType stored;
    } cases[] = {{20, dsp::FilterType::off}, {-3, dsp::FilterType::lowpass}, {4.9, dsp::FilterType::peaking},
                 {notANumber, dsp::FilterType::lowpass}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        ChainRig rig;
        rig.send(list{1, 1, 1, c.number, 500, 0, 1});
        EXPECT_EQ(rig.band(band1).filter(0).filterType(), c.stored);
    }
}

TEST(EqChain, AShortListSetsOnlyWhatItHolds) {
    ChainRig rig;
    // Stops after the first filter's frequency, so that filter's gain and Q keep their defaults of
    // 1 and the second filter is not touched.
    rig.send(list{1, 2, 2, 4, 800});
    const EqBand& band = rig.band(band1);
    EXPECT_EQ(band.outputSelector(0), 2.0);
    EXPECT_EQ(band.filterInputSelector(1), 2.0);
    EXPECT_EQ(band.filter(0).frequency(), 800.0);
    EXPECT_EQ(band.filter(0).filterType(), dsp::FilterType::peaking);
    EXPECT_EQ(band.biquad(0).coefficients(), dsp::BiquadCoefficients::identity());  // the type in force: 15
    EXPECT_EQ(band.filter(0).gain(), 1.0);
    EXPECT_EQ(band.filter(0).q(), 1.0);
    EXPECT_EQ(band.filter(1).frequency(), 1000.0);
    // Zero coefficients, unlike the identity of the first filter, show that no design ran for the
    // second.
    EXPECT_EQ(band.biquad(1).coefficients(), dsp::BiquadCoefficients{});
}

TEST(EqChain, AChangedTypeAloneKeepsTheCoefficientsUntilTheNextUpdate) {
    ChainRig rig;
    rig.send(list{1, 2, 1, 4, 800, 3, 1});
    // The first send designed with type 15 and only stored the peak; this one designs it.
    rig.send(list{1, 2, 1, 4, 800, 3, 1});
    const dsp::BiquadCoefficients peak = design(dsp::FilterType::peaking, 800, 3, 1);
    EXPECT_EQ(rig.band(band1).biquad(0).coefficients(), peak);
    // Stores type 5 but still designs with type 4, and as the other values are the same the
    // coefficients do not change.
    rig.send(list{1, 2, 1, 5, 800, 3, 1});
    EXPECT_EQ(rig.band(band1).biquad(0).coefficients(), peak);
    rig.send(list{1, 2, 1, 5, 800, 3, 1});
    EXPECT_EQ(rig.band(band1).biquad(0).coefficients(), design(dsp::FilterType::lowShelf, 800, 3, 1));
}

TEST(EqChain, ARateChangeRedesignsTheLastDesignForTheNewRate) {
    ChainRig rig;
    rig.send(list{3, 2, 2, 6, 7500, 10, 1, 6, 7500, 10, 1});
    rig.send(list{3, 2, 2, 6, 7500, 10, 1, 6, 7500, 10, 1});
    rig.send(list{3, 2, 2, 4, 7500, 10, 1});  // stores the peak type, still designs a shelf
    // The redesign uses the type of the last design, 6, and not the stored 4. If it took the
    // stored type, a rate change would alter the sound.
    rig.h.module->prepareToProcess(96000.0, 256, false);
    EXPECT_EQ(rig.band(band3).biquad(0).coefficients(), design(dsp::FilterType::highShelf, 7500, 10, 1, 96000.0));
    EXPECT_EQ(rig.band(band3).biquad(1).coefficients(), design(dsp::FilterType::highShelf, 7500, 10, 1, 96000.0));
    EXPECT_EQ(rig.band(band3).filter(0).filterType(), dsp::FilterType::peaking);
    // The stored type outlived the rate change and takes effect with this list, now at 96000 Hz.
    rig.send(list{3, 2, 2, 4, 7500, 10, 1});
    EXPECT_EQ(rig.band(band3).biquad(0).coefficients(), design(dsp::FilterType::peaking, 7500, 10, 1, 96000.0));
    // A band that never designed keeps its zero coefficients.
    EXPECT_EQ(rig.band(band1).biquad(0).coefficients(), dsp::BiquadCoefficients{});
}

TEST(EqChain, OneInputChannelFiltersSilenceOnTheOther) {
    ChainRig rig;
    rig.send(list{1, 2, 2, 15, 1000, 0, 1, 15, 1000, 0, 1});
    const Signal left = whiteNoise(256, 9);
    // The missing right channel counts as silence, so mid and side are both 0.707 times the left
    // and the second output cancels to 0.
    const Signals out = rig.h.render({left}, 2, 256);
    for (std::size_t n = 0; n < left.size(); ++n) {
        ASSERT_EQ(out[0][n], throughMatrices(left[n], 0.0, true));
        ASSERT_EQ(out[1][n], throughMatrices(left[n], 0.0, false));
    }
    // No outputs at all: the bands still run and their filters move on.
    const dsp::Biquad::State before = rig.band(band1).biquad(0).getState();
    // Another seed than before, because an identity filter remembers just its latest samples: the
    // same noise again would end in the same state and hide that the filters ran.
    rig.h.render({whiteNoise(256, 15)}, 0, 256);
    EXPECT_NE(rig.band(band1).biquad(0).getState(), before);
}

TEST(EqChain, AnEmptyBlockLeavesTheFiltersAsTheyWere) {
    ChainRig rig;
    rig.send(list{1, 2, 1, 4, 800, 3, 1});
    rig.send(list{1, 2, 1, 4, 800, 3, 1});
    // Fills the filter memory first, so that an unwanted reset would show as well as an unwanted
    // step.
    rig.run(whiteNoise(100, 10), whiteNoise(100, 11));
    const dsp::Biquad::State before = rig.band(band1).biquad(0).getState();
    // With zero frames the null channel pointers must not be read.
    rig.h.block({nullptr, nullptr}, 2, 0);
    EXPECT_EQ(rig.band(band1).biquad(0).getState(), before);
}

TEST(EqChain, SplittingTheBlockAnywhereGivesTheSameOutput) {
    const Signal left = whiteNoise(900, 12), right = whiteNoise(900, 13);
    Signals reference;
    // The first size, 256, gives the reference and the others must equal it exactly. 900 frames
    // also leave a last block of 132 at that size.
    for (const std::size_t block : {256u, 1u, 5u, 100u}) {
        SCOPED_TRACE(block);
        ChainRig rig;
        for (const list& l : {list{1, 2, 2, 5, 150, 2, 1, 5, 130, 3, 1}, list{2, 2, 1, 4, 500, -5, 1, 4, 500, -5, 1},
                              list{3, 2, 2, 6, 7500, 4, 1, 6, 7500, 4, 1}}) {
            // Sent twice so that the shelves and peaks, not the initial type 15, are what runs.
            rig.send(l);
            rig.send(l);
        }
        const Signals out = rig.h.render({left, right}, 2, block);
        if (reference.empty()) reference = out;
        EXPECT_EQ(out, reference);
    }
}

TEST(EqChain, EveryFrameRunsThroughTheBandsStepByStepAsWrittenOut) {
    // Per band: band switch and stereo mode. Mixed left/right and mid/side bands, a bypassed band
    // (its filters still follow its input) and a half-way stereo mode; each rebuilt here sample
    // by sample from the band's description, bit for bit.
    const struct {
        std::array<double, 3> bandSwitch;  // bands 1, 2, 3
        std::array<double, 3> stereoMode;
    } cases[] = {
        {{2, 2, 2}, {2, 2, 2}}, {{2, 2, 2}, {1, 1, 1}}, {{2, 2, 2}, {2, 1, 2}},
        {{2, 2, 2}, {1, 2, 1}}, {{2, 2, 2}, {2, 1, 1}}, {{2, 2, 2}, {1, 2, 2}},
        {{2, 1, 2}, {2, 2, 1}}, {{2, 2, 1}, {2, 1.5, 2}},
    };
    const Signal left = whiteNoise(1000, 31), right = whiteNoise(1000, 32, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stereoMode[0] << c.stereoMode[1] << c.stereoMode[2] << " "
                                        << c.bandSwitch[0] << c.bandSwitch[1] << c.bandSwitch[2]);
        ChainRig rig;
        const std::array<list, 3> filters{list{5, 150, 4, 1, 5, 300, -3, 0.7}, list{4, 1200, -5, 2, 4, 900, 6, 1},
                                          list{6, 6000, 5, 0.8, 1, 3000, 0, 1}};
        for (std::size_t b = 0; b < 3; ++b) {
            // Bands are numbered from 1 in a list. The eight filter values are appended below to
            // make the full eleven.
            list l{static_cast<double>(b + 1), c.bandSwitch[b], c.stereoMode[b]};
            for (std::size_t k = 0; k < filters[b].size(); ++k) l.push(filters[b][k]);
            rig.send(l);
            rig.send(l);
        }
        const Signals out = rig.run(left, right);

        // Selector to path: from 1 up to 2 picks path 1, from 2 up to 3 picks path 2, and anything
        // else picks silence, so 1.5 counts as 1.
        const auto source = [](double selector) { return selector >= 1 && selector < 2 ? 1 : selector >= 2 && selector < 3 ? 2 : 0; };
        struct Filter {
            dsp::BiquadCoefficients c;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            double tick(double x) {
                // The grouping of the sums matters: floating-point addition is not associative,
                // and the outputs are compared for equality.
                const double y = (c.a0 * x + c.a1 * x1) + c.a2 * x2 - (c.b1 * y1 + c.b2 * y2);
                // The older value moves first; storing x in x1 before x2 has taken it would lose a
                // sample of history.
                x2 = x1, x1 = x, y2 = y1, y1 = y;
                return y;
            }
        };
        std::array<std::array<Filter, 2>, 3> model;
        for (std::size_t b = 0; b < 3; ++b) {
            // Members are stored in reverse, so band 1 is member 2. The signal passes band 1 first
            // and band 3 last.
            const EqBand& band = rig.band(2 - b);
            // Takes the coefficients from the band itself, so this test is about routing and
            // arithmetic; other tests check the designs.
            for (std::size_t ch = 0; ch < 2; ++ch) model[b][ch].c = band.biquad(ch).coefficients();
        }
        for (std::size_t n = 0; n < left.size(); ++n) {
            std::array<double, 2> v{left[n], right[n]};
            for (std::size_t b = 0; b < 3; ++b) {
                const double mode = c.stereoMode[b];
                // Only exactly 2 runs the matrices. At 1.5 they give zeros, but the selector then
                // takes the left/right path and does not read them.
                const bool matrices = mode == 2.0;
                const std::array<double, 2> encoded{matrices ? (v[0] + v[1]) * 0.707 : 0.0,
                                                    matrices ? (v[0] - v[1]) * 0.707 : 0.0};
                std::array<double, 2> filtered{};
                for (std::size_t ch = 0; ch < 2; ++ch) {
                    const int from = source(mode);
                    // The filters tick whatever the band switch says, so a bypassed band's filters
                    // still follow its input.
                    filtered[ch] = model[b][ch].tick(from == 1 ? v[ch] : from == 2 ? encoded[ch] : 0.0);
                }
                const std::array<double, 2> decoded{matrices ? (filtered[0] + filtered[1]) * 0.707 : 0.0,
                                                    matrices ? (filtered[0] - filtered[1]) * 0.707 : 0.0};
                std::array<double, 2> next{};
                for (std::size_t ch = 0; ch < 2; ++ch) {
                    const int processed = source(mode);
                    const double p = processed == 1 ? filtered[ch] : processed == 2 ? decoded[ch] : 0.0;
                    const int output = source(c.bandSwitch[b]);
                    // The band switch has the last word: 1 hands on the band's untouched input, 2
                    // the processed signal, anything else silence.
                    next[ch] = output == 1 ? v[ch] : output == 2 ? p : 0.0;
                }
                v = next;
            }
            ASSERT_EQ(out[0][n], v[0]) << n;
            ASSERT_EQ(out[1][n], v[1]) << n;
        }
    }
}

TEST(EqChain, BandListsAndBlocksAllocateNothing) {
    ChainRig rig;
    // The lists are built before the guard starts, so that only receiving them is watched.
    const list factory{1, 2, 2, 5, 150, 0, 1, 5, 150, 3, 1};
    const list peak{2, 2, 2, 4, 500, -5, 1, 4, 500, -5, 1};
    const list resend{3};
    {
        ExpectNoAllocations guard("band lists");
        // Repeated because the first send of a band list only stores its types, and the later ones
        // design the shelves and peaks.
        for (int k = 0; k < 3; ++k) {
            rig.send(factory);
            rig.send(peak);
            rig.send(resend);
        }
    }
    // Made after the guard's scope has closed, since building the signal allocates.
    const Signal in = whiteNoise(256, 14);
    rig.h.expectNoAllocations({in, in}, 2, 4, "chain blocks");
}
