#pragma once
// The "state-stress" command both test hosts share: state saves, then restores, on the host's
// main thread while a second thread renders seeded noise, as hosts do for autosave, undo
// snapshots and session loads during playback:
//
//   HOST BUNDLE state-stress RATE BLOCK SAVES RESTORES STATE_A STATE_B FINAL
//
// Saves: an instance renders while SAVES states are saved; a second instance then renders as many
// blocks of the same noise with no save. Prints "saves <n> blocks <k> silent <s> differing <d>":
// s blocks after the warm-up were all zero, d blocks differ from the render without saves.
// Restores: an instance renders while the states in the files STATE_A and STATE_B are restored in
// turn, RESTORES times, starting with STATE_A. Prints "restores <n> blocks <k> silent <s>" and
// writes the state saved after the last restore to FINAL.
//
// The rendering thread keeps to real time after the warm-up. Nothing here measures time: the
// counts hold at any pace.

#include "tests/hosts/HostCommandLine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plumora::testhost {

/** One plug-in instance as the stress command drives it. */
class StressInstance {
public:
    virtual ~StressInstance() = default;
    /** One stereo block, on the rendering thread only. */
    virtual void render(const float* const* in, float* const* out, int frames) = 0;
    /** The state the host keeps, on the main thread. */
    virtual std::string save() = 0;
    /** Restores a state saved by save(), on the main thread; throws when refused. */
    virtual void restore(const std::string& state) = 0;
    /** Restores the state saved in the file at `path` (its text is `state`), with whatever the
        host keeps beside it; on the main thread. */
    virtual void restoreFile(const std::string& state, const std::string& /*path*/) { restore(state); }
};

struct StressOptions {
    double rate = 48000.0;
    int block = 512;
    int saves = 0;
    int restores = 0;
    std::string stateA, stateB, finalState;
};

inline StressOptions parseStressOptions(int argc, char** argv) {
    if (argc != 10) throw std::runtime_error("usage: BUNDLE state-stress RATE BLOCK SAVES RESTORES STATE_A STATE_B FINAL");
    StressOptions options;
    options.rate = std::atof(argv[3]);
    options.block = std::atoi(argv[4]);
    options.saves = std::atoi(argv[5]);
    options.restores = std::atoi(argv[6]);
    options.stateA = argv[7];
    options.stateB = argv[8];
    options.finalState = argv[9];
    if (!(options.rate > 0.0) || options.block < 1 || options.saves < 0 || options.restores < 0)
        throw std::runtime_error("bad rate, block or count");
    return options;
}

namespace stress {

/** Blocks before the main thread starts: the wet tail of the noise has reached the output. */
constexpr std::uint64_t warmUpBlocks = 40;

/** What one block put out: a digest of every sample's bits, and whether all were zero. */
struct BlockRecord {
    std::uint64_t digest;
    bool silent;
};

/** Block b's noise, the same in every run: a generator seeded from b alone. */
inline void noiseBlock(std::uint64_t b, std::vector<float>& left, std::vector<float>& right) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL * (b + 1);
    auto next = [&state] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<float>(static_cast<double>((state * 0x2545f4914f6cdd1dULL) >> 11) * 0x1.0p-53 - 0.5);
    };
    for (std::size_t n = 0; n < left.size(); ++n) {
        left[n] = next();
        right[n] = next();
    }
}

/** Renders on a thread of its own until stopped; returns from construction after the warm-up. */
class Renderer {
public:
    Renderer(StressInstance& instance, const StressOptions& options) : instance(instance), options(options) {
        records.reserve(1 << 20);
        thread = std::thread([this] { run(); });
        while (rendered.load() < warmUpBlocks) std::this_thread::yield();
    }
    ~Renderer() { stop(); }

    std::vector<BlockRecord> stop() {
        stopping.store(true);
        if (thread.joinable()) thread.join();
        return records;
    }

    /** The same blocks through another instance on the calling thread, nothing else happening. */
    static std::vector<BlockRecord> reference(StressInstance& instance, const StressOptions& options, std::size_t blocks) {
        Buffers buffers(options.block);
        std::vector<BlockRecord> result;
        for (std::size_t b = 0; b < blocks; ++b) result.push_back(buffers.render(instance, b));
        return result;
    }

private:
    struct Buffers {
        explicit Buffers(int frames)
            : inLeft(static_cast<std::size_t>(frames)), inRight(inLeft.size()), outLeft(inLeft.size()),
              outRight(inLeft.size()) {}
        BlockRecord render(StressInstance& instance, std::uint64_t b) {
            noiseBlock(b, inLeft, inRight);
            const float* in[] = {inLeft.data(), inRight.data()};
            float* out[] = {outLeft.data(), outRight.data()};
            instance.render(in, out, static_cast<int>(inLeft.size()));
            std::uint64_t hash = 1469598103934665603ULL;
            bool silent = true;
            for (const auto* channel : {&outLeft, &outRight})
                for (const float sample : *channel) {
                    std::uint32_t bits = 0;
                    std::memcpy(&bits, &sample, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ULL;
                    silent = silent && sample == 0.0f;
                }
            return {hash, silent};
        }
        std::vector<float> inLeft, inRight, outLeft, outRight;
    };

    void run() {
        Buffers buffers(options.block);
        const auto blockDuration =
            std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * options.block / options.rate));
        auto due = std::chrono::steady_clock::now();
        while (!stopping.load() && records.size() < records.capacity()) {
            records.push_back(buffers.render(instance, records.size()));
            if (rendered.fetch_add(1) >= warmUpBlocks) std::this_thread::sleep_until(due += blockDuration);
            else due = std::chrono::steady_clock::now();
        }
    }

    StressInstance& instance;
    const StressOptions& options;
    std::vector<BlockRecord> records;
    std::atomic<std::uint64_t> rendered{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

inline std::size_t silentAfterWarmUp(const std::vector<BlockRecord>& records) {
    std::size_t silent = 0;
    for (std::size_t b = warmUpBlocks; b < records.size(); ++b) silent += records[b].silent ? 1 : 0;
    return silent;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace stress

/** Runs the command with instances from make (each one prepared for options.rate and block). */
inline int runStateStress(const std::function<std::unique_ptr<StressInstance>()>& make, const StressOptions& options) {
    using namespace stress;
    {
        auto instance = make();
        Renderer renderer(*instance, options);
        for (int save = 0; save < options.saves; ++save)
            if (instance->save().empty()) throw std::runtime_error("a save gave no state");
        const std::vector<BlockRecord> records = renderer.stop();
        auto quiet = make();
        const std::vector<BlockRecord> reference = Renderer::reference(*quiet, options, records.size());
        std::size_t differing = 0;
        for (std::size_t b = 0; b < records.size(); ++b) differing += records[b].digest != reference[b].digest ? 1 : 0;
        std::printf("saves %d blocks %zu silent %zu differing %zu\n", options.saves, records.size(),
                    silentAfterWarmUp(records), differing);
    }
    const std::string states[] = {readFile(options.stateA), readFile(options.stateB)};
    auto instance = make();
    Renderer renderer(*instance, options);
    const std::string paths[] = {options.stateA, options.stateB};
    for (int restore = 0; restore < options.restores; ++restore)
        instance->restoreFile(states[restore % 2], paths[restore % 2]);
    const std::string last = instance->save();
    const std::vector<BlockRecord> records = renderer.stop();
    std::printf("restores %d blocks %zu silent %zu\n", options.restores, records.size(), silentAfterWarmUp(records));
    writeBytes(options.finalState, last.data(), last.size());
    return 0;
}

} // namespace plumora::testhost
