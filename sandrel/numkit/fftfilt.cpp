#include "numkit/fftfilt"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

void fftplans::release(fftwf_plan p) noexcept {
    if (p == nullptr)
        return;
    const std::scoped_lock guard(plannerLock());
    fftwf_destroy_plan(p);
}

namespace {

inline void halfStepFrom(const ckiss* in, const ckiss* twiddle, ckiss* out, std::uint64_t m, float scale,
                         std::uint64_t from) noexcept {
    for (std::uint64_t k = from; k < m; ++k) {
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

#if defined(__x86_64__) && defined(__GNUC__)
#define NUMKIT_HALFSTEP_AVX 1
/** Four bins per operation: b from the mirrored four, reversed; conj b by its sign bits, so
    a + conj b and a - conj b are the plain sums and differences; the twiddle product's
    subtracting and adding lanes are exactly those of the plain one. AVX brings no fused
    multiply-add. */
__attribute__((target("avx"))) void halfStepAvxImpl(const ckiss* in, const ckiss* twiddle, ckiss* out,
                                                    std::uint64_t m, float scale) noexcept {
    const __m256 imaginarySigns = _mm256_castsi256_ps(
        _mm256_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0,
                         static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
    const __m256 scales = _mm256_set1_ps(scale);
    std::uint64_t k = 1;
    for (; k + 4 <= m; k += 4) {
        const __m256 a = _mm256_loadu_ps(&in[k].r);
        const __m256 mirrored = _mm256_loadu_ps(&in[m - k - 3].r); // b3 b2 b1 b0
        const __m256 swappedHalves = _mm256_permute2f128_ps(mirrored, mirrored, 0x01);
        const __m256 b = _mm256_permute_ps(swappedHalves, _MM_SHUFFLE(1, 0, 3, 2)); // b0 b1 b2 b3
        const __m256 conjugate = _mm256_xor_ps(b, imaginarySigns);
        const __m256 s = _mm256_add_ps(a, conjugate);
        const __m256 d = _mm256_sub_ps(a, conjugate);
        const __m256 t = _mm256_loadu_ps(&twiddle[k].r);
        const __m256 product = _mm256_addsub_ps(_mm256_mul_ps(_mm256_moveldup_ps(t), d),
                                                _mm256_mul_ps(_mm256_movehdup_ps(t),
                                                              _mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1))));
        _mm256_storeu_ps(&out[k].r, _mm256_mul_ps(scales, _mm256_add_ps(s, product)));
    }
    halfStepFrom(in, twiddle, out, m, scale, k);
}

bool hasAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

} // namespace

void halfStepPlain(const ckiss* in, const ckiss* twiddle, ckiss* out, std::uint64_t m, float scale) noexcept {
    halfStepFrom(in, twiddle, out, m, scale, 1);
}

#if defined(NUMKIT_HALFSTEP_AVX)
const halfstep halfStepAvx = hasAvx() ? halfStepAvxImpl : nullptr;
#else
const halfstep halfStepAvx = nullptr;
#endif
// Chosen while the library loads, so that no transform ever waits on a first-use guard.
const halfstep halfStep = halfStepAvx != nullptr ? halfStepAvx : halfStepPlain;

} // namespace numkit::detail
