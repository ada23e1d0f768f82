#pragma once
// Small HRIR sets for tests: a few positions, short responses, a complete grid table. Header
// only, so that only the tests that use it need the numkit library.

#include <numkit/hrirtools>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace plumora::test {

struct Direction {
    float azimuthRadians = 0.0f;
    float elevationRadians = 0.0f;
};

/** A set that reads cleanly: the given positions, `taps` taps of deterministic non-zero
    responses, and a table that sends every cell to position 0 except the positions' own cells,
    which name their position. */
inline numkit::hrirtools makeHrirSet(std::int32_t sampleRate, const std::vector<Direction>& directions,
                                     std::uint64_t taps) {
    numkit::hrirtools set;
    const std::uint64_t count = directions.size();
    set.sampleRate = sampleRate;
    set.azimuths = numkit::matrix<float>(1, count);
    set.elevations = numkit::matrix<float>(1, count);
    for (std::uint64_t k = 0; k < count; ++k) {
        set.azimuths[k] = directions[k].azimuthRadians;
        set.elevations[k] = directions[k].elevationRadians;
    }
    set.left = numkit::matrix<float>(count, taps);
    set.right = numkit::matrix<float>(count, taps);
    for (std::uint64_t k = 0; k < count; ++k) {
        for (std::uint64_t j = 0; j < taps; ++j) {
            const auto phase = static_cast<float>(k * 7 + j * 3 + 1);
            set.left(k, j) = 0.5f * std::sin(phase);
            set.right(k, j) = 0.25f * std::cos(phase);
        }
    }
    set.table = numkit::matrix<std::int32_t>(1, numkit::hrirtools::gridSize);
    const auto cells = numkit::sph2idx(set.azimuths, set.elevations, 360, 181);
    for (std::uint64_t k = 0; k < count; ++k)
        set.table[cells[k]] = static_cast<std::int32_t>(k);
    return set;
}

/** The ".bino" bytes of a set. */
inline std::string hrirBytes(const numkit::hrirtools& set) {
    std::ostringstream out(std::ios::binary);
    set.writestream(out);
    return std::move(out).str();
}

/** Reads bytes into a fresh set through the read-only memory stream, as the engine does. */
inline numkit::hrirtools readHrirBytes(const std::string& bytes) {
    numkit::hrirtools set("");
    numkit::membuf buffer(bytes.data(), bytes.size());
    std::istream in(&buffer);
    set.readstream(in);
    return set;
}

} // namespace plumora::test
