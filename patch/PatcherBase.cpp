/*
 * Runs a tree of patch objects: each node does its own share through hooks such as prepareObjects,
 * processBlock and handleClockEvent, and hands set-up, events and presets on to its children. A
 * node is first initialized, then prepared with a sample rate and a largest block size; until
 * preparation succeeds, process writes silence. Before an event reaches its handler,
 * alignEventTime turns the event's time into patcherTime and sampleOffset, the state that handlers
 * and clock scheduling rely on. Parameters form one flat numbering over the tree, so index
 * arithmetic here and the offsets given out in initializeTree must follow the same child order.
 */
#include "patch/PatcherBase.h"

#include "patch/PatchMath.h"
#include "patch/PresetTree.h"
#include "runtime/EngineInterface.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace Patchkit {

namespace {
// Name and id for an index that no child claims, so that case gives a readable string and not
// null.
constexpr const char* unclaimedParameterName = "bogus";
// Writing and applying presets both use this key. If it changes, the child states in presets saved
// earlier are no longer found.
constexpr const char* childStatesKey = "__sps";
} // namespace

// ---------------------------------------------------------------------------------------------
// Parameters. Only the root has parameters of its own; everything else forwards by member order.

ParameterIndex PatcherBase::getNumParameters() const {
    ParameterIndex count = ownParameterCount();
    for (const ChildSlot& child : children()) {
        // Slots that do not represent a member add nothing. offerToChildren and initializeTree
        // skip them in the same way, and the three must agree or indices reach the wrong child.
        if (child.representsMember) count += child.patcher->getNumParameters();
    }
    return count;
}

const char* PatcherBase::getParameterName(ParameterIndex index) const { return forwardParameterName(index); }
const char* PatcherBase::getParameterId(ParameterIndex index) const { return forwardParameterId(index); }
void PatcherBase::getParameterInfo(ParameterIndex index, ParameterInfo* info) const { forwardParameterInfo(index, info); }
ParameterValue PatcherBase::getParameterValue(ParameterIndex index) { return forwardParameterValue(index); }

void PatcherBase::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    // A container stamps the event time on itself before passing the value down. A node without
    // children has nobody to forward to and leaves its time as it is.
    if (!children().empty()) alignEventTime(time);
    forwardSetParameterValue(index, value, time);
}

ParameterValue PatcherBase::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const {
    return forwardToNormalized(index, value);
}

ParameterValue PatcherBase::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const {
    return forwardFromNormalized(index, normalized);
}

ParameterValue PatcherBase::constrainParameterValue(ParameterIndex index, ParameterValue value) const {
    return forwardConstrain(index, value);
}

void PatcherBase::sendParameter(ParameterIndex index, bool ignoreValue) {
    // Each level adds its own offset on the way up. Index 2 from a node at offset 3, whose parent
    // sits at offset 5, becomes 5 and then 10. Without a parent nothing is sent here.
    if (parentPatcher != nullptr) parentPatcher->sendParameter(index + parameterOffset, ignoreValue);
}

// Children are offered an index in member order: the index is reduced by each
// member's count until one claims it. Member arrays take part through their first element.
namespace {
// With child counts 2, 0 and 3, index 3 is reduced to 1, passes the empty child and reaches the
// third child as its index 1. The node's own parameter count is not subtracted, so the index must
// already count from the first child. Both callbacks have to return the same type.
template <typename Visit, typename Unclaimed>
auto offerToChildren(std::span<const ChildSlot> children, ParameterIndex index, Visit visit, Unclaimed unclaimed) {
    for (const ChildSlot& child : children) {
        if (!child.representsMember) continue;
        const ParameterIndex count = child.patcher->getNumParameters();
        if (index < count) return visit(*child.patcher, index);
        index -= count;
    }
    return unclaimed();
}
} // namespace

const char* PatcherBase::forwardParameterName(ParameterIndex index) const {
    return offerToChildren(
        children(), index, [](PatcherBase& c, ParameterIndex i) { return c.getParameterName(i); },
        [] { return unclaimedParameterName; });
}

