// The root's signal path: data references of the predelay lines, preparation and one block.

#include "patch/reverbpatch.h"

#include "patch/ControlRanges.h"
#include "patch/ProcessingLatency.h"
#include "patch/dsp/BlockValues.h"
#include "patch/dsp/VectorUnit.h"
#include "runtime/EngineInterface.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Patchkit {

namespace {
constexpr const char* leftPredelayName = "delaytilde_03_del_bufferobj";
constexpr const char* rightPredelayName = "delaytilde_04_del_bufferobj";

// The element-wise loops of the block, built for the baseline processor and for AVX (the same
// operations per element, so the same results), the widest the processor has chosen once.
#define PLUMORA_SCALE_LOOP(name, ...)                                                           \
    [[__VA_ARGS__]] void name(const double* in, double gain, double* out, SampleIndex frames) { \
        for (SampleIndex n = 0; n < frames; ++n) out[n] = in[n] * gain;                         \
    }
#define PLUMORA_SUM_LOOP(name, ...)                                                                \
    [[__VA_ARGS__]] void name(const double* a, const double* b, double* out, SampleIndex frames) { \
        for (SampleIndex n = 0; n < frames; ++n) out[n] = a[n] + b[n];                             \
    }
#define PLUMORA_SUM3_LOOP(name, ...)                                                                               \
    [[__VA_ARGS__]] void name(const double* a, const double* b, const double* c, double* out, SampleIndex frames) { \
        for (SampleIndex n = 0; n < frames; ++n) out[n] = (a[n] + b[n]) + c[n];                                    \
    }
PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_SCALE_LOOP, scale)
PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_SUM_LOOP, sum)
PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_SUM3_LOOP, sumOfThree)
#undef PLUMORA_SCALE_LOOP
#undef PLUMORA_SUM_LOOP
#undef PLUMORA_SUM3_LOOP

/** out = in x gain. */
const auto scale = dsp::widestBuild(&scaleBaseline, &scaleAvx);
/** x g, in place; x 1 changes no value, so a unit gain is skipped. */
void scaleInPlace(double* x, double gain, SampleIndex frames) {
    if (gain != 1.0) scale(x, gain, x, frames);
}
/** out = a + b. */
const auto sum = dsp::widestBuild(&sumBaseline, &sumAvx);
/** (a + b) + c, in that order. */
const auto sum3 = dsp::widestBuild(&sumOfThreeBaseline, &sumOfThreeAvx);
/** (x g1) g2, in place; x 1 changes no value, so a unit gain drops out. */
void scaleTwice(double* x, double g1, double g2, SampleIndex frames) {
    if (g1 == 1.0) {
        scaleInPlace(x, g2, frames);
    } else if (g2 == 1.0) {
        scaleInPlace(x, g1, frames);
    } else {
        for (SampleIndex n = 0; n < frames; ++n) x[n] = (x[n] * g1) * g2;
    }
}
/** The Bypass crossfade's weights of the wet (mixed) and the dry signal at a ramp value. */
struct BypassWeights {
    double wet;
    double dry;
};
BypassWeights bypassWeights(double ramp) {
    const double b = std::clamp(ramp, 0.0, 1.0);
    return {b < 1.0 ? 1.0 - b : 0.0, std::fabs(b - 1.0) < 1.0 ? 1.0 - std::fabs(b - 1.0) : 0.0};
}
} // namespace

DataRef* reverbpatch::getDataRef(std::int64_t index) {
    if (index == 0) return &delaytilde_03.dataRef();
    if (index == 1) return &delaytilde_04.dataRef();
    return nullptr;
}

void reverbpatch::nameDataRefs() {
    delaytilde_03.reset(leftPredelayName, 0);
    delaytilde_04.reset(rightPredelayName, 1);
}

void reverbpatch::makeDataRefViews() {
    delaytilde_03.makeView();
    delaytilde_04.makeView();
}

void reverbpatch::allocateOwnDataRefs() {
    EngineInterface* engine = getEngine();
    if (delaytilde_03.allocate() && engine != nullptr) engine->sendDataRefUpdated(0);
    if (delaytilde_04.allocate() && engine != nullptr) engine->sendDataRefUpdated(1);
}

void reverbpatch::handleDataViewUpdate(std::int64_t dataRefIndex) {
    if (dataRefIndex == 0) delaytilde_03.reInit();
    if (dataRefIndex == 1) delaytilde_04.reInit();
}

void reverbpatch::sampleRateStep() {
    smootherSampleRate = sampleRate;
    const double rise = sampleRate * controls::sizeRiseFactor;
    const double fall = sampleRate * controls::sizeFallFactor;
    sizeSmoother1.setTimes(rise, fall);
    sizeSmoother2.setTimes(rise, fall);
    boxes.pass(NumberBox::SizeFall, fall);
    boxes.pass(NumberBox::SizeRise, rise);
}

