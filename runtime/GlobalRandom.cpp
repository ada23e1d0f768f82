#include "runtime/GlobalRandom.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace Patchkit {

constinit GlobalRandom s_globalRandom;

namespace {
std::atomic<bool> repeatableSources{false};
std::atomic<std::uint64_t> repeatableSeed{0};

/** The seed word PLUMORA_REPEATABLE_SEED names, when it holds nothing but a decimal number. */
std::optional<std::uint64_t> repeatableSeedFromEnvironment() noexcept {
    const char* text = std::getenv("PLUMORA_REPEATABLE_SEED");
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// Seed at load, as the patch's first draws come long after. A process started with
// PLUMORA_REPEATABLE_SEED (a measurement switch for hosts that load the plug-in in a process of
// their own) gets repeatable random sources from load on instead.
bool seedAtLoad() noexcept {
    if (const auto seedWord = repeatableSeedFromEnvironment()) makeRandomSourcesRepeatable(*seedWord);
    else s_globalRandom.seedFromClock();
    return true;
}
const bool seededAtLoad = seedAtLoad();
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
    repeatableSeed.store(seedWord, std::memory_order_relaxed);
    repeatableSources.store(true, std::memory_order_relaxed);
    s_globalRandom.seed(seedWord);
}

void restartRepeatableRandomSources() noexcept {
    if (repeatableSources.load(std::memory_order_relaxed))
        s_globalRandom.seed(repeatableSeed.load(std::memory_order_relaxed));
}

} // namespace Patchkit
