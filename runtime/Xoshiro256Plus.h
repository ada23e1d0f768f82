#pragma once
// The pseudo-random generator behind every noise and random source of the runtime and the patch:
// xoshiro256+ over four 64-bit words, seeded through a chain of SplitMix64 steps.

#include <array>
#include <cmath>
#include <cstdint>

namespace Patchkit {

/** 2^-52: scales the top 53 bits of a xoshiro256+ sum to [0, 2). */
inline constexpr double EXP2_NEG52 = 0x1p-52;

/** One SplitMix64 step with x as the generator's state: the increment, then the output mix. */
constexpr std::uint64_t splitMix64(std::uint64_t x) noexcept {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/**
    Converts a non-negative real seed to a 64-bit word by truncation. A negative, infinite or NaN
    value (a failed clock() reads as -1) gives 0 and a finite value beyond 2^64 wraps, so no
    caller ever converts an out-of-range double to an unsigned integer.
*/
inline std::uint64_t seedWordFromReal(double x) noexcept {
    if (!(x >= 0.0) || std::isinf(x))
        return 0;
    constexpr double two64 = 18446744073709551616.0;
    if (x >= two64)
        x = std::fmod(x, two64);
    return static_cast<std::uint64_t>(x);
}

class Xoshiro256Plus {
public:
    using State = std::array<std::uint64_t, 4>;

    constexpr Xoshiro256Plus() noexcept = default;
    constexpr explicit Xoshiro256Plus(State words) noexcept : s(words) {}

    /**
        Fills the state by chaining SplitMix64 steps: word 0 = g(seed), word k = g(word k - 1).
        Each word feeds the next, unlike the usual SplitMix64 sequence that advances a counter.
    */
    constexpr void seed(std::uint64_t seedWord) noexcept {
        s[0] = splitMix64(seedWord);
        s[1] = splitMix64(s[0]);
        s[2] = splitMix64(s[1]);
        s[3] = splitMix64(s[2]);
    }

    /** The raw 64-bit output (s0 + s3), taken before the state steps. */
    constexpr std::uint64_t nextBits() noexcept {
        const std::uint64_t result = s[0] + s[3];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = (s[3] << 45) | (s[3] >> 19);
        return result;
    }

    /** One draw in [-1, 1): the top 53 bits of the output times 2^-52, minus 1. */
    constexpr double next() noexcept {
        return static_cast<double>(nextBits() >> 11) * EXP2_NEG52 - 1.0;
    }

    /** The magnitude of one draw, in [0, 1]: what every caller that scales a range takes. */
    double nextMagnitude() noexcept { return std::fabs(next()); }

    constexpr const State& state() const noexcept { return s; }

private:
    State s{};
};

} // namespace Patchkit
