#pragma once
// What the bundle tests share: copies of the built bundles in a temporary folder (a bundle must
// load from wherever it is put), the test hosts run as programs of their own on those copies,
// raw stereo signal files, and the processor driven directly for comparison.

#include "editor/PluginBundle.h"
#include "runtime/GlobalRandom.h"
#include "tests/plugin/host/HostFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace plumora::test {

/** The seed word the hosts' processes and the direct renders start their random sources from. */
inline constexpr std::uint64_t repeatableSeed = 20240611;
inline constexpr double bundleRate = 48000.0;

enum class Format { LV2, VST3 };

inline const char* formatName(Format f) { return f == Format::LV2 ? "LV2" : "VST3"; }

/** A temporary folder, removed with everything in it. */
class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("plumora-bundles-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path path;
};

/** A copy of one built bundle in a folder of its own, and where its binary lies in it. */
struct CopiedBundle {
    explicit CopiedBundle(Format f) : format(f) {
        const std::filesystem::path built = f == Format::LV2 ? PLUMORA_LV2_BUNDLE : PLUMORA_VST3_BUNDLE;
        bundle = folder.path / "plugins" / built.filename();
        std::filesystem::create_directories(bundle.parent_path());
        std::filesystem::copy(built, bundle, std::filesystem::copy_options::recursive);
        binary = f == Format::LV2 ? bundle / "PlumoraReverbVode.so"
                                  : bundle / "Contents" / "x86_64-linux" / "PlumoraReverbVode.so";
    }

    Format format;
    TempFolder folder;
    std::filesystem::path bundle;
    std::filesystem::path binary;
};

/** What a program printed on stdout and how it ended. */
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream s(out);
        for (std::string line; std::getline(s, line);) result.push_back(line);
        return result;
    }
};

inline std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/** Runs a program through the shell with extra environment, stderr passed through. */
inline ProgramRun runCommand(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    std::string command = "env";
    for (const auto& e : environment) command += " " + quoted(e);
    for (const auto& a : args) command += " " + quoted(a);
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) run.out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/** The environment of a plug-in's host process: the repeatable seed, and a home of its own
    (the plug-in's data folder must not be the user's). */
inline std::vector<std::string> hostEnvironment(const std::filesystem::path& home) {
    return {"PLUMORA_REPEATABLE_SEED=" + std::to_string(repeatableSeed), "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string()};
}

/** The environment of a host we did not build (jalv): in an address-sanitizer build the plug-in
    needs the sanitizer's runtime loaded before the host's libraries. Leaks are left to our own
    hosts' runs: the JACK tools and the host have their own at exit. */
inline std::vector<std::string> foreignHostEnvironment(const std::filesystem::path& home) {
    std::vector<std::string> environment = hostEnvironment(home);
#ifdef PLUMORA_ASAN_RUNTIME
    environment.emplace_back("LD_PRELOAD=" PLUMORA_ASAN_RUNTIME);
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
    return environment;
}

inline ProgramRun runProgram(const std::vector<std::string>& args, const std::filesystem::path& home) {
    return runCommand(args, hostEnvironment(home));
}

/** One of the test hosts on a copied bundle. */
inline ProgramRun runHost(const CopiedBundle& copy, std::vector<std::string> args) {
    args.insert(args.begin(), copy.bundle.string());
    args.insert(args.begin(), copy.format == Format::LV2 ? PLUMORA_LV2_HOST : PLUMORA_VST3_HOST);
    return runProgram(args, copy.folder.path);
}

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

inline std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

/** The file's bytes, or what could be read of them: a file of /proc fails its reads once its
    process has ended, and istream::read, unlike a stream-buffer iterator, reports that instead of
    throwing. */
inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

/** Interleaved stereo: a rising tone burst and two clicks, the channels different. */
inline std::vector<float> testSignal(int frames) {
    std::vector<float> x(static_cast<std::size_t>(frames) * 2, 0.0f);
    const int burst = std::min(frames, 4800);
    for (int n = 0; n < burst; ++n) {
        const double t = n / bundleRate;
        const double v = 0.4 * std::sin(M_PI * n / burst) * std::sin(2.0 * M_PI * (300.0 + 3000.0 * t) * t);
        x[static_cast<std::size_t>(n) * 2] = static_cast<float>(v);
        x[static_cast<std::size_t>(n) * 2 + 1] = static_cast<float>(-0.7 * v);
    }
    for (int click : {frames / 2, frames / 2 + 1111})
        if (click < frames) {
            x[static_cast<std::size_t>(click) * 2] += 0.8f;
            x[static_cast<std::size_t>(click) * 2 + 1] += 0.5f;
        }
    return x;
}

/** Called before each host block with the processor, the block's first frame and its length. */
using BeforeBlock = std::function<void(juce::AudioProcessor&, std::size_t, int)>;

/** The product processor made by the plug-in's factory function and driven as a host drives
    it, in host blocks of `block` frames, from the same repeatable random start as the hosts.
    `sets` are normalised values of host parameters, set before preparation; the processor is
    prepared for blocks of up to maxBlock frames (`block` when 0). */
inline std::vector<float> renderDirect(const std::vector<float>& in, int block,
                                       const std::vector<std::pair<int, float>>& sets = {}, int maxBlock = 0,
                                       const BeforeBlock& beforeBlock = {}) {
    messageThread();
    Patchkit::makeRandomSourcesRepeatable(repeatableSeed);
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    for (const auto& [index, value] : sets) processor->getParameters()[index]->setValueNotifyingHost(value);
    processor->enableAllBuses();
    if (maxBlock == 0) maxBlock = block;
    processor->setRateAndBufferSizeDetails(bundleRate, maxBlock);
    processor->prepareToPlay(bundleRate, maxBlock);
    const std::size_t frames = in.size() / 2;
    std::vector<float> out(in.size(), 0.0f);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - start));
        if (beforeBlock) beforeBlock(*processor, start, n);
        buffer.setSize(2, n, false, false, true);
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 2; ++c) buffer.setSample(c, k, in[(start + static_cast<std::size_t>(k)) * 2 + static_cast<std::size_t>(c)]);
        processor->processBlock(buffer, midi);
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 2; ++c) out[(start + static_cast<std::size_t>(k)) * 2 + static_cast<std::size_t>(c)] = buffer.getSample(c, k);
    }
    processor->releaseResources();
    return out;
}

/** The words of the report lines that start with `key`. */
inline std::vector<std::vector<std::string>> reportLines(const ProgramRun& run, const std::string& key) {
    std::vector<std::vector<std::string>> found;
    for (const auto& line : run.lines()) {
        std::istringstream s(line);
        std::vector<std::string> words;
        for (std::string w; s >> w;) words.push_back(w);
        if (!words.empty() && words[0] == key) found.push_back(words);
    }
    return found;
}

inline int reportedLatency(const ProgramRun& run) {
    const auto lines = reportLines(run, "latency");
    return lines.size() == 1 && lines[0].size() == 2 ? std::stoi(lines[0][1]) : -1;
}

} // namespace plumora::test
