// The whole product as a host runs it: the product processor with its default program, stereo
// noise through processBlock at every rate and host block size of the table, timed block by
// block. Prints one table: nanoseconds per stereo frame, the real-time factor, the 99th
// percentile and the worst block as a share of the block's deadline (its length in time), and
// the peak memory of processes holding one and four prepared instances. Then the preparation for
// host maxima of 512 to 16 384 (time, peak memory of a process holding one such instance, the
// processing block and latency it chose) and the patch alone at processing blocks of 128 to 4096
// (what the cap on the processing block weighs).
//
// Blocks are timed in the rendering thread's CPU time: on a shared machine the time other
// processes take would otherwise count as the product's (a host's audio thread runs at real-time
// priority). The table says which clock it used; --wall times blocks by the wall clock instead.
//
//   plumora-product-bench [--seconds S] [--wall] [--row RATE BLOCK [--block-times FILE]] [--preparation]
//       S seconds of audio timed per row (default 2); --row measures that row only (for profilers);
//       --preparation prints only the tables of preparation and processing blocks;
//       --block-times writes that row's block times (microseconds, one line per block, in order),
//       to look for work that comes back every so many blocks
//   plumora-product-bench --instances N [MAX] (internal) hold N instances prepared for host
//                                             blocks of up to MAX frames (512), for the memory rows

#include "plugin/host/PlumoraAudioProcessor.h"
#include "runtime/AudioFloatingPointMode.h"
#include "runtime/GlobalRandom.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Framework {
    Framework() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }
    juce::ScopedJuceInitialiser_GUI juce;
};

enum class Input { noise, silence, tail };

const char* inputName(Input input) {
    switch (input) {
    case Input::noise: return "noise";
    case Input::silence: return "silence";
    case Input::tail: return "tail";
    }
    return "";
}

struct Row {
    double rate;
    int block;
    Input input;
    double nsPerFrame = 0, realtimeFactor = 0, p99Share = 0, worstShare = 0;
};

/** Two seconds of stereo noise at -12 dBFS, cycled through the blocks. */
class NoiseSource {
public:
    NoiseSource() : samples(2 * 96000) {
        std::mt19937_64 rng(21);
        std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
        for (float& s : samples) s = dist(rng);
    }
    void fill(juce::AudioBuffer<float>& buffer) {
        for (int i = 0; i < buffer.getNumSamples(); ++i) {
            buffer.setSample(0, i, samples[at]);
            buffer.setSample(1, i, samples[at + 1]);
            at = (at + 2) % samples.size();
        }
    }

private:
    std::vector<float> samples;
    std::size_t at = 0;
};

std::unique_ptr<PlumoraAudioProcessor> prepared(double rate, int block) {
    auto processor = std::make_unique<PlumoraAudioProcessor>();
    processor->setPlayConfigDetails(2, 2, rate, block);
    processor->prepareToPlay(rate, block);
    return processor;
}

bool wallClock = false;
const char* blockTimesPath = nullptr;

double now() noexcept {
    if (wallClock) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void render(PlumoraAudioProcessor& processor, juce::AudioBuffer<float>& buffer, NoiseSource* noise, long frames,
            std::vector<double>* blockSeconds = nullptr) {
    juce::MidiBuffer midi;
    const int block = buffer.getNumSamples();
    for (long done = 0; done < frames; done += block) {
        if (noise != nullptr) noise->fill(buffer);
        else buffer.clear();
        const double start = now();
        processor.processBlock(buffer, midi);
        const double end = now();
        if (blockSeconds != nullptr) blockSeconds->push_back(end - start);
    }
}

Row measure(double rate, int block, Input input, double seconds) {
    Row row{rate, block, input};
    auto processor = prepared(rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    NoiseSource noise;
    // Noise warms the paths up; the tail row then waits 20 s of silence, so the reverb's tail has
    // decayed far toward the subnormal range before the timing starts.
    render(*processor, buffer, input == Input::silence ? nullptr : &noise, static_cast<long>(rate / 2));
    if (input == Input::tail) render(*processor, buffer, nullptr, static_cast<long>(rate * 20));

    const long frames = static_cast<long>(rate * seconds);
    std::vector<double> blocks;
    blocks.reserve(static_cast<std::size_t>(frames / block + 1));
    render(*processor, buffer, input == Input::noise ? &noise : nullptr, frames, &blocks);

    if (blockTimesPath != nullptr) {
        if (std::FILE* out = std::fopen(blockTimesPath, "w")) {
            for (double s : blocks) std::fprintf(out, "%.3f\n", s * 1e6);
            std::fclose(out);
        }
    }
    double total = 0;
    for (double s : blocks) total += s;
    const double timedFrames = static_cast<double>(blocks.size()) * block;
    const double deadline = block / rate;
    std::sort(blocks.begin(), blocks.end());
    row.nsPerFrame = total / timedFrames * 1e9;
    row.realtimeFactor = total / (timedFrames / rate);
    row.p99Share = blocks[static_cast<std::size_t>(0.99 * static_cast<double>(blocks.size() - 1))] / deadline;
    row.worstShare = blocks.back() / deadline;
    return row;
}

// --- Memory: a fresh process per figure, each reporting its own peak (VmHWM of the image it
// executes, so the parent's memory never counts).

long peakResidentKilobytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) break;
    std::fclose(status);
    return kilobytes;
}

