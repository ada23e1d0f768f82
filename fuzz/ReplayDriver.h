#pragma once
// What the fuzz targets' replays share: writing the seeds of a libFuzzer corpus, replaying given
// files or folders (what a fuzzing run found), and the fixed corpus of seeds and damaged copies
// of them that ctest runs.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace plumora::fuzz {

using Mutator = std::function<std::vector<std::string>(const std::string& seed, std::mt19937& random, int count)>;

struct Corpus {
    std::vector<std::string> seeds;
    Mutator mutations;
    int copiesPerSeed;
    std::uint32_t randomSeed;
    const char* seedExtension; // of the written seed files
    const char* summary;       // printf format of the closing line, with the input count
};

inline void runOne(const std::string& bytes) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int replayMain(int argc, char** argv, const Corpus& corpus) {
    LLVMFuzzerInitialize(&argc, &argv);
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        std::filesystem::create_directories(argv[2]);
        int index = 0;
        for (const std::string& seed : corpus.seeds)
            std::ofstream(std::filesystem::path(argv[2]) / ("seed" + std::to_string(index++) + corpus.seedExtension),
                          std::ios::binary)
                << seed;
        return 0;
    }
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const std::filesystem::path path(argv[i]);
            if (std::filesystem::is_directory(path)) {
                for (const auto& entry : std::filesystem::directory_iterator(path))
                    runOne(readFile(entry.path()));
            } else {
                runOne(readFile(path));
            }
        }
        return 0;
    }
    std::mt19937 random(corpus.randomSeed);
    int inputs = 0;
    for (const std::string& seed : corpus.seeds) {
        runOne(seed);
        ++inputs;
        for (const std::string& damaged : corpus.mutations(seed, random, corpus.copiesPerSeed)) {
            runOne(damaged);
            ++inputs;
        }
    }
    std::fprintf(stderr, corpus.summary, inputs);
    return 0;
}

} // namespace plumora::fuzz
