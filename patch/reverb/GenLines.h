#pragma once
// The delay lines of one gen block of the plate tank, each with a fixed name, data-reference index
// and maximum delay, walked together through the line life cycle. Sizes do not follow the sample
// rate, except for lines whose delays the block itself bounds.

#include "patch/dsp/DelayLine.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Patchkit {

struct GenLineSpec {
    const char* name;              // data reference name, "gen_NN_delay_K_bufferobj"
    std::int64_t dataRefIndex;
    std::int64_t maxDelaySamples;
    /** The longest delay in ms the block ever reads this line at, when its own limits bound it;
     *  the line then holds only that much at the prepared rate. Negative: the whole line. */
    double longestReadMs = -1.0;
};

template <std::size_t N>
class GenLines {
public:
    explicit GenLines(const std::array<GenLineSpec, N>& lineSpecs) noexcept : specs(lineSpecs) {}

    /** Sets how far back, in ms, line k is ever read (see GenLineSpec::longestReadMs); the next
     *  request sizes it for that. NaN or a negative value: the whole line. */
    void limitReads(std::size_t k, double longestReadMs) noexcept { specs[k].longestReadMs = longestReadMs; }
    double readLimitMs(std::size_t k) const noexcept { return specs[k].longestReadMs; }

    /** Module initialize, step 1: names and indices. */
    void describe() noexcept {
        for (std::size_t k = 0; k < N; ++k) lines[k].describe(specs[k].name, specs[k].dataRefIndex);
    }
    /** Module initialize, step 4: fresh views, positions at 0. Allocates the views. */
    void makeViews() {
        for (dsp::DelayLine& line : lines) line.makeView();
    }
    /** Patch initializeObjects, and again before a reset at a new rate: frames and maximum delay. */
    void request(double sampleRate) noexcept {
        for (std::size_t k = 0; k < N; ++k) {
            // Converted as the blocks convert their delays, so none of theirs exceeds it.
            lines[k].request(specs[k].maxDelaySamples, specs[k].longestReadMs * sampleRate * 0.001);
        }
    }
    /** Patch allocateDataRefs: zeroed memory, each line announced. */
    void allocate(EngineInterface* engine) {
        for (dsp::DelayLine& line : lines) line.allocate(engine);
    }
    /** Module prepareToProcess: every line cleared and announced. */
    void reset(EngineInterface* engine) {
        for (dsp::DelayLine& line : lines) line.reset(engine);
    }
    bool updateDataView(std::int64_t index) noexcept {
        for (dsp::DelayLine& line : lines) {
            if (line.updateDataView(index)) return true;
        }
        return false;
    }
    DataRef* findDataRef(std::int64_t index) noexcept {
        for (dsp::DelayLine& line : lines) {
            if (line.getDataRefIndex() == index) return &line.getDataRef();
        }
        return nullptr;
    }

    dsp::DelayLine& operator[](std::size_t k) noexcept { return lines[k]; }
    const dsp::DelayLine& operator[](std::size_t k) const noexcept { return lines[k]; }
    static constexpr std::size_t size() noexcept { return N; }

private:
    std::array<GenLineSpec, N> specs;
    std::array<dsp::DelayLine, N> lines;
};

} // namespace Patchkit
