// The filter's real transforms run on complex transforms of half their size plus a step of our
// own: against a double-precision transform they must stay within single-precision rounding at
// every size the binaural engine can ask for, and the step's vector path must give the bits of
// its plain one.

#include <numkit/fftfilt>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using numkit::ckiss;
using numkit::fftfilt;
using numkit::matrix;
using cdouble = std::complex<double>;

/** Bit for bit, -0 and +0 apart; empty rows are equal (memcmp must not see their null data). */
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

/** In-place radix-2 transform in double precision, every twiddle taken from its own angle:
    sign -1 forward, +1 inverse (unnormalised). */
void referenceTransform(std::vector<cdouble>& a, int sign) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
        for (std::size_t start = 0; start < n; start += length)
            for (std::size_t k = 0; k < length / 2; ++k) {
                const cdouble w = std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(k)
                                                      / static_cast<double>(length));
                const cdouble u = a[start + k];
                const cdouble v = a[start + k + length / 2] * w;
                a[start + k] = u + v;
                a[start + k + length / 2] = u - v;
            }
}

std::vector<float> randomRow(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> row(n);
    for (float& x : row)
        x = sample(random);
    return row;
}

/** sqrt(sum |got - expected|^2 / sum |expected|^2) */
template <typename Got, typename Expected>
double relativeRms(const Got& got, const Expected& expected, std::size_t count) {
    double error = 0.0;
    double energy = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        error += std::norm(got(k) - expected(k));
        energy += std::norm(expected(k));
    }
    return std::sqrt(error / energy);
}

std::string scientific(double value) {
    std::ostringstream text;
    text.precision(3);
    text << std::scientific << value;
    return text.str();
}

// Every power of two from the smallest transform to well past any the engine plans (a frame of
// the largest block with a response of the longest set).
std::vector<int> sizesUsed() {
    std::vector<int> sizes;
    for (int n = 2; n <= 65536; n *= 2)
        sizes.push_back(n);
    return sizes;
}

// Single-precision transforms of random rows keep errors of about 1e-7 of the signal; a
// mistaken twiddle, sign or scale shows errors of its own size.
constexpr double bound = 3e-7;

TEST(NumkitRealTransformAccuracy, ForwardStaysWithinRoundingOfADoubleTransformAtEverySize) {
    double worst = 0.0;
    for (const int n : sizesUsed()) {
        SCOPED_TRACE("size " + std::to_string(n));
        const auto count = static_cast<std::size_t>(n);
        const std::vector<float> row = randomRow(count, static_cast<unsigned>(n));
        fftfilt filter;
        filter.init(n);
        matrix<float> rows(1, count);
        std::copy(row.begin(), row.end(), rows.data());
        matrix<ckiss> spectrum;
        filter.fftforward(rows, spectrum);
        ASSERT_EQ(spectrum.cols(), count / 2 + 1);

        std::vector<cdouble> expected(row.begin(), row.end());
        referenceTransform(expected, -1);
        const double error = relativeRms([&](std::size_t k) { return cdouble(spectrum(0, k).r, spectrum(0, k).i); },
                                         [&](std::size_t k) { return expected[k]; }, count / 2 + 1);
        EXPECT_LT(error, bound);
        worst = std::max(worst, error);
        // The first and the middle bins of a real row are real.
        EXPECT_EQ(spectrum(0, 0).i, 0.0f);
        EXPECT_EQ(spectrum(0, count / 2).i, 0.0f);
    }
    RecordProperty("worstRelativeRms", scientific(worst));
}

TEST(NumkitRealTransformAccuracy, PairsStayWithinRoundingOfADoubleTransformAtEverySize) {
    // Two rows through one complex transform: each spectrum as close as a row's own, also after
    // a longer pair left samples behind (the engine's frames are half the size).
    double worst = 0.0;
    for (const int n : sizesUsed()) {
        SCOPED_TRACE("size " + std::to_string(n));
        const auto count = static_cast<std::size_t>(n);
        fftfilt filter;
        filter.init(n);
        std::vector<ckiss> a(count / 2 + 1);
        std::vector<ckiss> b(count / 2 + 1);
        const std::vector<float> noise = randomRow(count, 5);
        filter.forwardPair(noise.data(), noise.data(), count, a.data(), b.data());
        for (const std::size_t length : {count, count / 2}) {
            const std::vector<float> first = randomRow(length, static_cast<unsigned>(n + length));
            const std::vector<float> second = randomRow(length, static_cast<unsigned>(7 * n + length));
            filter.forwardPair(first.data(), second.data(), length, a.data(), b.data());
            for (const auto& [row, got] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
                std::vector<cdouble> expected(count);
                std::copy(row->begin(), row->end(), expected.begin());
                referenceTransform(expected, -1);
                const double error = relativeRms([&](std::size_t k) { return cdouble((*got)[k].r, (*got)[k].i); },
                                                 [&](std::size_t k) { return expected[k]; }, count / 2 + 1);
                EXPECT_LT(error, bound) << "length " << length;
                worst = std::max(worst, error);
                EXPECT_EQ((*got)[0].i, 0.0f);
                EXPECT_EQ((*got)[count / 2].i, 0.0f);
            }
        }
    }
    RecordProperty("worstRelativeRms", scientific(worst));
}

