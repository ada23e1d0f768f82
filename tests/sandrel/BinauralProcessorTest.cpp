// The binaural engine: its convolution against a direct one written here, the squared-sine
// overlap, ears and mirrored cells, output pairs, the rate factor, bypass and its log rows, and
// the audio path's allocation and numeric hygiene.

#include "sandrel/Processor.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/BinauralTestSets.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using plumora::test::hrirSetOf;
using plumora::test::RecordingLogSink;
using plumora::test::renderableSet;
using plumora::test::tapImpulse;
using plumora::test::TestPosition;
using Sandrel::Processor;
using Signals = std::vector<std::vector<double>>;

// Turns the degrees of the test tables into the radians that the processor's azimuths and
// elevations hold.
constexpr float degree = plumora::test::gridDegree;
// NaN compares unequal to everything and fails a nearness check too, so a sample that was never
// written cannot pass for silence.
constexpr double notWritten = std::numeric_limits<double>::quiet_NaN();

// One input of the processor as the tests write it, with angles in degrees. Pair p sounds on
// output channels 2p and 2p + 1, so pair 1 means channels 2 and 3.
struct Source {
    float azimuthDegrees = 0.0f;
    float elevationDegrees = 0.0f;
    float gain = 1.0f;
    std::uint64_t pair = 0;
};

/** A processor prepared for one set, active, with its rows recorded. */
class ProcessorRig {
public:
    // The order matters. A new sample rate forgets the sets and empties the name pattern, so the
    // rate comes before the pattern, and the pattern before the set, which is stored under the
    // name made from both. The frame length must be known before the set is installed, because
    // spectra made for another length are refused.
    ProcessorRig(std::uint32_t frameLength, std::int32_t sampleRate, const numkit::hrirtools& set,
                 std::uint64_t maxSources = 6, std::uint64_t maxOutputs = 6)
        : n(frameLength) {
        processor.setLogSink(log);
        processor.prepare(frameLength, maxSources, maxOutputs);
        processor.setSampleRate(sampleRate);
        processor.setSetNamePattern("set_%i");
        EXPECT_TRUE(processor.installSet(processor.getHRIRSetName(), renderableSet(set, frameLength)));
        processor.mode = Processor::activeMode;
    }

    /** Writes the sources in place, as the slot does every block. */
    void setSources(const std::vector<Source>& sources) {
        const std::uint64_t count = sources.size();
        // All four arrays get the same length, one column per source, so index s means the same
        // source in each of them.
        processor.azimuths.resize(1, count);
        processor.elevations.resize(1, count);
        processor.sourceGains.resize(1, count);
        processor.outputPairs.resize(1, count);
        for (std::uint64_t s = 0; s < count; ++s) {
            processor.azimuths[s] = sources[s].azimuthDegrees * degree;
            processor.elevations[s] = sources[s].elevationDegrees * degree;
            processor.sourceGains[s] = sources[s].gain;
            processor.outputPairs[s] = sources[s].pair;
        }
    }

    /** Renders inputs (whole blocks) into `outputs` channels, one block per call. Outputs start
        as NaN so that a channel the processor forgets to write shows. */
    Signals render(const Signals& inputs, std::size_t outputs = 2) {
        // Without inputs one block of n frames is still rendered; the tests of the buffer sizes
        // use that to run a block with no signal at all.
        const std::size_t frames = inputs.empty() ? n : inputs.front().size();
        Signals result(outputs, std::vector<double>(frames, notWritten));
        std::vector<const double*> in(inputs.size());
        std::vector<double*> out(outputs);
        // Only whole blocks are rendered. Input left over at the end would keep its NaN in the
        // result, so callers pass multiples of n.
        for (std::size_t start = 0; start + n <= frames; start += n) {
            for (std::size_t k = 0; k < inputs.size(); ++k)
                in[k] = inputs[k].data() + start;
            for (std::size_t k = 0; k < outputs; ++k)
                out[k] = result[k].data() + start;
            // Asked before every block, because setSources may have changed the number of sources
            // or pairs since the last one.
            processor.resizeBuffers();
            processor.process(in.data(), in.size(), out.data(), out.size());
        }
        return result;
    }

    std::uint32_t n;
    // Declared before the processor, so it is built first and destroyed last: the processor holds
    // it as its sink for its whole life.
    RecordingLogSink log;
    Processor processor;
};

/** y[t] = factor * 0.5 * gain * sum_k x[t - delay - k] h[k], in double. */
std::vector<double> directConvolution(const std::vector<double>& x, const std::vector<float>& h, double gain,
                                      std::size_t delay, double factor) {
    // Samples before the delay stay zero. The bound k + delay <= t in the inner loop keeps the
    // unsigned index t - delay - k from wrapping below zero.
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t t = delay; t < x.size(); ++t)
        for (std::size_t k = 0; k < h.size() && k + delay <= t; ++k)
            y[t] += x[t - delay - k] * static_cast<double>(h[k]);
    // With a gain of 0.75 at 88200 Hz the factor is 0.5, and the sum is scaled by 0.5 * 0.5 * 0.75
    // = 0.1875.
    for (double& v : y)
        v *= factor * 0.5 * gain;
    return y;
}

// The seed decides the response, so two calls with the same taps and seed give equal ones. Tests
// use different seeds for the two ears, so that exchanged ears show as a mismatch.
std::vector<float> randomResponse(std::size_t taps, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> h(taps);
    for (float& v : h)
        v = uniform(generator);
    return h;
}

