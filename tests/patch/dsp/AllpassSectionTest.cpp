/*
 * Checks the allpass filter y[n] = -g x[n] + x[n - D] + g y[n - D], built from one delay line for
 * past input and one for past output. The tests feed it sample by sample through tick or in blocks
 * through process, and hold the result to closed-form values, to a flat spectrum or to the other
 * path. Before audio runs, a section goes through setUp, request, allocate and prepare, in that
 * order. A forced prepare clears both lines, which lets one section serve several cases in a row.
 */
#include "patch/dsp/AllpassSection.h"

#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using Patchkit::dsp::AllpassSection;
using plumora::test::RecordingEngine;

namespace {

// At 1000 Hz one millisecond is one sample, so integer delays are exact.
constexpr double kMsRate = 1000.0;

// Gives each test a section ready to run, whose data references are 2 for the input line and 3 for
// the output line.
class AllpassFixture : public ::testing::Test {
protected:
    AllpassFixture() {
        section.setUp("allpass_tilde_03_feedForward_bufferobj", "allpass_tilde_03_feedBack_bufferobj", 2);
        section.request();
        section.allocate(&engine);
        // Forced, so the engine has already recorded an update for both lines when a test begins.
        section.prepare(&engine, true);
    }

    // Does not reset the section: the result is a true impulse response only if the lines were
    // cleared before. A length of 1 yields just the direct term, -gain.
    std::vector<double> impulseResponse(std::size_t length, double delayMs, double gain, double rate = kMsRate) {
        std::vector<double> out(length);
        for (std::size_t n = 0; n < length; ++n) out[n] = section.tick(n == 0 ? 1.0 : 0.0, delayMs, gain, rate);
        return out;
    }

    // Declared before the section and therefore destroyed after it.
    RecordingEngine engine;
    AllpassSection section;
};

// Iterative radix-2 FFT, the reference for the flat-magnitude check.
std::vector<std::complex<double>> fft(const std::vector<double>& signal) {
    // Has to be a power of two, or the reordering and the doubling of len below do not fit the
    // array.
    const std::size_t n = signal.size();
    std::vector<std::complex<double>> a(signal.begin(), signal.end());
    // Puts the samples in bit-reversed order. j counts up with its carry running from the top bit
    // downwards; for n = 8 it goes 0, 4, 2, 6, 1, 5, 3, 7. Without i < j each pair would be
    // swapped a second time, back to where it was.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins pairs of finished transforms of len / 2 points into one of len. Both inputs of a
    // butterfly are read before either slot is overwritten, and w turns by -2 pi / len from one k
    // to the next.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t start = 0; start < n; start += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> even = a[start + k];
                const std::complex<double> odd = a[start + k + len / 2] * w;
                a[start + k] = even + odd;
                a[start + k + len / 2] = even - odd;
                w *= step;
            }
        }
    }
    return a;
}

} // namespace

// With g = 0.5 the direct term is -0.5, the first echo 1 - 0.25 = 0.75, and each later one is half
// the one before. These values are exact in binary, so no tolerance is needed.
TEST_F(AllpassFixture, ImpulseResponseIsTheSchroederAllpass) {
    const std::vector<double> h = impulseResponse(200, 10.0, 0.5);
    EXPECT_EQ(h[0], -0.5);
    EXPECT_EQ(h[10], 0.75);
    EXPECT_EQ(h[20], 0.375);
    EXPECT_EQ(h[30], 0.1875);
    for (std::size_t n = 1; n < h.size(); ++n) {
        const double expected = n % 10 == 0 ? 0.75 * std::pow(0.5, static_cast<double>(n / 10 - 1)) : 0.0;
        EXPECT_EQ(h[n], expected) << "n = " << n;
    }
}

