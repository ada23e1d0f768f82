#include "runtime/GlobalRandom.h"

#include <atomic>
#include <ctime>

namespace Patchkit {

constinit GlobalRandom s_globalRandom;

namespace {
// Seed at load, as the patch's first draws come long after.
const bool seededAtLoad = (s_globalRandom.seedFromClock(), true);

std::atomic<bool> repeatableSources{false};
} // namespace

void GlobalRandom::seed(std::uint64_t seedWord) noexcept {
    const std::lock_guard lock(mutex);
    generator.seed(seedWord);
    seeded = true;
}

void GlobalRandom::seedFromClock() noexcept {
    seed(seedWordFromReal(processClockTicks() * 1000000.0));
}

double GlobalRandom::next() noexcept {
    const std::lock_guard lock(mutex);
    if (!seeded) {
        generator.seed(seedWordFromReal(processClockTicks() * 1000000.0));
        seeded = true;
    }
    return generator.next();
}

double GlobalRandom::nextMagnitude() noexcept {
    return std::fabs(next());
}

Xoshiro256Plus::State GlobalRandom::state() const noexcept {
    const std::lock_guard lock(mutex);
    return generator.state();
}

double processClockTicks() noexcept {
    return static_cast<double>(std::clock());
}

std::uint64_t randomSourceSeed(double clockTicks, double ownerVoice, double draw) noexcept {
    return seedWordFromReal(((clockTicks + ownerVoice) + 10000.0 * std::fabs(draw)) * 1000000.0);
}

Xoshiro256Plus makeRandomSource(double ownerVoice) noexcept {
    const double ticks = repeatableSources.load(std::memory_order_relaxed) ? 0.0 : processClockTicks();
    Xoshiro256Plus source;
    source.seed(randomSourceSeed(ticks, ownerVoice, s_globalRandom.next()));
    return source;
}

void makeRandomSourcesRepeatable(std::uint64_t seedWord) noexcept {
    repeatableSources.store(true, std::memory_order_relaxed);
    s_globalRandom.seed(seedWord);
}

} // namespace Patchkit