TEST(NumkitRealTransformAccuracy, ShortRowsAreZeroPaddedAtEverySize) {
    // The engine transforms frames of half the size; what a longer row left must read as zero.
    for (const int n : sizesUsed()) {
        SCOPED_TRACE("size " + std::to_string(n));
        const auto count = static_cast<std::size_t>(n);
        fftfilt filter;
        filter.init(n);
        matrix<float> full(1, count);
        const std::vector<float> noise = randomRow(count, 99);
        std::copy(noise.begin(), noise.end(), full.data());
        matrix<ckiss> spectrum;
        filter.fftforward(full, spectrum);

        const std::vector<float> row = randomRow(count / 2, static_cast<unsigned>(n) + 1);
        matrix<float> half(1, count / 2);
        std::copy(row.begin(), row.end(), half.data());
        filter.fftforward(half, spectrum);
        std::vector<cdouble> expected(count);
        std::copy(row.begin(), row.end(), expected.begin());
        referenceTransform(expected, -1);
        EXPECT_LT(relativeRms([&](std::size_t k) { return cdouble(spectrum(0, k).r, spectrum(0, k).i); },
                              [&](std::size_t k) { return expected[k]; }, count / 2 + 1),
                  bound);
    }
}

TEST(NumkitRealTransformAccuracy, InverseStaysWithinRoundingOfADoubleTransformAtEverySize) {
    double worst = 0.0;
    for (const int n : sizesUsed()) {
        SCOPED_TRACE("size " + std::to_string(n));
        const auto count = static_cast<std::size_t>(n);
        const std::size_t bins = count / 2 + 1;
        // The half spectrum of a random real row, rounded to float; the reference inverse takes
        // exactly those bins (the imaginary parts of the first and middle ones count as zero).
        const std::vector<float> row = randomRow(count, static_cast<unsigned>(3 * n));
        std::vector<cdouble> exact(row.begin(), row.end());
        referenceTransform(exact, -1);
        matrix<ckiss> spectrum(1, bins);
        for (std::size_t k = 0; k < bins; ++k)
            spectrum(0, k) = ckiss{static_cast<float>(exact[k].real()), static_cast<float>(exact[k].imag())};
        spectrum(0, 0).i = 0.0f;
        spectrum(0, bins - 1).i = 0.0f;
        std::vector<cdouble> full(count);
        for (std::size_t k = 0; k < bins; ++k)
            full[k] = cdouble(spectrum(0, k).r, spectrum(0, k).i);
        for (std::size_t k = bins; k < count; ++k)
            full[k] = std::conj(full[count - k]);
        referenceTransform(full, +1);

        fftfilt filter;
        filter.init(n);
        matrix<float> out(1, count); // full width: the output is the whole inverse over n
        filter.fftbackward(spectrum, out);
        const double error = relativeRms([&](std::size_t k) { return cdouble(out(0, k)); },
                                         [&](std::size_t k) { return full[k] / static_cast<double>(n); }, count);
        EXPECT_LT(error, bound);
        worst = std::max(worst, error);
    }
    RecordProperty("worstRelativeRms", scientific(worst));
}

TEST(NumkitRealTransformAccuracy, InverseIgnoresTheImaginaryPartsOfTheRealBins) {
    // Those parts of a real row's spectrum are zero; the inverse takes them as zero whatever
    // they hold, as a real inverse transform does.
    constexpr int n = 16;
    matrix<ckiss> spectrum(1, n / 2 + 1);
    spectrum(0, 0) = ckiss{3.0f, 5.0f};
    spectrum(0, n / 2) = ckiss{1.0f, -7.0f};
    fftfilt filter;
    filter.init(n);
    matrix<float> out(1, n);
    filter.fftbackward(spectrum, out);
    for (int k = 0; k < n; ++k)
        EXPECT_FLOAT_EQ(out(0, static_cast<std::uint64_t>(k)), (3.0f + (k % 2 == 0 ? 1.0f : -1.0f)) / n) << k;
}

