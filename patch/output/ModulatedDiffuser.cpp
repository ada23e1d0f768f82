#include "patch/output/ModulatedDiffuser.h"

#include "patch/MessageTag.h"
#include "patch/dsp/VectorUnit.h"
#include "patch/output/Lanes.h"
#include "patch/output/LeanCursor.h"
#include "patch/output/TagNames.h"
#include "runtime/GlobalRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Patchkit {

using namespace tag_literals;

namespace {
constexpr std::array<const char*, 2 * ModulatedDiffuser::allpassCount> lineNames{
    "allpass_tilde_11_feedForward_bufferobj", "allpass_tilde_11_feedBack_bufferobj",
    "allpass_tilde_12_feedForward_bufferobj", "allpass_tilde_12_feedBack_bufferobj",
    "allpass_tilde_13_feedForward_bufferobj", "allpass_tilde_13_feedBack_bufferobj",
    "allpass_tilde_14_feedForward_bufferobj", "allpass_tilde_14_feedBack_bufferobj",
    "allpass_tilde_15_feedForward_bufferobj", "allpass_tilde_15_feedBack_bufferobj",
    "allpass_tilde_16_feedForward_bufferobj", "allpass_tilde_16_feedBack_bufferobj",
    "allpass_tilde_17_feedForward_bufferobj", "allpass_tilde_17_feedBack_bufferobj",
    "allpass_tilde_18_feedForward_bufferobj", "allpass_tilde_18_feedBack_bufferobj"};
constexpr std::array<const char*, ModulatedDiffuser::lfoCount> rateBoxes{
    "OUT/EXT/Blur~/number_obj-35", "OUT/EXT/Blur~/number_obj-57", "OUT/EXT/Blur~/number_obj-67",
    "OUT/EXT/Blur~/number_obj-75"};
constexpr const char* toggleBox = "OUT/EXT/Blur~/toggle_obj-44";
constexpr const char* startupBox = "OUT/EXT/Blur~/loadbang_obj-47";
constexpr ClockId rateClockId = static_cast<ClockId>(messageTag(toggleBox));
constexpr ClockId startupClock = static_cast<ClockId>(messageTag(startupBox));

constexpr std::array<const char*, 9> tagNames{"valin",     "format",     "startupbang", toggleBox,   startupBox,
                                              rateBoxes[0], rateBoxes[1], rateBoxes[2], rateBoxes[3]};

double boxed(double value, std::int64_t format) { return format == 6 ? value : std::trunc(value); }
} // namespace

ModulatedDiffuser::ModulatedDiffuser() : PatcherBase(shapeOfClass), clock(rateClockId, rateIntervalMs) {}

// ---------------------------------------------------------------------------------------------
// Set-up

void ModulatedDiffuser::nameDataRefs() {
    for (std::size_t k = 0; k < allpassCount; ++k) {
        allpasses[k].describe(lineNames[2 * k], lineNames[2 * k + 1], firstDataRefIndex + 2 * static_cast<std::int64_t>(k));
    }
}

void ModulatedDiffuser::assignDefaults() {
    cutoffs.fill(startCutoffHz);
    lfos.fill(Lfo{0.0, startRateHz, 1.0 / sampleRate, {}});
    boxes.fill(RateBox{});
    divisors.fill(rateDivisor);
    clock.reset();
    for (auto& lowpass : lowpasses) lowpass.clear();
}

void ModulatedDiffuser::makeDataRefViews() {
    for (auto& section : allpasses) section.makeViews();
}

void ModulatedDiffuser::initializeObjects() {
    limitLines();
    for (auto& section : allpasses) section.request();
    for (RateBox& box : boxes) box.format = 6;
    for (auto& source : sources) source = makeRandomSource();
}

void ModulatedDiffuser::allocateOwnDataRefs() {
    for (auto& section : allpasses) section.allocate(getEngine());
}

double ModulatedDiffuser::longestStageMs() noexcept {
    // The cosine stays within [-1, 1], so no stage's delay exceeds this.
    return std::max({firstStageMs + 1.0, secondStageMs + 2.0, thirdStageMs + 1.0, fourthStageLeftMs, fourthStageRightMs});
}

void ModulatedDiffuser::limitLines() noexcept {
    // No stage's delay exceeds the longest (converted as the sections convert theirs); a NaN
    // cosine reads at the lines' minimum.
    for (auto& section : allpasses) section.limitReads(longestStageMs() * sampleRate * 0.001);
}

DataRef* ModulatedDiffuser::getDataRef(std::int64_t index) {
    for (auto& section : allpasses) {
        if (DataRef* ref = section.findDataRef(index)) return ref;
    }
    return nullptr;
}