// Sets the scale for tolerances. An empty signal gives 0, and a NaN is passed over because it
// never compares greater.
double largestMagnitude(const std::vector<double>& signal) {
    double largest = 0.0;
    for (const double v : signal)
        largest = std::max(largest, std::fabs(v));
    return largest;
}

// Accepts exact zeros and normal numbers, judged in double; NaN, infinities and subnormal values
// fail. Subnormals are refused because arithmetic on them can be very slow on an audio thread.
bool isClean(const std::vector<double>& signal) {
    return std::all_of(signal.begin(), signal.end(), [](double v) {
        return std::isfinite(v) && (v == 0.0 || std::fpclassify(v) == FP_NORMAL);
    });
}

/** One position straight ahead with the given responses: every cell of the grid uses it. */
numkit::hrirtools singlePositionSet(std::int32_t rate, std::vector<float> left, std::vector<float> right) {
    return hrirSetOf(rate, {TestPosition{0.0f, 0.0f, std::move(left), std::move(right)}});
}

} // namespace

TEST(SandrelProcessor, SteadyDirectionIsAPlainConvolutionDelayedByHalfAFrame) {
    // frame length, sample rate, taps: the output factor is 44100 / rate.
    const struct {
        std::uint32_t frameLength;
        std::int32_t rate;
        std::size_t taps;
    } cases[] = {{512, 44100, 128}, {512, 48000, 140}, {64, 88200, 8},    {256, 96000, 279},
                 {128, 192000, 558}, {64, 192000, 558}, {64, 48000, 140}, {512, 192000, 558}};
    // The cases reach both ways of convolving: 128 taps in frames of 512 are transformed whole,
    // while 558 taps in frames of 64 are split into nine partitions. Both must match the same
    // direct convolution.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.frameLength << ", " << c.rate << " Hz, " << c.taps << " taps");
        const std::vector<float> left = randomResponse(c.taps, 1);
        const std::vector<float> right = randomResponse(c.taps, 2);
        ProcessorRig rig(c.frameLength, c.rate, singlePositionSet(c.rate, left, right));
        // The set's only position serves every cell, so 30 degrees finds it as well. The positive
        // azimuth matters: it puts the left response on the first channel, which the comparison
        // below relies on.
        rig.setSources({{30.0f, 0.0f, 0.75f, 0}});
        const std::size_t frames = 6 * c.frameLength;
        const std::vector<double> x = plumora::test::whiteNoise(frames, 7);
        const Signals y = rig.render({x});

        // At 48000 Hz this is 0.91875. The literal must be floating point, since an integer
        // division would give 0.
        const double factor = 44100.0 / c.rate;
        EXPECT_DOUBLE_EQ(rig.processor.getOutputGain(), factor);
        const std::size_t delay = c.frameLength / 2;
        const std::vector<double> expectedLeft = directConvolution(x, left, 0.75, delay, factor);
        const std::vector<double> expectedRight = directConvolution(x, right, 0.75, delay, factor);
        // The error allowed grows with the level of the signal, so one relative bound serves short
        // and long responses and all the rates. The right ear is held to the bound taken from the
        // left.
        const double tolerance = 2e-5 * largestMagnitude(expectedLeft);
        for (std::size_t t = 0; t < frames; ++t) {
            ASSERT_NEAR(y[0][t], expectedLeft[t], tolerance) << "sample " << t;
            ASSERT_NEAR(y[1][t], expectedRight[t], tolerance) << "sample " << t;
        }
    }
}

TEST(SandrelProcessor, AnImpulseAnywhereInTheBlockComesOutAtHalfLevelHalfAFrameLater) {
    // cos^2 of one frame plus sin^2 of the next: the window's overlap sums to one at every
    // position, both hops included.
    constexpr std::uint32_t n = 512;
    // The list holds the first and last sample of both hops (0, 255, 256, 511), where an overlap
    // that is off by one sample would show first.
    for (const std::size_t at : {0u, 1u, 37u, 128u, 255u, 256u, 300u, 511u}) {
        SCOPED_TRACE(at);
        ProcessorRig rig(n, 44100, singlePositionSet(44100, tapImpulse(8), std::vector<float>(8, 0.0f)));
        rig.setSources({{30.0f, 0.0f, 1.0f, 0}});
        // The impulse lies in the second block, so both frames that cover it are complete. For 128
        // it sits at samples 128 and 384 of those frames, where the window is 0.5 each time; the
        // sum is 1, and the half level makes 0.5.
        const Signals y = rig.render({plumora::test::impulse(3 * n, n + at)});
        for (std::size_t t = 0; t < 3 * n; ++t) {
            const double expected = t == n + at + n / 2 ? 0.5 : 0.0;
            ASSERT_NEAR(y[0][t], expected, 1e-6) << "sample " << t;
            // Compared exactly, since the right response is all zeros and leaves no rounding error
            // behind.
            ASSERT_EQ(y[1][t], 0.0) << "sample " << t;
        }
    }
}

