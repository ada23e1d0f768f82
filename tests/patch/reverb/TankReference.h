#pragma once
// A second, plain implementation of the plate tank and the input diffuser, written sample by
// sample from their descriptions only, with no product code: its own delay memories, its own
// xoshiro256+ noise, its own lowpass and its own constants. The reverb modules must reproduce it
// to rounding, so a changed delay time, gain, divisor, cutoff or connection in the product shows
// up as a difference.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace plumora::test::reference {

/** A delay memory with the clamped, linearly interpolated read. */
class Line {
public:
    Line(std::int64_t frames, std::int64_t maxDelay) : memory(std::size_t(frames), 0.0), longest(maxDelay) {}

    double read(double delay) const {
        const double least = head != lastWrite ? 1.0 : 0.0;
        const double d = delay > double(longest) ? double(longest) : std::max(delay, least);
        const auto frames = std::int64_t(memory.size());
        const double r = double(head + frames) - d;
        const double i = std::floor(r);
        const double frac = r - i;
        const double s0 = memory[std::size_t(std::int64_t(i) % frames)];
        const double s1 = memory[std::size_t((std::int64_t(i) + 1) % frames)];
        return s0 + frac * (s1 - s0);
    }
    void write(double v) {
        lastWrite = head;
        memory[std::size_t(head)] = v;
    }
    void step() { head = (head + 1) % std::int64_t(memory.size()); }

private:
    std::vector<double> memory;
    std::int64_t longest;
    std::int64_t head = 0;
    std::int64_t lastWrite = 0;
};

/** y[n] = x[n-D] - g x[n] + g y[n-D], D = ms x rate / 1000 limited to [0, 44100]. */
class Allpass {
public:
    double tick(double x, double ms, double gain, double rate) {
        const double d = std::min(std::max(ms * rate * 0.001, 0.0), 44100.0);
        const double ff = input.read(d);
        const double fb = output.read(d);
        input.write(x);
        const double y = ff + (x - fb) * -gain;
        output.write(y);
        input.step();
        output.step();
        return y;
    }

private:
    Line input{65536, 44100};
    Line output{65536, 44100};
};

/** The input diffuser: per channel 4.76 ms and 3.58 ms at 0.75, then 12.73 ms and 9.3 ms at 0.625. */
class Diffuser {
public:
    explicit Diffuser(double sampleRate) : rate(sampleRate) {}
    std::array<double, 2> tick(double left, double right) {
        std::array<double, 2> v{left, right};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            v[ch] = sections[ch][0].tick(v[ch], 4.76, 0.75, rate);
            v[ch] = sections[ch][1].tick(v[ch], 3.58, 0.75, rate);
            v[ch] = sections[ch][2].tick(v[ch], 12.73, 0.625, rate);
            v[ch] = sections[ch][3].tick(v[ch], 9.3, 0.625, rate);
        }
        return v;
    }

private:
    double rate;
    std::array<std::array<Allpass, 4>, 2> sections;
};

/** xoshiro256+ seeded by a chain of SplitMix64 steps, smoothed by a double real pole at rho. */
class Noise {
public:
    Noise(std::uint64_t seedWord, double rho, double rhoSquared)
        : a1(-2.0 * rho * std::cos(0.0)), a2(rhoSquared), b0((rhoSquared + a1) + 1.0) {
        std::uint64_t word = seedWord;
        for (std::uint64_t& s : state) word = s = mix(word + 0x9E3779B97F4A7C15ull);
    }
    double tick() {
        const double w = double((state[0] + state[3]) >> 11) * 0x1p-52 - 1.0;
        const std::uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = (state[3] << 45) | (state[3] >> 19);
        const double n = b0 * w - (a1 * p1 + a2 * p2);
        p2 = p1;
        p1 = n;
        return n;
    }

private:
    static std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::array<std::uint64_t, 4> state{};
    double a1, a2, b0;
    double p1 = 0.0, p2 = 0.0;
};

inline constexpr double slowRho = 0.999875118184492, slowRhoSquared = 0.9997502519644519;
inline constexpr double fastRho = 0.9993753055889615, fastRhoSquared = 0.9987510014210301;

/** One-pole lowpass: c = min(1, exp(-2 pi |f| / rate)), y = (y - x) c + x. */
struct Lowpass {
    double y = 0.0;
    double tick(double x, double cutoffHz, double rate) {
        const double c = std::min(1.0, std::exp(std::abs(cutoffHz) * (-2.0 * std::numbers::pi) / rate));
        y = (y - x) * c + x;
        return y;
    }
};