void ModulatedDiffuser::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (auto& section : allpasses) section.updateDataView(dataRefIndex);
}

void ModulatedDiffuser::prepareObjects(const PrepareChange&) {
    for (Lfo& l : lfos) l.rateConversion = 1.0 / sampleRate;
    limitLines();
    for (auto& section : allpasses) section.prepare(getEngine(), true);
    for (auto& lowpass : lowpasses) lowpass.reset();
}

// ---------------------------------------------------------------------------------------------
// Settings and clock

void ModulatedDiffuser::setCutoff(double cutoffHz) {
    if (!std::isfinite(cutoffHz)) return;
    for (const Lowpass which : {RightMiddle, LeftMiddle, RightEnd, LeftEnd}) cutoffs[which] = cutoffHz;
}

void ModulatedDiffuser::setRate(std::size_t k, double value) {
    // A non-finite rate would leave the LFO's phase non-finite for good.
    if (!std::isfinite(value)) return;
    boxes[k].value = boxed(value, boxes[k].format);
    lfos[k].rateHz = divisors[k] == 0.0 ? 0.0 : boxes[k].value / divisors[k];
}

void ModulatedDiffuser::rateTick() {
    for (std::size_t k = lfoCount; k-- > 0;) setRate(k, sources[k].nextMagnitude());
    clock.rearm(getEngine(), this, patcherTime);
}

void ModulatedDiffuser::flipToggle() {
    clock.setToggle(clock.toggleValue() == 1.0 ? 0.0 : 1.0, getEngine(), this, patcherTime);
}

void ModulatedDiffuser::scheduleStartupEvents() { scheduleOwnClock(startupClock); }

void ModulatedDiffuser::handleClockEvent(ClockId id, bool, ParameterValue) {
    if (id == rateClockId) rateTick();
    if (id == startupClock) flipToggle();
}

void ModulatedDiffuser::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    if (tag == "valin"_tag && objectId == messageTag(toggleBox)) clock.setToggle(payload, getEngine(), this, patcherTime);
    for (std::size_t k = 0; k < lfoCount; ++k) {
        if (objectId != messageTag(rateBoxes[k])) continue;
        if (tag == "valin"_tag) setRate(k, payload);
        if (tag == "format"_tag && !std::isnan(payload)) boxes[k].format = static_cast<std::int64_t>(std::clamp(payload, 0.0, 6.0));
    }
}

void ModulatedDiffuser::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == "startupbang"_tag && objectId == messageTag(startupBox)) flipToggle();
}

const char* ModulatedDiffuser::ownTagName(MessageTag tag) const { return output::findTagName(tag, tagNames); }

void ModulatedDiffuser::processTransportEvent(MillisecondTime time, TransportState) { alignEventTime(time); }

void ModulatedDiffuser::processBeatTimeEvent(MillisecondTime time, double) { alignEventTime(time); }

// ---------------------------------------------------------------------------------------------
// Block

namespace {
[[gnu::always_inline]] inline void scalingLoop(double* values, SampleIndex frames, double factor) noexcept {
    for (SampleIndex n = 0; n < frames; ++n) values[n] = factor * values[n];
}
[[gnu::noinline]] void scalingBaseline(double* values, SampleIndex frames, double factor) noexcept {
    scalingLoop(values, frames, factor);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] void scalingAvx(double* values, SampleIndex frames, double factor) noexcept {
    scalingLoop(values, frames, factor);
}
const auto runScaling = dsp::widestBuild(&scalingBaseline, &scalingAvx);
} // namespace

void ModulatedDiffuser::renderLfo(std::size_t k, double* out, SampleIndex frames) {
    Lfo& l = lfos[k];
    const double step = l.rateHz * l.rateConversion;
    if (frames > 0 && l.phase >= 0.0 && step >= 0.0) {
        // The phases only grow (each the previous plus a step that is not negative), so when the
        // last stays at or below 1 none of them wraps: the sums alone, then the angles in a pass
        // of their own.
        double p = l.phase;
        SampleIndex n = 0;
        for (; n + 4 <= frames; n += 4) {
            out[n] = p;
            p = p + step;
            out[n + 1] = p;
            p = p + step;
            out[n + 2] = p;
            p = p + step;
            out[n + 3] = p;
            p = p + step;
        }
        for (; n < frames; ++n) {
            out[n] = p;
            p = p + step;
        }
        if (out[frames - 1] <= 1.0) {
            l.phase = p;
            runScaling(out, frames, angleFactor);
            l.cosine.cosines(out, frames, true);
            return;
        }
    }
    double phase = l.phase;
    bool wrapped = false;
    for (SampleIndex n = 0; n < frames; ++n) {
        double p = phase;
        if (p < 0.0) {
            p += 1.0;
            wrapped = true;
        }
        if (p > 1.0) {
            p -= 1.0;
            wrapped = true;
        }
        out[n] = angleFactor * p;
        phase = p + step;
    }
    l.phase = phase;
    // Without a wrap the phase only moves one way (a sum with a fixed step, rounded), and so do
    // the angles.
    l.cosine.cosines(out, frames, !wrapped);
}