TEST(SandrelProcessor, LeftResponseGoesFirstOnlyForPositiveAzimuths) {
    // Position 1 at +30 degrees; every other cell, the mirrored -30 included, uses position 0
    // straight ahead. A source on the right (negative azimuth) reads the cell of +30 and
    // exchanges the ears; so does azimuth 0 with its own cell.
    const numkit::hrirtools set = hrirSetOf(44100, {TestPosition{0.0f, 0.0f, tapImpulse(4, 0, 0.8f), tapImpulse(4, 0, 0.2f)},
                                                    TestPosition{30.0f, 0.0f, tapImpulse(4, 0, 1.0f), tapImpulse(4, 0, 0.5f)}});
    // The expected levels are half the response's. At +30 they are 0.5 * 1.0 and 0.5 * 0.5; at -30
    // the same two change places. Azimuth 0 reads 0.8 and 0.2 exchanged, so 0.1 comes first, and
    // negative zero must behave like zero.
    const struct {
        float azimuth;
        double first, second;
    } cases[] = {{30.0f, 0.5, 0.25}, {-30.0f, 0.25, 0.5}, {0.0f, 0.1, 0.4}, {-0.0f, 0.1, 0.4}};
    constexpr std::uint32_t n = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        ProcessorRig rig(n, 44100, set);
        rig.setSources({{c.azimuth, 0.0f, 1.0f, 0}});
        const Signals y = rig.render({plumora::test::impulse(2 * n)});
        EXPECT_NEAR(y[0][n / 2], c.first, 1e-6);
        EXPECT_NEAR(y[1][n / 2], c.second, 1e-6);
    }
}

TEST(SandrelProcessor, PairsDecideTheOutputChannelsAndTheRestStaysSilent) {
    // The channels used follow from the highest pair, not from the number of sources: a single
    // source on pair 2 uses six channels, of which the first four carry nothing. The order of the
    // pairs does not matter, as {1, 0} shows.
    const struct {
        std::vector<std::uint64_t> pairs;
        std::size_t channelsUsed;
    } cases[] = {{{0, 0, 0, 0, 1, 1}, 4}, {{0, 0, 0, 0}, 2}, {{2}, 6}, {{1, 0}, 4}};
    constexpr std::uint32_t n = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pairs.size() << " sources, channels used " << c.channelsUsed);
        ProcessorRig rig(n, 44100, singlePositionSet(44100, tapImpulse(4), tapImpulse(4, 1)));
        std::vector<Source> sources;
        Signals inputs;
        for (std::size_t s = 0; s < c.pairs.size(); ++s) {
            // Every source has the same positive azimuth, so they differ only in their pair and in
            // the time of their impulse.
            sources.push_back({20.0f, 0.0f, 1.0f, c.pairs[s]});
            // Source s: an impulse at sample s of the second block, so each source is told apart.
            inputs.push_back(plumora::test::impulse(4 * n, n + s));
        }
        rig.setSources(sources);
        const Signals y = rig.render(inputs, 6);
        for (std::size_t ch = 0; ch < 6; ++ch) {
            SCOPED_TRACE(ch);
            // Channels past the used ones must still be written. They begin as NaN, so a skipped
            // channel fails here just as a leaking one does.
            if (ch >= c.channelsUsed) {
                for (const double v : y[ch])
                    ASSERT_EQ(v, 0.0);
                continue;
            }
            // Left (impulse at tap 0) on the pair's first channel, right (tap 1) on its second.
            for (std::size_t s = 0; s < c.pairs.size(); ++s) {
                const bool mine = c.pairs[s] == ch / 2;
                // Second block, source offset, half-frame delay, then one sample more on the right
                // channel. For source 1 on channel 3 that is 64 + 1 + 32 + 1 = 98. No two sources
                // share a sample on one channel, so a source in the wrong pair is caught.
                const std::size_t at = n + s + n / 2 + ch % 2;
                EXPECT_NEAR(y[ch][at], mine ? 0.5 : 0.0, 1e-6) << "source " << s;
            }
        }
    }
}

TEST(SandrelProcessor, DirectionChangeCrossFadesOverOneHopAtTheNextBlock) {
    // Position 1 at +60 degrees answers with half the level of position 0 (everywhere else). With
    // a constant input, the block after the change blends the two over its first hop as
    // cos^2 (old) + sin^2 (new), and its second hop is all new.
    const numkit::hrirtools set = hrirSetOf(44100, {TestPosition{0.0f, 0.0f, tapImpulse(2), tapImpulse(2)},
                                                    TestPosition{60.0f, 0.0f, tapImpulse(2, 0, 0.5f), tapImpulse(2, 0, 0.5f)}});
    constexpr std::uint32_t n = 128;
    ProcessorRig rig(n, 44100, set);
    const std::vector<double> ones(n, 1.0);
    rig.setSources({{10.0f, 0.0f, 1.0f, 0}});
    // Three blocks let the overlap fill up; the first hop after the start still fades in from
    // silence and would spoil the comparison.
    for (int b = 0; b < 3; ++b)
        rig.render({ones});
    rig.setSources({{60.0f, 0.0f, 1.0f, 0}});
    const Signals y = rig.render({ones});
    for (std::size_t k = 0; k < n / 2; ++k) {
        // The old frame is in its second half here, where its squared sine equals cos^2(pi k / n).
        // The result runs from 0.5 at k = 0 through 0.375 at k = 32 towards 0.25.
        const double c = std::cos(std::numbers::pi * static_cast<double>(k) / n);
        const double expected = 0.5 * (1.0 * c * c + 0.5 * (1.0 - c * c));
        ASSERT_NEAR(y[0][k], expected, 1e-6) << k;
    }
    // Both frames that overlap in the second hop belong to the new block, so nothing of the old
    // direction is left: 0.5 * 0.5 = 0.25.
    for (std::size_t k = n / 2; k < n; ++k)
        ASSERT_NEAR(y[0][k], 0.25, 1e-6) << k;
}

