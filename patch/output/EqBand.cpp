/*
 * Takes band lists apart into selectors, gates and filter settings, and runs each block in one of
 * two ways that those settings decide. When both channels are set alike for a plain left/right or
 * mid/side run, a single loop filters them side by side; otherwise every step goes through work
 * buffers. Both ways carry on the same biquad state and move the children's time, so the way may
 * change from one block to the next.
 */
#include "patch/output/EqBand.h"

#include "patch/output/BoundedList.h"
#include "patch/output/EqBandLoop.h"
#include "patch/output/SignalSelector.h"

#include <algorithm>
#include <cmath>

namespace Patchkit {

namespace {
// W1 and W2 take the encoder's output and then the filtered signal, W3 and W4 the decoder's
// output, and W5 is the spare buffer for a processed signal selected as silence.
enum Work : std::size_t { W1, W2, W3, W4, W5 };
enum GroupElement : std::size_t { Type, Frequency, GainDb, Q };
} // namespace

void EqBand::assignDefaults() {
    outputSelectors = {1.0, 1.0};
    processedSelectors = {1.0, 1.0};
    filterInputSelectors = {1.0, 1.0};
    for (auto& f : filters) f.reset();
    for (auto& b : biquads) b = dsp::Biquad{};
    // The lists get their room here because band lists arrive on the audio thread, where nothing
    // may allocate.
    output::reserveKeptList(modeSplitList);
    output::reserveKeptList(filterSplitList);
    output::reserveKeptList(filterValues);
}

// ---------------------------------------------------------------------------------------------
// Settings

void EqBand::receiveBandList(const list& settings) {
    modeRouter(settings);
    filterRouter(settings);
}

// For band 2, [2, 2, 1, ...] leaves [2, 1, ...] in split: band switch 2, stereo mode 1, then the
// filter values. The event time is aligned even when the list belongs to another band.
bool EqBand::routeToSplit(const list& settings, list& split) {
    alignEventTime(patcherTime);
    // Exact comparison: a NaN band number never matches.
    if (settings.empty() || !(settings[0] == number)) return false;
    // The rest of the list goes to the split; nothing after the band number re-sends what the
    // split received last.
    if (settings.size() > 1) output::assignKept(split, std::span<const double>(settings.begin() + 1, settings.size() - 1));
    return true;
}

void EqBand::modeRouter(const list& settings) {
    if (!routeToSplit(settings, modeSplitList)) return;
    const std::size_t n = std::min(modeSplitList.size(), routerCutIndex);
    // Later elements act first, and a short list changes only what it reaches: a split of one
    // element sets the band switch and leaves the stereo mode alone.
    if (n >= 2) {
        const double stereoMode = modeSplitList[1];
        processedSelectors[1] = stereoMode;
        decoderGateInputSet(stereoMode);
        processedSelectors[0] = stereoMode;
    }
    if (n >= 1) {
        const double bandSwitch = modeSplitList[0];
        outputSelectors[1] = bandSwitch;
        outputSelectors[0] = bandSwitch;
    }
}

void EqBand::filterRouter(const list& settings) {
    if (!routeToSplit(settings, filterSplitList)) return;
    const std::span<const double> all = output::valuesOf(filterSplitList);
    const std::size_t cut = std::min(all.size(), routerCutIndex);
    // The values go on into filterValues, a separate list, so the view all still shows this split
    // when the stereo mode is read below.
    filterSplitInputSet(all.subspan(cut));
    if (cut >= 2) {
        const double stereoMode = all[1];
        filterInputSelectors[1] = stereoMode;
        encoderGateInputSet(stereoMode);
        filterInputSelectors[0] = stereoMode;
    }
}

void EqBand::filterSplitInputSet(std::span<const double> values) {
    output::assignKept(filterValues, values);
    const std::span<const double> kept = output::valuesOf(filterValues);
    // Eight values give each channel four. With six, channel 1 gets a full group and channel 2
    // only type and frequency; with four or fewer, channel 2's group is empty.
    const std::size_t cut = std::min(kept.size(), filterCutIndex);
    applyFilterGroup(1, kept.subspan(cut));
    applyFilterGroup(0, kept.first(cut));
}

void EqBand::applyFilterGroup(std::size_t ch, std::span<const double> group) {
    const std::size_t n = std::min(group.size(), groupLength);
    output::RetunableFilter& f = filters[ch];
    // Q and gain must be in place before the frequency, which alone triggers the coefficient
    // update. A group of two therefore retunes with the stored Q and gain, and a group of one only
    // stores the type.
    if (n > Q) f.setQ(group[Q]);
    // Decibels become a linear amplitude factor: 20 dB gives 10, 0 dB gives 1 and -20 dB gives
    // 0.1.
    if (n > GainDb) f.setGain(std::pow(10.0, group[GainDb] * 0.05));
    if (n > Frequency) {
        f.setFrequency(group[Frequency]);
        updateCoefficients(ch);
    }
    if (n > Type) f.setFilterType(dsp::filterTypeFromNumber(group[Type]));
}

void EqBand::updateCoefficients(std::size_t ch) {
    biquads[ch].setCoefficients(filters[ch].evaluate(sampleRate));
}

void EqBand::decoderGateInputSet(double stereoMode) {
    ms.muted = msGate.gateMutes(stereoMode, patcherTime);
    alignEventTime(patcherTime);
}

void EqBand::encoderGateInputSet(double stereoMode) {
    st.muted = stGate.gateMutes(stereoMode, patcherTime);
    alignEventTime(patcherTime);
}

// ---------------------------------------------------------------------------------------------
// Preparation and block

void EqBand::prepareObjects(const PrepareChange& change) {
    const bool clearAll = change.forced || change.sampleRateChanged || change.blockSizeChanged;
    for (std::size_t ch = 0; ch < biquads.size(); ++ch) {
        biquads[ch].setUp(clearAll);
        // Filters designed at another rate are designed again for this one.
        if (change.sampleRateChanged && filters[ch].retune(sampleRate)) {
            biquads[ch].setCoefficients(filters[ch].coefficients());
        }
    }
}

// Both channels must agree on every selector, otherwise the buffers are used. A band switch of 1
// also ends up there, which keeps the biquads running while the input is passed on. The leftRight
// test ignores the mute flags because with these selectors neither matrix is heard.
EqBand::Path EqBand::path() const {
    const auto all = [](const std::array<double, 2>& selectors, int source) {
        return output::selectedSource(selectors[0]) == source && output::selectedSource(selectors[1]) == source;
    };
    if (!all(outputSelectors, 2)) return Path::other;
    if (!st.muted && !ms.muted && all(filterInputSelectors, 2) && all(processedSelectors, 2)) return Path::midSide;
    if (all(filterInputSelectors, 1) && all(processedSelectors, 1)) return Path::leftRight;
    return Path::other;
}

// For a loop run by the band's owner, which does not go through process(): the band's own time has
// to be moved here as well.
void EqBand::finishBlock(const dsp::Biquad::LanePair& pair, SampleIndex frames) {
    keepTime(frames);
    endOfLanesBlock(pair, frames);
}

void EqBand::endOfLanesBlock(const dsp::Biquad::LanePair& pair, SampleIndex frames) {
    // The pair carried the filter state through the loop; without this the next block would start
    // from the old state.
    pair.keepIn(biquads[0], biquads[1]);
    // The children's time, as their process() would have moved it.
    msGate.process(nullptr, 0, nullptr, 0, frames);
    // A muted matrix keeps its time where it is, just as the buffer path skips its process().
    if (!st.muted) st.keepTime(frames);
    if (!ms.muted) ms.keepTime(frames);
    stGate.process(nullptr, 0, nullptr, 0, frames);
}

namespace {
const output::BandsLoop midSideLoop = output::widestBandsLoop<false, EqBand::Path::midSide>();
const output::BandsLoop leftRightLoop = output::widestBandsLoop<false, EqBand::Path::leftRight>();
} // namespace

void EqBand::processBlock(const BoundBlock& block) {
    const Path p = path();
    if (p == Path::other) {
        processThroughBuffers(block);
        return;
    }
    // One pass: both channels side by side through encoder, biquads and decoder.
    dsp::Biquad::LanePair pair = lanePair();
    (p == Path::midSide ? midSideLoop : leftRightLoop)(&pair, nullptr, block.in.data(), block.out.data(), block.frames);
    endOfLanesBlock(pair, block.frames);
}

void EqBand::processThroughBuffers(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    const double* in1 = block.in[0];
    const double* in2 = block.in[1];
    double* w[5] = {work[W1].data(), work[W2].data(), work[W3].data(), work[W4].data(), work[W5].data()};

    msGate.process(nullptr, 0, nullptr, 0, frames);

    if (st.muted) {
        // Without the zeros, a selector that picks the muted encoder would hear samples left from
        // an earlier block.
        std::fill_n(w[W1], frames, 0.0);
        std::fill_n(w[W2], frames, 0.0);
    } else {
        const double* stIn[2] = {in1, in2};
        double* stOut[2] = {w[W1], w[W2]};
        st.process(stIn, 2, stOut, 2, frames);
    }

    // The biquads run in every block whatever the selectors pick, so their state always follows
    // the selected filter inputs.
    // The filters read their selected input where it is (silence from W3 and W4, free until the
    // decoder writes them); each may filter its own buffer in place.
    const double* filterIn1 = output::selectedBuffer(filterInputSelectors[0], in1, w[W1], w[W3], frames);
    const double* filterIn2 = output::selectedBuffer(filterInputSelectors[1], in2, w[W2], w[W4], frames);
    dsp::Biquad::processPair(biquads[0], filterIn1, w[W1], biquads[1], filterIn2, w[W2], frames);

    if (ms.muted) {
        std::fill_n(w[W3], frames, 0.0);
        std::fill_n(w[W4], frames, 0.0);
    } else {
        // The decoder has to follow the biquads: it reads their results in W1 and W2 and
        // overwrites W3 and W4, which may have served as their silent input.
        const double* msIn[2] = {w[W1], w[W2]};
        double* msOut[2] = {w[W3], w[W4]};
        ms.process(msIn, 2, msOut, 2, frames);
    }

    // Processed selector 1 takes the biquad's output and 2 the decoder's. Channel 1 is written out
    // completely before channel 2 may use W5 again.
    output::selectSignal(outputSelectors[0], in1, output::selectedBuffer(processedSelectors[0], w[W1], w[W3], w[W5], frames),
                         block.out[0], frames);
    output::selectSignal(outputSelectors[1], in2, output::selectedBuffer(processedSelectors[1], w[W2], w[W4], w[W5], frames),
                         block.out[1], frames);

    stGate.process(nullptr, 0, nullptr, 0, frames);
}

} // namespace Patchkit
