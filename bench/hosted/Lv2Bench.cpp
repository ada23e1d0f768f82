// LV2 plug-ins timed through one small lilv host, so the product's bundle and other reverbs
// installed on the machine are measured the same way:
//
//   plumora-lv2-bench [--seconds S] [--bundle FOLDER]... [--block-times FILE] URI...
//
// Each URI is run in a process of its own (so its memory is its own): 48 kHz, 512-frame blocks,
// repeatable white noise at -18 dBFS RMS on every audio input, control ports at their defaults.
// One row per plug-in: ns per stereo frame (thread CPU time inside run()), real-time factor, the
// 99th percentile block as a share of its deadline, the peak memory the instance added over the
// loaded plug-in world, and the process's peak.
// Plug-ins that are not installed are listed as missing, not as failures. --block-times writes the
// last plug-in's block times (microseconds, one line per block, in order), as the product bench
// does, so the two harnesses can be compared block by block.

#include "tests/hosts/lv2/LilvSupport.h"

#include <lv2/atom/atom.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace plumora::testhost;

constexpr double rate = 48000.0;
constexpr int block = 512;
const char* blockTimesPath = nullptr;

struct Result {
    double nsPerFrame = 0, realtimeFactor = 0, p99Share = 0, addedMiB = 0, peakMiB = 0;
};

double threadSeconds() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/** A line of /proc/self/status in kB (VmRSS, VmHWM). */
long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return 0;
}

/** The worker feature, run in place: scheduled work is done at once (as offline hosts do) and its
    responses are delivered after the block that scheduled it. */
struct InPlaceWorker {
    LV2_Worker_Schedule schedule{this, &InPlaceWorker::scheduleWork};
    const LV2_Worker_Interface* interface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::vector<char>> responses;

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle self, uint32_t size, const void* data) {
        auto* worker = static_cast<InPlaceWorker*>(self);
        if (worker->interface == nullptr) return LV2_WORKER_ERR_UNKNOWN;
        return worker->interface->work(worker->handle, &InPlaceWorker::respond, self, size, data);
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle self, uint32_t size, const void* data) {
        const auto* bytes = static_cast<const char*>(data);
        static_cast<InPlaceWorker*>(self)->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    void deliver() {
        if (interface == nullptr) return;
        for (const auto& response : responses)
            interface->work_response(handle, static_cast<uint32_t>(response.size()), response.data());
        responses.clear();
        if (interface->end_run != nullptr) interface->end_run(handle);
    }
};

