#pragma once
// A whole-sample delay line that holds the dry signal back by the wet path's latency.

#include "runtime/Types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Patchkit {

class CompensationDelay {
public:
    /** Off the audio thread: the line then holds `samples` of silence. */
    void prepare(std::int64_t samples) {
        delaySamples = samples > 0 ? samples : 0;
        std::size_t size = 1;
        while (size <= static_cast<std::size_t>(delaySamples)) size <<= 1;
        line.assign(size, 0.0);
        mask = size - 1;
        head = 0;
    }

    /** out[i] is the input delaySamples earlier; in and out may be the same array. */
    void process(const double* in, double* out, SampleIndex frames) noexcept {
        if (line.empty()) {
            for (SampleIndex i = 0; i < frames; ++i) out[i] = in[i];
            return;
        }
        const auto delay = static_cast<std::size_t>(delaySamples);
        for (SampleIndex i = 0; i < frames; ++i) {
            line[head] = in[i];
            out[i] = line[(head - delay) & mask];
            head = (head + 1) & mask;
        }
    }

    std::int64_t delay() const noexcept { return delaySamples; }

private:
    std::vector<double> line;
    std::size_t mask = 0;
    std::size_t head = 0;
    std::int64_t delaySamples = 0;
};

} // namespace Patchkit