const char* PatcherBase::forwardParameterId(ParameterIndex index) const {
    return offerToChildren(
        children(), index, [](PatcherBase& c, ParameterIndex i) { return c.getParameterId(i); },
        [] { return unclaimedParameterName; });
}

void PatcherBase::forwardParameterInfo(ParameterIndex index, ParameterInfo* info) const {
    // An unclaimed index leaves the caller's record untouched.
    offerToChildren(
        children(), index, [info](PatcherBase& c, ParameterIndex i) { c.getParameterInfo(i, info); }, [] {});
}

ParameterValue PatcherBase::forwardParameterValue(ParameterIndex index) {
    return offerToChildren(
        children(), index, [](PatcherBase& c, ParameterIndex i) { return c.getParameterValue(i); },
        [] { return ParameterValue{0}; });
}

void PatcherBase::forwardSetParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    offerToChildren(
        children(), index, [value, time](PatcherBase& c, ParameterIndex i) { c.setParameterValue(i, value, time); },
        [] {});
}

ParameterValue PatcherBase::forwardToNormalized(ParameterIndex index, ParameterValue value) const {
    // When nobody claims the index the value comes back unchanged, without being scaled to 0..1.
    return offerToChildren(
        children(), index,
        [value](PatcherBase& c, ParameterIndex i) { return c.convertToNormalizedParameterValue(i, value); },
        [value] { return value; });
}

ParameterValue PatcherBase::forwardFromNormalized(ParameterIndex index, ParameterValue normalized) const {
    // A container clamps before it forwards as well as when nobody claims the index.
    const ParameterValue clamped = patchmath::clampValue(normalized, 0.0, 1.0);
    return offerToChildren(
        children(), index,
        [clamped](PatcherBase& c, ParameterIndex i) { return c.convertFromNormalizedParameterValue(i, clamped); },
        [clamped] { return clamped; });
}

ParameterValue PatcherBase::forwardConstrain(ParameterIndex index, ParameterValue value) const {
    return offerToChildren(
        children(), index, [value](PatcherBase& c, ParameterIndex i) { return c.constrainParameterValue(i, value); },
        [value] { return value; });
}

// ---------------------------------------------------------------------------------------------
// Set-up

void PatcherBase::resetProtocolState() {
    sampleRate = defaultSampleRate;
    invSampleRate = 1.0 / defaultSampleRate;
    blockSize = 0;
    maxBlockSize = 0;
    patcherTime = 0.0;
    sampleOffset = 0;
    sampleCount = 0;
    // Clearing both flags makes the next prepareToProcess allocate buffers again and report a
    // first-time set-up, even when rate and block size are the same as before.
    signalsAllocated = false;
    objectsSetUp = false;
}

void PatcherBase::initializeTree() {
    nameDataRefs();
    resetProtocolState();
    assignDefaults();
    ParameterIndex offset = ownParameterCount();
    for (const ChildSlot& child : children()) {
        // Engine and parent links are set before the child initializes, so they are in place while
        // its whole subtree is being set up.
        child.patcher->setEngineAndPatcher(getEngine(), this);
        child.patcher->parentPatcher = this;
        child.patcher->memberName = child.presetName;
        child.patcher->initialize();
        // With no parameters of its own and member children holding 2 and 3, a node gives them the
        // offsets 0 and 2. A slot that does not represent a member receives the running offset
        // without advancing it.
        child.patcher->setParameterOffset(offset);
        if (child.representsMember) offset += child.patcher->getNumParameters();
    }
    makeDataRefViews();
}

void PatcherBase::initialize() { initializeTree(); }

void PatcherBase::startup() {
    // Delays passed to scheduleOwnClock count from patcherTime, so it has to hold the engine's
    // present time before start-up events are scheduled. Children start first.
    alignEventTime(engineTime());
    for (const ChildSlot& child : children()) child.patcher->startup();
    scheduleStartupEvents();
}

void PatcherBase::allocateDataRefs() {
    for (const ChildSlot& child : children()) child.patcher->allocateDataRefs();
    allocateOwnDataRefs();
}

