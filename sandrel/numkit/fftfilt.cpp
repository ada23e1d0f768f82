#include "numkit/fftfilt"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <mutex>

namespace numkit::detail {

namespace {

std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

// A host may load other plug-ins that plan with the same FFTW library on threads of their own;
// FFTW's own planner lock then covers their planning and ours, which our lock alone cannot.
void makePlannerThreadSafe() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

} // namespace

fftplans fftplans::make(int n, float* in, fftwf_complex* half, float* out) {
    makePlannerThreadSafe();
    const std::scoped_lock guard(plannerLock());
    // The estimating planner picks its algorithm without timing anything: every run of every
    // process gets the same plan on the same machine, so renders repeat bit for bit.
    constexpr unsigned flags = FFTW_ESTIMATE;
    fftplans made;
    made.forward = fftwf_plan_dft_1d(n / 2, reinterpret_cast<fftwf_complex*>(in), half, FFTW_FORWARD, flags);
    made.inverse = fftwf_plan_dft_1d(n / 2, half, reinterpret_cast<fftwf_complex*>(out), FFTW_BACKWARD, flags);
    return made;
}

fftwf_plan fftplans::makePair(int n, fftwf_complex* pairIn, fftwf_complex* pairOut) {
    makePlannerThreadSafe();
    const std::scoped_lock guard(plannerLock());
    return fftwf_plan_dft_1d(n, pairIn, pairOut, FFTW_FORWARD, FFTW_ESTIMATE);
}

void fftplans::release(fftwf_plan p) noexcept {
    if (p == nullptr)
        return;
    const std::scoped_lock guard(plannerLock());
    fftwf_destroy_plan(p);
}

namespace {

/** Bins from ... to - 1, one at a time. */
inline void halfStepRange(const ckiss* in, const ckiss* twiddle, ckiss* out, std::uint64_t m, float scale,
                          std::uint64_t from, std::uint64_t to) noexcept {
    for (std::uint64_t k = from; k < to; ++k) {
        const ckiss a = in[k];
        const ckiss b = in[m - k];
        const float sr = a.r + b.r;
        const float si = a.i - b.i;
        const float dr = a.r - b.r;
        const float di = a.i + b.i;
        const ckiss t = twiddle[k];
        out[k].r = scale * (sr + (t.r * dr - t.i * di));
        out[k].i = scale * (si + (t.r * di + t.i * dr));
    }
}

/** Bins from ... to - 1 of pairSplit, one at a time. */
inline void pairSplitRange(const ckiss* z, ckiss* a, ckiss* b, std::uint64_t m, std::uint64_t from,
                           std::uint64_t to) noexcept {
    const std::uint64_t n = 2 * m;
    for (std::uint64_t k = from; k < to; ++k) {
        const ckiss p = z[k];
        const ckiss q = z[k == 0 ? 0 : n - k];
        // p + conj q, p - conj q
        const float sr = p.r + q.r;
        const float si = p.i - q.i;
        const float dr = p.r - q.r;
        const float di = p.i + q.i;
        a[k] = ckiss{0.5f * sr, 0.5f * si};
        b[k] = ckiss{0.5f * di, 0.5f * -dr};
    }
}

inline void interleaveFrom(const float* a, const float* b, ckiss* z, std::uint64_t length,
                           std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < length; ++k)
        z[k] = ckiss{a[k], b[k]};
}

void interleavePlain(const float* a, const float* b, ckiss* z, std::uint64_t length) noexcept {
    interleaveFrom(a, b, z, length, 0);
}

// The stretches of the overlap-add, from sample `from` on.
inline void scaledFrom(const float* t, float scale, float* out, std::uint64_t count, std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < count; ++k)
        out[k] = t[k] * scale;
}

inline void scaledPlusFrom(const float* t, float scale, const float* add, float* out, std::uint64_t count,
                           std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < count; ++k)
        out[k] = t[k] * scale + add[k];
}

inline void plusScaledFrom(const float* add, const float* t, float scale, float* out, std::uint64_t count,
                           std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < count; ++k)
        out[k] = add[k] + t[k] * scale;
}

inline void zeroPlusScaledFrom(const float* t, float scale, float* out, std::uint64_t count,
                               std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < count; ++k)
        out[k] = 0.0f + t[k] * scale;
}

