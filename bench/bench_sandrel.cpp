// The binaural engine: the Sandrel slot rendering six sources through the compiled-in set (the
// product's case), the processor across rates and block sizes, a block with moving sources, and
// the preparation that reads and transforms a set (or resamples one, for a rate without a set of
// its own).

#include "bench/BenchSupport.h"
#include "patch/spatial/BinauralSlot.h"
#include "resources/BinaryData.h"
#include "sandrel/Processor.h"
#include "sandrel/SetResampler.h"

#include <numkit/membuf>

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t sources = 6;

/** Response taps of the compiled-in set of each rate. */
std::uint64_t tapsAt(std::int64_t rate) {
    switch (rate) {
    case 48000: return 140;
    case 88200: return 256;
    case 96000: return 279;
    case 192000: return 558;
    default: return 128;
    }
}

/** A processor with a small set of the rate's response length (rendering reads only the rows
    of the sources' cells, so the number of positions does not change its cost), six sources in
    the slot's layout, active and sized. */
std::unique_ptr<Sandrel::Processor> preparedProcessor(std::int32_t rate, std::uint32_t frameLength) {
    const std::uint64_t taps = tapsAt(rate);
    numkit::hrirtools set("");
    set.sampleRate = rate;
    set.azimuths = numkit::matrix<float>(1, 2);
    set.elevations = numkit::matrix<float>(1, 2);
    set.azimuths[1] = 1.0f;
    set.left = numkit::matrix<float>(2, taps);
    set.right = numkit::matrix<float>(2, taps);
    const std::vector<double> response = plumora::bench::noise(2 * 2 * taps, 3);
    for (std::uint64_t k = 0; k < 2 * taps; ++k) {
        set.left[k] = static_cast<float>(response[k]);
        set.right[k] = static_cast<float>(response[2 * taps + k]);
    }
    set.table = numkit::matrix<std::int32_t>(1, numkit::hrirtools::gridSize, 0);
    set.loaded = true;
    Sandrel::Processor::transformSetForFrames(set, frameLength);

    auto processor = std::make_unique<Sandrel::Processor>();
    processor->prepare(frameLength, sources, sources);
    processor->setSampleRate(rate);
    processor->setSetNamePattern("bench_%i");
    processor->installSet(processor->getHRIRSetName(), std::make_shared<const numkit::hrirtools>(std::move(set)));
    processor->mode = Sandrel::Processor::activeMode;
    processor->azimuths.resize(1, sources);
    processor->elevations.resize(1, sources);
    processor->sourceGains.resize(1, sources);
    processor->outputPairs.resize(1, sources);
    for (std::uint64_t s = 0; s < sources; ++s) {
        processor->azimuths[s] = 0.3f * static_cast<float>(s) - 0.8f;
        processor->sourceGains[s] = 1.0f;
        processor->outputPairs[s] = s / 4;
    }
    processor->resizeBuffers();
    return processor;
}

struct Channels {
    explicit Channels(std::size_t frames) {
        for (std::size_t k = 0; k < sources; ++k) {
            inputs[k] = plumora::bench::noise(frames, 10 + k);
            outputs[k].assign(frames, 0.0);
            in[k] = inputs[k].data();
            out[k] = outputs[k].data();
        }
    }
    std::array<std::vector<double>, sources> inputs;
    std::array<std::vector<double>, sources> outputs;
    std::array<const double*, sources> in{};
    std::array<double*, sources> out{};
};

// Six sources into two pairs, across the compiled-in rates and host block sizes.
void BM_BinauralProcessorBlock(benchmark::State& state) {
    const auto rate = static_cast<std::int32_t>(state.range(0));
    const auto frameLength = static_cast<std::uint32_t>(state.range(1));
    auto processor = preparedProcessor(rate, frameLength);
    Channels channels(frameLength);
    for (auto _ : state) {
        processor->resizeBuffers();
        processor->process(channels.in.data(), sources, channels.out.data(), sources);
        benchmark::DoNotOptimize(channels.outputs[0].data());
    }
    state.counters["nfft"] = processor->getNfft();
    state.counters["partitions"] = static_cast<double>(processor->getPartitions());
    plumora::bench::reportRealtime(state, frameLength, rate);
}
BENCHMARK(BM_BinauralProcessorBlock)
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {64, 128, 512, 2048}})
    ->ArgNames({"rate", "block"});

