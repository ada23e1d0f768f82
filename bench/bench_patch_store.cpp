// The settings store: a Sphere key retuning every module its tables reach (allpass pairs,
// cross-feed diffusers, 48 matrix cells, three EQ bands), a Style value through the six chains,
// and the store's block, which renders its three control ramps.

#include "BenchSupport.h"
#include "patch/reverbpatch.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using Patchkit::reverbpatch;
using Patchkit::SettingsStore;

std::unique_ptr<reverbpatch> preparedPatch() {
    auto patch = std::make_unique<reverbpatch>();
    patch->initialize();
    patch->prepareToProcess(48000.0, 512, false);
    patch->p_84_target_type_number_set(0);
    return patch;
}

void BM_StoreSphereChange(benchmark::State& state) {
    auto patch = preparedPatch();
    double key = 0.0;
    for (auto _ : state) {
        patch->p_84_target_sphere_number_set(key);
        key = key >= 3.0 ? 0.0 : key + 1.0;
        benchmark::DoNotOptimize(&patch->matrixA.cell(0, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreSphereChange);

void BM_StoreStyleChange(benchmark::State& state) {
    auto patch = preparedPatch();
    double style = 0.0;
    for (auto _ : state) {
        patch->p_84_target_style_number_set(style);
        style = style >= 1.0 ? 0.0 : style + 0.01;
        benchmark::DoNotOptimize(patch->outputStage.styleGain());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreStyleChange);

/** One block of the store alone; with a Style value per block the three ramps never rest. */
void BM_StoreBlock(benchmark::State& state) {
    const auto frames = static_cast<Patchkit::SampleIndex>(state.range(0));
    const bool moving = state.range(1) != 0;
    SettingsStore store;
    plumora::bench::install(store, 48000.0, frames);
    store.receiveType(0);
    std::array<std::vector<double>, 3> out;
    for (auto& o : out) o.assign(static_cast<std::size_t>(frames), 0.0);
    double* outs[] = {out[0].data(), out[1].data(), out[2].data()};
    double style = 0.0;
    for (auto _ : state) {
        if (moving) {
            store.receiveStyle(style);
            style = style >= 1.0 ? 0.0 : style + 0.01;
        }
        store.process(nullptr, 0, outs, 3, frames);
        benchmark::DoNotOptimize(out[2].data());
    }
    plumora::bench::reportRealtime(state, frames, 48000.0);
}
BENCHMARK(BM_StoreBlock)->ArgsProduct({{64, 512}, {0, 1}})->ArgNames({"block", "moving"});

} // namespace
