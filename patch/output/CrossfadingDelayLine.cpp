#include "patch/output/CrossfadingDelayLine.h"

#include <algorithm>
#include <cmath>

namespace Patchkit::output {

namespace {
std::int64_t maxDelayFor(double sampleRate) {
    return std::max<std::int64_t>(2, static_cast<std::int64_t>(std::floor(sampleRate * CrossfadingDelayLine::maxDelaySeconds)));
}
} // namespace

void CrossfadingDelayLine::request(double sampleRate) noexcept { line.request(maxDelayFor(sampleRate)); }

void CrossfadingDelayLine::prepare(EngineInterface* engine, double sampleRate) {
    crossfadeLength = static_cast<std::int64_t>(std::trunc(crossfadeMs * sampleRate * 0.001));
    remaining = 0;
    lastDelay = -1.0;
    line.request(maxDelayFor(sampleRate));
    line.reset(engine);
}

} // namespace Patchkit::output
