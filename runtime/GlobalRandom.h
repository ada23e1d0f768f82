#pragma once
// The process-wide random generator. It is seeded once when the library loads; the patch draws
// one value from it for every noise or random source it seeds, so instances and runs differ.

#include "runtime/Xoshiro256Plus.h"

#include <cstdint>
#include <mutex>

namespace Patchkit {

class GlobalRandom {
public:
    constexpr GlobalRandom() noexcept = default;
    GlobalRandom(const GlobalRandom&) = delete;
    GlobalRandom& operator=(const GlobalRandom&) = delete;

    /** Sets the four words from a SplitMix64 chain started at seedWord. */
    void seed(std::uint64_t seedWord) noexcept;

    /** Seeds from the processor time used so far: clock() × 1 000 000, truncated. */
    void seedFromClock() noexcept;

    /**
        One draw in [-1, 1), taken before the state steps. A generator that was never seeded
        seeds itself from the clock first, since an all-zero state would draw -1 forever.
        Takes a short lock, as instances may be created on several threads at once: never call
        it from the audio thread.
    */
    double next() noexcept;

    /** The magnitude of one draw, in [0, 1]. */
    double nextMagnitude() noexcept;

    Xoshiro256Plus::State state() const noexcept;

private:
    mutable std::mutex mutex;
    Xoshiro256Plus generator;
    bool seeded = false;
};

/** The runtime's shared generator. */
extern GlobalRandom s_globalRandom;

/** The processor time used by the process in clock() ticks; -1 when it is not available. */
double processClockTicks() noexcept;

/**
    The seed word of one noise or random source of the patch:
    ((clockTicks + ownerVoice) + 10000 × |draw|) × 1 000 000, truncated (see seedWordFromReal).
*/
std::uint64_t randomSourceSeed(double clockTicks, double ownerVoice, double draw) noexcept;

/**
    A generator for one noise or random source of the patch, seeded from the process clock, the
    owner's voice number (0 outside the voices) and one draw of s_globalRandom, which it advances.
*/
Xoshiro256Plus makeRandomSource(double ownerVoice = 0.0) noexcept;

/**
    Makes every random source made from now on repeatable: s_globalRandom restarts from seedWord
    and makeRandomSource takes 0 in place of the process clock, so the same sequence of instances
    draws the same noise in every run. For tests and measurements only; the product never calls
    it. Call it before the instances are made, not while another thread makes one.
*/
void makeRandomSourcesRepeatable(std::uint64_t seedWord) noexcept;

/**
    Once random sources are repeatable, starts s_globalRandom again from the seed word, so the
    next instance draws what the first one drew whatever instances came before it (a host may
    make and drop one while it scans a plug-in). Does nothing otherwise. The plug-in's factory
    function calls it before each instance.

    A process whose environment holds PLUMORA_REPEATABLE_SEED (a decimal number) when the
    library loads starts with its random sources repeatable from that seed word; this is how a
    test or a measurement reaches a plug-in that a host loads. Without it nothing changes.
*/
void restartRepeatableRandomSources() noexcept;

} // namespace Patchkit