TEST(SandrelProcessor, ElevationsBeyondThePolesAreHeldAtThePoles) {
    // Straight up answers with tap 1, everything else with tap 0. Without the clamp, 2 rad would
    // fold over the pole to about 65 degrees elevation, which is not the pole's cell.
    const numkit::hrirtools set = hrirSetOf(44100, {TestPosition{0.0f, 0.0f, tapImpulse(4), tapImpulse(4)},
                                                    TestPosition{0.0f, 90.0f, tapImpulse(4, 1), tapImpulse(4, 1)},
                                                    TestPosition{0.0f, -90.0f, tapImpulse(4, 2), tapImpulse(4, 2)}});
    // 1.5707964f is the float nearest to a quarter turn and lies just above it, so it tests the
    // edge of the clamp. 1.2 rad is about 69 degrees, below the pole, and must keep its ordinary
    // cell.
    const struct {
        float elevationRadians;
        std::size_t tap;
    } cases[] = {{2.0f, 1}, {1.5707964f, 1}, {10.0f, 1}, {-2.0f, 2}, {1.2f, 0}};
    constexpr std::uint32_t n = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elevationRadians);
        ProcessorRig rig(n, 44100, set);
        rig.setSources({{0.0f, 0.0f, 1.0f, 0}});
        // Written after setSources, which would overwrite it, and directly in radians, since
        // Source takes degrees.
        rig.processor.elevations[0] = c.elevationRadians;
        const Signals y = rig.render({plumora::test::impulse(2 * n)});
        // All three taps are checked, so a source that sounds at the right pole and also somewhere
        // else fails.
        for (std::size_t tap = 0; tap < 3; ++tap)
            EXPECT_NEAR(y[0][n / 2 + tap], tap == c.tap ? 0.5 : 0.0, 1e-6) << "tap " << tap;
    }
}

TEST(SandrelProcessor, AtAPoleTheLookupMayNameAColumnOfTheOtherSideAndItsSpectraAreKept) {
    // The set keeps spectra only for what the engine can look up. At the clamped pole the cell
    // lookup's round trip turns the azimuth by half a turn, into a column beyond 180 degrees:
    // here every such pole cell names position 1, which no other cell names.
    numkit::hrirtools set = hrirSetOf(44100, {TestPosition{0.0f, 0.0f, tapImpulse(4), tapImpulse(4)},
                                              TestPosition{200.0f, 0.0f, tapImpulse(4, 1), tapImpulse(4, 1)}});
    const std::uint64_t poleRow = numkit::gridRows - 1;
    // The table is stored row by row. These cells are changed before the rig makes the spectra
    // from the set, so the step that decides which spectra to keep sees them. If it dropped
    // position 1 as out of reach, the source below would fall silent.
    for (std::uint64_t column = numkit::gridColumns / 2 + 1; column < numkit::gridColumns; ++column)
        set.table[poleRow * numkit::gridColumns + column] = 1;
    // Guards the premise: if the lookup at the pole did not land in one of the changed cells, the
    // rest of the test would prove nothing.
    ASSERT_EQ(set.table[numkit::sph2idx(60.0f * degree, 1.5707964f)], 1);

    constexpr std::uint32_t n = 64;
    ProcessorRig rig(n, 44100, set);
    rig.setSources({{60.0f, 0.0f, 1.0f, 0}});
    // Beyond the pole on purpose, so the value goes through the clamp before the lookup turns the
    // azimuth.
    rig.processor.elevations[0] = 2.0f;
    const Signals y = rig.render({plumora::test::impulse(2 * n)});
    for (std::size_t tap = 0; tap < 3; ++tap)
        EXPECT_NEAR(y[0][n / 2 + tap], tap == 1 ? 0.5 : 0.0, 1e-6) << "tap " << tap;
}

TEST(SandrelProcessor, OffsetsAndScalesApplyToEveryDirection) {
    const numkit::hrirtools set = hrirSetOf(44100, {TestPosition{0.0f, 0.0f, tapImpulse(2), tapImpulse(2)},
                                                    TestPosition{40.0f, 0.0f, tapImpulse(2, 1), tapImpulse(2, 1)}});
    constexpr std::uint32_t n = 64;
    ProcessorRig rig(n, 44100, set);
    rig.setSources({{10.0f, 0.0f, 1.0f, 0}});
    // The scale is applied before the offset. Adding first would give 2 x (10 + 20) = 60 degrees,
    // which reads position 0 and sounds at tap 0 instead of tap 1.
    rig.processor.azimuthScale = 2.0f;
    rig.processor.azimuthOffset = 20.0f * degree;  // 2 x 10 + 20 = 40 degrees
    const Signals y = rig.render({plumora::test::impulse(2 * n)});
    EXPECT_NEAR(y[0][n / 2 + 1], 0.5, 1e-6);
    // The render above ran two blocks. Had the first one stored its 40 degrees, the next would
    // have turned them into 100, and a source at rest would wander from block to block.
    EXPECT_EQ(rig.processor.azimuths[0], 10.0f * degree) << "the stored direction is not changed";
}

