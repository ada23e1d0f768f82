#include "numkit/fftfilt"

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

fftplans fftplans::make(int n, float* in, fftwf_complex* bins, float* out) {
    makePlannerThreadSafe();
    const std::scoped_lock guard(plannerLock());
    // The estimating planner picks its algorithm without timing anything: every run of every
    // process gets the same plan on the same machine, so renders repeat bit for bit.
    constexpr unsigned flags = FFTW_ESTIMATE;
    fftplans made;
    made.forward = fftwf_plan_dft_r2c_1d(n, in, bins, flags);
    made.inverse = fftwf_plan_dft_c2r_1d(n, bins, out, flags);
    made.alignment = fftwf_alignment_of(reinterpret_cast<float*>(bins));
    return made;
}

void fftplans::release(fftwf_plan p) noexcept {
    if (p == nullptr)
        return;
    const std::scoped_lock guard(plannerLock());
    fftwf_destroy_plan(p);
}

} // namespace numkit::detail