bool PatcherBase::growFrameBuffers(SampleIndex frames) {
    // All or nothing: the new buffers are built beside the old ones and swapped in only when
    // every one of them could be allocated.
    const std::span<std::vector<double>> own = frameBuffers();
    try {
        std::vector<std::vector<double>> grown;
        // The two extra places are for the zero and dummy buffers, appended after the node's own.
        grown.reserve(own.size() + 2);
        const auto grownCopy = [frames](const std::vector<double>& old) {
            // Taking the larger size means a buffer keeps its length when fewer frames are asked
            // for, and its old content is carried over.
            std::vector<double> next(std::max<std::size_t>(old.size(), frames), 0.0);
            std::copy(old.begin(), old.end(), next.begin());
            return next;
        };
        for (const auto& buffer : own) grown.push_back(grownCopy(buffer));
        grown.push_back(grownCopy(zeroBuffer));
        grown.push_back(grownCopy(dummyBuffer));
        // Everything that can throw has happened by now. Swapping vectors does not allocate, so
        // the exchange cannot stop halfway.
        for (std::size_t k = 0; k < own.size(); ++k) own[k].swap(grown[k]);
        zeroBuffer.swap(grown[own.size()]);
        dummyBuffer.swap(grown[own.size() + 1]);
        // This buffer stands in for missing inputs, so it must hold silence whatever was copied
        // into it.
        std::fill(zeroBuffer.begin(), zeroBuffer.end(), 0.0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        // A vector throws this, not bad_alloc, when the requested length exceeds what it can ever
        // hold. The existing buffers are still intact in both cases.
        return false;
    }
}

void PatcherBase::prepareToProcess(double newSampleRate, SampleIndex newMaxBlockSize, bool force) {
    // A rate that is not positive and finite would make every time and delay computation
    // meaningless; the previous preparation stays in force.
    if (!(newSampleRate > 0.0) || !std::isfinite(newSampleRate)) return;

    if (maxBlockSize < newMaxBlockSize || !signalsAllocated) {
        if (!growFrameBuffers(newMaxBlockSize)) {
            // Clearing the flag makes process output silence and makes the next call try the
            // allocation again. The old rate and block size stay, and the children are not
            // prepared.
            signalsAllocated = false;
            return;
        }
        signalsAllocated = true;
    }

    // The comparisons must come before the fields are overwritten below, or no change would ever
    // be seen.
    PrepareChange change;
    change.sampleRateChanged = newSampleRate != sampleRate;
    change.blockSizeChanged = newMaxBlockSize != maxBlockSize;
    change.forced = force;
    change.firstTime = !objectsSetUp;
    if (change.sampleRateChanged || change.blockSizeChanged) {
        blockSize = newMaxBlockSize;
        // The limit can also go down: after 512 and then 256 the buffers keep their length, but a
        // block of 300 frames is now refused by process.
        maxBlockSize = newMaxBlockSize;
        sampleRate = newSampleRate;
        invSampleRate = 1.0 / newSampleRate;
    }
    if (change.anything()) {
        prepareObjects(change);
        objectsSetUp = true;
    }
    // Children are called even when nothing changed here, because each compares against its own
    // stored state. They follow the node's own objects.
    for (const ChildSlot& child : children()) child.patcher->prepareToProcess(newSampleRate, newMaxBlockSize, force);
}

// ---------------------------------------------------------------------------------------------
// Blocks

void PatcherBase::silence(double* const* outputs, SampleIndex numOutputs, SampleIndex frames) {
    if (outputs == nullptr) return;
    for (SampleIndex k = 0; k < numOutputs; ++k) {
        // Null channels are skipped, and the full frame count is written even for an over-long
        // block, since these buffers belong to the caller and not to the node.
        if (outputs[k] != nullptr) std::fill_n(outputs[k], frames, 0.0);
    }
}

void PatcherBase::process(const double* const* inputs, SampleIndex numInputs, double* const* outputs,
                          SampleIndex numOutputs, SampleIndex frames) {
    // An unprepared instance or an over-long block would run past the scratch buffers.
    if (!signalsAllocated || frames > maxBlockSize) {
        silence(outputs, numOutputs, frames);
        return;
    }
    // Block length and time must be current before processBlock runs, as events raised inside it
    // are placed by them.
    beginBlock(frames);

    const SampleIndex ins = std::min(shape.inputChannels(), maxChannels);
    const SampleIndex outs = std::min(shape.outputChannels(), maxChannels);
    for (SampleIndex k = 0; k < ins; ++k) {
        // If the shape has two inputs and the host passes one, the second reads from zeroBuffer,
        // so processBlock never meets a null channel.
        const bool given = inputs != nullptr && k < numInputs && inputs[k] != nullptr;
        boundInputs[k] = given ? inputs[k] : zeroBuffer.data();
    }
    for (SampleIndex k = 0; k < outs; ++k) {
        const bool given = outputs != nullptr && k < numOutputs && outputs[k] != nullptr;
        // All missing outputs share this one buffer, so what ends up in it has no meaning and must
        // not be read back as a signal.
        boundOutputs[k] = given ? outputs[k] : dummyBuffer.data();
    }
    processBlock(BoundBlock{std::span<const double* const>(boundInputs.data(), ins),
                            std::span<double* const>(boundOutputs.data(), outs), frames});
    // Advanced only after rendering, so processBlock sees the count of the block's first frame. A
    // block answered with silence above does not advance it.
    sampleCount += frames;
}

void PatcherBase::beginBlock(SampleIndex frames) {
    // The actual length, which may be below maxBlockSize. Event offsets are limited by this value
    // until the next block.
    blockSize = frames;
    // Aligned to the engine time itself: the offset is 0 (what alignEventTime gives for a
    // distance of 0, or of NaN), without asking the engine twice.
    patcherTime = engineTime();
    sampleOffset = 0;
}

bool PatcherBase::keepTime(SampleIndex frames) {
    // Moves the clock and sample count on as process would, but renders nothing. It refuses the
    // same blocks that process silences, so the two keep the same count.
    if (!signalsAllocated || frames > maxBlockSize) return false;
    beginBlock(frames);
    sampleCount += frames;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time

MillisecondTime PatcherBase::engineTime() const {
    EngineInterface* engine = getEngine();
    // Without an engine the node's last known time serves as the present.
    return engine != nullptr ? engine->getCurrentTime() : patcherTime;
}

void PatcherBase::alignEventTime(MillisecondTime time) {
    // Must be read before patcherTime is overwritten. Without an engine the present is patcherTime
    // itself, and the distance would always come out as 0.
    const MillisecondTime now = engineTime();
    patcherTime = time;
    // At 48000 Hz an event 2 ms ahead lies 96 samples on. In a block of 64 frames the next line
    // moves it to the last frame, 63.
    double offset = patchmath::roundHalfAway((time - now) * sampleRate * 0.001);
    if (offset >= static_cast<double>(blockSize)) offset = static_cast<double>(blockSize) - 1.0;
    // Has to follow the upper limit: with a block size of 0 that limit gives -1, which is raised
    // to 0 here. Events already past also land on the first frame, and the conversion below never
    // receives a negative number.
    if (!(offset > 0.0)) offset = 0.0; // also catches NaN
    sampleOffset = static_cast<SampleIndex>(offset);
}

void PatcherBase::scheduleOwnClock(ClockId id, MillisecondTime delayMs) {
    // The delay counts from the time of the event being handled, not from the engine's present, so
    // a clock that reschedules itself keeps its spacing when it is served late. Without an engine
    // nothing is scheduled.
    if (EngineInterface* engine = getEngine()) engine->scheduleClockEvent(this, id, patcherTime + delayMs);
}

void PatcherBase::scheduleRampNotice(ClockId id, SampleIndex frames) {
    if (EngineInterface* engine = getEngine()) {
        // Converts frames to milliseconds from patcherTime: 480 frames at 48000 Hz give 10 ms.
        const MillisecondTime later = patcherTime + invSampleRate * 1000.0 * static_cast<double>(frames);
        engine->scheduleClockEventWithValue(this, id, later, 0.0);
    }
}

// ---------------------------------------------------------------------------------------------
// Events

void PatcherBase::processMidiEvent(MillisecondTime, int, const unsigned char*, std::uint64_t) {}

void PatcherBase::setEventObserver(EventObserver* observer) {
    // The pointer is only stored, so the observer must stay alive until another call replaces it.
    // Null turns tracing off for the whole subtree.
    eventObserver = observer;
    for (const ChildSlot& child : children()) child.patcher->setEventObserver(observer);
}

// Tests follow the events the engine delivers, in order, through their observer; nothing is
// formatted (or allocated) unless a test installed one.
void PatcherBase::traceEvent(const char* what, double value) const {
    if (eventObserver == nullptr) return;
    // The instance's path below the root ("OUT/p_obj-74/p_obj-29"), "reverbpatch" for the root.
    std::string path;
    // Climbs from this node and puts each name in front, so the path reads from the top down. The
    // loop ends at the node without a parent, which leaves the root's name out.
    for (const PatcherBase* p = this; p->parentPatcher != nullptr; p = p->parentPatcher) {
        path = path.empty() ? std::string(p->memberName) : std::string(p->memberName) + "/" + path;
    }
    eventObserver->observe(path.empty() ? "reverbpatch" : path.c_str(), what, std::span<const double>(&value, 1));
}

void PatcherBase::processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) {
    traceEvent("clock", static_cast<double>(index));
    // Must precede the handler, which may place its effect by sampleOffset or schedule again from
    // patcherTime.
    alignEventTime(time);
    handleClockEvent(index, hasValue, value);
}

void PatcherBase::processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized, MillisecondTime time) {
    setParameterValueNormalized(index, normalized, time);
}

