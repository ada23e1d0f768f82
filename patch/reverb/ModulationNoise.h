#pragma once
// Slow random modulation for the plate tank's delays: xoshiro256+ white noise in [-1, 1) through a
// two-pole lowpass with a double real pole at radius rho,
//   n[k] = b0 w[k] - (a1 n[k-1] + a2 n[k-2]),  a1 = -2 rho, a2 = rho^2, b0 = (a2 + a1) + 1,
// so its gain at 0 Hz is 1. The pole radius is fixed, so the corner follows the sample rate:
// about 0.88 Hz (slow) and 4.39 Hz (fast) at 44.1 kHz.

#include "runtime/Xoshiro256Plus.h"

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

    const Xoshiro256Plus& source() const noexcept { return generator; }
    double a1Coefficient() const noexcept { return a1; }
    double a2Coefficient() const noexcept { return a2; }
    double b0Coefficient() const noexcept { return b0; }

private:
    double a1;
    double a2;
    double b0;
    Xoshiro256Plus generator;
    double p1 = 0.0;
    double p2 = 0.0;
};

} // namespace Patchkit