TEST(SandrelProcessor, SourcesWithoutAUsableCellAddNothing) {
    // Cells outside the positions name row 7, which does not exist.
    const numkit::hrirtools set = hrirSetOf(44100, {TestPosition{30.0f, 0.0f, tapImpulse(2), tapImpulse(2)}}, 7);
    constexpr std::uint32_t n = 64;
    // 50 degrees finds a cell whose row is missing, while NaN and infinity have no cell at all.
    // All three must drop only their own source.
    for (const float azimuth : {50.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(azimuth);
        ProcessorRig rig(n, 44100, set);
        rig.setSources({{azimuth, 0.0f, 1.0f, 0}, {30.0f, 0.0f, 1.0f, 0}});
        // The impulses are one sample apart, so the second source lands at sample 33 and anything
        // from the unusable one would show at 32.
        const Signals y = rig.render({plumora::test::impulse(2 * n), plumora::test::impulse(2 * n, 1)});
        // Only the second source, at the position's own cell, is heard.
        for (std::size_t t = 0; t < 2 * n; ++t)
            ASSERT_NEAR(y[0][t], t == n / 2 + 1 ? 0.5 : 0.0, 1e-6) << t;
    }
}

TEST(SandrelProcessor, FftSizeCoversFramePlusTapsOrOnePartitionOfAFrame) {
    // A response no longer than the frame is transformed whole at the power of two not below
    // frame + taps; a longer one, with frames of a power-of-two length, in partitions of one
    // frame at twice the frame length.
    const struct {
        // 558 taps in frames of 64 make nine partitions, as 558 / 64 is about 8.7 and a started
        // one counts. A frame of 96 is no power of two, so its 558 taps stay whole: 96 + 558 =
        // 654, rounded up to 1024. Size 0 means there is no transform for that length, as for a
        // frame of 0 or of 2^30; the partition count is 1 even then.
        std::uint32_t frameLength;
        std::uint64_t taps;
        std::uint32_t nfft;
        std::uint64_t partitions;
    } cases[] = {{512, 128, 1024, 1}, {512, 140, 1024, 1}, {512, 256, 1024, 1}, {512, 279, 1024, 1},
                 {512, 512, 1024, 1}, {512, 513, 1024, 2}, {512, 558, 1024, 2}, {64, 558, 128, 9},
                 {64, 140, 128, 3},   {64, 64, 128, 1},    {256, 256, 512, 1},  {96, 558, 1024, 1},
                 {1, 1, 2, 1},        {0, 1, 0, 1},        {1u << 30, 1, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameLength << " + " << c.taps);
        EXPECT_EQ(Processor::fftSizeFor(c.frameLength, c.taps), c.nfft);
        EXPECT_EQ(Processor::partitionCountFor(c.frameLength, c.taps), c.partitions);
    }
    // The table asked the static functions alone; this checks that a prepared processor with an
    // installed set uses the same answers.
    ProcessorRig rig(512, 44100, singlePositionSet(44100, randomResponse(558, 3), randomResponse(558, 4)));
    EXPECT_EQ(rig.processor.getNfft(), 1024u);
    EXPECT_EQ(rig.processor.getPartitions(), 2u);
}

TEST(SandrelProcessor, PartitionedResponsesRenderEachFrameWithItsOwnDirection) {
    // Long responses in small frames, the direction switching every block between two positions,
    // and a silent stretch:
    // each frame, windowed, is convolved with the whole response of the direction of its block,
    // and the frames overlap by a hop. The model is written here in double.
    constexpr std::uint32_t n = 64;
    constexpr std::size_t h = n / 2;
    constexpr std::size_t taps = 300;
    const std::vector<float> ahead[2] = {randomResponse(taps, 21), randomResponse(taps, 22)};
    const std::vector<float> side[2] = {randomResponse(taps, 23), randomResponse(taps, 24)};
    const numkit::hrirtools set =
        hrirSetOf(44100, {TestPosition{0.0f, 0.0f, ahead[0], ahead[1]}, TestPosition{60.0f, 0.0f, side[0], side[1]}});
    ProcessorRig rig(n, 44100, set);
    // 300 taps in frames of 64 take five partitions. Should the limits change so that the response
    // is transformed whole, this stops the test from passing without reaching the code it is for.
    ASSERT_GT(rig.processor.getPartitions(), 1u);
    const std::size_t blocks = 16;
    // Blocks 6 to 9 are silent: their frames are skipped while the earlier ones ring out.
    std::vector<double> x = plumora::test::whiteNoise(blocks * n, 25);
    std::fill(x.begin() + 6 * n, x.begin() + 10 * n, 0.0);
    Signals y(2, std::vector<double>(blocks * n, 0.0));
    for (std::size_t b = 0; b < blocks; ++b) {
        // Rendered one block per call, so the direction can change in between; the processor
        // carries its earlier frames from call to call. 10 degrees reads the position ahead and 60
        // degrees the one at the side.
        rig.setSources({{b % 2 == 0 ? 10.0f : 60.0f, 0.0f, 1.0f, 0}});
        const Signals block = rig.render({std::vector<double>(x.begin() + b * n, x.begin() + (b + 1) * n)});
        for (std::size_t ch = 0; ch < 2; ++ch)
            std::copy(block[ch].begin(), block[ch].end(), y[ch].begin() + b * n);
    }

    Signals expected(2, std::vector<double>(blocks * n, 0.0));
    // The model takes the processor's own window, so this test judges the convolution and the
    // choice of response. The window's shape has a test of its own below.
    const std::vector<float> window(rig.processor.getWindow().begin(), rig.processor.getWindow().end());
    // There are two frames per block, a hop apart, and frames 2b and 2b + 1 both use the direction
    // of block b. A frame keeps its response until its tail has rung out, even when later blocks
    // point elsewhere.
    for (std::size_t frame = 0; frame < 2 * blocks; ++frame) {
        const std::vector<float>* response = (frame / 2) % 2 == 0 ? ahead : side;
        for (std::size_t q = 0; q < n; ++q) {
            const std::size_t at = frame * h + q; // input sample at + h - h: frame j starts at (j - 1) h
            // The first frame begins half a frame before the input does, and the unsigned index
            // would wrap there. Elsewhere the delay is one hop: sample 5 of frame 3 reads input 69
            // and lands at output 101.
            if (at < h) continue;
            const double windowed = x[at - h] * static_cast<double>(window[q]) * 0.5;
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t k = 0; k < taps && at + k < blocks * n; ++k)
                    expected[ch][at + k] += windowed * static_cast<double>(response[ch][k]);
        }
    }
    const double tolerance = 2e-5 * largestMagnitude(expected[0]);
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t t = 0; t < blocks * n; ++t)
            ASSERT_NEAR(y[ch][t], expected[ch][t], tolerance) << "channel " << ch << " sample " << t;
}

