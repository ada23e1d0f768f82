/*
 * Drives numkit::fftfilt from its argument checks up to a complete block convolver. A filter gets
 * its size from init; fftforward then turns rows of samples into rows of n/2 + 1 bins, and
 * fftbackward turns bins into samples, keeping whatever does not fit the output as a tail for the
 * next call. That tail is the state the calls share, so several tests repeat fftbackward and
 * follow it by hand-computed numbers. The last test runs filters while other threads plan with
 * FFTW directly.
 */
#include "ExpectFailure.h"

#include "tests/support/AllocationCounter.h"

#include <numkit/fftfilt>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fftw3.h>

namespace {

using numkit::ckiss;
using numkit::fftfilt;
using numkit::matrix;
using plumora::test::expectNumkitFailure;

std::vector<float> elementsOf(const matrix<float>& m) { return {m.begin(), m.end()}; }

// Elements are compared in storage order, so a matrix of several rows is expected as one flat
// list, row after row. The size assertion leaves this helper before the loop could index past the
// shorter side.
void expectElementsNear(const matrix<float>& m, const std::vector<float>& expected, float tolerance = 1e-5f) {
    ASSERT_EQ(m.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(m[k], expected[k], tolerance) << "element " << k;
}

fftfilt filterOfSize(int n) {
    fftfilt filter;
    filter.init(n);
    return filter;
}

TEST(NumkitFftFilter, InitNeedsAPowerOfTwoOfAtLeastTwo) {
    fftfilt filter;
    // 1 is a power of two, so it passes that check and is refused by the lower limit with a
    // message of its own; the other four fail the power-of-two check, zero and the negative size
    // included.
    for (const int n : {1000, 0, -8, 3, 1}) {
        SCOPED_TRACE(n);
        expectNumkitFailure([&] { filter.init(n); }, "numkit/fftfilt", "init",
                            n == 1 ? "Audio buffer size must be at least 2." : "Audio buffer size must be a power of 2.");
        EXPECT_EQ(filter.size(), 0);
    }
    // One filter goes through all the sizes, so each pass after the first also checks
    // re-initialisation. The last pass leaves 65536, which the failed call below must not disturb.
    for (const int n : {2, 8, 1024, 65536}) {
        SCOPED_TRACE(n);
        filter.init(n);
        EXPECT_EQ(filter.size(), n);
    }
    // A failed re-initialisation keeps the working filter.
    expectNumkitFailure([&] { filter.init(1000); }, "numkit/fftfilt", "init", "Audio buffer size must be a power of 2.");
    EXPECT_EQ(filter.size(), 65536);
}

TEST(NumkitFftFilter, TransformsBeforeInitFailInsteadOfRunningWithoutAPlan) {
    fftfilt filter;
    matrix<ckiss> spectrum;
    // A filter without init reports size 0, and these shapes would suit that size: 0 samples in,
    // 0/2 + 1 = 1 bin, 0 samples out. Size checks alone would therefore let the calls through, and
    // the initialisation check has to stop them.
    expectNumkitFailure([&] { filter.fftforward(matrix<float>(1, 0), spectrum); }, "numkit/fftfilt", "fftforward",
                        "FFT filter is not initialised.");
    EXPECT_TRUE(spectrum.empty());
    matrix<float> out(1, 0);
    expectNumkitFailure([&] { filter.fftbackward(matrix<ckiss>(1, 1), out); }, "numkit/fftfilt", "fftbackward",
                        "FFT filter is not initialised.");
}

TEST(NumkitFftFilter, SizeChecksNameTheirNumbers) {
    fftfilt big = filterOfSize(1024);
    // The spectrum already has the shape for 1024 (1024/2 + 1 = 513 bins), so the comparison shows
    // that a refused call neither reshapes nor overwrites it.
    matrix<ckiss> spectrum(1, 513);
    const matrix<ckiss> before = spectrum;
    expectNumkitFailure([&] { big.fftforward(matrix<float>(1, 1025), spectrum); }, "numkit/fftfilt", "fftforward",
                        "Input buffer size must be smaller or equal to 1024");
    EXPECT_EQ(spectrum, before);

    fftfilt filter = filterOfSize(8);
    struct Case {
        const char* name;
        std::uint64_t spectrumRows, spectrumColumns, outputRows, outputColumns;
        std::string message;
    };
    // Size 8 means 5 bins. The last two cases are wrong in several ways at once and fix the order
    // of the checks: bins, then rows, then width. With 6 bins, 2 rows against 1 and 9 columns, the
    // bins are reported.
    const std::vector<Case> cases = {
        {"spectrum of 4 bins", 1, 4, 1, 4, "Input buffer size must be equal to 5"},
        {"two output rows for one spectrum", 1, 5, 2, 4, "Output channel size must be equal to input."},
        {"output of 9 columns", 1, 5, 1, 9, "Ouput buffer size must be smaller or equal to 8"},
        {"bins are checked first", 2, 6, 1, 9, "Input buffer size must be equal to 5"},
        {"rows before width", 2, 5, 1, 9, "Output channel size must be equal to input."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling with 3 makes even a write of zeros visible.
        matrix<float> out(c.outputRows, c.outputColumns, 3.0f);
        const matrix<float> outBefore = out;
        expectNumkitFailure([&] { filter.fftbackward(matrix<ckiss>(c.spectrumRows, c.spectrumColumns), out); },
                            "numkit/fftfilt", "fftbackward", c.message);
        EXPECT_EQ(out, outBefore);
        // The checks come before the tail is shaped, so after each refusal there is still none.
        EXPECT_TRUE(filter.tail().empty());
    }
}

TEST(NumkitFftFilter, ForwardShapesTheSpectrum) {
    fftfilt filter = filterOfSize(8);
    matrix<ckiss> spectrum;
    // A single 1 followed by padding zeros has the value 1 + 0i in every bin, so this also shows
    // that a short input is padded to 8 samples.
    filter.fftforward(matrix<float>(1, 1, 1.0f), spectrum);
    ASSERT_EQ(spectrum.rows(), 1u);
    ASSERT_EQ(spectrum.cols(), 5u);
    for (const ckiss& bin : spectrum) {
        EXPECT_FLOAT_EQ(bin.r, 1.0f);
        EXPECT_FLOAT_EQ(bin.i, 0.0f);
    }
    // The same matrix is reused and grows to one spectrum row for each input row; the bin count
    // depends on the filter size, not on the 3 samples given.
    filter.fftforward(matrix<float>({{1, 2, 3}, {4, 5, 6}}), spectrum);
    EXPECT_EQ(spectrum.rows(), 2u);
    EXPECT_EQ(spectrum.cols(), 5u);
}

TEST(NumkitFftFilter, ForwardMatchesANaiveDft) {
    constexpr int n = 64;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    matrix<float> rows(3, 40);
    for (float& x : rows)
        x = sample(random);
    fftfilt filter = filterOfSize(n);
    matrix<ckiss> spectrum(7, 2); // the wrong shape, and more rows than needed
    filter.fftforward(rows, spectrum);
    ASSERT_EQ(spectrum.rows(), 3u);
    ASSERT_EQ(spectrum.cols(), n / 2 + 1u);
    for (std::uint64_t i = 0; i < rows.rows(); ++i)
        for (int k = 0; k <= n / 2; ++k) {
            // The sum stops at the 40 samples given because the padding up to 64 adds nothing. It
            // runs in double precision to keep the reference's own rounding far below the
            // tolerance, and it has no scale factor, so the forward transform must be unscaled
            // too.
            std::complex<double> expected;
            for (std::uint64_t t = 0; t < rows.cols(); ++t)
                expected += static_cast<double>(rows(i, t))
                            * std::polar(1.0, -2.0 * std::numbers::pi * k * static_cast<double>(t) / n);
            EXPECT_NEAR(spectrum(i, k).r, expected.real(), 1e-5) << i << ", bin " << k;
            EXPECT_NEAR(spectrum(i, k).i, expected.imag(), 1e-5) << i << ", bin " << k;
        }
}

TEST(NumkitFftFilter, FullWidthRoundTripKeepsNoTail) {
    fftfilt filter = filterOfSize(8);
    const matrix<float> row({{1, -2, 3, 0.5f, 5, 6, -7, 8}});
    matrix<ckiss> spectrum;
    filter.fftforward(row, spectrum);
    matrix<float> out(1, 8);
    // Since the forward transform is unscaled, getting the row back means the backward one divides
    // by 8. All 8 samples fit the output, which leaves 8 - 8 = 0 columns of tail.
    filter.fftbackward(spectrum, out);
    expectElementsNear(out, elementsOf(row));
    EXPECT_EQ(filter.tail().rows(), 1u);
    EXPECT_EQ(filter.tail().cols(), 0u);
}

TEST(NumkitFftFilter, HalfWidthCallsOverlapTheirTails) {
    fftfilt filter = filterOfSize(8);
    matrix<ckiss> spectrum;
    filter.fftforward(matrix<float>({{1, 2, 3, 4, 5, 6, 7, 8}}), spectrum);
    // Each call returns samples 1 to 4 and keeps 5 to 8, with the previous tail added from offset
    // 2, half the output width. In the second call 3 + 5 = 8 and 4 + 6 = 10 go out, while the old
    // 7 and 8 reach the new tail: 5 + 7 = 12, 6 + 8 = 14, then 7, 8. The third call gives 3 + 12 =
    // 15 and 4 + 14 = 18, and from there the values repeat.
    const std::vector<std::vector<float>> outputs = {{1, 2, 3, 4}, {1, 2, 8, 10}, {1, 2, 15, 18}, {1, 2, 15, 18}};
    const std::vector<std::vector<float>> tails = {{5, 6, 7, 8}, {12, 14, 7, 8}, {12, 14, 7, 8}, {12, 14, 7, 8}};
    matrix<float> out(1, 4);
    for (std::size_t call = 0; call < outputs.size(); ++call) {
        SCOPED_TRACE(call);
        filter.fftbackward(spectrum, out);
        expectElementsNear(out, outputs[call]);
        expectElementsNear(filter.tail(), tails[call]);
    }
}

TEST(NumkitFftFilter, TailFollowsTheRowCountKeepingItsOverlap) {
    fftfilt filter = filterOfSize(8);
    matrix<ckiss> spectrum;
    filter.fftforward(matrix<float>({{1, 2, 3, 4, 5, 6, 7, 8}}), spectrum);
    matrix<float> out(1, 4);
    filter.fftbackward(spectrum, out);
    // The first row continues with the tail 5, 6, 7, 8 from the call before; the added second row
    // must start from a tail of zeros, so its lone 1 comes out unchanged.
    filter.fftforward(matrix<float>({{1, 2, 3, 4, 5, 6, 7, 8}, {1, 0, 0, 0, 0, 0, 0, 0}}), spectrum);
    matrix<float> two(2, 4);
    filter.fftbackward(spectrum, two);
    expectElementsNear(two, {1, 2, 8, 10, 1, 0, 0, 0});
    expectElementsNear(filter.tail(), {12, 14, 7, 8, 0, 0, 0, 0});
}

TEST(NumkitFftFilter, ReinitialisingKeepsTheTailAndShapingItLeavesTheBlocksNothingToAllocate) {
    fftfilt filter = filterOfSize(8);
    matrix<ckiss> spectrum;
    filter.fftforward(matrix<float>({{1, 2, 3, 4, 5, 6, 7, 8}}), spectrum);
    matrix<float> out(1, 4);
    filter.fftbackward(spectrum, out);
    filter.fftbackward(spectrum, out);
    expectElementsNear(filter.tail(), {12, 14, 7, 8});

    // A new size, as for a new set: the tail stays, and is shaped for outputs of 4 samples from
    // transforms of 16 (12 samples, the first 4 kept) with room for three rows.
    filter.init(16);
    expectElementsNear(filter.tail(), {12, 14, 7, 8});
    filter.shapeTail(1, 4, 3);
    expectElementsNear(filter.tail(), {12, 14, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0});
    // The next call adds the kept tail at offset 2 (half the output) as if nothing had happened.
    matrix<ckiss> silence(1, 9);
    filter.fftbackward(silence, out);
    expectElementsNear(out, {0, 0, 12, 14});

    // Up to the room given, the row count changes in place.
    matrix<ckiss> three(3, 9);
    // Inputs and outputs are made before the guard, which leaves only the filter's own work under
    // it. The rows go from 1 to 3, back to 1 and up to 3 again, within the room for three asked of
    // shapeTail.
    matrix<float> threeOut(3, 4);
    plumora::test::ExpectNoAllocations guard("tail within its room");
    filter.fftbackward(three, threeOut);
    filter.fftbackward(silence, out);
    filter.fftbackward(three, threeOut);
}

// Frames of n samples at hop n/2 under the sin^2 window, each convolved through the filter and
// overlap-added, must equal the direct convolution delayed by one hop.
struct OverlapAddCase {
    // A frame convolved with the response is frame + taps - 1 samples long and must fit fftSize,
    // or its end wraps round onto its start. The case 12, 5, 16 fits exactly: 12 + 5 - 1 = 16.
    int frame;
    int taps;
    int fftSize;
};

void PrintTo(const OverlapAddCase& c, std::ostream* os) {
    *os << "frame " << c.frame << ", " << c.taps << " taps, FFT " << c.fftSize;
}

class NumkitFftFilterOverlapAdd : public ::testing::TestWithParam<OverlapAddCase> {};

TEST_P(NumkitFftFilterOverlapAdd, MatchesDirectConvolution) {
    const auto [n, taps, fftSize] = GetParam();
    const int hop = n / 2;
    // The seed depends on the case, so each case has its own signal but repeats it on every run.
    std::mt19937 random(static_cast<unsigned>(n * 31 + taps));
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> signal(static_cast<std::size_t>(hop) * 200);
    for (float& x : signal)
        x = sample(random);
    matrix<float> response(1, static_cast<std::uint64_t>(taps));
    for (float& x : response)
        x = sample(random);

    fftfilt filter = filterOfSize(fftSize);
    matrix<ckiss> responseSpectrum;
    // The response is padded to the same transform size as the frames, which is what lets the two
    // spectra be multiplied bin by bin.
    filter.fftforward(response, responseSpectrum);

    matrix<float> window(1, static_cast<std::uint64_t>(n));
    // Two windows half a frame apart add up to 1, since sin^2 + cos^2 = 1: for n = 8, samples 2
    // and 6 both weigh 0.5. Overlapped frames therefore restore the signal's level without a
    // correction.
    for (int i = 0; i < n; ++i)
        window[i] = static_cast<float>(std::pow(std::sin(std::numbers::pi * i / n), 2.0));
    matrix<float> frame(1, static_cast<std::uint64_t>(n));
    matrix<float> previousInput(1, static_cast<std::uint64_t>(hop));
    matrix<float> previousOutput(1, static_cast<std::uint64_t>(hop));
    matrix<float> outputFrame(1, static_cast<std::uint64_t>(n));
    matrix<ckiss> spectrum;
    std::vector<float> output(signal.size());

    auto renderHop = [&](std::size_t pos) {
        for (int k = 0; k < hop; ++k) {
            // The old half must be read before the next line replaces it with the new hop.
            frame[k] = previousInput[k];
            frame[hop + k] = previousInput[k] = signal[pos + k];
        }
        frame *= window;
        filter.fftforward(frame, spectrum);
        for (std::uint64_t b = 0; b < spectrum.cols(); ++b) {
            const ckiss x = spectrum[b];
            const ckiss h = responseSpectrum[b];
            spectrum[b] = {x.r * h.r - x.i * h.i, x.r * h.i + x.i * h.r};
        }
        filter.fftbackward(spectrum, outputFrame);
        for (int k = 0; k < hop; ++k) {
            // The frame begins with the previous hop of input, so its first half completes the
            // output for that hop. This is where the delay of one hop comes from.
            output[pos + k] = outputFrame[k] + previousOutput[k];
            previousOutput[k] = outputFrame[hop + k];
        }
    };
    renderHop(0); // settles every shape
    {
        plumora::test::ExpectNoAllocations guard("overlap-add hops");
        for (std::size_t pos = hop; pos < signal.size(); pos += hop)
            renderHop(pos);
    }

    double peak = 0.0;
    std::vector<double> expected(signal.size());
    for (std::size_t t = static_cast<std::size_t>(hop); t < signal.size(); ++t) {
        const std::size_t at = t - hop;
        // The second condition keeps the signal index from going below 0 near the start. Outputs
        // before the first hop stay at an expected 0, because the first frame begins with silence.
        for (int j = 0; j < taps && static_cast<std::size_t>(j) <= at; ++j)
            expected[t] += static_cast<double>(response[j]) * signal[at - j];
        peak = std::max(peak, std::abs(expected[t]));
    }
    double worst = 0.0;
    for (std::size_t t = 0; t < signal.size(); ++t)
        worst = std::max(worst, std::abs(output[t] - expected[t]));
    // The limit is relative to the loudest expected sample, as single-precision error grows with
    // the level.
    EXPECT_LT(worst, 1e-5 * peak) << "peak " << peak;
}

// The tails, fftSize - frame, differ against the hop: 256 taps leave 256 samples for a hop of 128,
// one tap leaves none, and 12 in 16 leaves 4 for a hop of 6.
INSTANTIATE_TEST_SUITE_P(Frames, NumkitFftFilterOverlapAdd,
                         ::testing::Values(OverlapAddCase{64, 20, 128}, OverlapAddCase{512, 128, 1024},
                                           OverlapAddCase{256, 256, 512}, OverlapAddCase{8, 1, 8},
                                           // A tail shorter than a hop still lands one hop on.
                                           OverlapAddCase{12, 5, 16}),
                         [](const auto& testCase) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique in the suite, so a new case needs a new pair of frame and
                             // taps.
                             return "frame" + std::to_string(testCase.param.frame) + "taps"
                                    + std::to_string(testCase.param.taps);
                         });

} // namespace

// Inside a host, other plug-ins may plan with the same FFTW library on their own threads, past our
// own lock; FFTW's planner lock must then keep both sides' plans whole.
TEST(NumkitFftFilter, PlansStayWholeWhileSomethingElsePlansOnOtherThreads) {
    constexpr int rounds = 150;
    filterOfSize(32); // the product has been prepared once before any of this
    std::vector<std::thread> threads;
    // Each filter thread counts in its own element, so the counters need no lock; they are read
    // after the joins.
    std::vector<int> wrongSpectra(2, 0);
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &wrongSpectra] {
            for (int round = 0; round < rounds; ++round) {
                fftfilt filter = filterOfSize(64 << (round % 4));
                matrix<ckiss> spectrum;
                filter.fftforward(matrix<float>(1, 1, 1.0f), spectrum);
                for (const ckiss& bin : spectrum)
                    if (bin.r != 1.0f || bin.i != 0.0f) ++wrongSpectra[static_cast<std::size_t>(t)];
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t] {
            // What another plug-in would do: plan and destroy without our lock.
            for (int round = 0; round < rounds; ++round) {
                // The sizes are 96, 192 and 384, never one of the filter's 64 to 512, and t keeps
                // the two threads on different sizes in the same round.
                const int n = 96 << ((round + t) % 3);
                float* in = fftwf_alloc_real(static_cast<std::size_t>(n));
                fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
                // FFTW_ESTIMATE plans without running trial transforms. The plan is never
                // executed, so the arrays can stay unfilled.
                fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
                ASSERT_NE(plan, nullptr);
                fftwf_destroy_plan(plan);
                fftwf_free(out);
                fftwf_free(in);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrongSpectra, (std::vector<int>{0, 0}));
}