void overlapAddPlainImpl(const float* t, float inverseScale, float* out, float* tail, std::uint64_t width,
                         std::uint64_t tailLength) noexcept {
    const std::uint64_t hop = width / 2;
    const std::uint64_t overlapping = std::min(hop, tailLength);
    scaledFrom(t, inverseScale, out, hop, 0);
    // The carried tail starts W/2 after the previous frame's end, which is where this frame's
    // W/2 lies, also when the tail is shorter than a hop.
    scaledPlusFrom(t + hop, inverseScale, tail, out + hop, overlapping, 0);
    scaledFrom(t + hop + overlapping, inverseScale, out + hop + overlapping, width - hop - overlapping, 0);
    // Read ahead of every write: tail[k] takes tail[overlapping + k], already past k.
    const std::uint64_t kept = tailLength - overlapping;
    plusScaledFrom(tail + overlapping, t + width, inverseScale, tail, kept, 0);
    zeroPlusScaledFrom(t + width + kept, inverseScale, tail + kept, tailLength - kept, 0);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define NUMKIT_AVX 1
/** The four complex values of v in the opposite order. */
__attribute__((target("avx"))) inline __m256 reversed(__m256 v) noexcept {
    return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 0x01), _MM_SHUFFLE(1, 0, 3, 2));
}

/** scale (s + t d) for four bins: the twiddle product's subtracting and adding lanes are exactly
    those of the plain step, and AVX brings no fused multiply-add. */
__attribute__((target("avx"))) inline __m256 combined(__m256 s, __m256 d, const ckiss* t, __m256 scales) noexcept {
    const __m256 ts = _mm256_loadu_ps(&t->r);
    const __m256 product = _mm256_addsub_ps(_mm256_mul_ps(_mm256_moveldup_ps(ts), d),
                                            _mm256_mul_ps(_mm256_movehdup_ps(ts), _mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1))));
    return _mm256_mul_ps(scales, _mm256_add_ps(s, product));
}

/** Four bins from each end per pass: the four from k on and their mirrors, which read the same
    two blocks the other way round (a and b exchanged). conj by the sign bits makes a + conj b
    and a - conj b the plain sums and differences. The middle, fewer than eight bins, runs
    plain. */
__attribute__((target("avx"))) void halfStepAvxImpl(const ckiss* in, const ckiss* twiddle, ckiss* out,
                                                    std::uint64_t m, float scale) noexcept {
    const __m256 imaginarySigns = _mm256_castsi256_ps(
        _mm256_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0,
                         static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
    const __m256 scales = _mm256_set1_ps(scale);
    std::uint64_t k = 1;
    for (; 2 * k + 6 < m; k += 4) {
        const std::uint64_t mirror = m - k - 3;
        const __m256 low = _mm256_loadu_ps(&in[k].r);       // in[k] ... in[k + 3]
        const __m256 high = _mm256_loadu_ps(&in[mirror].r); // in[m - k - 3] ... in[m - k]
        const __m256 lowMirrored = reversed(low);
        const __m256 highMirrored = reversed(high);
        const __m256 conjugateHigh = _mm256_xor_ps(highMirrored, imaginarySigns);
        const __m256 conjugateLow = _mm256_xor_ps(lowMirrored, imaginarySigns);
        _mm256_storeu_ps(&out[k].r, combined(_mm256_add_ps(low, conjugateHigh), _mm256_sub_ps(low, conjugateHigh),
                                             twiddle + k, scales));
        _mm256_storeu_ps(&out[mirror].r, combined(_mm256_add_ps(high, conjugateLow),
                                                  _mm256_sub_ps(high, conjugateLow), twiddle + mirror, scales));
    }
    halfStepRange(in, twiddle, out, m, scale, k, m - k + 1);
}

/** pairSplit four bins per operation, bins 1 ... m - 1 from the block at k and the reversed
    block at n - k - 3; the lanes of b's bins are exchanged and the real ones negated, exactly
    the plain (0.5 di, 0.5 (-dr)). */
__attribute__((target("avx"))) void pairSplitAvxImpl(const ckiss* z, ckiss* a, ckiss* b, std::uint64_t m) noexcept {
    const __m256 imaginarySigns = _mm256_castsi256_ps(
        _mm256_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0,
                         static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
    const __m256 halves = _mm256_set1_ps(0.5f);
    const std::uint64_t n = 2 * m;
    pairSplitRange(z, a, b, m, 0, 1);
    std::uint64_t k = 1;
    for (; k + 4 <= m; k += 4) {
        const __m256 p = _mm256_loadu_ps(&z[k].r);
        const __m256 q = _mm256_xor_ps(reversed(_mm256_loadu_ps(&z[n - k - 3].r)), imaginarySigns);
        const __m256 s = _mm256_add_ps(p, q);
        const __m256 d = _mm256_sub_ps(p, q);
        _mm256_storeu_ps(&a[k].r, _mm256_mul_ps(halves, s));
        // (di, -dr): the lanes exchanged, then the new imaginary ones negated.
        const __m256 turned = _mm256_xor_ps(_mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1)), imaginarySigns);
        _mm256_storeu_ps(&b[k].r, _mm256_mul_ps(halves, turned));
    }
    pairSplitRange(z, a, b, m, k, m + 1);
}

