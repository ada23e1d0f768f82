#pragma once
// The command line both test hosts share, and their raw sample files:
//
//   HOST BUNDLE describe
//   HOST BUNDLE render RATE BLOCK IN OUT [--set KEY=VALUE]... [--restore FILE] [--save FILE]
//
// IN and OUT hold interleaved stereo float32 samples; what KEY names is the host's own.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plumora::testhost {

struct RenderOptions {
    double rate = 48000.0;
    int block = 512;
    std::string input, output, restoreFrom, saveTo;
    std::vector<std::pair<std::string, std::string>> sets;
};

/** The options of "render" from argv[3] on; throws std::runtime_error on a bad command line. */
inline RenderOptions parseRenderOptions(int argc, char** argv) {
    if (argc < 7) throw std::runtime_error("usage: BUNDLE render RATE BLOCK IN OUT [options]");
    RenderOptions options;
    options.rate = std::atof(argv[3]);
    options.block = std::atoi(argv[4]);
    options.input = argv[5];
    options.output = argv[6];
    if (!(options.rate > 0.0) || options.block < 1) throw std::runtime_error("bad rate or block");
    for (int i = 7; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + option);
        const std::string value = argv[++i];
        if (option == "--restore") {
            options.restoreFrom = value;
        } else if (option == "--save") {
            options.saveTo = value;
        } else if (option == "--set") {
            const auto eq = value.rfind('=');
            if (eq == std::string::npos) throw std::runtime_error("--set wants KEY=VALUE");
            options.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    return options;
}

inline std::vector<float> readFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

inline void writeBytes(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace plumora::testhost
