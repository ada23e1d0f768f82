// The cost of a direction change through the six voices and the voice routing: the worst
// handler cases, a Width change and a sphere change, each up to twelve reports, every report
// with a join of six slots and a hand-over to the binaural slot.

#include "patch/reverbpatch.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using Patchkit::reverbpatch;

std::unique_ptr<reverbpatch> startedPatch() {
    auto patch = std::make_unique<reverbpatch>();
    patch->initialize();
    // Without an engine no clock runs: the load-bangs are run by hand.
    for (auto& voice : patch->voices) voice.loadBang();
    patch->p_86_target_sphere_number_set(0);
    patch->p_87_target_sphere_number_set(0);
    patch->p_88_target_sphere_number_set(0);
    patch->p_85_target_width_number_set(100);
    return patch;
}

void BM_VoicesWidthChange(benchmark::State& state) {
    auto patch = startedPatch();
    double width = 50.0;
    for (auto _ : state) {
        patch->p_85_target_width_number_set(width);
        width = width == 50.0 ? 100.0 : 50.0;
        benchmark::DoNotOptimize(patch->routing().sourceDirections().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoicesWidthChange);

void BM_VoicesAzimuthChange(benchmark::State& state) {
    auto patch = startedPatch();
    double azimuth = 0.0;
    for (auto _ : state) {
        patch->p_85_target_azimuth_number_set(azimuth);
        azimuth = azimuth >= 179.0 ? -180.0 : azimuth + 1.0;
        benchmark::DoNotOptimize(patch->routing().sourceDirections().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoicesAzimuthChange);

void BM_VoicesSphereChange(benchmark::State& state) {
    auto patch = startedPatch();
    double key = 0.0;
    for (auto _ : state) {
        patch->p_86_target_sphere_number_set(key);
        patch->p_87_target_sphere_number_set(key);
        patch->p_88_target_sphere_number_set(key);
        key = key >= 3.0 ? 0.0 : key + 1.0;
        benchmark::DoNotOptimize(patch->routing().sourceDirections().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoicesSphereChange);

} // namespace