/** Runs one plug-in; false (with a message) when it cannot. */
bool measure(LilvWorld* world, const std::string& uri, double seconds, Result& result) {
    Node uriNode(lilv_new_uri(world, uri.c_str()));
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode.node);
    if (plugin == nullptr) return false;

    Node audioClass(lilv_new_uri(world, LV2_CORE__AudioPort));
    Node controlClass(lilv_new_uri(world, LV2_CORE__ControlPort));
    Node atomClass(lilv_new_uri(world, LV2_ATOM__AtomPort));
    Node inputClass(lilv_new_uri(world, LV2_CORE__InputPort));

    const long residentBefore = statusKilobytes("VmRSS");
    UridTable urids;
    const HostFeatures features(urids, rate, block);
    InPlaceWorker worker;
    const LV2_Feature workerFeature{LV2_WORKER__schedule, &worker.schedule};
    std::vector<const LV2_Feature*> featureList;
    for (const LV2_Feature* const* f = features.get(); *f != nullptr; ++f) featureList.push_back(*f);
    featureList.push_back(&workerFeature);
    featureList.push_back(nullptr);
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, featureList.data());
    if (instance == nullptr) {
        std::fprintf(stderr, "%s did not instantiate\n", uri.c_str());
        return false;
    }

    worker.handle = lilv_instance_get_handle(instance);
    worker.interface =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));

    const uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float> controls(portCount, 0.0f);
    constexpr std::size_t atomCapacity = 1 << 16;
    std::vector<LV2_Atom_Sequence> atomInput(atomCapacity / sizeof(LV2_Atom_Sequence));
    std::vector<LV2_Atom_Sequence> atomOutput(atomCapacity / sizeof(LV2_Atom_Sequence));
    inputs.reserve(portCount);
    outputs.reserve(portCount);
    for (uint32_t i = 0; i < portCount; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, inputClass.node);
        if (lilv_port_is_a(plugin, port, audioClass.node)) {
            auto& list = isInput ? inputs : outputs;
            list.emplace_back(static_cast<std::size_t>(block), 0.0f);
            lilv_instance_connect_port(instance, i, list.back().data());
        } else if (lilv_port_is_a(plugin, port, controlClass.node)) {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range(plugin, port, &defaultValue, nullptr, nullptr);
            controls[i] = defaultValue != nullptr ? lilv_node_as_float(defaultValue) : 0.0f;
            lilv_node_free(defaultValue);
            lilv_instance_connect_port(instance, i, &controls[i]);
        } else if (lilv_port_is_a(plugin, port, atomClass.node)) {
            lilv_instance_connect_port(instance, i, isInput ? atomInput.data() : atomOutput.data());
        } else {
            lilv_instance_connect_port(instance, i, nullptr);
        }
    }
    lilv_instance_activate(instance);

    std::mt19937 random(20);
    std::normal_distribution<float> noise(0.0f, 0.125f);
    const auto runBlocks = [&](long frames, std::vector<double>* times) {
        for (long done = 0; done < frames; done += block) {
            for (auto& channel : inputs)
                for (float& sample : channel) sample = noise(random);
            atomInput[0].atom = {sizeof(LV2_Atom_Sequence_Body), urids.idOf(LV2_ATOM__Sequence)};
            atomInput[0].body = {0, 0};
            atomOutput[0].atom = {static_cast<uint32_t>(atomCapacity - sizeof(LV2_Atom)), urids.idOf(LV2_ATOM__Chunk)};
            const double start = threadSeconds();
            lilv_instance_run(instance, block);
            const double end = threadSeconds();
            if (times != nullptr) times->push_back(end - start);
            worker.deliver();
        }
    };
    runBlocks(static_cast<long>(rate / 2), nullptr);
    std::vector<double> times;
    runBlocks(static_cast<long>(rate * seconds), &times);
    lilv_instance_deactivate(instance);

    if (blockTimesPath != nullptr) {
        if (std::FILE* out = std::fopen(blockTimesPath, "w")) {
            for (double t : times) std::fprintf(out, "%.3f\n", t * 1e6);
            std::fclose(out);
        }
    }
    double total = 0;
    for (double t : times) total += t;
    std::sort(times.begin(), times.end());
    const double frames = static_cast<double>(times.size()) * block;
    result.nsPerFrame = total / frames * 1e9;
    result.realtimeFactor = total / (frames / rate);
    result.p99Share = times[static_cast<std::size_t>(0.99 * static_cast<double>(times.size() - 1))] / (block / rate);
    result.peakMiB = static_cast<double>(statusKilobytes("VmHWM")) / 1024.0;
    result.addedMiB = static_cast<double>(statusKilobytes("VmHWM") - residentBefore) / 1024.0;
    lilv_instance_free(instance);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    std::vector<std::string> bundles, uris;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--seconds") == 0 && k + 1 < argc) seconds = std::atof(argv[++k]);
        else if (std::strcmp(argv[k], "--bundle") == 0 && k + 1 < argc) bundles.emplace_back(argv[++k]);
        else if (std::strcmp(argv[k], "--block-times") == 0 && k + 1 < argc) blockTimesPath = argv[++k];
        else uris.emplace_back(argv[k]);
    }
    if (uris.empty() || !(seconds > 0)) {
        std::fprintf(stderr, "usage: plumora-lv2-bench [--seconds S] [--bundle FOLDER]... [--block-times FILE] URI...\n");
        return 2;
    }

    std::printf("LV2 plug-ins through one lilv host, 48 kHz, blocks of 512, %.1f s of noise each "
                "(thread CPU time inside run())\n\n", seconds);
    std::printf("| plug-in | ns/frame | RTF | p99 block | memory added | process peak |\n| --- | --- | --- | --- | --- | --- |\n");
    std::fflush(stdout);
    for (const std::string& uri : uris) {
        // A process per plug-in: its peak memory and anything it leaves behind stay its own.
        const pid_t child = fork();
        if (child == 0) {
            LilvWorld* world = lilv_world_new();
            lilv_world_load_all(world);
            for (std::string folder : bundles) {
                if (folder.back() != '/') folder += '/';
                Node bundleUri(lilv_new_file_uri(world, nullptr, folder.c_str()));
                lilv_world_load_bundle(world, bundleUri.node);
            }
            Result result;
            if (!measure(world, uri, seconds, result)) {
                std::printf("| %s | not installed here | | | | |\n", uri.c_str());
                std::fflush(stdout);
                _exit(0);
            }
            std::printf("| %s | %.0f | %.3f | %.1f %% | %.1f MiB | %.1f MiB |\n", uri.c_str(), result.nsPerFrame,
                        result.realtimeFactor, 100.0 * result.p99Share, result.addedMiB, result.peakMiB);
            std::fflush(stdout);
            _exit(0); // plug-ins may keep threads; leave without running their destructors twice
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("| %s | failed (status %d) | | | | |\n", uri.c_str(), status);
    }
    return 0;
}
