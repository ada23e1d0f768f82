/*
 * Adds a cross-feed network's output to a stereo chain and passes mute and settings on to that
 * network. Control calls first align the event time, then change the network, which the next block
 * runs with. processBlock either lets the network write the finished sum straight to the outputs
 * or collects the crossed signal in the crossed buffers and adds the chain itself. The toggle and
 * the display are written along the way but never read by the audio path.
 */
#include "patch/reverb/CrossFeedDiffuser.h"

#include "patch/MessageTag.h"

#include <algorithm>

namespace Patchkit {

namespace {
constexpr MessageTag valinTag = messageTag("valin");
constexpr MessageTag listinTag = messageTag("listin");
constexpr std::array<const char*, 4> selectorTags{"valin", "valout", "listin", "listout"};
} // namespace

void CrossFeedDiffuser::assignDefaults() {
    toggle = 0.0;
    // Only room is set aside here; the first content arrives in initializeObjects.
    display.reserve(reservedDisplayLength);
}

void CrossFeedDiffuser::initializeObjects() {
    network.initializeObjects();
    showInDisplay(names.initialDisplay);
}

// The display is emptied before the values are copied, so they must not be a view of the display
// itself.
void CrossFeedDiffuser::showInDisplay(std::span<const double> values) {
    display.clear();
    for (const double v : values) display.push(v);
}

// ---------------------------------------------------------------------------------------------
// Controls

void CrossFeedDiffuser::setMuted(double x, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    // Any value other than 0 mutes, NaN included, since NaN compares unequal to 0.
    network.setMuted(x != 0.0);
    toggle = x != 0.0 ? 1.0 : 0.0;
}

void CrossFeedDiffuser::receiveSettings(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    applySettings(std::span<const double>(settings.begin(), settings.size()));
}

void CrossFeedDiffuser::receiveSettings(double value, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    applySettings(std::span<const double>(&value, 1));
}

void CrossFeedDiffuser::applySettings(std::span<const double> settings) {
    // The min keeps an empty list valid, as first(1) on an empty span is undefined. [0, 1500,
    // 0.35, 0.75] splits into [0] and [1500, 0.35, 0.75]; a lone number sets just the mute and
    // leaves the network part empty.
    const std::span<const double> mutePart = settings.first(std::min(splitPoint, settings.size()));
    const std::span<const double> networkPart = settings.subspan(mutePart.size());
    showInDisplay(names.displayHoldsWholeList ? settings : networkPart);

    // Inlet 3 of the network, at the container's time.
    network.alignEventTime(patcherTime);
    network.setControls(networkPart);
    // The toggle is not updated here, so after a settings list it can differ from the network's
    // mute state.
    network.setMuted(!mutePart.empty() && mutePart[0] != 0.0);
}

// ---------------------------------------------------------------------------------------------
// Messages

const char* CrossFeedDiffuser::ownTagName(MessageTag tag) const {
    // The tag is matched by comparing it with the tag of each known name; null means the name is
    // not one of this object's own.
    for (const char* name : selectorTags) {
        if (messageTag(name) == tag) return name;
    }
    if (messageTag(names.togglePath) == tag) return names.togglePath;
    if (messageTag(names.messagePath) == tag) return names.messagePath;
    return nullptr;
}

void CrossFeedDiffuser::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    // Sets the stored toggle alone; muting goes through setMuted or the settings.
    if (tag == valinTag && objectId == messageTag(names.togglePath)) toggle = payload != 0.0 ? 1.0 : 0.0;
    if (tag == listinTag && objectId == messageTag(names.messagePath)) {
        showInDisplay(std::span<const double>(&payload, 1));
    }
}

void CrossFeedDiffuser::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    if (tag == listinTag && objectId == messageTag(names.messagePath)) {
        showInDisplay(std::span<const double>(payload.begin(), payload.size()));
    }
}

// ---------------------------------------------------------------------------------------------
// Block

void CrossFeedDiffuser::processBlock(const BoundBlock& block) {
    const SampleIndex n = block.frames;
    double* crossedLeft = crossed[0].data();
    double* crossedRight = crossed[1].data();
    // Zeros in the crossed buffers make the sum below pass the chain through unchanged.
    if (network.isMuted()) {
        std::fill_n(crossedLeft, n, 0.0);
        std::fill_n(crossedRight, n, 0.0);
    } else if (network.isPrepared() && n <= network.getMaxBlockSize()) {
        // The network adds the chain to its crossed signal itself (see the constructor).
        network.process(block.in.data(), 2, block.out.data(), 2, n);
        return;
    } else {
        const double* ins[] = {block.in[0], block.in[1]};
        double* outs[] = {crossedLeft, crossedRight};
        network.process(ins, 2, outs, 2, n);
    }
    // The chain passes unscaled; the network's gain is the only level of the crossed signal.
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const double* in = block.in[ch];
        const double* cross = crossed[ch].data();
        double* out = block.out[ch];
        // Each input sample is read before its output is written, so a channel's output may be its
        // own input buffer.
        for (SampleIndex i = 0; i < n; ++i) out[i] = in[i] + cross[i];
    }
}

} // namespace Patchkit
