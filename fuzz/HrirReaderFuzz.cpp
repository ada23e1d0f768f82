// Fuzz target: the HRIR set reader on arbitrary bytes. Reading must either fail with a numkit
// failure and leave the set not loaded, or load a set that keeps every promise the engine
// relies on. Anything else (a crash, a sanitizer report, a broken promise) aborts.
#include <numkit/hrirtools>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <istream>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void checkLoadedSet(const numkit::hrirtools& set) {
    const std::uint64_t positions = set.azimuths.size();
    require(positions >= 1 && set.elevations.size() == positions);
    require(set.left.rows() == positions && set.left.cols() >= 1);
    require(numkit::sameShape(set.left, set.right));
    require(set.table.size() == static_cast<std::uint64_t>(numkit::hrirtools::gridSize));
    require(set.scrambled == 0);
    for (const std::int32_t entry : set.table)
        require(entry >= 0 && static_cast<std::uint64_t>(entry) < positions);
    for (const float sample : set.left)
        require(std::isfinite(sample));
    for (const float sample : set.right)
        require(std::isfinite(sample));
    require(std::fabs(numkit::norm(set.left, "inf") - 0.9f) < 1e-6f);
    require(std::fabs(numkit::norm(set.right, "inf") - 0.9f) < 1e-6f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected input prints a numkit report; silence them.
    std::cout.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    numkit::membuf buffer(reinterpret_cast<const char*>(data), size);
    std::istream in(&buffer);
    numkit::hrirtools set("");
    try {
        set.readstream(in);
    } catch (const numkit::failure&) {
        require(!set.loaded);
        return 0;
    }
    require(set.loaded);
    checkLoadedSet(set);
    return 0;
}
