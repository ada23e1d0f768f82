// Sets for rates without a compiled-in set: which set a rate is made from, how long its responses
// are, and that resampling keeps what the lower rate carries, keeps out what it cannot (nothing
// folds back when the rate goes down), and samples the same continuous response when it goes up.

#include "sandrel/SetResampler.h"

#include "tests/support/BinauralTestSets.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using plumora::test::hrirSetOf;
using plumora::test::TestPosition;
using Sandrel::SetResampler;

constexpr std::array<std::int32_t, 5> compiledInRates{44100, 48000, 88200, 96000, 192000};

/** A burst of `hertz` under a Hann window that spans `taps` samples at `rate`, evaluated at time
    t seconds: the continuous response every sampling of it should agree with. */
double burstAt(double t, double hertz, double rate, std::size_t taps) {
    const double span = static_cast<double>(taps - 1) / rate;
    if (t < 0.0 || t > span)
        return 0.0;
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / span);
    return hann * std::sin(2.0 * std::numbers::pi * hertz * t);
}

std::vector<float> burst(double hertz, double rate, std::size_t taps, std::size_t samples) {
    std::vector<float> response(samples);
    for (std::size_t n = 0; n < samples; ++n)
        response[n] = static_cast<float>(burstAt(static_cast<double>(n) / rate, hertz, rate, taps));
    return response;
}

/** One position whose left ear is a burst of `hertz` and whose right ear is one of 1 kHz. */
numkit::hrirtools burstSet(std::int32_t rate, std::size_t taps, double hertz) {
    numkit::hrirtools set = hrirSetOf(rate, {TestPosition{0.0f, 0.0f, burst(hertz, rate, taps, taps), burst(1000.0, rate, taps, taps)}});
    set.loaded = true;
    return set;
}

/** Energy of a response as a continuous signal: the sum of squares over the rate. */
double energyOf(const float* samples, std::uint64_t count, double rate) {
    double sum = 0.0;
    for (std::uint64_t n = 0; n < count; ++n)
        sum += static_cast<double>(samples[n]) * samples[n];
    return sum / rate;
}

TEST(SetResampler, ARateIsMadeFromTheNearestCompiledInRateByRatio) {
    const struct {
        std::int32_t rate;
        std::int32_t source;
    } cases[] = {
        {8000, 44100},   {11025, 44100}, {22050, 44100},  {32000, 44100},  {46000, 44100},  {46100, 48000},
        {64000, 48000},  {66000, 88200}, {92000, 88200},  {93000, 96000},  {135764, 96000}, {135765, 192000},
        {176400, 192000}, {352800, 192000}, {384000, 192000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetResampler::nearestRate(c.rate, compiledInRates), c.source) << c.rate;
    // An exact tie (the geometric mean of 4 and 16 is 8) goes to the higher rate.
    EXPECT_EQ(SetResampler::nearestRate(8, std::array<std::int32_t, 2>{4, 16}), 16);
    EXPECT_EQ(SetResampler::nearestRate(48000, std::array<std::int32_t, 0>{}), 0);
}

TEST(SetResampler, ResponsesKeepTheirDurationRoundedUp) {
    EXPECT_EQ(SetResampler::tapsAt(128, 44100, 8000), 24u);    // 23.2
    EXPECT_EQ(SetResampler::tapsAt(128, 44100, 22050), 64u);   // exactly half
    EXPECT_EQ(SetResampler::tapsAt(558, 192000, 384000), 1116u);
    EXPECT_EQ(SetResampler::tapsAt(558, 192000, 176400), 513u); // 512.7

    const numkit::hrirtools set = SetResampler::resample(burstSet(44100, 128, 1000.0), 8000);
    EXPECT_TRUE(set.loaded);
    EXPECT_EQ(set.sampleRate, 8000);
    EXPECT_EQ(set.left.cols(), 24u);
    EXPECT_EQ(set.right.cols(), 24u);
}

TEST(SetResampler, GoingDownKeepsThePassBandAndLetsNothingFoldBack) {
    // At 8 kHz a 6 kHz burst has no place: sampled as it is, it would come back as 2 kHz at full
    // level. A 1 kHz burst is carried whole.
    constexpr std::size_t taps = 128;
    for (const double hertz : {6000.0, 5000.0, 1000.0}) {
        SCOPED_TRACE(hertz);
        const numkit::hrirtools source = burstSet(44100, taps, hertz);
        const numkit::hrirtools set = SetResampler::resample(source, 8000);
        const double before = energyOf(source.left.row(0), taps, 44100.0);
        const double after = energyOf(set.left.row(0), set.left.cols(), 8000.0);
        const double changeDb = 10.0 * std::log10(after / before);
        if (hertz > 4000.0)
            EXPECT_LT(changeDb, -50.0);
        else
            EXPECT_NEAR(changeDb, 0.0, 0.2);
    }
    // What is carried is the same response, sampled at the new rate.
    const numkit::hrirtools set = SetResampler::resample(burstSet(44100, taps, 1000.0), 8000);
    for (std::uint64_t m = 0; m < set.right.cols(); ++m)
        EXPECT_NEAR(set.right(0, m), burstAt(static_cast<double>(m) / 8000.0, 1000.0, 44100.0, taps), 1e-2) << m;
}

TEST(SetResampler, GoingUpSamplesTheSameContinuousResponse) {
    constexpr std::size_t taps = 558;
    for (const std::int32_t rate : {384000, 176400}) {
        SCOPED_TRACE(rate);
        const numkit::hrirtools set = SetResampler::resample(burstSet(192000, taps, 15000.0), rate);
        ASSERT_EQ(set.left.cols(), SetResampler::tapsAt(taps, 192000, rate));
        double largestError = 0.0;
        for (std::uint64_t m = 0; m < set.left.cols(); ++m) {
            const double t = static_cast<double>(m) / rate;
            largestError = std::max(largestError, std::fabs(set.left(0, m) - burstAt(t, 15000.0, 192000.0, taps)));
            largestError = std::max(largestError, std::fabs(set.right(0, m) - burstAt(t, 1000.0, 192000.0, taps)));
        }
        EXPECT_LT(largestError, 1e-4);
    }
}

TEST(SetResampler, RefusesWhatItCannotDerive) {
    const auto messageOf = [](const auto& derive) {
        try {
            derive();
        } catch (const std::invalid_argument& refused) {
            return std::string(refused.what());
        }
        return std::string("not refused");
    };
    numkit::hrirtools notLoaded = burstSet(44100, 128, 1000.0);
    notLoaded.loaded = false;
    EXPECT_EQ(messageOf([&] { (void)SetResampler::resample(notLoaded, 22050); }), "The set to resample is not loaded.");
    const numkit::hrirtools loaded = burstSet(44100, 128, 1000.0);
    for (const std::int32_t rate : {7999, 384001, 0, -44100})
        EXPECT_EQ(messageOf([&] { (void)SetResampler::resample(loaded, rate); }),
                  "Sets are derived for 8000 to 384000 Hz only.")
            << rate;
    EXPECT_NO_THROW((void)SetResampler::resample(loaded, 8000));
    EXPECT_NO_THROW((void)SetResampler::resample(loaded, 384000));
}

} // namespace