void ModulatedDiffuser::processBlock(const BoundBlock& block) {
    if (block.frames > 0 && processInStep(block)) return;
    processByStage(block);
}

namespace {
/** A stage's delay in samples, converted and limited exactly as its section converts it. */
template <typename Value>  // double, or Lanes converting two values lane by lane
Value delaySamples(Value delayMs, double rate) {
    const Value delay = delayMs * rate * 0.001;
    const Value longest = Value{} + static_cast<double>(dsp::DelayLinePair::maxDelaySamples);
    const Value none{};
    return delay > longest ? longest : (delay < 0.0 ? none : delay);
}

// The sections limit their gain to [0, maxGain]; these are inside, so they pass unchanged.
static_assert(ModulatedDiffuser::firstStagesGain >= 0.0 && ModulatedDiffuser::firstStagesGain <= dsp::AllpassSection::maxGain);
static_assert(ModulatedDiffuser::laterStagesGain >= 0.0 && ModulatedDiffuser::laterStagesGain <= dsp::AllpassSection::maxGain);

// A chunk of samples whose reads all mix samples written before it runs stage after stage, each
// stage over the whole chunk: its positions, then its reads with the allpass arithmetic, then its
// stores, loops that run several samples per instruction. Each value is computed as the
// sample-by-sample loop computes it, so the output is the same.
constexpr std::size_t chunkLength = 64;

/** 0, 1, 2, ... as doubles. */
constexpr std::array<double, chunkLength> sampleCounts = [] {
    std::array<double, chunkLength> c{};
    for (std::size_t j = 0; j < chunkLength; ++j) c[j] = static_cast<double>(j);
    return c;
}();

struct StageLines {
    double* forward;
    double* back;
};

struct ChunkRun {
    std::array<StageLines, ModulatedDiffuser::allpassCount> lines;  // allpass_tilde_11 .. _18
    // The delays of stages 12, 11, 16, 15, 14 and 18 from the chunk's first sample; 13 and 17
    // read at one delay each.
    const double* delay12;
    const double* delay11;
    const double* delay16;
    const double* delay15;
    const double* delay14;
    const double* delay18;
    double delay13, delay17;
    const double* in1;
    const double* in2;
    double* out1;
    double* out2;
    std::size_t count;          // at most chunkLength
    std::int32_t positionBase;  // the chunk's first head plus the line's frame count
    std::int64_t writeAt;       // the chunk's first head in memory; the chunk does not wrap it
    std::int64_t memoryMask;
    double maximum;             // the longest read
    output::lanes::Lanes middleA, middleB, middleY, endA, endB, endY;
};

/** A stage's positions and reads over a chunk. */
struct StageWork {
    std::array<std::int32_t, chunkLength> index;
    std::array<double, chunkLength> fraction;
};

/** One allpass over the chunk: reads at delays[j] (or delays[0] throughout when HeldDelay),
 *  out[j] = the stage's output for input in[j], input and output stored. */
template <bool HeldDelay>
[[gnu::always_inline]] inline void allpassOverChunk(const ChunkRun& r, StageWork& work, const StageLines& lines,
                                                    const double* delays, const double* in, double* out,
                                                    double gain) noexcept {
    const std::size_t count = r.count;
    auto& index = work.index;
    auto& fraction = work.fraction;
    const double base = static_cast<double>(r.positionBase);
    for (std::size_t j = 0; j < count; ++j) {
        // As the cursor locates: the delay limited to [1, maximum] (NaN to 1), the position
        // from the head (base + j is exact), truncated.
        const double d = delays[HeldDelay ? 0 : j];
        const double atLeastOne = d > 1.0 ? d : 1.0;
        const double delay = atLeastOne < r.maximum ? atLeastOne : r.maximum;
        const double position = (base + sampleCounts[j]) - delay;
        const auto i = static_cast<std::int32_t>(position);
        index[j] = i;
        fraction[j] = position - static_cast<double>(i);
    }
    // Whether each index is the first one's plus j.
    const std::int32_t firstIndex = index[0];
    std::int32_t apart = 0;
    const std::int32_t* ix = index.data();
    const auto length = static_cast<std::int32_t>(count);
    for (std::int32_t j = 0; j < length; ++j) apart |= (ix[j] - j) ^ firstIndex;
    // The allpass of sample j from its two reads.
    constexpr double largest = output::lanes::largest;
    const auto allpass = [&](std::size_t j, double delayedInput, double delayedOutput) {
        const double x = std::fabs(in[j]) <= largest ? in[j] : 0.0;
        out[j] = delayedInput + (x - delayedOutput) * -gain;
    };
    // The reads of samples from .. to - 1 from consecutive memory, from index at on.
    const auto readRun = [&](std::size_t from, std::size_t to, std::int64_t at) {
        const double* f = lines.forward + at;
        const double* b = lines.back + at;
        for (std::size_t j = from, k = 0; j < to; ++j, ++k) {
            allpass(j, (f[k + 1] - f[k]) * fraction[j] + f[k], (b[k + 1] - b[k]) * fraction[j] + b[k]);
        }
    };
    const std::int64_t first = firstIndex & r.memoryMask;
    if (apart == 0) {
        // Consecutive samples: up to the memory's end, the one read across it, and on from its
        // start.
        const auto beforeWrap = static_cast<std::size_t>(r.memoryMask - first);
        if (count <= beforeWrap) {
            readRun(0, count, first);
        } else {
            readRun(0, beforeWrap, first);
            const std::size_t j = beforeWrap;
            const double* f = lines.forward;
            const double* b = lines.back;
            const std::int64_t last = r.memoryMask;
            allpass(j, (f[0] - f[last]) * fraction[j] + f[last], (b[0] - b[last]) * fraction[j] + b[last]);
            if (j + 1 < count) readRun(j + 1, count, 0);
        }
    } else {
        const double* f = lines.forward;
        const double* b = lines.back;
        for (std::size_t j = 0; j < count; ++j) {
            const std::int64_t i0 = index[j] & r.memoryMask, i1 = (index[j] + 1) & r.memoryMask;
            allpass(j, (f[i1] - f[i0]) * fraction[j] + f[i0], (b[i1] - b[i0]) * fraction[j] + b[i0]);
        }
    }
    // The input stored is the input snapped (snapping its finite part is the same).
    double* forwardAt = lines.forward + r.writeAt;
    double* backAt = lines.back + r.writeAt;
    for (std::size_t j = 0; j < count; ++j) {
        forwardAt[j] = dsp::snapToZero(in[j]);
        backAt[j] = dsp::snapToZero(out[j]);
    }
}

[[gnu::always_inline]] inline void chunkLoop(ChunkRun& r, StageWork& w) noexcept {
    using output::lanes::Lanes;
    constexpr double firstStagesGain = ModulatedDiffuser::firstStagesGain;
    constexpr double laterStagesGain = ModulatedDiffuser::laterStagesGain;
    const auto& L = r.lines;
    std::array<double, chunkLength> first1, first2, second1, second2, middle1, middle2, third1, third2, fourth1, fourth2;
    allpassOverChunk<false>(r, w, L[12 - 11], r.delay12, r.in1, first1.data(), firstStagesGain);
    allpassOverChunk<false>(r, w, L[16 - 11], r.delay16, r.in2, first2.data(), firstStagesGain);
    allpassOverChunk<false>(r, w, L[11 - 11], r.delay11, first1.data(), second1.data(), firstStagesGain);
    allpassOverChunk<false>(r, w, L[15 - 11], r.delay15, first2.data(), second2.data(), firstStagesGain);
    // A lowpass's input term (finite part times a) of every sample first, then the recursion.
    const auto inputTerms = [&](std::array<double, chunkLength>& x1, std::array<double, chunkLength>& x2, Lanes a) {
        constexpr double largest = output::lanes::largest;
        for (std::size_t j = 0; j < r.count; ++j) {
            x1[j] = (std::fabs(x1[j]) <= largest ? x1[j] : 0.0) * a[0];
            x2[j] = (std::fabs(x2[j]) <= largest ? x2[j] : 0.0) * a[1];
        }
    };
    inputTerms(second1, second2, r.middleA);
    Lanes y = r.middleY;
    for (std::size_t j = 0; j < r.count; ++j) {
        y = output::lanes::flushedTiny(y * r.middleB + Lanes{second1[j], second2[j]});
        middle1[j] = y[0];
        middle2[j] = y[1];
    }
    r.middleY = y;
    allpassOverChunk<false>(r, w, L[14 - 11], r.delay14, middle1.data(), third1.data(), laterStagesGain);
    allpassOverChunk<false>(r, w, L[18 - 11], r.delay18, middle2.data(), third2.data(), laterStagesGain);
    allpassOverChunk<true>(r, w, L[13 - 11], &r.delay13, third1.data(), fourth1.data(), laterStagesGain);
    allpassOverChunk<true>(r, w, L[17 - 11], &r.delay17, third2.data(), fourth2.data(), laterStagesGain);
    inputTerms(fourth1, fourth2, r.endA);
    y = r.endY;
    for (std::size_t j = 0; j < r.count; ++j) {
        y = output::lanes::flushedTiny(y * r.endB + Lanes{fourth1[j], fourth2[j]});
        r.out2[j] = middle2[j] + ModulatedDiffuser::crossFeed * y[0];
        r.out1[j] = middle1[j] + ModulatedDiffuser::crossFeed * y[1];
    }
    r.endY = y;
}

[[gnu::noinline]] void chunkBaseline(ChunkRun& r, StageWork& w) noexcept { chunkLoop(r, w); }
[[gnu::noinline, PLUMORA_AVX_BUILD]] void chunkAvx(ChunkRun& r, StageWork& w) noexcept { chunkLoop(r, w); }
const auto runChunk = dsp::widestBuild(&chunkBaseline, &chunkAvx);

/** A stage's delays in samples from its cosines, as the stage converts them: base + c ms, or
 *  second-stage ms - (c - 1) ms when minus. */
[[gnu::always_inline]] inline void conversionLoop(const double* cosine, double* out, SampleIndex frames, double rate,
                                                  bool minus, double baseMs) noexcept {
    if (minus) {
        for (SampleIndex n = 0; n < frames; ++n) out[n] = (ModulatedDiffuser::secondStageMs - (cosine[n] - 1.0)) * rate * 0.001;
    } else {
        for (SampleIndex n = 0; n < frames; ++n) out[n] = (baseMs + cosine[n]) * rate * 0.001;
    }
}
[[gnu::noinline]] void conversionBaseline(const double* cosine, double* out, SampleIndex frames, double rate, bool minus,
                                          double baseMs) noexcept {
    conversionLoop(cosine, out, frames, rate, minus, baseMs);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] void conversionAvx(const double* cosine, double* out, SampleIndex frames,
                                                        double rate, bool minus, double baseMs) noexcept {
    conversionLoop(cosine, out, frames, rate, minus, baseMs);
}
const auto runConversion = dsp::widestBuild(&conversionBaseline, &conversionAvx);

/** Whether every one of count delays is at least bound (NaN is not). */
[[gnu::always_inline]] inline bool allAtLeastLoop(const double* delays, std::size_t count, double bound) noexcept {
    std::int64_t shorter = 0;
    for (std::size_t j = 0; j < count; ++j) shorter |= delays[j] >= bound ? 0 : 1;
    return shorter == 0;
}
[[gnu::noinline]] bool allAtLeastBaseline(const double* delays, std::size_t count, double bound) noexcept {
    return allAtLeastLoop(delays, count, bound);
}
[[gnu::noinline, PLUMORA_AVX_BUILD]] bool allAtLeastAvx(const double* delays, std::size_t count, double bound) noexcept {
    return allAtLeastLoop(delays, count, bound);
}
const auto allAtLeast = dsp::widestBuild(&allAtLeastBaseline, &allAtLeastAvx);
} // namespace