std::vector<ckiss> randomBins(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::vector<ckiss> bins(count);
    for (ckiss& bin : bins)
        bin = ckiss{value(random), value(random)};
    return bins;
}

TEST(NumkitRealTransformAccuracy, VectorStepGivesThePlainStepsBits) {
    if (numkit::detail::halfStepAvx == nullptr)
        GTEST_SKIP() << "no AVX on this processor";
    EXPECT_EQ(numkit::detail::halfStep, numkit::detail::halfStepAvx);
    // Every count up to a few vectors (whole vectors, a tail, the middle bin on either side),
    // and the sizes of the engine's usual transforms; both scales the filter uses and one that
    // rounds.
    std::vector<std::uint64_t> counts;
    for (std::uint64_t m = 1; m <= 40; ++m)
        counts.push_back(m);
    counts.insert(counts.end(), {256, 512, 1024, 4096});
    for (const std::uint64_t m : counts)
        for (const float scale : {0.5f, 1.0f, 0.3f}) {
            SCOPED_TRACE("m " + std::to_string(m) + ", scale " + std::to_string(scale));
            std::vector<ckiss> in = randomBins(m + 1, static_cast<unsigned>(m));
            const std::vector<ckiss> twiddle = randomBins(m, static_cast<unsigned>(m) + 7);
            // Signed zeros, subnormals and huge values take the same path through both.
            if (m > 3) {
                in[1] = ckiss{-0.0f, 0.0f};
                in[m - 1] = ckiss{1e-40f, -1e-41f};
                in[2] = ckiss{3e37f, -2e38f};
            }
            std::vector<ckiss> plain(m + 1, ckiss{42.0f, 42.0f});
            std::vector<ckiss> vector = plain;
            numkit::detail::halfStepPlain(in.data(), twiddle.data(), plain.data(), m, scale);
            numkit::detail::halfStepAvx(in.data(), twiddle.data(), vector.data(), m, scale);
            ASSERT_EQ(std::memcmp(plain.data(), vector.data(), plain.size() * sizeof(ckiss)), 0);
            // Bin 0 and bin m belong to the caller: neither step writes them.
            EXPECT_EQ(plain[0], (ckiss{42.0f, 42.0f}));
            EXPECT_EQ(plain[m], (ckiss{42.0f, 42.0f}));
        }
}

TEST(NumkitRealTransformAccuracy, VectorPairSplitGivesThePlainOnesBits) {
    if (numkit::detail::pairSplitAvx == nullptr)
        GTEST_SKIP() << "no AVX on this processor";
    EXPECT_EQ(numkit::detail::pairSplit, numkit::detail::pairSplitAvx);
    for (std::uint64_t m = 1; m <= 40; ++m) {
        SCOPED_TRACE("m " + std::to_string(m));
        std::vector<ckiss> z = randomBins(2 * m, static_cast<unsigned>(m) + 3);
        if (m > 3) {
            z[1] = ckiss{-0.0f, 0.0f};
            z[2 * m - 1] = ckiss{1e-40f, -0.0f};
            z[m] = ckiss{3e37f, -2e38f};
        }
        std::vector<ckiss> plainA(m + 2, ckiss{42.0f, 42.0f});
        std::vector<ckiss> plainB = plainA;
        std::vector<ckiss> vectorA = plainA;
        std::vector<ckiss> vectorB = plainA;
        numkit::detail::pairSplitPlain(z.data(), plainA.data(), plainB.data(), m);
        numkit::detail::pairSplitAvx(z.data(), vectorA.data(), vectorB.data(), m);
        ASSERT_EQ(std::memcmp(plainA.data(), vectorA.data(), plainA.size() * sizeof(ckiss)), 0);
        ASSERT_EQ(std::memcmp(plainB.data(), vectorB.data(), plainB.size() * sizeof(ckiss)), 0);
        EXPECT_EQ(plainA[m + 1], (ckiss{42.0f, 42.0f})); // m + 1 bins written, no more
    }
}

TEST(NumkitRealTransformAccuracy, InterleaveTakesEachPairInOrder) {
    // Lengths around whole vectors of eight; nothing written past the length.
    for (std::uint64_t length = 0; length <= 35; ++length) {
        std::vector<float> a(length);
        std::vector<float> b(length);
        for (std::uint64_t k = 0; k < length; ++k) {
            a[k] = static_cast<float>(k) + 0.25f;
            b[k] = -static_cast<float>(k) - 0.5f;
        }
        std::vector<ckiss> z(length + 1, ckiss{42.0f, 42.0f});
        numkit::detail::interleave(a.data(), b.data(), z.data(), length);
        for (std::uint64_t k = 0; k < length; ++k)
            ASSERT_EQ(z[k], (ckiss{a[k], b[k]})) << "length " << length << ", pair " << k;
        EXPECT_EQ(z[length], (ckiss{42.0f, 42.0f}));
    }
}