void PatcherBase::processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    setParameterValue(index, value, time);
}

void PatcherBase::processParameterBangEvent(ParameterIndex index, MillisecondTime time) {
    traceEvent("bang", static_cast<double>(index));
    // A bang sets the parameter to the value it already has, so whatever setting it triggers runs
    // again.
    setParameterValue(index, getParameterValue(index), time);
}

void PatcherBase::processOutletEvent(EngineLink* sender, std::uint64_t outletIndex, ParameterValue value,
                                     MillisecondTime time) {
    alignEventTime(time);
    // The split lets a caller whose time is already aligned deliver the outlet value without
    // moving patcherTime or sampleOffset.
    processOutletAtCurrentTime(sender, outletIndex, value);
}

void PatcherBase::processOutletAtCurrentTime(EngineLink*, std::uint64_t, ParameterValue) {}

void PatcherBase::processDataViewUpdate(std::int64_t dataRefIndex, MillisecondTime time) {
    // Only the root reports the update, so a change that visits the whole tree appears once in the
    // trace.
    if (parentPatcher == nullptr) traceEvent("dataref", static_cast<double>(dataRefIndex));
    alignEventTime(time);
    handleDataViewUpdate(dataRefIndex);
    for (const ChildSlot& child : children()) child.patcher->processDataViewUpdate(dataRefIndex, time);
}