bool ModulatedDiffuser::processInStep(const BoundBlock& block) {
    // The sixteen lines are prepared together, sized alike and stepped once per sample, so they
    // share one head: one cursor serves them all, and every sample runs the whole diffuser with
    // the LFOs, eight stages and four lowpasses in registers. The same operations in the same
    // order per stage as stage by stage over the block, so the output is the same.
    using Cursor = dsp::DelayLine::Cursor;
    Cursor lead = allpasses[0].feedForward.cursor();
    std::array<double*, 2 * allpassCount> memory{};
    for (std::size_t k = 0; k < allpassCount; ++k) {
        for (const dsp::DelayLine* line : {&allpasses[k].feedForward, &allpasses[k].feedBack}) {
            const Cursor c = line->cursor();
            if (c.memory() == nullptr || !c.inStepWith(lead)) return false;
        }
        memory[2 * k] = allpasses[k].feedForward.cursor().memory();
        memory[2 * k + 1] = allpasses[k].feedBack.cursor().memory();
    }

    const SampleIndex frames = block.frames;
    const double* in1 = block.in[0];
    const double* in2 = block.in[1];
    double* out1 = block.out[0];
    double* out2 = block.out[1];
    const double rate = sampleRate;

    // The modulated delays first, each LFO over the block (its cosine is a library call, which
    // would otherwise push every value of the loop below out of registers).
    double* delay12 = buffer(Cosine);
    double* delay11 = buffer(Stage1Left);
    double* delay16 = buffer(ModDelay);
    double* delay15 = buffer(MiddleLeft);
    double* delay14 = buffer(MiddleRight);
    double* delay18 = buffer(Work);
    // Each cosine c converted to the delay in samples of a stage whose delay in ms is ms(c), two
    // at a time; out may be the cosines themselves. A cosine lies within [-1, 1] (or is NaN,
    // which the limits pass through), so every stage's delay lies between 2.7 and 6.6 ms: up to
    // rates where that stays below the longest delay the limits cannot bind.
    const bool limitsCannotBind = (longestStageMs() + 1.0) * rate * 0.001 < static_cast<double>(dsp::DelayLinePair::maxDelaySamples);
    const auto convert = [&](const double* cosine, double* out, bool minus, double baseMs) {
        if (limitsCannotBind) {
            runConversion(cosine, out, frames, rate, minus, baseMs);
            return;
        }
        const auto ms = [&](auto c) {
            if (minus) return secondStageMs - (c - 1.0);
            return baseMs + c;
        };
        SampleIndex n = 0;
        for (; n + 2 <= frames; n += 2) {
            const output::lanes::Lanes delay = delaySamples(ms(output::lanes::Lanes{cosine[n], cosine[n + 1]}), rate);
            out[n] = delay[0];
            out[n + 1] = delay[1];
        }
        for (; n < frames; ++n) out[n] = delaySamples(ms(cosine[n]), rate);
    };
    const auto stageDelays = [&](std::size_t lfo, double* plus, double* minus, double plusBaseMs) {
        renderLfo(lfo, plus, frames);
        if (minus != nullptr) convert(plus, minus, true, 0.0);
        convert(plus, plus, false, plusBaseMs);
    };
    stageDelays(0, delay12, delay15, firstStageMs);
    stageDelays(1, delay16, delay11, firstStageMs);
    stageDelays(2, delay14, nullptr, thirdStageMs);
    stageDelays(3, delay18, nullptr, thirdStageMs);
    const double delay13 = delaySamples(fourthStageLeftMs, rate);
    const double delay17 = delaySamples(fourthStageRightMs, rate);

    // The two channels run side by side, channel 1 in lane 0 and channel 2 in lane 1: their
    // stages pair up as 12|16, 11|15, 14|18 and 13|17 and their lowpasses as middle|middle and
    // end|end, each lane computing what its stage computes alone. Reads and writes go to each
    // lane's own lines; every line keeps the shared head's sample at head & memoryMask.
    using namespace output::lanes;
    const auto memoryMask = static_cast<std::int64_t>(allpasses[0].feedForward.frameCount()) - 1;
    std::int64_t writeIndex = allpasses[0].feedForward.getHead();
    // One stage pair: lane 0 over the lines of allpass_tilde_<left>, lane 1 over <right>.
    // The input as its stage stores it is the previous stage's stored output where the input is
    // that output (snapToZero of a value or of its finite part is the same).
    struct Stored {
        Lanes y, kept;
    };
    const auto stagePair = [&](int left, int right, Cursor::Position atLeft, Cursor::Position atRight, Lanes input,
                               double g, const Lanes* keptInput) {
        double* const forwardLeft = memory[2 * static_cast<std::size_t>(left - 11)];
        double* const backLeft = memory[2 * static_cast<std::size_t>(left - 11) + 1];
        double* const forwardRight = memory[2 * static_cast<std::size_t>(right - 11)];
        double* const backRight = memory[2 * static_cast<std::size_t>(right - 11) + 1];
        const std::int64_t l0 = atLeft.index & memoryMask, l1 = (atLeft.index + 1) & memoryMask;
        const std::int64_t r0 = atRight.index & memoryMask, r1 = (atRight.index + 1) & memoryMask;
        const Lanes fraction{atLeft.fraction, atRight.fraction};
        const Lanes forward0{forwardLeft[l0], forwardRight[r0]}, forward1{forwardLeft[l1], forwardRight[r1]};
        const Lanes back0{backLeft[l0], backRight[r0]}, back1{backLeft[l1], backRight[r1]};
        const Lanes delayedInput = (forward1 - forward0) * fraction + forward0;
        const Lanes delayedOutput = (back1 - back0) * fraction + back0;
        const Lanes x = finiteOrZero(input);
        const Lanes y = delayedInput + (x - delayedOutput) * -g;
        const Lanes keptX = keptInput != nullptr ? *keptInput : snapped(x), keptY = snapped(y);
        const std::int64_t at = writeIndex & memoryMask;
        forwardLeft[at] = keptX[0];
        forwardRight[at] = keptX[1];
        backLeft[at] = keptY[0];
        backRight[at] = keptY[1];
        return Stored{y, keptY};
    };
    const auto lowpassPair = [&](Lowpass left, Lowpass right) {
        dsp::OnePoleLowpass::Run l = lowpasses[left].begin(cutoffs[left], rate);
        dsp::OnePoleLowpass::Run r = lowpasses[right].begin(cutoffs[right], rate);
        return std::array<Lanes, 3>{Lanes{l.a, r.a}, Lanes{l.b, r.b}, Lanes{l.y, r.y}};
    };
    auto [middleA, middleB, middleY] = lowpassPair(LeftMiddle, RightMiddle);
    auto [endA, endB, endY] = lowpassPair(LeftEnd, RightEnd);
    const auto lowpassTick = [&](Lanes input, Lanes a, Lanes b, Lanes& y) {
        y = flushedTiny(y * b + finiteOrZero(input) * a);  // a decay into silence ends at exact zero
        return y;
    };

    const auto sample = [&](auto& line, SampleIndex n) {
        {
            const Cursor::Position at12 = line.locate(delay12[n]);
            const Cursor::Position at11 = line.locate(delay11[n]);
            const Cursor::Position at16 = line.locate(delay16[n]);
            const Cursor::Position at15 = line.locate(delay15[n]);
            const Cursor::Position at14 = line.locate(delay14[n]);
            const Cursor::Position at13 = line.locate(delay13);
            const Cursor::Position at18 = line.locate(delay18[n]);
            const Cursor::Position at17 = line.locate(delay17);

            const Stored first = stagePair(12, 16, at12, at16, Lanes{in1[n], in2[n]}, firstStagesGain, nullptr);
            const Stored second = stagePair(11, 15, at11, at15, first.y, firstStagesGain, &first.kept);
            const Lanes middle = lowpassTick(second.y, middleA, middleB, middleY);
            const Stored third = stagePair(14, 18, at14, at18, middle, laterStagesGain, nullptr);
            const Stored fourth = stagePair(13, 17, at13, at17, third.y, laterStagesGain, &third.kept);
            const Lanes end = lowpassTick(fourth.y, endA, endB, endY);
            line.markWritten();
            line.step();
            ++writeIndex;
            out2[n] = middle[1] + crossFeed * end[0];
            out1[n] = middle[0] + crossFeed * end[1];
        }
    };
    const std::int64_t startHead = allpasses[0].feedForward.getHead();
    const auto run = [&](auto& line) {
        SampleIndex n = 0;
        if constexpr (std::is_same_v<std::decay_t<decltype(line)>, Cursor::Written>) {
            // The line's frame count and longest read as its reads see them: a read at 1 lands
            // one before the head plus the frame count, the longest read that far before it.
            const std::int64_t lineFrames = line.locate(1.0).index + 1 - startHead;
            const double maximum =
                static_cast<double>(startHead + lineFrames - line.locate(std::numeric_limits<double>::infinity()).index);
            // Every stage's delay stays above 2 ms (the cosines within [-1, 1]) unless something
            // went wrong; the chunks are short enough that their reads at 2 ms mix only samples
            // written before them, and the check below makes sure.
            const auto chunk = std::min<std::size_t>(chunkLength, static_cast<std::size_t>(std::max(2.0 * rate * 0.001, 1.0)) - 1);
            const double required = static_cast<double>(chunk + 1);
            const auto count = static_cast<std::size_t>(frames);
            const bool chunked = chunk >= 4 && lineFrames > memoryMask && (lineFrames & (lineFrames - 1)) == 0 &&
                                 lineFrames < (std::int64_t{1} << 29) && maximum >= required && delay13 >= required &&
                                 delay17 >= required && allAtLeast(delay12, count, required) &&
                                 allAtLeast(delay11, count, required) && allAtLeast(delay16, count, required) &&
                                 allAtLeast(delay15, count, required) && allAtLeast(delay14, count, required) &&
                                 allAtLeast(delay18, count, required);
            if (chunked) {
                ChunkRun r{};
                StageWork work{};
                for (std::size_t k = 0; k < allpassCount; ++k) r.lines[k] = StageLines{memory[2 * k], memory[2 * k + 1]};
                r.delay13 = delay13;
                r.delay17 = delay17;
                r.memoryMask = memoryMask;
                r.maximum = maximum;
                r.middleA = middleA;
                r.middleB = middleB;
                r.middleY = middleY;
                r.endA = endA;
                r.endB = endB;
                r.endY = endY;
                while (n < frames) {
                    const std::int64_t head = (startHead + static_cast<std::int64_t>(n)) & (lineFrames - 1);
                    const std::int64_t at = head & memoryMask;
                    // A chunk ends where the memory wraps (and so where the head does).
                    r.count = std::min({chunk, count - n, static_cast<std::size_t>(memoryMask + 1 - at)});
                    r.positionBase = static_cast<std::int32_t>(head + lineFrames);
                    r.writeAt = at;
                    r.delay12 = delay12 + n;
                    r.delay11 = delay11 + n;
                    r.delay16 = delay16 + n;
                    r.delay15 = delay15 + n;
                    r.delay14 = delay14 + n;
                    r.delay18 = delay18 + n;
                    r.in1 = in1 + n;
                    r.in2 = in2 + n;
                    r.out1 = out1 + n;
                    r.out2 = out2 + n;
                    runChunk(r, work);
                    // The chunk's writes went straight to memory: the head moves past them as
                    // writing them would have moved it.
                    line.template writeSpan<0>(r.count, {}, {});
                    writeIndex += static_cast<std::int64_t>(r.count);
                    n += r.count;
                }
                middleY = r.middleY;
                endY = r.endY;
            }
        }
        for (; n < frames; ++n) sample(line, n);
    };
    output::withLeanestCursor(lead, run);

    for (auto& section : allpasses) {
        section.feedForward.keep(lead);
        section.feedBack.keep(lead);
    }
    lowpasses[LeftMiddle].end({middleA[0], middleB[0], middleY[0]});
    lowpasses[RightMiddle].end({middleA[1], middleB[1], middleY[1]});
    lowpasses[LeftEnd].end({endA[0], endB[0], endY[0]});
    lowpasses[RightEnd].end({endA[1], endB[1], endY[1]});
    return true;
}