TEST(NumkitRealTransformAccuracy, PlainPairSplitSeparatesByHand) {
    // z = (1 + 2i, 3 - 4i, 5 + 6i, 7 + 8i), m = 2. Bin 1: p = 3 - 4i, q = z[3] = 7 + 8i:
    // p + conj q = 10 - 12i, p - conj q = -4 + 4i, so a = 5 - 6i and b = -i/2 (-4 + 4i) = 2 + 2i.
    const std::vector<ckiss> z = {{1, 2}, {3, -4}, {5, 6}, {7, 8}};
    std::vector<ckiss> a(3);
    std::vector<ckiss> b(3);
    numkit::detail::pairSplitPlain(z.data(), a.data(), b.data(), 2);
    EXPECT_EQ(a[1], (ckiss{5.0f, -6.0f}));
    EXPECT_EQ(b[1], (ckiss{2.0f, 2.0f}));
    // Bins 0 and m are real: the real and imaginary parts of z[0] and z[2].
    EXPECT_EQ(a[0], (ckiss{1.0f, 0.0f}));
    EXPECT_EQ(b[0], (ckiss{2.0f, 0.0f}));
    EXPECT_EQ(a[2], (ckiss{5.0f, 0.0f}));
    EXPECT_EQ(b[2], (ckiss{6.0f, 0.0f}));
}

TEST(NumkitRealTransformAccuracy, PlainStepComputesEachBinFromItsMirror) {
    // out[k] = scale (a + conj b + t (a - conj b)), b the mirrored bin, worked out by hand.
    const std::vector<ckiss> in = {{9, 9}, {1, 2}, {3, -4}, {5, 6}};
    const std::vector<ckiss> twiddle = {{0, 0}, {0.5f, -1}, {2, 0.25f}};
    std::vector<ckiss> out(4);
    numkit::detail::halfStepPlain(in.data(), twiddle.data(), out.data(), 3, 0.5f);
    // k = 1: a = 1 + 2i, b = 3 - 4i: s = 4 + 6i, d = -2 - 2i, t d = (-1 - 2) + (-1 + 2)i.
    EXPECT_EQ(out[1], (ckiss{0.5f, 3.5f}));
    // k = 2: a = 3 - 4i, b = 1 + 2i: s = 4 - 6i, d = 2 - 2i, t d = (4 + 0.5) + (-4 + 0.5)i.
    EXPECT_EQ(out[2], (ckiss{4.25f, -4.75f}));
}

TEST(NumkitRealTransformAccuracy, VectorOverlapAddGivesThePlainOnesBits) {
    if (numkit::detail::overlapAddAvx == nullptr)
        GTEST_SKIP() << "no AVX on this processor";
    EXPECT_EQ(numkit::detail::overlapAdd, numkit::detail::overlapAddAvx);
    // Widths and tails of whole vectors, tails shorter and longer than a hop, odd stretches, no
    // tail at all, and the engine's 512 of 1024.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> shapes = {
        {512, 512}, {16, 16}, {16, 3}, {17, 40}, {1, 0}, {2, 1}, {30, 9}, {64, 0}, {8, 100}, {33, 31}, {0, 5}};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const auto& [width, tailLength] : shapes)
        for (const float scale : {1.0f / 1024.0f, 0.3f}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", tail " + std::to_string(tailLength));
            std::vector<float> t(width + tailLength);
            for (float& x : t)
                x = value(random);
            std::vector<float> tail(tailLength);
            for (float& x : tail)
                x = value(random);
            if (!t.empty())
                t[0] = -0.0f; // -0 stays -0 in out, and becomes +0 where the tail starts afresh
            if (t.size() > 1)
                t.back() = -0.0f;
            std::vector<float> plainOut(width, 42.0f);
            std::vector<float> vectorOut = plainOut;
            std::vector<float> plainTail = tail;
            std::vector<float> vectorTail = tail;
            numkit::detail::overlapAddPlain(t.data(), scale, plainOut.data(), plainTail.data(), width, tailLength);
            numkit::detail::overlapAddAvx(t.data(), scale, vectorOut.data(), vectorTail.data(), width, tailLength);
            EXPECT_TRUE(sameBits(plainOut, vectorOut));
            EXPECT_TRUE(sameBits(plainTail, vectorTail));
        }
}

} // namespace
