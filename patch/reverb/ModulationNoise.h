#pragma once
// Slow random modulation for the plate tank's delays: xoshiro256+ white noise in [-1, 1) through a
// two-pole lowpass with a double real pole at radius rho,
//   n[k] = b0 w[k] - (a1 n[k-1] + a2 n[k-2]),  a1 = -2 rho, a2 = rho^2, b0 = (a2 + a1) + 1,
// so its gain at 0 Hz is 1. The pole radius is fixed, so the corner follows the sample rate:
// about 0.88 Hz (slow) and 4.39 Hz (fast) at 44.1 kHz.

#include "runtime/Xoshiro256Plus.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Patchkit {

class ModulationNoise {
public:
    struct Pole {
        double radius;
        double radiusSquared; // given on its own, not as radius x radius
    };
    /**
     * A bound of |output|: the white noise stays within [-1, 1) and the filter's impulse response,
     * with its double pole on the positive real axis, is never negative and sums to the gain at
     * 0 Hz, 1. The rounding of the recursion adds far less than the margin.
     */
    static constexpr double peak = 1.0 + 0x1p-16;

    /** The first generator of every tank block. */
    static constexpr Pole slowPole{0.999875118184492, 0.9997502519644519};
    /** The second generator of a long block. */
    static constexpr Pole fastPole{0.9993753055889615, 0.9987510014210301};

    // The filter's frequency term is 0 Hz at any sample rate (cos 0 = 1), so its coefficients are
    // fixed from the pole alone.
    constexpr explicit ModulationNoise(Pole pole) noexcept
        : a1(-2.0 * pole.radius), a2(pole.radiusSquared), b0((pole.radiusSquared + -2.0 * pole.radius) + 1.0) {}

    /** Takes a freshly seeded generator (the patch's object initialisation). */
    void seed(const Xoshiro256Plus& source) noexcept { generator = source; }
    /** Clears the filter; the generator carries on. */
    void clearFilter() noexcept { p1 = p2 = 0.0; }

    /** One sample. Audio thread, no allocation. */
    double tick() noexcept {
        Running state = running();
        const double out = state.tick();
        keep(state);
        return out;
    }

    /** The generator and filter state as a value, for a loop of ticks that keeps it in registers
     *  (stores of the loop's output cannot touch it); keep() takes it back afterwards. */
    struct Running {
        Xoshiro256Plus generator;
        double a1, a2, b0, p1, p2;
        /** One sample of the noise. */
        double tick() noexcept {
            const double white = generator.next();
            const double out = b0 * white - (a1 * p1 + a2 * p2);
            p2 = p1;
            p1 = out;
            return out;
        }
    };
    Running running() const noexcept { return {generator, a1, a2, b0, p1, p2}; }
    void keep(const Running& r) noexcept {
        generator = r.generator;
        p1 = r.p1;
        p2 = r.p2;
    }

    /** The lowest and highest sample of each of two generators over what tickPair ran. */
    struct PairRange {
        double lowest[2];
        double highest[2];
    };