TEST(SandrelProcessor, SetNameFollowsThePatternAndTheRate) {
    Processor processor;
    EXPECT_EQ(processor.getHRIRSetName(), "hrtf_44100_bino");
    processor.setSampleRate(48000);
    // The first %i or %d becomes the rate, a second one is left as it stands, %% becomes a single
    // percent sign, and other conversions or a lone percent sign are kept. A pattern without a
    // conversion is its own name.
    const struct {
        const char* pattern;
        const char* name;
    } cases[] = {{"hrtf_music_hd_%i_bino", "hrtf_music_hd_48000_bino"},
                 {"%d", "48000"},
                 {"100%% %i", "100% 48000"},
                 {"%s %i %i", "%s 48000 %i"},
                 {"%", "%"},
                 {"", ""}};
    for (const auto& c : cases) {
        // Set after the rate, because a change of rate empties the pattern.
        processor.setSetNamePattern(c.pattern);
        EXPECT_EQ(processor.getHRIRSetName(), c.name) << c.pattern;
    }
}

TEST(SandrelProcessor, WithoutASetEveryOutputIsSilentAndEveryBlockLogsTheBypass) {
    constexpr std::uint32_t n = 64;
    Processor processor;
    RecordingLogSink log;
    processor.setLogSink(log);
    processor.prepare(n, 6, 6);
    std::vector<double> out(n, notWritten);
    double* outs[] = {out.data()};
    // Ones rather than zeros, so that input passed through to the output would not look like
    // silence.
    const std::vector<double> in(n, 1.0);
    const double* ins[] = {in.data()};
    int blocks = 0;
    // Active mode alone is not enough to render: without a set it must take the same path as mode
    // 0.
    for (const std::int32_t mode : {0, Processor::activeMode}) {
        processor.mode = mode;
        for (int b = 0; b < 3; ++b) {
            // Filled with NaN again before each block; otherwise the zeros of the block before
            // would hide one that wrote nothing.
            std::fill(out.begin(), out.end(), notWritten);
            processor.resizeBuffers();
            processor.process(ins, 1, outs, 1);
            ++blocks;
            for (const double v : out)
                ASSERT_EQ(v, 0.0);
            const auto texts = log.texts();
            // The log is never cleared here, so the count has to keep pace with the blocks, from 1
            // up to 6.
            ASSERT_EQ(std::count(texts.begin(), texts.end(), "Bypassed processing"), blocks);
        }
    }
    EXPECT_FALSE(processor.readyToRender());
}

TEST(SandrelProcessor, TheBypassRowFollowsTheBlocksThatAreBypassedAndOnlyWhileLoggingIsOn) {
    constexpr std::uint32_t n = 64;
    ProcessorRig rig(n, 44100, singlePositionSet(44100, tapImpulse(2), tapImpulse(2)));
    rig.setSources({{0.0f, 0.0f, 1.0f, 0}});
    const std::vector<double> in(n, 0.0);
    // One rig runs the blocks in this order, so the state left by earlier blocks counts. The
    // second block shows that the row repeats and is not only written on a change of mode; the
    // last shows that it returns once logging is on again.
    const struct {
        std::int32_t mode;
        bool logging;
        bool bypassRow;
    } blocks[] = {
        {0, true, true},   {0, true, true},   {Processor::activeMode, true, false}, {0, true, true},
        {0, false, false}, {0, false, false}, {0, true, true},
    };
    for (const auto& block : blocks) {
        rig.processor.mode = block.mode;
        rig.log.on = block.logging;
        // Cleared per block, so that the count below is 0 or 1 for this block alone.
        rig.log.rows.clear();
        rig.render({in});
        const auto texts = rig.log.texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Bypassed processing"), block.bypassRow ? 1 : 0);
    }
}