inline double samples(double ms, double rate) { return ms * rate * 0.001; }

struct Taps {
    double t1, t2, t3, t4;
};

/** A short block (left: 3.05, 89.24, 106.28 ms; right: 2.26, 80, 125 ms). */
class ShortBlock {
public:
    ShortBlock(double allpassMs, double outAllpassMs, double outDelayMs, std::uint64_t seed)
        : ta(allpassMs), tb(outAllpassMs), te(outDelayMs), noise(seed, slowRho, slowRhoSquared) {}

    Taps tick(double x, double g, double s, double m, double f, double rate) {
        const double a = 0.5 * std::min(std::max(s, 0.0), 0.5);
        const double b = std::min(std::max(s, 0.0), 0.2) / 10.0;
        const double rA = inputAllpass.read(samples(a * ta, rate));
        const double vA = 0.7 * rA + x * g;
        const double y1 = rA - 0.7 * vA;
        const double tap4 = outputDelay.read(samples(b * te, rate));
        const double n = noise.tick();
        const double tc = (a * 141.7 + 3.0 * m * n) / 20.0;
        const double rC = combBack.read(samples(tc, rate));
        const double rF = combForward.read(samples(tc, rate));
        const double o = 0.5 * rC + (0.1 * y1 + rF);
        const double h = lowpass.tick(o, f / 1.5, rate);
        const double rB = outputAllpass.read(samples(b * tb, rate));
        const double vB = 0.5 * rB + h;
        const double y3 = rB - 0.5 * vB;
        inputAllpass.write(vA);
        outputAllpass.write(vB);
        combForward.write(y1);
        combBack.write(o);
        outputDelay.write(y3);
        for (Line* line : {&inputAllpass, &outputAllpass, &combForward, &combBack, &outputDelay}) line->step();
        return {y1, o, y3, tap4};
    }

private:
    double ta, tb, te;
    Noise noise;
    Lowpass lowpass;
    Line inputAllpass{65536, 38400}, outputDelay{65536, 38400}, combBack{65536, 38400}, combForward{65536, 38400},
        outputAllpass{65536, 38400};
};

/** A long block (left: 22.58, 149.6, 60.48, 125 ms; right: 30.51, 141.7, 89.24, 106.28 ms). */
class LongBlock {
public:
    LongBlock(double allpassMs, double combMs, double outAllpassMs, double outDelayMs, std::uint64_t firstSeed,
              std::uint64_t secondSeed)
        : ta(allpassMs), kc(combMs), tb(outAllpassMs), te(outDelayMs), first(firstSeed, slowRho, slowRhoSquared),
          second(secondSeed, fastRho, fastRhoSquared) {}

    Taps tick(double x, double z, double m, double f, double l, double d, double rate) {
        const double rR = returnLine.read(rate * 0.0005);
        const double rA = inputAllpass.read(samples(z * ta, rate));
        const double vA = (rR + x) + 0.7 * rA;
        const double y1 = rA - 0.7 * vA;
        const double n = first.tick();
        const double tc = z * kc + m * n;
        const double rC = combBack.read(samples(tc, rate));
        const double rF = combForward.read(samples(tc, rate));
        const double o = 0.1 * rC + (0.1 * y1 + rF);
        const double h = lowpass.tick(o + l, f, rate);
        const double rB = outputAllpass.read(samples(z * tb, rate));
        const double vB = d * h + 0.5 * rB;
        const double y3 = rB - 0.5 * vB;
        const double mm = second.tick();
        const double rE = outputDelay.read(samples(z * te + m * mm, rate));
        if (std::abs(rE) > 1.0) ++clippedReturns;
        returnLine.write(std::min(std::max(rE, -1.0), 1.0));
        outputDelay.write(y3);
        outputAllpass.write(vB);
        combForward.write(y1);
        combBack.write(o);
        inputAllpass.write(vA);
        for (Line* line : {&returnLine, &outputDelay, &outputAllpass, &combForward, &combBack, &inputAllpass}) line->step();
        return {y1, o, y3, rE};
    }

    /** How often the return line had to limit what it took in. */
    int clippedReturns = 0;

private:
    double ta, kc, tb, te;
    Noise first, second;
    Lowpass lowpass;
    Line returnLine{128, 96}, inputAllpass{65536, 38400}, combBack{131072, 76800}, combForward{131072, 76800},
        outputAllpass{65536, 38400}, outputDelay{131072, 76800};
};