// The same with every source turning each block: the cell lookups and the cross-fade of new
// responses cost no more than a steady direction.
void BM_BinauralProcessorMovingSources(benchmark::State& state) {
    constexpr std::uint32_t frameLength = 512;
    auto processor = preparedProcessor(48000, frameLength);
    Channels channels(frameLength);
    float turn = 0.0f;
    for (auto _ : state) {
        turn = turn > 3.0f ? -3.0f : turn + 0.05f;
        for (std::uint64_t s = 0; s < sources; ++s) {
            processor->azimuths[s] = turn + 0.1f * static_cast<float>(s);
            processor->elevations[s] = 0.5f * turn;
        }
        processor->resizeBuffers();
        processor->process(channels.in.data(), sources, channels.out.data(), sources);
        benchmark::DoNotOptimize(channels.outputs[0].data());
    }
    plumora::bench::reportRealtime(state, frameLength, 48000.0);
}
BENCHMARK(BM_BinauralProcessorMovingSources);

// The product's case: the slot at 48 kHz, block 512, the compiled-in set, the start-up layout.
void BM_BinauralSlotBlock(benchmark::State& state) {
    constexpr std::size_t frameLength = 512;
    Patchkit::BinauralSlot slot;
    plumora::bench::install(slot, 48000.0, frameLength);
    Channels channels(frameLength);
    for (auto _ : state) {
        slot.process(channels.in.data(), sources, channels.out.data(), sources, frameLength);
        benchmark::DoNotOptimize(channels.outputs[0].data());
    }
    state.counters["rendering"] = slot.engine().readyToRender() ? 1 : 0;
    plumora::bench::reportRealtime(state, frameLength, 48000.0);
}
BENCHMARK(BM_BinauralSlotBlock);

// Preparation: reading a compiled-in set and transforming all of its responses (what the first
// instance at a rate and block size pays; later ones share the result).
void BM_HrirSetPreparation(benchmark::State& state) {
    const auto rate = static_cast<std::int32_t>(state.range(0));
    constexpr std::uint32_t frameLength = 512;
    const std::string name = "hrtf_music_hd_" + std::to_string(rate) + "_bino";
    int size = 0;
    const char* bytes = BinaryData::getNamedResource(name.c_str(), size);
    for (auto _ : state) {
        numkit::hrirtools set("");
        numkit::membuf buffer(bytes, static_cast<std::size_t>(size));
        std::istream in(&buffer);
        set.readstream(in, rate);
        Sandrel::Processor::transformSetForFrames(set, frameLength);
        benchmark::DoNotOptimize(set.leftSpectra.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_HrirSetPreparation)->Arg(44100)->Arg(192000)->ArgName("rate")->Unit(benchmark::kMillisecond)->Iterations(3);

// Resampling alone: the nearest compiled-in set (read once) to a rate without one.
void BM_HrirSetResampling(benchmark::State& state) {
    const auto rate = static_cast<std::int32_t>(state.range(0));
    const std::int32_t source = Sandrel::SetResampler::nearestRate(rate, Patchkit::BinauralSlot::compiledInRates);
    const std::string name = "hrtf_music_hd_" + std::to_string(source) + "_bino";
    int size = 0;
    const char* bytes = BinaryData::getNamedResource(name.c_str(), size);
    numkit::hrirtools set("");
    numkit::membuf buffer(bytes, static_cast<std::size_t>(size));
    std::istream in(&buffer);
    set.readstream(in, source);
    for (auto _ : state) {
        const numkit::hrirtools derived = Sandrel::SetResampler::resample(set, rate);
        benchmark::DoNotOptimize(derived.left.data());
    }
}
BENCHMARK(BM_HrirSetResampling)->Arg(8000)->Arg(22050)->Arg(176400)->Arg(384000)->ArgName("rate")->Unit(benchmark::kMillisecond);

// The slot's whole preparation at a rate, in a fresh slot (no other instance holds the set, so
// it is made anew): read and transform for the compiled-in rates; read the nearest compiled-in
// set, resample it and transform for the others.
void BM_BinauralSlotPreparation(benchmark::State& state) {
    const auto rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        Patchkit::BinauralSlot slot;
        plumora::bench::install(slot, rate, 512);
        benchmark::DoNotOptimize(slot.engine().getNfft());
    }
}
BENCHMARK(BM_BinauralSlotPreparation)
    ->Arg(8000)
    ->Arg(22050)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(176400)
    ->Arg(192000)
    ->Arg(384000)
    ->ArgName("rate")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