void reverbpatch::limitDelayMemories() noexcept {
    const double size = controls::largestSizeControl(sampleRate);
    plateTank.limitControls({size, controls::largestCombScale, controls::deepestModulationMs});
    // A pair's control is the size control or its constant 1.
    const double pairDelayMs = std::max(size, 1.0) * controls::longestAllpassPairFactorMs;
    for (AllpassPair* pair : {static_cast<AllpassPair*>(&preA), static_cast<AllpassPair*>(&preB), static_cast<AllpassPair*>(&preC)})
        pair->limitDelay(pairDelayMs);
}

void reverbpatch::prepareObjects(const PrepareChange& change) {
    EngineInterface* engine = getEngine();
    // Before the members prepare, so their lines are sized for this rate.
    limitDelayMemories();
    // A predelay target in frames was computed for the old rate; recompute it from the stored
    // Predelay so that 100 ms stays 100 ms after the host re-prepares at another rate.
    if (change.sampleRateChanged && !change.firstTime) {
        const double predelayMs = getParameterValue(6);
        linetilde_08.jumpTo(predelayMs * sampleRate * 0.001);
    }
    try {
        delaytilde_03.prepare(sampleRate);
        if (engine != nullptr) engine->sendDataRefUpdated(0);
        delaytilde_04.prepare(sampleRate);
        if (engine != nullptr) engine->sendDataRefUpdated(1);
    } catch (const std::bad_alloc&) {
        signalsAllocated = false;  // silence until a preparation succeeds
    }
    // The dry signal leaves with the wet one, which trails it by the binaural hop and the
    // limiter's look-ahead: every path to the output then has the same latency.
    for (CompensationDelay& line : dryDelay) line.prepare(wetLatencySamples(sampleRate, maxBlockSize));
    sizeSmoother1.forgetLastInput();
    sizeSmoother2.forgetLastInput();
    if (sampleRate != smootherSampleRate) sampleRateStep();
    transport.fillSignals(signal(TransportTempo), signal(TransportState), maxBlockSize);
}