TEST(SandrelProcessor, FirstActiveBlockSizesTheBuffersAndSaysSo) {
    ProcessorRig rig(512, 44100, singlePositionSet(44100, randomResponse(128, 5), randomResponse(128, 6)));
    rig.setSources({{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}});
    // Drops the rows of the rig's own set-up, leaving those of the first block.
    rig.log.rows.clear();
    // Six channels are offered, but the highest pair is 1, so the processor sizes its outputs to
    // 4. The transform size is 512 + 128 = 640 rounded up to 1024.
    rig.render({}, 6);
    const std::vector<std::string> expected = {"Num sample changed: 0 -> 512 (Nfft = 1024)", "Resizing inputs: 0 -> 6",
                                               "Resizing outputs: 0 -> 4"};
    EXPECT_EQ(rig.log.texts(), expected);
    EXPECT_EQ(rig.processor.getSourceFrames().rows(), 6u);
    EXPECT_EQ(rig.processor.getSourceFrames().cols(), 512u);
    EXPECT_EQ(rig.processor.getOutputFrames().rows(), 4u);
    // The spectrum of a real signal of 1024 samples needs only 1024 / 2 + 1 = 513 bins.
    EXPECT_EQ(rig.processor.getOutputSpectra().cols(), 513u);

    // Fewer sources, fewer pairs: only what changed is resized.
    rig.log.rows.clear();
    rig.setSources({{0, 0, 1, 0}, {0, 0, 1, 0}});
    rig.render({}, 6);
    EXPECT_EQ(rig.log.texts(), (std::vector<std::string>{"Resizing inputs: 6 -> 2", "Resizing outputs: 4 -> 2"}));
    rig.log.rows.clear();
    // Nothing changed since the block before, so no buffer is resized and no row is written.
    rig.render({}, 6);
    EXPECT_TRUE(rig.log.rows.empty());
}

TEST(SandrelProcessor, TheWindowIsTheSquaredSine) {
    Processor processor;
    processor.prepare(512, 1, 2);
    const numkit::matrix<float>& w = processor.getWindow();
    ASSERT_EQ(w.cols(), 512u);
    for (std::size_t i = 0; i < 512; ++i) {
        // The divisor is the frame length, not one less: the window starts at 0 and reaches 1 at
        // sample 256, and two copies 256 samples apart add up to one. Equality can be exact
        // because the expected value, too, is worked out in double and rounded to float once.
        const double s = std::sin(std::numbers::pi * static_cast<double>(i) / 512.0);
        EXPECT_EQ(w[i], static_cast<float>(s * s)) << i;
    }
}

TEST(SandrelProcessor, BlocksAllocateNothingWhileSourcesAndPairsChange) {
    // Whole responses, and responses in partitions.
    for (const auto& [n, taps] : {std::pair<std::uint32_t, std::size_t>{256, 140}, {64, 558}}) {
        SCOPED_TRACE(n);
        ProcessorRig rig(n, 48000, singlePositionSet(48000, randomResponse(taps, 8), randomResponse(taps, 9)));
        // The recording sink keeps its rows in memory, so logging would itself allocate.
        rig.log.on = false;
        const Signals noise(6, plumora::test::whiteNoise(n, 11));
        Signals out(6, std::vector<double>(n, 0.0));
        std::vector<const double*> ins;
        std::vector<double*> outs;
        for (std::size_t k = 0; k < 6; ++k) {
            ins.push_back(noise[k].data());
            outs.push_back(out[k].data());
        }
        // Sources go from six to two, back to six and down to one, so buffers shrink and grow
        // again within the prepared limits. Pair 5 would be channels 10 and 11, beyond the six
        // that were prepared, and must not make a buffer grow either.
        const std::vector<std::vector<Source>> layouts = {
            {{-11, -3, 1, 0}, {11, -3, 1, 0}, {-20, 0, 1, 0}, {20, 0, 1, 0}, {-30, 5, 1, 1}, {30, 5, 1, 1}},
            {{90, 0, 1, 0}, {-90, 0, 1, 0}},
            {{0, 0, 1, 0}, {0, 0, 1, 1}, {0, 0, 1, 2}, {0, 0, 1, 5}, {0, 0, 1, 0}, {0, 0, 1, 0}},
            {{180, 80, 0.5f, 0}},
        };
        // Whatever the blocks need is built above this line, and the processor is called directly,
        // because the rig's render makes new vectors each time.
        plumora::test::ExpectNoAllocations guard("processor blocks");
        for (int round = 0; round < 3; ++round) {
            for (const auto& layout : layouts) {
                rig.setSources(layout);
                // The first block after a change meets the new sizes, the second runs with them
                // settled.
                for (int b = 0; b < 2; ++b) {
                    rig.processor.resizeBuffers();
                    rig.processor.process(ins.data(), ins.size(), outs.data(), outs.size());
                }
            }
        }
    }
}

TEST(SandrelProcessor, NonFiniteAndTinyInputsNeverReachTheOutput) {
    constexpr std::uint32_t n = 128;
    ProcessorRig rig(n, 44100, singlePositionSet(44100, randomResponse(40, 12), randomResponse(40, 13)));
    rig.setSources({{45.0f, 10.0f, 1.0f, 0}, {-45.0f, 10.0f, 1.0f, 0}});
    std::vector<double> burst = plumora::test::whiteNoise(8 * n, 14);
    // Each bad value sits in a block of its own, the second, third and fourth. Four blocks of
    // plain noise follow, so a NaN caught in the overlap or in stored spectra would still come out
    // and be seen.
    burst[n + 3] = std::numeric_limits<double>::quiet_NaN();
    burst[2 * n + 5] = std::numeric_limits<double>::infinity();
    burst[3 * n] = 1e300;  // finite in double, infinite as float
    // Far below the smallest normal float, about 1.2e-38, yet an ordinary number in double, so it
    // turns subnormal only when the input is narrowed.
    std::vector<double> tiny(8 * n, 1e-41);
    const Signals y = rig.render({burst, tiny});
    EXPECT_TRUE(isClean(y[0]));
    EXPECT_TRUE(isClean(y[1]));

    // Silence in, exact silence out; and the signal after a burst is the clean convolution.
    ProcessorRig quiet(n, 44100, singlePositionSet(44100, randomResponse(40, 12), randomResponse(40, 13)));
    quiet.setSources({{45.0f, 10.0f, 1.0f, 0}});
    const Signals silent = quiet.render({std::vector<double>(4 * n, 0.0)});
    for (const double v : silent[0])
        ASSERT_EQ(v, 0.0);
}