void ModulatedDiffuser::processByStage(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    const double* in1 = block.in[0];
    const double* in2 = block.in[1];
    double* cosine = buffer(Cosine);
    double* stage1Left = buffer(Stage1Left);
    double* modDelay = buffer(ModDelay);
    double* middleLeft = buffer(MiddleLeft);
    double* middleRight = buffer(MiddleRight);
    double* work = buffer(Work);
    double* delayMs = buffer(DelayMs);
    const auto count = static_cast<std::size_t>(frames);
    const double rate = sampleRate;
    const auto lowpassInto = [&](Lowpass which, const double* x, double* y) {
        dsp::OnePoleLowpass filter = lowpasses[which];
        const double cutoffHz = cutoffs[which];
        for (SampleIndex n = 0; n < frames; ++n) {
            y[n] = filter.tick(x[n], cutoffHz, rate);
            filter.flushTinyOutput();  // a decay into silence ends at exact zero
        }
        lowpasses[which] = filter;
    };

    // LFO 1 modulates channel 1's first stage and channel 2's second.
    renderLfo(0, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = firstStageMs + cosine[n];
    section(12).process(in1, stage1Left, count, delayMs, firstStagesGain, rate);
    for (SampleIndex n = 0; n < frames; ++n) modDelay[n] = secondStageMs - (cosine[n] - 1.0);

    // LFO 2 the other way round; channel 2 up to its middle lowpass, then channel 1.
    renderLfo(1, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = firstStageMs + cosine[n];
    section(16).process(in2, work, count, delayMs, firstStagesGain, rate);
    section(15).process(work, work, count, modDelay, firstStagesGain, rate);
    lowpassInto(RightMiddle, work, middleRight);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = secondStageMs - (cosine[n] - 1.0);
    section(11).process(stage1Left, work, count, delayMs, firstStagesGain, rate);
    lowpassInto(LeftMiddle, work, middleLeft);

    // LFO 3: the end of channel 1, half of which goes to output 2.
    renderLfo(2, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = thirdStageMs + cosine[n];
    section(14).process(middleLeft, work, count, delayMs, laterStagesGain, rate);
    section(13).process(work, work, count, fourthStageLeftMs, laterStagesGain, rate);
    lowpassInto(LeftEnd, work, work);
    for (SampleIndex n = 0; n < frames; ++n) block.out[1][n] = middleRight[n] + crossFeed * work[n];

    // LFO 4: the end of channel 2, half of which goes to output 1.
    renderLfo(3, cosine, frames);
    for (SampleIndex n = 0; n < frames; ++n) delayMs[n] = thirdStageMs + cosine[n];
    section(18).process(middleRight, work, count, delayMs, laterStagesGain, rate);
    section(17).process(work, work, count, fourthStageRightMs, laterStagesGain, rate);
    lowpassInto(RightEnd, work, work);
    for (SampleIndex n = 0; n < frames; ++n) block.out[0][n] = middleLeft[n] + crossFeed * work[n];
}

} // namespace Patchkit