int holdInstances(int count, int maximum) {
    {
        Framework framework;
        std::vector<std::unique_ptr<PlumoraAudioProcessor>> instances;
        for (int i = 0; i < count; ++i) instances.push_back(prepared(48000.0, maximum));
        juce::AudioBuffer<float> buffer(2, 512);
        NoiseSource noise;
        for (auto& processor : instances) render(*processor, buffer, &noise, 48000);
    }
    std::printf("%ld\n", peakResidentKilobytes());
    return 0;
}

/** Peak resident memory in MiB of this program run with --instances count maximum; negative on
    failure. */
double peakMemoryWith(int count, int maximum = 512) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    // Appended piecewise: GCC 12 at -O3 warns falsely on "'" + std::string(...)
    std::string command = "'";
    command.append(self).append("' --instances ").append(std::to_string(count)).append(" ").append(std::to_string(maximum));
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    long kilobytes = -1;
    if (std::fscanf(child, "%ld", &kilobytes) != 1) kilobytes = -1;
    if (pclose(child) != 0 || kilobytes < 0) return -1;
    return static_cast<double>(kilobytes) / 1024.0;
}

// --- Preparation for the host's maximum block, and the patch alone at each processing block.

struct PreparationRow {
    int maximum;
    double seconds, peakMiB;
    int dspBlock, latency;
};

PreparationRow measurePreparation(int maximum) {
    PreparationRow row{maximum, 0, 0, 0, 0};
    auto processor = std::make_unique<PlumoraAudioProcessor>();
    processor->setPlayConfigDetails(2, 2, 48000.0, maximum);
    const auto start = std::chrono::steady_clock::now();
    processor->prepareToPlay(48000.0, maximum);
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    row.dspBlock = processor->getWrapper().dspBlockSize;
    row.latency = processor->getLatencySamples();
    return row;
}

/** ns per stereo frame of the patch itself (the core, no rings) run in blocks of dspBlock. */
double patchNsPerFrame(int dspBlock, double seconds) {
    auto processor = prepared(48000.0, 512);
    Patchkit::CoreObject& core = processor->getCore();
    core.prepareToProcess(48000.0, dspBlock, false);
    juce::AudioBuffer<float> in(2, dspBlock), out(4, dspBlock);
    NoiseSource noise;
    const long frames = static_cast<long>(48000.0 * seconds);
    double total = 0;
    long timed = 0;
    for (long done = -24000; done < frames; done += dspBlock) { // half a second to warm up
        noise.fill(in);
        const Patchkit::ScopedAudioFloatingPointMode mode;
        const double start = now();
        core.process(in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 4, dspBlock);
        const double end = now();
        if (done >= 0) {
            total += end - start;
            timed += dspBlock;
        }
    }
    return total / static_cast<double>(timed) * 1e9;
}

