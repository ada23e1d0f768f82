// Every rate a host may offer, from 8 to 384 kHz, gives the same reverb: at Amount 100 (only the
// wet signal) an impulse rings out, decays as fast as at 48 kHz, and a source turned to +90
// degrees is heard on the right. Rates without a compiled-in HRIR set render through the nearest
// one resampled.

#include "tests/plugin/host/HostFixture.h"

#include "runtime/GlobalRandom.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
using plumora::test::settle;

constexpr Patchkit::ParameterIndex decayIndex = 3;
constexpr Patchkit::ParameterIndex amountIndex = 7;
constexpr Patchkit::ParameterIndex azimuthIndex = 8;
constexpr int hostBlock = 512;
// Short enough that the highest rates stay cheap, long enough for the decay to pass -35 dB well
// before the render ends.
constexpr double decayPercent = 0.0;
constexpr double renderSeconds = 1.0;

struct ImpulseResponse {
    std::vector<double> left;
    std::vector<double> right;
    double rate = 0.0;

    static double energy(const std::vector<double>& channel) {
        double sum = 0.0;
        for (const double v : channel)
            sum += v * v;
        return sum;
    }
    double energy() const { return energy(left) + energy(right); }

    /** Seconds until the energy still to come is dB below all of it (the backward-integrated
        decay curve over both ears). */
    double decayedBy(double dB) const {
        std::vector<double> remaining(left.size() + 1, 0.0);
        for (std::size_t t = left.size(); t-- > 0;)
            remaining[t] = remaining[t + 1] + left[t] * left[t] + right[t] * right[t];
        const double level = remaining[0] * std::pow(10.0, -dB / 10.0);
        for (std::size_t t = 0; t < remaining.size(); ++t)
            if (remaining[t] <= level) return static_cast<double>(t) / rate;
        return static_cast<double>(remaining.size()) / rate;
    }

    /** The reverberation time from the fall from -5 to -35 dB. */
    double t30() const { return 2.0 * (decayedBy(35.0) - decayedBy(5.0)); }
};

ImpulseResponse impulseAt(double rate, double azimuthDegrees) {
    Patchkit::makeRandomSourcesRepeatable(31);
    auto processor = makeProcessor();
    dispatchPending();
    processor->getCore().setParameterValue(decayIndex, decayPercent, 0.0);
    processor->getCore().setParameterValue(amountIndex, 100.0, 0.0);
    processor->getCore().setParameterValue(azimuthIndex, azimuthDegrees, 0.0);
    processor->prepareToPlay(rate, hostBlock);
    settle(*processor);

    ImpulseResponse response;
    response.rate = rate;
    juce::AudioBuffer<float> buffer(2, hostBlock);
    juce::MidiBuffer midi;
    const auto frames = static_cast<long>(renderSeconds * rate);
    for (long at = 0; at < frames; at += hostBlock) {
        buffer.clear();
        if (at == 0) buffer.setSample(0, 0, 0.25f), buffer.setSample(1, 0, 0.25f);
        processor->processBlock(buffer, midi);
        for (int i = 0; i < hostBlock; ++i) {
            response.left.push_back(buffer.getSample(0, i));
            response.right.push_back(buffer.getSample(1, i));
        }
    }
    return response;
}

TEST(SampleRates, EveryRateRingsOutAsAt48kHzWithTheSourceOnTheRight) {
    const ImpulseResponse reference = impulseAt(48000.0, 90.0);
    const double referenceT30 = reference.t30();
    ASSERT_GT(referenceT30, 0.3);
    // The render runs on well past the -35 dB point, so its end does not bend the curve there.
    ASSERT_LT(reference.decayedBy(35.0), 0.75 * renderSeconds);
    // A sum of squares of one impulse's response goes as 1 / rate for the same sound: times the
    // rate, it compares across rates (from 0.7 to 2 times 48 kHz's, as the network has it).
    const double referenceEnergy = reference.energy() * reference.rate;
    for (const double rate : {8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        const ImpulseResponse response = rate == 48000.0 ? reference : impulseAt(rate, 90.0);
        EXPECT_GT(response.energy() * rate, 0.25 * referenceEnergy) << "silent or nearly";
        EXPECT_LT(response.energy() * rate, 4.0 * referenceEnergy);
        EXPECT_NEAR(response.t30(), referenceT30, 0.1 * referenceT30);
        // The right ear at least 3 dB louder (5.4 to 6.6 dB at these rates).
        const double balanceDb = 10.0 * std::log10(response.energy(response.right) / response.energy(response.left));
        EXPECT_GT(balanceDb, 3.0);
        const std::string hertz = std::to_string(static_cast<int>(rate));
        ::testing::Test::RecordProperty("t30_" + hertz, std::to_string(response.t30()));
        ::testing::Test::RecordProperty("right_over_left_dB_" + hertz, std::to_string(balanceDb));
    }
}

} // namespace