    /**
     * count samples of two generators side by side, one lane each, as tick() on each: the
     * generators' integer steps and the filters' products and sums are the same operations on the
     * same values (the 53-bit draw is converted exactly in two halves), so the same bits.
     */
    static PairRange tickPair(ModulationNoise& first, ModulationNoise& second, double* firstOut, double* secondOut,
                              std::size_t count) noexcept {
        PairRange range{{inf, inf}, {-inf, -inf}};
#if defined(__SSE2__)
        const Xoshiro256Plus::State& a = first.generator.state();
        const Xoshiro256Plus::State& b = second.generator.state();
        const auto word = [](std::uint64_t low, std::uint64_t high) {
            return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        };
        __m128i s0 = word(a[0], b[0]), s1 = word(a[1], b[1]), s2 = word(a[2], b[2]), s3 = word(a[3], b[3]);
        const __m128i low32 = _mm_set1_epi64x(0xFFFFFFFFll);
        const __m128i lowExponent = _mm_set1_epi64x(0x4330000000000000ll); // 2^52
        const __m128i highExponent = _mm_set1_epi64x(0x4530000000000000ll); // 2^84
        const __m128d lowBias = _mm_set1_pd(0x1p52), highBias = _mm_set1_pd(0x1p84);
        const __m128d scale = _mm_set1_pd(EXP2_NEG52), one = _mm_set1_pd(1.0);
        const __m128d a1 = _mm_set_pd(second.a1, first.a1), a2 = _mm_set_pd(second.a2, first.a2);
        const __m128d b0 = _mm_set_pd(second.b0, first.b0);
        __m128d p1 = _mm_set_pd(second.p1, first.p1), p2 = _mm_set_pd(second.p2, first.p2);
        __m128d lowest = _mm_set1_pd(inf), highest = _mm_set1_pd(-inf);
        for (std::size_t n = 0; n < count; ++n) {
            // Xoshiro256Plus::nextBits.
            const __m128i result = _mm_add_epi64(s0, s3);
            const __m128i t = _mm_slli_epi64(s1, 17);
            s2 = _mm_xor_si128(s2, s0);
            s3 = _mm_xor_si128(s3, s1);
            s1 = _mm_xor_si128(s1, s2);
            s0 = _mm_xor_si128(s0, s3);
            s2 = _mm_xor_si128(s2, t);
            s3 = _mm_or_si128(_mm_slli_epi64(s3, 45), _mm_srli_epi64(s3, 19));
            // The top 53 bits as a double: both 32-bit halves are exact, and so is their sum.
            const __m128i bits = _mm_srli_epi64(result, 11);
            const __m128d lowHalf = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, low32), lowExponent)), lowBias);
            const __m128d highHalf = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(_mm_srli_epi64(bits, 32), highExponent)), highBias);
            const __m128d white = _mm_sub_pd(_mm_mul_pd(_mm_add_pd(highHalf, lowHalf), scale), one);
            // The filter, as tick().
            const __m128d out = _mm_sub_pd(_mm_mul_pd(b0, white), _mm_add_pd(_mm_mul_pd(a1, p1), _mm_mul_pd(a2, p2)));
            p2 = p1;
            p1 = out;
            _mm_storel_pd(firstOut + n, out);
            _mm_storeh_pd(secondOut + n, out);
            // As NoiseRange: the sample where it is below (above) the lowest (highest) so far.
            lowest = _mm_min_pd(out, lowest);
            highest = _mm_max_pd(out, highest);
        }
        const auto unpack = [](__m128i v, int lane) {
            return static_cast<std::uint64_t>(lane == 0 ? _mm_cvtsi128_si64(v) : _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
        };
        for (int lane = 0; lane < 2; ++lane) {
            ModulationNoise& noise = lane == 0 ? first : second;
            noise.generator = Xoshiro256Plus({unpack(s0, lane), unpack(s1, lane), unpack(s2, lane), unpack(s3, lane)});
        }
        _mm_storel_pd(&first.p1, p1);
        _mm_storeh_pd(&second.p1, p1);
        _mm_storel_pd(&first.p2, p2);
        _mm_storeh_pd(&second.p2, p2);
        _mm_storel_pd(&range.lowest[0], lowest);
        _mm_storeh_pd(&range.lowest[1], lowest);
        _mm_storel_pd(&range.highest[0], highest);
        _mm_storeh_pd(&range.highest[1], highest);
#else
        Running states[2] = {first.running(), second.running()};
        double* outs[2] = {firstOut, secondOut};
        for (std::size_t n = 0; n < count; ++n) {
            for (int k = 0; k < 2; ++k) {
                const double v = outs[k][n] = states[k].tick();
                range.lowest[k] = v < range.lowest[k] ? v : range.lowest[k];
                range.highest[k] = v > range.highest[k] ? v : range.highest[k];
            }
        }
        first.keep(states[0]);
        second.keep(states[1]);
#endif
        return range;
    }

    const Xoshiro256Plus& source() const noexcept { return generator; }
    double a1Coefficient() const noexcept { return a1; }
    double a2Coefficient() const noexcept { return a2; }
    double b0Coefficient() const noexcept { return b0; }

private:
    static constexpr double inf = std::numeric_limits<double>::infinity();
    double a1;
    double a2;
    double b0;
    Xoshiro256Plus generator;
    double p1 = 0.0;
    double p2 = 0.0;
};

} // namespace Patchkit