/** One comb: y[n] = 0.5 x[n] + 0.99 x[n-D] + 0.5 y[n-D], D = (size x scale x factor) ms, at most 1 s. */
class Comb {
public:
    explicit Comb(double factor) : factorMs(factor) {}
    double tick(double x, double product, double rate) {
        double d = samples(product * factorMs, rate);
        d = d > rate ? rate : std::max(d, 0.0);
        const double ff = input.read(d);
        const double fb = output.read(d);
        const double y = fb * 0.5 + (ff * 0.99 + x * 0.5);
        input.write(x);
        output.write(y);
        input.step();
        output.step();
        return y;
    }

private:
    double factorMs;
    Line input{65536, 44100}, output{65536, 44100};
};

/** The tank's ten inputs for one sample. */
struct TankInput {
    double room1L, room1R, room2L, room2R, size, combScale, loopGain, cutoffHz, depth, inputGain;
};

/** The whole tank. Noise seeds: seedWord + 0 ... + 5 for gen_01 first, gen_01 second, gen_02
 *  first, gen_02 second, gen_03, gen_04. */
class Tank {
public:
    Tank(double sampleRate, std::uint64_t seedWord, double roomToRoomGain)
        : rate(sampleRate), g(roomToRoomGain), longLeft(22.58, 149.6, 60.48, 125.0, seedWord, seedWord + 1),
          longRight(30.51, 141.7, 89.24, 106.28, seedWord + 2, seedWord + 3),
          shortLeft(3.05, 89.24, 106.28, seedWord + 4), shortRight(2.26, 80.0, 125.0, seedWord + 5) {}

    std::array<double, 8> tick(const TankInput& in) {
        const Taps sl = shortLeft.tick(in.room2L, in.inputGain, in.size, in.depth, in.cutoffHz, rate);
        const double k1 = 0.7 * g * sl.t3, k2 = 0.7 * g * sl.t1 + 0.7 * g * sl.t2, k3 = 0.7 * g * sl.t4;
        const Taps sr = shortRight.tick(in.room2R, in.inputGain, in.size, in.depth, in.cutoffHz, rate);
        const double j1 = 0.7 * g * sr.t3, j2 = 0.7 * g * sr.t1 + 0.7 * g * sr.t2, j3 = 0.7 * g * sr.t4;
        const Taps lr = longRight.tick((in.room1R + k3) + j1, in.size, in.depth, in.cutoffHz, j2, in.loopGain, rate);
        const Taps ll = longLeft.tick((in.room1L + k1) + j3, in.size, in.depth, in.cutoffHz, k2, in.loopGain, rate);
        const std::array<double, 9> a{0.0,           ll.t1 + sl.t1, ll.t2 + sl.t2, ll.t3 + sl.t3, ll.t4 + sl.t4,
                                      lr.t1 + sr.t1, lr.t2 + sr.t2, lr.t3 + sr.t3, lr.t4 + sr.t4};
        // The router gives the left bank A1 A1 A3 A4 A6 A7 A8 and the right bank A5 A5 A7 A8 A2 A3 A4.
        const std::array<double, 7> leftIn{a[1], a[1], a[3], a[4], a[6], a[7], a[8]};
        const std::array<double, 7> rightIn{a[5], a[5], a[7], a[8], a[2], a[3], a[4]};
        const double product = in.size * in.combScale;
        std::array<double, 7> cl{}, cr{};
        for (std::size_t k = 0; k < 7; ++k) {
            cl[k] = combsLeft[k].tick(leftIn[k], product, rate);
            cr[k] = combsRight[k].tick(rightIn[k], product, rate);
        }
        return {cl[0] * 0.355, cl[1] * 0.355, cl[3] * 0.355, -(((cl[2] + cl[4]) + cl[5]) + cl[6]) * 0.355,
                cr[0] * 0.355, cr[1] * 0.355, cr[3] * 0.355, -(((cr[6] + cr[5]) + cr[4]) + cr[2]) * 0.355};
    }

    int clippedReturns() const { return longLeft.clippedReturns + longRight.clippedReturns; }

private:
    double rate, g;
    LongBlock longLeft, longRight;
    ShortBlock shortLeft, shortRight;
    std::array<Comb, 7> combsLeft{Comb(110), Comb(160), Comb(50), Comb(25), Comb(69), Comb(80), Comb(75)};
    std::array<Comb, 7> combsRight{Comb(110), Comb(135), Comb(55), Comb(3), Comb(35), Comb(27), Comb(52)};
};

} // namespace plumora::test::reference
