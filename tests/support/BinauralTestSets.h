#pragma once
// HRIR sets with responses chosen by the test, for the binaural engine and its slot, and a log
// sink that records the engine's rows. Header only, so that only the tests that use them need
// the sandrel library.

#include "sandrel/LogSink.h"
#include "sandrel/Processor.h"

#include <numkit/hrirtools>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumora::test {

/** The single-precision degree the grid uses. */
inline constexpr float gridDegree = 0.017453292f;

struct TestPosition {
    float azimuthDegrees = 0.0f;
    float elevationDegrees = 0.0f;
    std::vector<float> left;  // taps; every position of a set has the same count
    std::vector<float> right;
};

/** A unit impulse of `gain` at tap `at`, `taps` taps long. */
inline std::vector<float> tapImpulse(std::size_t taps, std::size_t at = 0, float gain = 1.0f) {
    std::vector<float> response(taps, 0.0f);
    response.at(at) = gain;
    return response;
}

/** A set (not yet loaded, without spectra) with these positions. The grid table sends every
    cell to defaultRow, except each position's own cell, which names that position. */
inline numkit::hrirtools hrirSetOf(std::int32_t sampleRate, const std::vector<TestPosition>& positions,
                                   std::int32_t defaultRow = 0) {
    numkit::hrirtools set("");
    const std::uint64_t count = positions.size();
    const std::uint64_t taps = positions.empty() ? 0 : positions.front().left.size();
    set.sampleRate = sampleRate;
    set.azimuths = numkit::matrix<float>(1, count);
    set.elevations = numkit::matrix<float>(1, count);
    set.left = numkit::matrix<float>(count, taps);
    set.right = numkit::matrix<float>(count, taps);
    for (std::uint64_t k = 0; k < count; ++k) {
        set.azimuths[k] = positions[k].azimuthDegrees * gridDegree;
        set.elevations[k] = positions[k].elevationDegrees * gridDegree;
        for (std::uint64_t j = 0; j < taps; ++j) {
            set.left(k, j) = positions[k].left.at(j);
            set.right(k, j) = positions[k].right.at(j);
        }
    }
    set.table = numkit::matrix<std::int32_t>(1, numkit::hrirtools::gridSize, defaultRow);
    for (std::uint64_t k = 0; k < count; ++k)
        set.table[numkit::sph2idx(set.azimuths[k], set.elevations[k])] = static_cast<std::int32_t>(k);
    return set;
}

/** The set as the engine holds it once read: loaded, with spectra for frames of frameLength. */
inline std::shared_ptr<const numkit::hrirtools> renderableSet(numkit::hrirtools set, std::uint32_t frameLength) {
    set.loaded = true;
    Sandrel::Processor::transformSetForFrames(set, frameLength);
    return std::make_shared<const numkit::hrirtools>(std::move(set));
}

/** The ".bino" bytes of a set. */
inline std::vector<char> binoBytes(const numkit::hrirtools& set) {
    std::ostringstream out(std::ios::binary);
    set.writestream(out);
    const std::string bytes = std::move(out).str();
    return {bytes.begin(), bytes.end()};
}

/** Records every row; `on` false makes the engine skip them without building their text. */
class RecordingLogSink final : public Sandrel::LogSink {
public:
    struct Row {
        bool error = false;
        std::string text;
        bool operator==(const Row&) const = default;
    };

    bool on = true;
    std::vector<Row> rows;

    bool enabled() const noexcept override { return on; }
    void row(std::string message) noexcept override { rows.push_back({false, std::move(message)}); }
    void fixedRow(std::string_view message) noexcept override { rows.push_back({false, std::string(message)}); }
    void error(std::string message) noexcept override { rows.push_back({true, std::move(message)}); }

    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const Row& r : rows)
            result.push_back(r.text);
        return result;
    }
};

} // namespace plumora::test