void PatcherBase::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double payload) {
    alignEventTime(time);
    // The node handles the message before its children do, and nobody consumes it: tag and object
    // id go on unchanged through the whole tree, so each handler must pick out what is addressed
    // to it.
    handleNumMessage(tag, objectId, payload);
    for (const ChildSlot& child : children()) child.patcher->processNumMessage(tag, objectId, time, payload);
}

void PatcherBase::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                     const listbase<double, 0>& payload) {
    alignEventTime(time);
    handleListMessage(tag, objectId, payload);
    // The payload is passed by reference down the tree, so the caller's list must stay unchanged
    // until the call returns.
    for (const ChildSlot& child : children()) child.patcher->processListMessage(tag, objectId, time, payload);
}

void PatcherBase::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) {
    alignEventTime(time);
    handleBangMessage(tag, objectId);
    for (const ChildSlot& child : children()) child.patcher->processBangMessage(tag, objectId, time);
}

void PatcherBase::forwardTempoEvent(MillisecondTime time, double tempo) {
    // This and the four functions below only pass the event on. They leave the node's own
    // patcherTime and sampleOffset alone.
    for (const ChildSlot& child : children()) child.patcher->processTempoEvent(time, tempo);
}

void PatcherBase::forwardTransportEvent(MillisecondTime time, TransportState state) {
    for (const ChildSlot& child : children()) child.patcher->processTransportEvent(time, state);
}