TEST_F(AllpassFixture, GainIsLimitedToZeroAndZeroPointNineNine) {
    // On cleared lines the first output is only -g, so a single sample reveals the gain in force.
    // Below 1, the feedback still dies away.
    EXPECT_EQ(impulseResponse(1, 10.0, 1.2)[0], -0.99);
    section.prepare(&engine, true);
    EXPECT_EQ(impulseResponse(1, 10.0, std::numeric_limits<double>::quiet_NaN())[0], 0.0) << "NaN gain acts as 0";
    // A negative gain acts as 0: the section is a pure delay of the input.
    section.prepare(&engine, true);
    const std::vector<double> input = plumora::test::whiteNoise(100, 31);
    for (std::size_t n = 0; n < input.size(); ++n) {
        const double y = section.tick(input[n], 7.0, -0.3, kMsRate);
        EXPECT_EQ(y, n >= 7 ? input[n - 7] : 0.0) << "n = " << n;
    }
}

TEST_F(AllpassFixture, DelayIsLimitedTo44100SamplesAndBelowByTheMinimum) {
    struct Case {
        double delayMs;
        // 0 marks the minimum-delay case, not an echo position.
        std::size_t echoAt;
    };
    // 2000 ms and 1000 ms both read 44100 samples back at 44.1 kHz; -5 ms reads at the minimum.
    const Case cases[] = {{1000.0, 44100}, {2000.0, 44100}, {-5.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        // Echoes of the previous case would otherwise sound in the stretch that has to be silent.
        section.prepare(&engine, true);
        const std::vector<double> h = impulseResponse(44102, c.delayMs, 0.5, 44100.0);
        if (c.echoAt == 0) {
            // Before the first write the minimum is 0, after it 1 sample.
            EXPECT_EQ(h[0], -0.5);
            EXPECT_EQ(h[1], 0.75);
            EXPECT_EQ(h[2], 0.375);
            continue;
        }
        EXPECT_EQ(h[0], -0.5);
        for (std::size_t n = 1; n < c.echoAt; ++n) ASSERT_EQ(h[n], 0.0) << n;
        EXPECT_EQ(h[c.echoAt], 0.75);
    }
}

// The energy is g^2 + (1 - g^2) = 1, for g = 0.7 0.49 + 0.51. The response never ends, so the
// length has to outlast it: in the slowest case, delay 37 and gain 0.99, the last echo inside
// 65536 samples is number 1771, and 0.99^1771 is about 2e-8, well below the 1e-6 tolerance. The
// length is also a power of two, as fft needs.
TEST_F(AllpassFixture, UnitEnergyAndFlatMagnitudeForIntegerDelays) {
    constexpr std::size_t length = 65536;
    for (double delay : {1.0, 10.0, 37.0}) {
        for (double gain : {0.3, 0.7, 0.99}) {
            SCOPED_TRACE(delay);
            SCOPED_TRACE(gain);
            section.prepare(&engine, true);
            const std::vector<double> h = impulseResponse(length, delay, gain);
            double energy = 0.0;
            for (double v : h) energy += v * v;
            EXPECT_NEAR(energy, 1.0, 1e-9);
            const std::vector<std::complex<double>> spectrum = fft(h);
            double worst = 0.0;
            for (const auto& bin : spectrum) worst = std::fmax(worst, std::fabs(std::abs(bin) - 1.0));
            EXPECT_LT(worst, 1e-6);
        }
    }
}

// 4.76 ms at 44.1 kHz is 209.916 samples, so the delay is fractional. The cut at 1000 shows that a
// second call carries on where the first left the lines.
TEST_F(AllpassFixture, BlockProcessingEqualsTicking) {
    const std::vector<double> input = plumora::test::whiteNoise(4096, 32);
    std::vector<double> ticked(input.size());
    for (std::size_t n = 0; n < input.size(); ++n) ticked[n] = section.tick(input[n], 4.76, 0.6, 44100.0);

    AllpassSection block;
    // Starts at index 4 because the fixture's section already uses 2 and 3 on the same engine.
    block.setUp("allpass_tilde_04_feedForward_bufferobj", "allpass_tilde_04_feedBack_bufferobj", 4);
    block.request();
    block.allocate(&engine);
    block.prepare(&engine, true);
    std::vector<double> output = input;
    block.process(output.data(), output.data(), 1000, 4.76, 0.6, 44100.0);
    block.process(output.data() + 1000, output.data() + 1000, input.size() - 1000, 4.76, 0.6, 44100.0);
    for (std::size_t n = 0; n < input.size(); ++n) ASSERT_EQ(output[n], ticked[n]) << n;
}

// Blocks at a constant delay run in chunks once the lines are written (their samples side by side
// where the chunk is shorter than the delay, else in order); every sample must still be what
// ticking gives, bit for bit: for fractional and whole delays, short ones, lines bounded to just
// above the delay, blocks in place and apart, a non-finite input, and long enough for the heads to
// wrap around the memory and around the whole line (65536 positions).
TEST(AllpassSection, BlocksAtAConstantDelayEqualTickingBitForBit) {
    struct Case {
        double delayMs;
        double rate;
        // The longest read, in samples, that limitReads allows for. 12.73 ms at 48 kHz is 611.04
        // samples, right at its bound.
        double boundSamples;  // NaN: whole lines
        bool inPlace;
    };
    const double whole = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{4.76, 48000.0, whole, true},  {3.58, 48000.0, 611.04, false}, {12.73, 48000.0, 611.04, true},
                          {9.3, 44100.0, whole, false},  {10.0, 1000.0, whole, true},    {300.0, 1000.0, 300.0, false},
                          {2.5, 1000.0, whole, true},    {0.0, 1000.0, whole, false},    {1000.0, 44100.0, whole, true},
                          {5.0, 1000.0, whole, false},   {509.0, 1000.0, 509.0, true},   {508.7, 1000.0, 509.0, false}};
    // Repeated in a cycle of 3438 samples, so the block edges keep moving against the delay and
    // the end of the memory. The 1 gives a block too short to form a chunk of several samples.
    const std::vector<double> blocks = {512, 64, 1, 480, 333, 2048};
    // 140000 samples go round the 65536 positions twice.
    std::vector<double> input = plumora::test::whiteNoise(140000, 35);
    input[5000] = std::numeric_limits<double>::quiet_NaN();
    input[5001] = HUGE_VAL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        SCOPED_TRACE(c.rate);
        RecordingEngine engine;
        AllpassSection ticked;
        AllpassSection blocked;
        for (AllpassSection* section : {&ticked, &blocked}) {
            section->setUp("allpass_tilde_05_feedForward_bufferobj", "allpass_tilde_05_feedBack_bufferobj", 2);
            // Set before request and allocate, so the bound is known when the lines get their
            // memory.
            section->limitReads(c.boundSamples);
            section->request();
            section->allocate(&engine);
            section->prepare(&engine, true);
        }
        std::vector<double> expected(input.size());
        for (std::size_t n = 0; n < input.size(); ++n) expected[n] = ticked.tick(input[n], c.delayMs, 0.7, c.rate);

        std::vector<double> output(input.size());
        // In-place cases overwrite this copy; input has to stay intact for the cases that follow.
        std::vector<double> work = input;
        std::size_t done = 0;
        for (std::size_t k = 0; done < input.size(); ++k) {
            const auto length = std::min(static_cast<std::size_t>(blocks[k % blocks.size()]), input.size() - done);
            if (c.inPlace) {
                blocked.process(work.data() + done, work.data() + done, length, c.delayMs, 0.7, c.rate);
            } else {
                blocked.process(input.data() + done, output.data() + done, length, c.delayMs, 0.7, c.rate);
            }
            done += length;
        }
        const std::vector<double>& got = c.inPlace ? work : output;
        // Bits are compared because == would accept -0.0 for 0.0.
        for (std::size_t n = 0; n < input.size(); ++n) ASSERT_EQ(std::bit_cast<std::uint64_t>(got[n]), std::bit_cast<std::uint64_t>(expected[n])) << n;
        // A misplaced head might show only in later blocks, so the positions are compared as well
        // as the output.
        EXPECT_EQ(blocked.feedForward.getHead(), ticked.feedForward.getHead());
        EXPECT_EQ(blocked.feedBack.getLastWrite(), ticked.feedBack.getLastWrite());
    }
}