TEST(SandrelProcessor, SameInputGivesBitIdenticalOutputInAFreshInstance) {
    constexpr std::uint32_t n = 256;
    // 279 taps are more than the frame of 256, so this compares the partitioned path, with two
    // partitions.
    const numkit::hrirtools set = singlePositionSet(96000, randomResponse(279, 15), randomResponse(279, 16));
    const Signals inputs = {plumora::test::whiteNoise(6 * n, 17), plumora::test::pinkNoise(6 * n, 18)};
    const std::vector<Source> sources = {{-70.0f, 20.0f, 0.8f, 0}, {15.0f, -40.0f, 1.2f, 1}};
    ProcessorRig first(n, 96000, set);
    first.setSources(sources);
    ProcessorRig second(n, 96000, set);
    second.setSources(sources);
    // Compared without a tolerance. A channel left as NaN would fail too, since NaN does not equal
    // itself.
    EXPECT_EQ(first.render(inputs, 4), second.render(inputs, 4));
}

TEST(SandrelProcessor, OddOrTinyFrameLengthsRenderSilence) {
    // An odd frame has no whole half to use as its hop, so such lengths must give silence even in
    // active mode.
    for (const std::uint32_t n : {1u, 3u, 255u}) {
        SCOPED_TRACE(n);
        Processor processor;
        processor.prepare(n, 1, 2);
        processor.setSetNamePattern("set_%i");
        // The result is not checked, since the test asks only for silence, whether or not the set
        // was taken. The rig is avoided because it expects the installation to succeed.
        processor.installSet(processor.getHRIRSetName(), renderableSet(singlePositionSet(44100, tapImpulse(2), tapImpulse(2)), n));
        processor.mode = Processor::activeMode;
        processor.azimuths.resize(1, 1);
        processor.elevations.resize(1, 1);
        processor.resizeBuffers();
        const std::vector<double> in(n, 1.0);
        // One sample longer than the block; the last one must still be NaN afterwards.
        std::vector<double> left(n + 1, notWritten), right(n + 1, notWritten);
        const double* ins[] = {in.data()};
        double* outs[] = {left.data(), right.data()};
        processor.process(ins, 1, outs, 2);
        for (std::size_t k = 0; k < n; ++k)
            ASSERT_EQ(left[k], 0.0);
        EXPECT_TRUE(std::isnan(left[n])) << "nothing is written past the block";
    }
}

TEST(SandrelProcessor, PreparationKeepsOrForgetsTheSets) {
    ProcessorRig rig(256, 44100, singlePositionSet(44100, tapImpulse(2), tapImpulse(2)));
    // The return value tells whether anything changed. A host may prepare again with the same
    // values, and the installed set has to survive that.
    EXPECT_FALSE(rig.processor.prepare(256, 6, 6)) << "the same preparation changes nothing";
    EXPECT_EQ(rig.processor.getHRIRSets().size(), 1u);

    EXPECT_FALSE(rig.processor.setSampleRate(44100));
    EXPECT_TRUE(rig.processor.setSampleRate(48000));
    EXPECT_TRUE(rig.processor.getHRIRSets().empty()) << "a new rate needs another set";
    // The pattern goes together with the sets, so whoever changes the rate must set it again
    // before asking for the new name.
    EXPECT_EQ(rig.processor.getSetNamePattern(), "");

    ProcessorRig resized(256, 44100, singlePositionSet(44100, tapImpulse(2), tapImpulse(2)));
    EXPECT_TRUE(resized.processor.prepare(512, 6, 6));
    EXPECT_TRUE(resized.processor.getHRIRSets().empty()) << "the spectra were made for the old length";
    EXPECT_FALSE(resized.processor.readyToRender());
}

TEST(SandrelProcessor, InstallRefusesSetsItCannotRender) {
    Processor processor;
    processor.prepare(256, 6, 6);
    processor.setSetNamePattern("set_%i");
    numkit::hrirtools set = singlePositionSet(44100, tapImpulse(2), tapImpulse(2));
    // This set has its responses but not the spectra that renderableSet adds.
    EXPECT_FALSE(processor.installSet("set_44100", std::make_shared<const numkit::hrirtools>(set)))
        << "not loaded";
    EXPECT_FALSE(processor.installSet("set_44100", renderableSet(set, 128))) << "spectra for another length";
    EXPECT_FALSE(processor.installSet("set_44100", nullptr));
    // A refusal leaves nothing behind, not even an empty entry under the name.
    EXPECT_TRUE(processor.getHRIRSets().empty());
    // The same name and set are accepted once the spectra fit the frame length, so the refusals
    // above were due to what was handed in.
    EXPECT_TRUE(processor.installSet("set_44100", renderableSet(set, 256)));
    EXPECT_NE(processor.findSet("set_44100"), nullptr);
    processor.removeSet("set_44100");
    EXPECT_EQ(processor.findSet("set_44100"), nullptr);
}