void PatcherBase::forwardBeatTimeEvent(MillisecondTime time, double beatTime) {
    for (const ChildSlot& child : children()) child.patcher->processBeatTimeEvent(time, beatTime);
}

void PatcherBase::forwardTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) {
    for (const ChildSlot& child : children()) child.patcher->processTimeSignatureEvent(time, numerator, denominator);
}

void PatcherBase::forwardBBUEvent(MillisecondTime time, double bars, double beats, double units) {
    for (const ChildSlot& child : children()) child.patcher->processBBUEvent(time, bars, beats, units);
}

// ---------------------------------------------------------------------------------------------
// Tags and presets

const char* PatcherBase::resolveTag(MessageTag tag) const {
    // The node's own names win over those of its children, and among the children the first match
    // in member order is taken.
    if (const char* own = ownTagName(tag)) return own;
    return forwardResolveTag(tag);
}

const char* PatcherBase::forwardResolveTag(MessageTag tag) const {
    for (const ChildSlot& child : children()) {
        if (!child.representsMember) continue;
        observe(memberName, child.presetName, {});
        if (const char* name = child.patcher->resolveTag(tag)) return name;
    }
    return nullptr;
}

void PatcherBase::getPreset(PatcherStateInterface& preset) {
    // A node without children returns before touching the preset, so its time stays as it was and
    // no state is created.
    if (children().empty()) return;
    alignEventTime(engineTime());
    writeChildPresets(preset);
}

void PatcherBase::setPreset(MillisecondTime time, PatcherStateInterface& preset) {
    applyChildPresets(time, preset);
}

namespace {

/** Hands each child its sub-state under "__sps", made on first use, in member order. */
template <typename Visit>
void visitChildStates(std::span<const ChildSlot> children, PatcherStateInterface& preset, Visit&& visit) {
    // Leaving before getSubState matters because that call creates the entry, and a node without
    // children would otherwise gain an empty one.
    if (children.empty()) return;
    PatcherStateInterface& childStates = preset.getSubState(childStatesKey);
    for (const ChildSlot& child : children) {
        // A negative index marks a child stored directly under its name; otherwise the child is
        // one element of an array under that name. Slots that do not represent a member are
        // visited too, so each array element keeps a state of its own.
        PatcherStateInterface& state = child.presetIndex < 0
                                           ? childStates.getSubState(child.presetName)
                                           : childStates.getSubStateAt(child.presetName,
                                                                       static_cast<std::uint64_t>(child.presetIndex));
        visit(*child.patcher, state);
    }
}

} // namespace

void PatcherBase::writeChildPresets(PatcherStateInterface& preset) {
    visitChildStates(children(), preset, [](PatcherBase& child, PatcherStateInterface& state) { child.getPreset(state); });
}

void PatcherBase::writeChildPresetShape(PatcherStateInterface& preset) const {
    // Repeats the walk of writeChildPresets but calls itself on each child in place of getPreset,
    // so it creates the nested entries without asking any node for values.
    visitChildStates(children(), preset,
                     [](const PatcherBase& child, PatcherStateInterface& state) { child.writeChildPresetShape(state); });
}

void PatcherBase::applyChildPresets(MillisecondTime time, PatcherStateInterface& preset) {
    if (children().empty()) return;
    // Looks entries up without creating them, which is why visitChildStates is not used here:
    // applying a preset must not add to it.
    PatcherStateInterface* childStates = presettree::findSubState(preset, childStatesKey);
    if (childStates == nullptr) return;
    for (const ChildSlot& child : children()) {
        PatcherStateInterface* state =
            child.presetIndex < 0
                ? presettree::findSubState(*childStates, child.presetName)
                : presettree::findSubStateAt(*childStates, child.presetName,
                                             static_cast<std::uint64_t>(child.presetIndex));
        // A child the preset does not mention keeps its present state, so a partial preset changes
        // only the parts it contains.
        if (state != nullptr) child.patcher->setPreset(time, *state);
    }
}

} // namespace Patchkit