TEST_F(AllpassFixture, PrepareResetsOnlyWhenForcedOrNotYetSetUp) {
    EXPECT_TRUE(section.isSetUp());
    section.tick(1.0, 3.0, 0.5, kMsRate);
    section.tick(0.0, 3.0, 0.5, kMsRate);
    const std::int64_t head = section.feedForward.getHead();
    // The fixture's forced prepare has left entries here, which would spoil the check for
    // emptiness below.
    engine.dataRefUpdates.clear();

    // Same rate and block size, no force flag: contents and positions carry on, nothing announced.
    section.prepare(&engine, false);
    EXPECT_TRUE(engine.dataRefUpdates.empty());
    EXPECT_EQ(section.feedForward.getHead(), head);
    // The head stands one past the last write, so after two ticks a delay of 2 reaches the first
    // sample, the 1.0.
    EXPECT_EQ(section.feedForward.read(2.0), 1.0);

    // A new rate (forced): both lines cleared, each announced once, positions kept below the maximum.
    section.prepare(&engine, true);
    EXPECT_EQ(engine.dataRefUpdates, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(section.feedForward.getHead(), head);
    EXPECT_EQ(section.feedForward.read(2.0), 0.0);
    EXPECT_EQ(section.feedBack.read(2.0), 0.0);
}

// The first prepare resets even without the force flag, because the section is not set up yet; on
// a prepared section the same call leaves the lines alone.
TEST(AllpassSection, AFreshSectionIsResetAtItsFirstPrepare) {
    RecordingEngine engine;
    AllpassSection section;
    section.setUp("allpass_tilde_01_feedForward_bufferobj", "allpass_tilde_01_feedBack_bufferobj", 2);
    EXPECT_FALSE(section.isSetUp());
    section.prepare(&engine, false);
    EXPECT_TRUE(section.isSetUp());
    EXPECT_EQ(engine.dataRefUpdates, (std::vector<std::int64_t>{2, 3}));
    // 65536 is the first power of two above the longest delay of 44100 samples.
    EXPECT_EQ(section.feedForward.frameCount(), 65536);
    EXPECT_EQ(section.feedBack.getMaxDelay(), 44100);
}

// Addresses are compared, so the reference returned has to be the line's own and not a copy. With
// first index 2 the section owns 2 and 3; 1 and 4 are the neighbours just outside.
TEST_F(AllpassFixture, FindsAndUpdatesOnlyItsOwnDataReferences) {
    EXPECT_EQ(section.findDataRef(2), &section.feedForward.getDataRef());
    EXPECT_EQ(section.findDataRef(3), &section.feedBack.getDataRef());
    EXPECT_EQ(section.findDataRef(4), nullptr);
    EXPECT_TRUE(section.updateDataView(3));
    EXPECT_FALSE(section.updateDataView(1));
}

// At a gain of 0.9 a NaN kept in a line would return every 5 samples for good. The outputs at 100
// and 200 are checked too, so the bad value must not pass straight through either.
TEST_F(AllpassFixture, RecoversFromANonFiniteInput) {
    const std::vector<double> input = plumora::test::whiteNoise(2000, 33);
    for (std::size_t n = 0; n < input.size(); ++n) {
        const double x = n == 100 ? std::numeric_limits<double>::quiet_NaN() : n == 200 ? HUGE_VAL : input[n];
        ASSERT_TRUE(std::isfinite(section.tick(x, 5.0, 0.9, kMsRate))) << n;
    }
}

TEST_F(AllpassFixture, TickingAllocatesNothing) {
    // Made before the guard, since the vector allocates. 23 ms at 48 kHz is 1104 samples, more
    // than two blocks, and the ticks then read 552 back, so the same lines serve two delays in
    // turn.
    std::vector<double> buffer = plumora::test::whiteNoise(512, 34);
    plumora::test::ExpectNoAllocations guard("AllpassSection");
    for (int block = 0; block < 4; ++block) {
        section.process(buffer.data(), buffer.data(), buffer.size(), 23.0, 0.7, 48000.0);
        for (double& v : buffer) v = section.tick(v, 11.5, 0.5, 48000.0);
    }
}
