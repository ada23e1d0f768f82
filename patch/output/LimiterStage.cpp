/*
 * Chooses per channel between the dry input and the limiter's output, and runs the limiter only
 * when the mode needs it. A settings list first goes through applyMode, which takes the mode from
 * its end, sets the selectors and mutes or unmutes the limiter; the elements present then set the
 * limiter's parameters. processBlock reads that shared state, fills the limiter buffers and lets
 * the selectors pick each output.
 */
#include "patch/output/LimiterStage.h"

#include "patch/output/BoundedList.h"
#include "patch/output/SignalSelector.h"

#include <algorithm>

namespace Patchkit {

namespace {
enum Element : std::size_t { InputGain, OutputGain, Lookahead, Ceiling, Smoothing, Release, Link };
} // namespace

void LimiterStage::assignDefaults() {
    for (list& copy : settingsCopies) output::reserveKeptList(copy);
    subtrahend = 1.0;
    reference = 1.0;
    mode = reducedMode = modeDifference = 0.0;
    selectors = {1.0, 1.0};
}

void LimiterStage::applyMode(const list& settings) {
    // The list splits after its first length - N elements; the trailing part is the mode part.
    // An empty list has an empty mode part, read as mode 0.
    const std::size_t length = settings.size();
    if (length >= modePartLength) {
        const std::size_t first = length - modePartLength;
        mode = settings[first];
        if constexpr (modePartLength >= 2) subtrahend = settings[first + 1];
    } else {
        mode = 0.0;
    }
    selectors = {mode, mode};
    // Mode 2 gives 2 - 1 = 1, then 1 - 1 = 0, so the limiter runs; mode 2.5 ends at -0.5 and mutes
    // it.
    reducedMode = mode - subtrahend;
    modeDifference = reference - reducedMode;
    // Only a mode of exactly 2 (with the reference and subtrahend at 1) runs the limiter.
    limiter.setMuted(modeDifference != 0.0);
}

void LimiterStage::receiveSettings(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    limiter.alignEventTime(patcherTime);
    for (list& copy : settingsCopies) output::assignKept(copy, settings);
    applyMode(settings);

    const std::size_t n = settings.size();
    // Roles go by position from the front: [0, 0, 5] sets both gains and the look-ahead, while its
    // 5 also serves as the mode and mutes the limiter.
    const auto present = [n](Element e) { return n > static_cast<std::size_t>(e); };
    if (present(OutputGain)) limiter.setOutputGainDb(settings[OutputGain]);
    if (present(Lookahead)) limiter.setLookaheadMs(settings[Lookahead]);
    if (present(Ceiling)) limiter.setCeilingDb(settings[Ceiling]);
    if (present(Link)) limiter.setLink(settings[Link]);
    if (present(Release)) limiter.setReleaseMs(settings[Release]);
    if (present(Smoothing)) limiter.setSmoothingMs(settings[Smoothing]);
    if (present(InputGain)) limiter.setInputGainDb(settings[InputGain]);
}

void LimiterStage::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    std::array<double*, 3> limited{limiterOutputs[0].data(), limiterOutputs[1].data(), limiterOutputs[2].data()};
    if (limiter.isMuted()) {
        // A muted limiter is not run, so its three buffers are zeroed rather than left holding an
        // earlier block's samples.
        for (double* out : limited) std::fill_n(out, frames, 0.0);
    } else {
        limiter.process(block.in.data(), 2, limited.data(), 3, frames);
    }
    for (std::size_t ch = 0; ch < 2; ++ch) {
        output::selectSignal(selectors[ch], block.in[ch], limited[ch], block.out[ch], frames);
    }
}

} // namespace Patchkit
