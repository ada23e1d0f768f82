#include "patch/reverb/PlateTank.h"

#include "patch/dsp/VectorUnit.h"
#include "runtime/GlobalRandom.h"

#include <algorithm>
#include <tuple>

namespace Patchkit {

namespace {

// The block's element-wise sums, built for the baseline processor and for AVX (no FMA: the same
// operations, the same results), the widest the processor has chosen once: both long blocks'
// input sums, (room + other side's delay tap) + own allpass tap, and every tap sum, long + short.
#define PLUMORA_TANK_SUM_LOOPS(name, ...)                                                                             \
    [[__VA_ARGS__]] void inputSums##name(const std::array<const double*, 3>& right, double* rightSum,                   \
                                         const std::array<const double*, 3>& left, double* leftSum, std::size_t frames) { \
        for (std::size_t i = 0; i < frames; ++i) rightSum[i] = (right[0][i] + right[1][i]) + right[2][i];             \
        for (std::size_t i = 0; i < frames; ++i) leftSum[i] = (left[0][i] + left[1][i]) + left[2][i];                 \
    }                                                                                                                \
    [[__VA_ARGS__]] void tapSums##name(const double* const* longTaps, const double* const* shortTaps, double* const* sums, \
                                       std::size_t count, std::size_t frames) {                                         \
        for (std::size_t k = 0; k < count; ++k) {                                                                       \
            const double* a = longTaps[k];                                                                              \
            const double* b = shortTaps[k];                                                                             \
            double* sum = sums[k];                                                                                      \
            for (std::size_t i = 0; i < frames; ++i) sum[i] = a[i] + b[i];                                              \
        }                                                                                                               \
    }

PLUMORA_TANK_SUM_LOOPS(Baseline, gnu::noinline)
PLUMORA_TANK_SUM_LOOPS(Avx, gnu::noinline, PLUMORA_AVX_BUILD)
#undef PLUMORA_TANK_SUM_LOOPS

const auto inputSums = dsp::widestBuild(&inputSumsBaseline, &inputSumsAvx);
const auto tapSums = dsp::widestBuild(&tapSumsBaseline, &tapSumsAvx);

} // namespace

PlateTank::PlateTank() : PatcherBase(shapeOfClass) {}

// ---------------------------------------------------------------------------------------------
// Set-up

void PlateTank::nameDataRefs() {
    longLeft.lines().describe();
    longRight.lines().describe();
    shortLeft.lines().describe();
    shortRight.lines().describe();
}

void PlateTank::assignDefaults() {
    shortLeft.clearFilters();
    shortRight.clearFilters();
    longLeft.clearFilters();
    longRight.clearFilters();
}

void PlateTank::makeDataRefViews() {
    longLeft.lines().makeViews();
    longRight.lines().makeViews();
    shortLeft.lines().makeViews();
    shortRight.lines().makeViews();
}

void PlateTank::initializeObjects() {
    requestLines();
    for (const ChildSlot& child : slots) child.patcher->initializeObjects();
    // Every generator takes a fresh clock reading and a fresh global draw, so no two tanks, and no
    // two runs, modulate alike.
    for (ModulationNoise* noise : modulationSources()) noise->seed(makeRandomSource());
}

void PlateTank::requestLines() noexcept {
    longLeft.lines().request(sampleRate);
    longRight.lines().request(sampleRate);
    shortLeft.lines().request(sampleRate);
    shortRight.lines().request(sampleRate);
}

void PlateTank::limitControls(const ControlLimits& limits) noexcept {
    longLeft.limitControls(limits.size, limits.modulationDepthMs);
    longRight.limitControls(limits.size, limits.modulationDepthMs);
    shortLeft.limitModulation(limits.modulationDepthMs);
    shortRight.limitModulation(limits.modulationDepthMs);
    // The banks form size x scale per sample, in that order.
    combLeft.limitProduct(limits.size * limits.combScale);
    combRight.limitProduct(limits.size * limits.combScale);
}

void PlateTank::seedModulation(std::uint64_t seedWord) noexcept {
    for (ModulationNoise* noise : modulationSources()) {
        Xoshiro256Plus source;
        source.seed(seedWord++);
        noise->seed(source);
    }
}

std::array<ModulationNoise*, 6> PlateTank::modulationSources() noexcept {
    return {&longLeft.firstModulation(), &longLeft.secondModulation(), &longRight.firstModulation(),
            &longRight.secondModulation(), &shortLeft.modulation(), &shortRight.modulation()};
}

void PlateTank::useBaselineBuild(bool baseline) noexcept {
    baselineOnly = baseline;
    longLeft.useBaselineBuild(baseline);
    longRight.useBaselineBuild(baseline);
    shortLeft.useBaselineBuild(baseline);
    shortRight.useBaselineBuild(baseline);
}

void PlateTank::allocateOwnDataRefs() {
    EngineInterface* engine = getEngine();
    longLeft.lines().allocate(engine);
    longRight.lines().allocate(engine);
    shortLeft.lines().allocate(engine);
    shortRight.lines().allocate(engine);
}

DataRef* PlateTank::getDataRef(std::int64_t index) {
    if (DataRef* ref = longLeft.lines().findDataRef(index)) return ref;
    if (DataRef* ref = longRight.lines().findDataRef(index)) return ref;
    if (DataRef* ref = shortLeft.lines().findDataRef(index)) return ref;
    return shortRight.lines().findDataRef(index);
}