/** Eight pairs per pass: unpack within each half, then put the halves in order. */
__attribute__((target("avx"))) void interleaveAvx(const float* a, const float* b, ckiss* z,
                                                  std::uint64_t length) noexcept {
    std::uint64_t k = 0;
    for (; k + 8 <= length; k += 8) {
        const __m256 as = _mm256_loadu_ps(a + k);
        const __m256 bs = _mm256_loadu_ps(b + k);
        const __m256 low = _mm256_unpacklo_ps(as, bs);  // pairs 0 1 | 4 5
        const __m256 high = _mm256_unpackhi_ps(as, bs); // pairs 2 3 | 6 7
        _mm256_storeu_ps(&z[k].r, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(&z[k + 4].r, _mm256_permute2f128_ps(low, high, 0x31));
    }
    interleaveFrom(a, b, z, length, k);
}

__attribute__((target("avx"))) void scaledAvx(const float* t, float scale, float* out, std::uint64_t count) noexcept {
    const __m256 scales = _mm256_set1_ps(scale);
    std::uint64_t k = 0;
    for (; k + 8 <= count; k += 8)
        _mm256_storeu_ps(out + k, _mm256_mul_ps(_mm256_loadu_ps(t + k), scales));
    scaledFrom(t, scale, out, count, k);
}

/** overlapAddPlain eight samples per operation; each block of the tail is read before it is
    written, and every later read lies past it. */
__attribute__((target("avx"))) void overlapAddAvxImpl(const float* t, float inverseScale, float* out, float* tail,
                                                      std::uint64_t width, std::uint64_t tailLength) noexcept {
    const __m256 scale = _mm256_set1_ps(inverseScale);
    const std::uint64_t hop = width / 2;
    const std::uint64_t overlapping = std::min(hop, tailLength);
    scaledAvx(t, inverseScale, out, hop);
    std::uint64_t k = 0;
    for (; k + 8 <= overlapping; k += 8)
        _mm256_storeu_ps(out + hop + k, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(t + hop + k), scale),
                                                      _mm256_loadu_ps(tail + k)));
    scaledPlusFrom(t + hop, inverseScale, tail, out + hop, overlapping, k);
    scaledAvx(t + hop + overlapping, inverseScale, out + hop + overlapping, width - hop - overlapping);
    const std::uint64_t kept = tailLength - overlapping;
    const float* later = t + width;
    k = 0;
    for (; k + 8 <= kept; k += 8)
        _mm256_storeu_ps(tail + k, _mm256_add_ps(_mm256_loadu_ps(tail + overlapping + k),
                                                 _mm256_mul_ps(_mm256_loadu_ps(later + k), scale)));
    plusScaledFrom(tail + overlapping, later, inverseScale, tail, kept, k);
    const __m256 zero = _mm256_setzero_ps();
    k = 0;
    const std::uint64_t rest = tailLength - kept;
    for (; k + 8 <= rest; k += 8)
        _mm256_storeu_ps(tail + kept + k, _mm256_add_ps(zero, _mm256_mul_ps(_mm256_loadu_ps(later + kept + k), scale)));
    zeroPlusScaledFrom(later + kept, inverseScale, tail + kept, rest, k);
}

bool hasAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

} // namespace

void halfStepPlain(const ckiss* in, const ckiss* twiddle, ckiss* out, std::uint64_t m, float scale) noexcept {
    halfStepRange(in, twiddle, out, m, scale, 1, m);
}

void overlapAddPlain(const float* t, float inverseScale, float* out, float* tail, std::uint64_t width,
                     std::uint64_t tailLength) noexcept {
    overlapAddPlainImpl(t, inverseScale, out, tail, width, tailLength);
}

void pairSplitPlain(const ckiss* z, ckiss* a, ckiss* b, std::uint64_t m) noexcept {
    pairSplitRange(z, a, b, m, 0, m + 1);
}

// Chosen while the library loads, so that no transform ever waits on a first-use guard.
#if defined(NUMKIT_AVX)
const halfstep halfStepAvx = hasAvx() ? halfStepAvxImpl : nullptr;
const overlapper overlapAddAvx = hasAvx() ? overlapAddAvxImpl : nullptr;
const pairsplit pairSplitAvx = hasAvx() ? pairSplitAvxImpl : nullptr;
const interleaver interleave = hasAvx() ? interleaveAvx : interleavePlain;
#else
const halfstep halfStepAvx = nullptr;
const overlapper overlapAddAvx = nullptr;
const pairsplit pairSplitAvx = nullptr;
const interleaver interleave = interleavePlain;
#endif
const halfstep halfStep = halfStepAvx != nullptr ? halfStepAvx : halfStepPlain;
const overlapper overlapAdd = overlapAddAvx != nullptr ? overlapAddAvx : overlapAddPlain;
const pairsplit pairSplit = pairSplitAvx != nullptr ? pairSplitAvx : pairSplitPlain;

} // namespace numkit::detail
