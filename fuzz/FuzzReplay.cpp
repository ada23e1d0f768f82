// Runs the reader's fuzz target without libFuzzer: over a deterministic corpus of valid sets
// and damaged copies of them (the ctest smoke run), over given files or folders (to replay
// what a fuzzing run found), or writes the valid seeds for a libFuzzer corpus.
#include "fuzz/ReplayDriver.h"
#include "tests/support/SyntheticHrirSet.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> seeds() {
    using plumora::test::hrirBytes;
    using plumora::test::makeHrirSet;
    constexpr float quarterTurn = std::numbers::pi_v<float> / 2.0f;
    const auto pair = makeHrirSet(44100, {{0.0f, 0.0f}, {quarterTurn, 0.0f}}, 4);
    auto scrambled = makeHrirSet(48000, {{0.3f, 0.1f}, {-1.0f, -0.5f}, {2.0f, quarterTurn}}, 7);
    scrambled.scramble();
    std::string withoutFlag = hrirBytes(pair);
    withoutFlag.resize(withoutFlag.size() - 4);
    return {hrirBytes(pair), hrirBytes(scrambled), hrirBytes(makeHrirSet(96000, {{1.0f, 1.0f}}, 1)), withoutFlag};
}

template <typename T>
void poke(std::string& bytes, std::size_t offset, T value) {
    if (offset + sizeof value <= bytes.size())
        std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Damaged copies: cuts, header values, table entries, special floats and random bytes.
std::vector<std::string> mutations(const std::string& seed, std::mt19937& random, int count) {
    constexpr std::int32_t interesting[] = {0, -1, 1, 2, 3, 65159, 65160, 65161,
                                            std::numeric_limits<std::int32_t>::max(),
                                            std::numeric_limits<std::int32_t>::min()};
    constexpr float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                                  0.0f, 1e30f};
    std::vector<std::string> out;
    auto anywhere = [&] { return std::uniform_int_distribution<std::size_t>(0, seed.size() - 1)(random); };
    for (int i = 0; i < count; ++i) {
        std::string bytes = seed;
        switch (i % 6) {
        case 0: bytes.resize(anywhere()); break;
        case 1: poke(bytes, 4 * (random() % 4), interesting[random() % std::size(interesting)]); break;
        case 2: poke(bytes, bytes.size() - 4 - 4 * (random() % 65160), interesting[random() % std::size(interesting)]); break;
        case 3: poke(bytes, (anywhere() / 4) * 4, specials[random() % std::size(specials)]); break;
        case 4:
            for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips)
                bytes[anywhere()] ^= static_cast<char>(1 + random() % 255);
            break;
        default:
            poke(bytes, 4 * (random() % 4), static_cast<std::int32_t>(random()));
            bytes.resize(std::min(bytes.size(), anywhere() + 16));
            break;
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    return plumora::fuzz::replayMain(argc, argv,
                                     {seeds(), mutations, 300, 20240612, ".bino", "hrir reader: %d inputs read without a fault\n"});
}