void PlateTank::handleDataViewUpdate(std::int64_t dataRefIndex) {
    longLeft.lines().updateDataView(dataRefIndex) || longRight.lines().updateDataView(dataRefIndex) ||
        shortLeft.lines().updateDataView(dataRefIndex) || shortRight.lines().updateDataView(dataRefIndex);
}

void PlateTank::prepareObjects(const PrepareChange& /*change*/) {
    // Only the lines start over; the noise generators and filter states carry on.
    EngineInterface* engine = getEngine();
    requestLines();
    shortLeft.lines().reset(engine);
    shortRight.lines().reset(engine);
    longRight.lines().reset(engine);
    longLeft.lines().reset(engine);
}

void PlateTank::setCouplerInputGains(double gain, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    for (TankCoupler* coupler : {&couplerLeft, &couplerRight}) {
        coupler->alignEventTime(patcherTime);
        coupler->setInputGains(gain);
    }
}

// ---------------------------------------------------------------------------------------------
// Block

void PlateTank::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    if (frames == 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const auto& in = block.in;

    // Every stage signal, for writing (out) and for reading (from).
    std::array<double*, SignalCount> out{};
    std::array<const double*, SignalCount> from{};
    for (std::size_t k = 0; k < SignalCount; ++k) from[k] = out[k] = signals[k].data();
    const auto run = [frames](PatcherBase& child, const double* const* ins, std::size_t inCount, double* const* outs,
                              std::size_t outCount) { child.process(ins, inCount, outs, outCount, frames); };
    const auto taps = [&out](std::size_t first) {
        return std::array<double*, 4>{out[first], out[first + 1], out[first + 2], out[first + 3]};
    };

    // Short blocks side by side (their noise generators run together), then their couplers.
    ShortTankBlock::processPair(
        shortLeft, {in[RoomTwoLeft], in[InputGainControl], in[SizeControl], in[ModulationDepth], in[DampingCutoffHz]},
        taps(ShortLeftTaps), shortRight,
        {in[RoomTwoRight], in[InputGainControl], in[SizeControl], in[ModulationDepth], in[DampingCutoffHz]},
        taps(ShortRightTaps), n, sampleRate);
    run(couplerLeft, &from[ShortLeftTaps], 4, &out[CoupledLeft], 3);
    run(couplerRight, &from[ShortRightTaps], 4, &out[CoupledRight], 3);

    // Long blocks, right first. Each input sum takes its room path, its own short block's output
    // allpass tap (K1, J1) and the other short block's output delay tap (J3, K3); the first two
    // taps of its own short block (K2, J2) join before its lowpass. Neither block writes what the
    // sums read, so both sums come first.
    const double* k1 = from[CoupledLeft + std::size_t{TankCoupler::OwnSideInputSum}];
    const double* k2 = from[CoupledLeft + std::size_t{TankCoupler::OwnSideLowpass}];
    const double* k3 = from[CoupledLeft + std::size_t{TankCoupler::OtherSideInputSum}];
    const double* j1 = from[CoupledRight + std::size_t{TankCoupler::OwnSideInputSum}];
    const double* j2 = from[CoupledRight + std::size_t{TankCoupler::OwnSideLowpass}];
    const double* j3 = from[CoupledRight + std::size_t{TankCoupler::OtherSideInputSum}];

    (baselineOnly ? inputSumsBaseline : inputSums)({in[RoomOneRight], k3, j1}, out[InputSumRight],
                                                   {in[RoomOneLeft], k1, j3}, out[InputSumLeft], n);
    longRight.process({from[InputSumRight], in[SizeControl], in[ModulationDepth], in[DampingCutoffHz], j2, in[LoopGain]},
                      taps(LongRightTaps), n, sampleRate);
    longLeft.process({from[InputSumLeft], in[SizeControl], in[ModulationDepth], in[DampingCutoffHz], k2, in[LoopGain]},
                     taps(LongLeftTaps), n, sampleRate);

    // Tap sums: every long tap (LL1..LL4, LR1..LR4) plus the corresponding short tap (SL1..SL4,
    // SR1..SR4), passed through.
    run(passThroughStage, &from[ShortLeftTaps], 8, &out[PassedTaps], 8);
    (baselineOnly ? tapSumsBaseline : tapSums)(&from[LongLeftTaps], &from[PassedTaps], &out[TapSums], 8, n);

    // Shuffle, then the comb banks, which write the tank's outputs: the router's outputs 1 to 7
    // and 8 to 14, each with the size control and the comb scale.
    run(shuffle, &from[TapSums], 8, &out[Shuffled], 14);
    for (const auto& [bank, firstShuffled, firstOutput] :
         {std::tuple{&combLeft, std::size_t{0}, std::size_t{0}}, std::tuple{&combRight, std::size_t{7}, std::size_t{4}}}) {
        std::array<const double*, 9> bankInputs{};
        std::copy_n(&from[Shuffled + firstShuffled], 7, bankInputs.begin());
        bankInputs[CombBank::sizeInput] = in[SizeControl];
        bankInputs[CombBank::scaleInput] = in[CombScale];
        run(*bank, bankInputs.data(), bankInputs.size(), &block.out[firstOutput], 4);
    }
}

} // namespace Patchkit