void reverbpatch::processBlock(const BoundBlock& block) {
    const SampleIndex n = block.frames;
    const double* inLeft = block.in[0];
    const double* inRight = block.in[1];

    // Input halved, ramps, predelay.
    scale(inLeft, 0.5, signal(HalfLeft), n);
    scale(inRight, 0.5, signal(HalfRight), n);
    linetilde_07.render(signal(BypassRamp), n, sampleCount);
    linetilde_08.render(signal(PredelayRamp), n, sampleCount);
    PredelayLine::processPair(delaytilde_03, signal(HalfLeft), signal(DelayedLeft), delaytilde_04, signal(HalfRight),
                              signal(DelayedRight), signal(PredelayRamp), n);

    // Store controls and the two room paths.
    const auto run = [n](PatcherBase& child, std::initializer_list<const double*> ins, std::initializer_list<double*> outs) {
        child.process(ins.begin(), ins.size(), outs.begin(), outs.size(), n);
    };
    run(store, {}, {signal(Store1), signal(Store2), signal(Store3)});
    run(dampRoom1, {signal(DelayedLeft), signal(DelayedRight), signal(Store3)}, {signal(DampedLeft), signal(DampedRight)});
    run(inputDiffuser, {signal(DampedLeft), signal(DampedRight)}, {signal(RoomOneLeft), signal(RoomOneRight)});
    scaleInPlace(signal(RoomOneLeft), roomOneGainLeft, n);
    scaleInPlace(signal(RoomOneRight), roomOneGainRight, n);
    run(dampRoom2, {signal(DelayedLeft), signal(DelayedRight), signal(Store3)}, {signal(RoomTwoLeft), signal(RoomTwoRight)});
    scaleTwice(signal(RoomTwoLeft), roomTwoDebugGainLeft, roomTwoStyleGainLeft, n);
    scaleTwice(signal(RoomTwoRight), roomTwoDebugGainRight, roomTwoStyleGainRight, n);
    for (VirtualSourceVoice& voice : voices) run(voice, {}, {});
    run(tableS2, {}, {});
    run(tableS1, {}, {});
    run(tableS, {}, {});
    linetilde_09.render(signal(AmountRamp), n, sampleCount);
    linetilde_10.render(signal(DecayRamp), n, sampleCount);
    run(versionRelay, {}, {});
    sizeSmoother1.render(signal(SizeControl), n);
    sizeSmoother2.render(signal(InputGainControl), n);

    // Tank, then the three chains' matrices and allpass stages.
    run(plateTank,
        {signal(RoomOneLeft), signal(RoomOneRight), signal(RoomTwoLeft), signal(RoomTwoRight), signal(SizeControl),
         signal(Store2), signal(DecayRamp), signal(Store3), signal(Store1), signal(InputGainControl)},
        {signal(Tank1), signal(Tank2), signal(Tank3), signal(Tank4), signal(Tank5), signal(Tank6), signal(Tank7), signal(Tank8)});
    const std::initializer_list<const double*> tank{signal(Tank1), signal(Tank2), signal(Tank3), signal(Tank4),
                                                    signal(Tank5), signal(Tank6), signal(Tank7), signal(Tank8)};
    run(matrixA, tank, {signal(MatrixALeft), signal(MatrixARight)});
    run(preA, {signal(MatrixALeft), signal(MatrixARight), signal(SizeControl)}, {signal(AllpassALeft), signal(AllpassARight)});
    run(matrixB, tank, {signal(MatrixBLeft), signal(MatrixBRight)});
    run(preB, {signal(MatrixBLeft), signal(MatrixBRight), signal(SizeControl)}, {signal(AllpassBLeft), signal(AllpassBRight)});
    run(matrixC, tank, {signal(MatrixCLeft), signal(MatrixCRight)});
    run(preC, {signal(MatrixCLeft), signal(MatrixCRight), signal(SizeControl)}, {signal(AllpassCLeft), signal(AllpassCRight)});

    // Route gates and binaural slot: the slot reads each chain channel where it is (or silence)
    // and the path around the slot is added in the chains below, so the gates copy nothing.
    routeGates.keepTime(n);
    constexpr auto gates = static_cast<std::size_t>(RouteGates::gateCount);
    std::array<const double*, gates> toSlot{};
    std::array<const double*, gates> around{};
    for (std::size_t k = 0; k < gates; ++k) {
        const double* channel = signal(Signal(AllpassALeft + k));
        toSlot[k] = routeGates.feedsSlot(k) ? channel : silentInput();
        around[k] = routeGates.goesAround(k) ? channel : silentInput();
    }
    const std::array<double*, gates> binaural{signal(Binaural1), signal(Binaural2), signal(Binaural3),
                                                               signal(Binaural4), signal(Binaural5), signal(Binaural6)};
    binauralSlot.process(toSlot.data(), toSlot.size(), binaural.data(), binaural.size(), n);
    // Per chain two gated channels into a cross-feed diffuser.
    const auto chain = [&](int first, RampedGain& left, RampedGain& right, CrossFeedDiffuser& diffuser, Signal wetLeft) {
        const auto k = static_cast<std::size_t>(first);
        // Binaural output k plus the around path k (silence when closed), formed before the
        // gain, which then works in place.
        sum(binaural[k], around[k], signal(Signal(Gated1 + k)), n);
        sum(binaural[k + 1], around[k + 1], signal(Signal(Gated2 + k)), n);
        run(left, {signal(Signal(Gated1 + k))}, {signal(Signal(Gated1 + k))});
        run(right, {signal(Signal(Gated2 + k))}, {signal(Signal(Gated2 + k))});
        run(diffuser, {signal(Signal(Gated1 + k)), signal(Signal(Gated2 + k))}, {signal(wetLeft), signal(Signal(wetLeft + 1))});
    };
    chain(0, gainA1, gainA2, crossFeedA, WetALeft);
    chain(2, gainB1, gainB2, crossFeedB, WetBLeft);
    chain(4, gainC1, gainC2, crossFeedC, WetCLeft);
    sum3(signal(WetCLeft), signal(WetBLeft), signal(WetALeft), signal(WetLeft), n);
    sum3(signal(WetCRight), signal(WetBRight), signal(WetARight), signal(WetRight), n);

    // Output stage, dry/wet mix, the Bypass crossfade and the matrix sums.
    run(outputStage, {signal(WetLeft), signal(WetRight)}, {signal(ShapedLeft), signal(ShapedRight)});
    dryDelay[0].process(inLeft, signal(DryLeft), n);
    dryDelay[1].process(inRight, signal(DryRight), n);
    const double* dryLeft = signal(DryLeft);
    const double* dryRight = signal(DryRight);
    run(dryWetMix, {dryLeft, dryRight, signal(ShapedLeft), signal(ShapedRight), signal(AmountRamp)},
        {signal(MixedLeft), signal(MixedRight)});
    const double* bypass = signal(BypassRamp);
    const double* mixedLeft = signal(MixedLeft);
    const double* mixedRight = signal(MixedRight);
    double* outLeft = block.out[0];
    double* outRight = block.out[1];
    if (dsp::holdsOneValue(bypass, n)) {
        // The ramp at rest: one pair of weights for the whole block.
        const BypassWeights w = bypassWeights(bypass[0]);
        for (SampleIndex i = 0; i < n; ++i) {
            outLeft[i] = mixedLeft[i] * w.wet + dryLeft[i] * w.dry;
            outRight[i] = mixedRight[i] * w.wet + dryRight[i] * w.dry;
        }
    } else {
        for (SampleIndex i = 0; i < n; ++i) {
            const BypassWeights w = bypassWeights(bypass[i]);
            outLeft[i] = mixedLeft[i] * w.wet + dryLeft[i] * w.dry;
            outRight[i] = mixedRight[i] * w.wet + dryRight[i] * w.dry;
        }
    }
    sum3(signal(MatrixALeft), signal(MatrixBLeft), signal(MatrixCLeft), block.out[2], n);
    sum3(signal(MatrixARight), signal(MatrixBRight), signal(MatrixCRight), block.out[3], n);
    run(tableC, {}, {});
    transport.endOfBlock(signal(TransportTempo), signal(TransportState), n);
}

} // namespace Patchkit