void printPreparationTables(double seconds) {
    std::printf("\nPreparation for the host's maximum block (48 kHz): a fresh instance's prepareToPlay (wall clock),\n"
                "and the peak memory of a process holding one instance prepared for it\n\n");
    std::printf("%8s | %11s %11s %10s %8s\n", "maximum", "prepare s", "peak MiB", "DSP block", "latency");
    std::printf("%.*s\n", 56, "--------------------------------------------------------------------------------");
    for (int maximum : {512, 1024, 8192, 16384}) {
        PreparationRow row;
        {
            Framework framework;
            row = measurePreparation(maximum);
        }
        row.peakMiB = peakMemoryWith(1, maximum);
        std::printf("%8d | %11.3f %11.1f %10d %8d\n", row.maximum, row.seconds, row.peakMiB, row.dspBlock, row.latency);
    }

    std::printf("\nThe patch alone (the core, no rings) at each processing block, 48 kHz noise, %.1f s per row\n\n", seconds);
    std::printf("%10s | %11s\n", "DSP block", "ns/frame");
    std::printf("%.*s\n", 25, "--------------------------------------------------------------------------------");
    Framework framework;
    for (int dspBlock : {128, 256, 512, 1024, 2048, 4096})
        std::printf("%10d | %11.1f\n", dspBlock, patchNsPerFrame(dspBlock, seconds));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--instances") == 0)
        return holdInstances(std::atoi(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 512);
    double seconds = 2.0;
    double onlyRate = 0.0;
    int onlyBlock = 0;
    bool preparationOnly = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--seconds") == 0 && k + 1 < argc) seconds = std::atof(argv[++k]);
        else if (std::strcmp(argv[k], "--wall") == 0) wallClock = true;
        else if (std::strcmp(argv[k], "--row") == 0 && k + 2 < argc) {
            onlyRate = std::atof(argv[++k]);
            onlyBlock = std::atoi(argv[++k]);
        } else if (std::strcmp(argv[k], "--block-times") == 0 && k + 1 < argc) blockTimesPath = argv[++k];
        else if (std::strcmp(argv[k], "--preparation") == 0) preparationOnly = true;
        else seconds = -1.0;
    }
    if (!(seconds > 0.0) || (onlyBlock == 0) != (onlyRate == 0.0) || onlyBlock < 0 || onlyRate < 0.0
        || (blockTimesPath != nullptr && onlyBlock == 0) || (preparationOnly && onlyBlock != 0)) {
        std::fprintf(stderr, "usage: %s [--seconds S] [--wall] [--row RATE BLOCK [--block-times FILE]] [--preparation]\n",
                     argv[0]);
        return 2;
    }

    Patchkit::makeRandomSourcesRepeatable(21);
    if (preparationOnly) {
        printPreparationTables(seconds);
        return 0;
    }
    std::vector<Row> rows;
    {
        Framework framework;
        if (onlyBlock > 0) {
            rows.push_back(measure(onlyRate, onlyBlock, Input::noise, seconds));
        } else {
            for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
                for (int block : {64, 512, 480}) rows.push_back(measure(rate, block, Input::noise, seconds));
            for (Input input : {Input::silence, Input::tail}) rows.push_back(measure(48000.0, 512, input, seconds));
        }
    }

    std::printf("\nWhole product, default program, through the processor's processBlock (%.1f s of audio per row, "
                "blocks timed by %s)\n\n",
                seconds, wallClock ? "the wall clock" : "the thread's CPU time");
    std::printf("%8s %6s %8s | %11s %9s %11s %12s\n", "rate", "block", "input", "ns/frame", "RT factor",
                "p99 block", "worst block");
    std::printf("%.*s\n", 73, "-------------------------------------------------------------------------------");
    for (const Row& r : rows)
        std::printf("%8.0f %6d %8s | %11.1f %9.4f %10.1f%% %11.1f%%\n", r.rate, r.block, inputName(r.input),
                    r.nsPerFrame, r.realtimeFactor, 100.0 * r.p99Share, 100.0 * r.worstShare);
    if (onlyBlock > 0) return 0;

    const double none = peakMemoryWith(0);
    const double one = peakMemoryWith(1);
    const double four = peakMemoryWith(4);
    std::printf("\nPeak memory (48 kHz, block 512): process without instances %.1f MiB, one instance %.1f MiB "
                "(+%.1f), four instances %.1f MiB; each further instance adds %.1f MiB\n",
                none, one, one - none, four, (four - one) / 3.0);
    printPreparationTables(seconds);
    return 0;
}
