#pragma once
// A whole-sample delay line that holds the dry signal back by the wet path's latency.

#include "runtime/Types.h"

#include <algorithm>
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
        const std::size_t size = mask + 1;
        // Spans no longer than the delay, nor than the rest of the line past it, write and read
        // apart, so each is two copies: the input in, then the delayed samples out.
        const std::size_t span = std::min(delay, size - delay);
        if (span < minimumSpan) {
            for (SampleIndex i = 0; i < frames; ++i) {
                line[head] = in[i];
                out[i] = line[(head - delay) & mask];
                head = (head + 1) & mask;
            }
            return;
        }
        double* memory = line.data();
        for (SampleIndex i = 0; i < frames;) {
            const std::size_t from = (head - delay) & mask;
            const std::size_t n = std::min({static_cast<std::size_t>(frames - i), span, size - head, size - from});
            std::copy_n(in + i, n, memory + head);
            std::copy_n(memory + from, n, out + i);
            head = (head + n) & mask;
            i += n;
        }
    }

    std::int64_t delay() const noexcept { return delaySamples; }

private:
    /** Shorter spans run sample by sample. */
    static constexpr std::size_t minimumSpan = 8;

    std::vector<double> line;
    std::size_t mask = 0;
    std::size_t head = 0;
    std::int64_t delaySamples = 0;
};

} // namespace Patchkit
