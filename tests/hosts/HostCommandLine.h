#pragma once
// The command line both test hosts share, and their raw sample files:
//
//   HOST BUNDLE describe
//   HOST BUNDLE render RATE BLOCK IN OUT [--set KEY=VALUE]... [--restore FILE] [--save FILE]
//                                        [--max-block MAX] [--blocks B1,B2,...]
//                                        [--port SYMBOL=VALUE]... [--restore-later FILE]
//                                        [--block-lengths LAYOUT]   (the LV2 host only)
//                                        [--sweep SYMBOL=FROM:TO:FRAMES]...
//                                        [--try-restore FILE] [--refuse-save]
//                                        [--count-allocations]
//                                        [--refuse-allocations-in K]  (the VST3 host only)
//
// IN and OUT hold interleaved stereo float32 samples; what KEY names is the host's own. The
// plug-in is prepared for (offered) blocks of up to MAX frames (BLOCK when not given) and runs
// blocks of BLOCK frames, or of B1, B2, ... taken in turn. --port sets a control input port by
// its symbol; --restore-later restores FILE after the first block instead of before any.
// --sweep moves a control input port in a line from FROM to TO over the first FRAMES frames,
// setting it before every block (the value at the block's first frame), then holds TO; the VST3
// host moves the parameter numbered SYMBOL in normalised values, with a point at every frame.
// --try-restore offers the state in FILE after --restore (the host's own form of it in the LV2
// host, the component's raw state in the VST3 host) and prints "restore <status>", the code the
// plug-in answered (0 is success in both formats), going on whatever it was. --refuse-save (LV2
// host) offers the plug-in a store that refuses its state and prints "save <status>".
// --count-allocations prints "run-allocations <allocations> <frees>" (LV2 host) or
// "process-allocations <allocations> <frees>" (VST3 host): what the rendering thread allocated
// and freed inside the plug-in's run or process calls, all of them; and "run-calls <locks>
// <system calls>" or "process-calls ..." likewise (tests/support/SystemCallCounter.h; the value
// "uncounted" in a sanitizer build). --refuse-allocations-in K
// (VST3 host) makes every allocation fail inside process call number K (from 0), as an
// exhausted heap would, and prints "process <K> <tresult>" for a call that did not succeed.

#include "tests/support/SystemCallCounter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plumora::testhost {

/** Prints "<key> <locks> <system calls>", or "<key> uncounted" where they are not counted. */
inline void printCalls(const char* key, const plumora::test::CallCounts& counts) {
    if (!plumora::test::callsAreCounted()) {
        std::printf("%s uncounted\n", key);
        return;
    }
    std::printf("%s %llu %llu\n", key, static_cast<unsigned long long>(counts.locks),
                static_cast<unsigned long long>(counts.systemCalls));
}

/** A control port moved before every block. */
struct PortSweep {
    std::string symbol;
    double from = 0.0, to = 0.0;
    long frames = 1;

    /** The port's value before a block starting at frame `at`. */
    double at(long frame) const {
        return frame >= frames ? to : from + (to - from) * static_cast<double>(frame) / static_cast<double>(frames);
    }
};

struct RenderOptions {
    double rate = 48000.0;
    int block = 512;
    int maxBlock = 0;
    std::vector<int> blocks;
    std::string input, output, restoreFrom, restoreLater, saveTo, tryRestore;
    std::string blockLengths; // how an LV2 host lays out its block-length options
    std::vector<std::pair<std::string, std::string>> sets, ports;
    std::vector<PortSweep> sweeps;
    bool refuseSave = false;
    bool countAllocations = false;
    bool retrieveOnce = false; // an LV2 host that hands out each key of a state once, as MusE does
    long refuseAllocationsIn = -1;

    /** The length of run number k. */
    int blockAt(std::size_t k) const { return blocks[k % blocks.size()]; }
};

inline std::pair<std::string, std::string> keyAndValue(const std::string& option, const std::string& text) {
    const auto eq = text.rfind('=');
    if (eq == std::string::npos) throw std::runtime_error(option + " wants KEY=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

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
        if (option == "--refuse-save") {
            options.refuseSave = true;
            continue;
        }
        if (option == "--count-allocations") {
            options.countAllocations = true;
            continue;
        }
        if (option == "--retrieve-once") {
            options.retrieveOnce = true;
            continue;
        }
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + option);
        const std::string value = argv[++i];
        if (option == "--restore") {
            options.restoreFrom = value;
        } else if (option == "--try-restore") {
            options.tryRestore = value;
        } else if (option == "--restore-later") {
            options.restoreLater = value;
        } else if (option == "--save") {
            options.saveTo = value;
        } else if (option == "--set") {
            options.sets.push_back(keyAndValue(option, value));
        } else if (option == "--port") {
            options.ports.push_back(keyAndValue(option, value));
        } else if (option == "--block-lengths") {
            options.blockLengths = value;
        } else if (option == "--sweep") {
            const auto [symbol, line] = keyAndValue(option, value);
            PortSweep sweep{symbol};
            char tail = 0;
            if (std::sscanf(line.c_str(), "%lf:%lf:%ld%c", &sweep.from, &sweep.to, &sweep.frames, &tail) != 3 ||
                sweep.frames < 1)
                throw std::runtime_error(option + " wants SYMBOL=FROM:TO:FRAMES");
            options.sweeps.push_back(sweep);
        } else if (option == "--refuse-allocations-in") {
            options.refuseAllocationsIn = std::atol(value.c_str());
        } else if (option == "--max-block") {
            options.maxBlock = std::atoi(value.c_str());
        } else if (option == "--blocks") {
            for (std::size_t at = 0; at <= value.size();) {
                const auto comma = std::min(value.find(',', at), value.size());
                options.blocks.push_back(std::atoi(value.substr(at, comma - at).c_str()));
                at = comma + 1;
            }
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (options.blocks.empty()) options.blocks.push_back(options.block);
    if (options.maxBlock == 0) options.maxBlock = options.block;
    for (int b : options.blocks)
        if (b < 1 || b > options.maxBlock) throw std::runtime_error("a block is not within 1 ... the maximum");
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
