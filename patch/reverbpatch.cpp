/*
 * Builds the patch's tree of sub-patchers, puts it into its starting state and answers the
 * engine's questions about parameters, inports and tags. The constructor lays every instance out
 * in one ordered table, and the set-up steps, parameter offsets and traversals follow that order.
 * An index below 28 goes to the root's own atomic values; a larger one has 28 subtracted and is
 * forwarded to the members. Set-up runs in a fixed sequence, from linking the tree through
 * starting state and data buffers to start-up, and ends by queueing a replay of the parameters in
 * sorted order.
 */
#include "patch/reverbpatch.h"

#include "patch/ParameterTable.h"
#include "patch/PatchMath.h"
#include "runtime/EngineInterface.h"

#include <cmath>
#include <string_view>

namespace Patchkit {

namespace {

using tagtable::named;
using tagtable::NamedTag;

// The selectors and object names the top level answers to.
constexpr std::array<NamedTag, 57> ownTags{{
    named("setup"), named("valin"), named("valout"), named("format"), named("listin"), named("listout"),
    named("version"), named("peak"), named("startupbang"),
    named("number_obj-5"), named("number_obj-6"), named("number_obj-13"), named("number_obj-18"),
    named("number_obj-19"), named("number_obj-22"), named("number_obj-26"), named("number_obj-30"),
    named("number_obj-32"), named("number_obj-34"), named("number_obj-56"), named("number_obj-66"),
    named("number_obj-70"), named("number_obj-72"), named("number_obj-74"), named("number_obj-85"),
    named("number_obj-127"), named("number_obj-136"), named("number_obj-137"), named("number_obj-143"),
    named("number_obj-144"), named("number_obj-148"), named("number_obj-153"), named("number_obj-166"),
    named("number_obj-175"), named("number_obj-176"), named("number_obj-219"), named("number_obj-223"),
    named("number_obj-230"), named("number_obj-264"), named("number_obj-266"),
    named("loadmess_obj-1"), named("loadmess_obj-15"), named("loadmess_obj-36"), named("loadmess_obj-49"),
    named("loadmess_obj-67"), named("loadmess_obj-97"), named("loadmess_obj-111"), named("loadmess_obj-131"),
    named("loadmess_obj-154"), named("loadmess_obj-156"), named("loadmess_obj-157"), named("loadmess_obj-199"),
    named("message_obj-89"), named("message_obj-211"), named("toggle_obj-212"), named("loadbang_obj-60"),
    named("meter~_obj-245"),
}};

constexpr MessageInfo versionInport{"version", 0};

// Start-up replay order of each parameter; "D-Sphere_debug" (-2147483647 as two's complement)
// sorts after all others, and "Sphere_Vode" is not replayed.
constexpr std::int64_t dSphereOrder = -2147483647;
// One entry per parameter index, smaller orders replayed earlier. Many entries share an order, and
// the sort is not stable, so nothing may depend on the sequence among equal ones.
constexpr std::array<std::int64_t, parameters::count> startupOrders{
    3, 0, 3, 4, 4, 3, 3, 6, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, dSphereOrder, 0};

} // namespace

// The table keeps raw pointers to members of this object, so it holds only while the object stays
// where it was built.
reverbpatch::reverbpatch() : PatcherBase(shapeOfClass) {
    const std::array<ChildSlot, memberCount - 1> plainMembers{{
        {"pre-A", &preA},          {"p_obj-293", &plateTank},   {"Sandrel-bypass", &routeGates},
        {"p_obj-123", &gainA1},    {"Sandrel", &binauralSlot},  {"p_obj-73", &crossFeedA},
        {"mtrx-A", &matrixA},      {"Blur~", &inputDiffuser},   {"Damp~[1]", &dampRoom1},
        {"Mix~", &dryWetMix},      {"p_obj-122", &gainA2},      {"p_obj-65", &crossFeedB},
        {"p_obj-120", &gainB1},    {"OUT", &outputStage},       {"pre-B", &preB},
        {"mtrx-B", &matrixB},      {"p_obj-119", &gainB2},      {"Damp~", &dampRoom2},
        {"p_obj-110", &gainC1},    {"p_obj-47", &crossFeedC},   {"pre-C", &preC},
        {"mtrx-C", &matrixC},      {"p_obj-108", &gainC2},      {"STORE", &store},
        {"s[2]", &tableS2},        {"s[1]", &tableS1},          {"s", &tableS},
        {"p_obj-145", &versionRelay}, {"c", &tableC},
    }};
    // The six voices stand in the 25th place, after "STORE".
    constexpr std::size_t voicePlace = 24;
    std::size_t k = 0;
    // Plain members 0 to 23 keep their places, the six voices take 24 to 29, and "s[2]" moves from
    // 24 to 30. The total is 29 + 6 = 35, the size of childTable, so a new member needs the counts
    // in the header and voicePlace checked together.
    for (std::size_t m = 0; m < plainMembers.size(); ++m) {
        if (m == voicePlace) {
            for (std::size_t v = 0; v < voiceCount; ++v) {
                // The voices share one object name and differ by their number v. The flag is true
                // for the first voice alone, which lets the array count as a single member in
                // getParameterOffset.
                childTable[k++] = ChildSlot{"p_obj-226", &voices[v], static_cast<std::int64_t>(v), v == 0};
            }
        }
        childTable[k++] = plainMembers[m];
    }
    // The outlets are tied to their tables by position: 0 to 2 are the layout parts of "s[2]",
    // "s[1]" and "s", and 3 is the outlet of "c".
    tableS2.setOutlet(&topTableOutlets[0]);
    tableS1.setOutlet(&topTableOutlets[1]);
    tableS.setOutlet(&topTableOutlets[2]);
    tableC.setOutlet(&topTableOutlets[3]);
}

reverbpatch::~reverbpatch() = default;

// ---------------------------------------------------------------------------------------------
// Set-up

void reverbpatch::assignDefaults() {
    // Relaxed stores suffice because each value stands alone; no other data is published through
    // them.
    for (ParameterIndex i = 0; i < parameterCount; ++i) {
        parameterValues[i].store(parameters::describe(i).initialValue, std::memory_order_relaxed);
        lastTouchedValues[i] = 0.0;
    }
    roomOneGainLeft = roomOneGainRight = 1.0;
    roomTwoDebugGainLeft = roomTwoDebugGainRight = 1.0;
    roomTwoStyleGainLeft = roomTwoStyleGainRight = 1.0;
    versionLeftOperand = 0.0;
    versionRightOperand = 1.0;
    startupParameterIndices.clear();
    startupParameterOrders.clear();

    linetilde_07.reset(0.0);
    linetilde_08.reset(50.0);
    linetilde_09.reset(10.0);
    linetilde_10.reset(50.0);
    sizeSmoother1.reset();
    sizeSmoother2.reset();
    smootherSampleRate = 0.0;
    userEqList = {0.0, 0.0, 0.0, 0.0};
    message_obj_211.clear();
    message_obj_89.clear();
    // One single-element list for each start-up send, in order from loadmess_07: the third, for
    // loadmess_09, holds 20000.
    startupMessages = {list{20.0}, list{0.0}, list{20000.0}, list{800.0}, list{0.0}, list{0.0},
                       list{0.0},  list{1.0}, list{1.0},     list{1.0},   list{0.0}, list{0.0}};
    boxes.reset();
    transport.reset();
    sphereSwitch = 0.0;
    sphereStdKey = 0.0;
    sphereVodeKey = 0.0;
    layoutNumberPart.clear();
    layoutNumberPart.reserve(1);
}

// The voices and the store get their links back to the root before initializeObjects runs, so
// members find their hosts in place when they take their starting state. The parameter replay is
// queued last, after start-up.
void reverbpatch::initialize() {
    initializeTree();
    initializeVoices();
    store.setHost(&storeHost);
    initializeObjects();
    allocateDataRefs();
    startup();
    scheduleParameterBangs();
}

void reverbpatch::initializeObjects() {
    delaytilde_03.requestSize(sampleRate);
    delaytilde_04.requestSize(sampleRate);
    // assignDefaults leaves both message boxes empty; their starting contents come from here, 30
    // ms for the Bypass ramp.
    message_obj_211 = {30.0};
    message_obj_89 = {2.0};
    boxes.setStartFormats();
    limitDelayMemories();
    // Member order puts "STORE" after the reverb and output members and the voices last of
    // those with starting state.
    for (const ChildSlot& child : children()) child.patcher->initializeObjects();
    // The voice layout of the sphere-keyed tables: [azimuth, elevation] of two sources per slot.
    const list layouts[3][4] = {
        {{-11, -3, 11, -3}, {-15, -5, 15, -5}, {-25, -5, 25, -5}, {-35, -7, 35, -7}},
        {{-20, 0, 20, 0}, {-35, 0, 35, 0}, {-52, 0, 52, 0}, {-95, 0, 95, 0}},
        {{-30, 5, 30, 5}, {-65, 7, 65, 7}, {-115, 5, 115, 5}, {-135, 7, 135, 7}},
    };
    // Rows match tables by position, so slot 3 of "s[1]" gets {-95, 0, 95, 0}: one source at
    // azimuth -95 and its mirror at 95, both at elevation 0. The slots are filled after the loop
    // above because the tables are themselves members that take their starting state there.
    SlotTable* tables[3] = {&tableS2, &tableS1, &tableS};
    for (int t = 0; t < 3; ++t) {
        for (int slot = 0; slot < 4; ++slot) tables[t]->setSlot(slot, layouts[t][slot]);
    }
}

// Rebuilds both lists from empty, so a second call doesn't queue leftovers of the first. Without
// an engine the lists are still built and sorted, but nothing is queued.
void reverbpatch::scheduleParameterBangs() {
    startupParameterIndices.clear();
    startupParameterOrders.clear();
    for (ParameterIndex i = 0; i < parameterCount; ++i) {
        if (i == parameters::SphereVode) continue;
        startupParameterIndices.push(i);
        // The unsigned cast turns -2147483647 into 18446744071562067969, which is what puts that
        // parameter at the end instead of the front.
        startupParameterOrders.push(static_cast<std::uint64_t>(startupOrders[i]));
    }
    const auto n = static_cast<std::int32_t>(startupParameterOrders.length());
    // Every exchange is applied to the indices too, so they stay paired with their orders. The
    // parameters of order 0 come first, then those of 3 and 4, then index 7 with order 6, and the
    // "D-Sphere_debug" entry closes the list.
    listquicksort(startupParameterOrders, startupParameterIndices, 0, static_cast<std::int64_t>(n - 1), true);
    EngineInterface* engine = getEngine();
    if (engine == nullptr) return;
    for (std::int32_t i = 0; i < n; ++i) {
        engine->scheduleParameterBang(startupParameterIndices[static_cast<std::size_t>(i)], 0.0);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters

const char* reverbpatch::getParameterName(ParameterIndex index) const {
    // An own parameter's name is its id, so this and getParameterId agree below 28. Index 30 asks
    // the members for their parameter 2.
    return index < parameterCount ? parameters::describe(index).id : forwardParameterName(index - parameterCount);
}

const char* reverbpatch::getParameterId(ParameterIndex index) const {
    return index < parameterCount ? parameters::describe(index).id : forwardParameterId(index - parameterCount);
}

void reverbpatch::getParameterInfo(ParameterIndex index, ParameterInfo* info) const {
    // A null info is ignored for own parameters but handed on as it is for members' ones.
    if (index >= parameterCount) {
        forwardParameterInfo(index - parameterCount, info);
    } else if (info != nullptr) {
        parameters::fillInfo(index, *info);
    }
}

ParameterValue reverbpatch::getParameterValue(ParameterIndex index) {
    return index < parameterCount ? parameterValues[index].load(std::memory_order_relaxed)
                                  : forwardParameterValue(index - parameterCount);
}

ParameterValue reverbpatch::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const {
    return index < parameterCount ? parameters::toNormalized(index, value) : forwardToNormalized(index - parameterCount, value);
}

ParameterValue reverbpatch::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const {
    return index < parameterCount ? parameters::fromNormalized(index, normalized)
                                  : forwardFromNormalized(index - parameterCount, normalized);
}

ParameterValue reverbpatch::constrainParameterValue(ParameterIndex index, ParameterValue value) const {
    return index < parameterCount ? parameters::constrain(index, value) : forwardConstrain(index - parameterCount, value);
}

void reverbpatch::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    // The time is aligned before the index or value is looked at, so even a value that is then
    // dropped has brought the patch's time up to the event.
    alignEventTime(time);
    if (index >= parameterCount) {
        forwardSetParameterValue(index - parameterCount, value, time);
        return;
    }
    // A non-finite value from outside changes nothing and reports nothing.
    if (!std::isfinite(value)) return;
    // The setter behind this constrains the value before storing it, so callers need not.
    applyParameter(index, value);
}

void reverbpatch::sendParameter(ParameterIndex index, bool ignoreValue) {
    EngineInterface* engine = getEngine();
    if (engine == nullptr) return;
    // The index may also be a member's, since getParameterValue forwards it.
    engine->notifyParameterValueChanged(index, ignoreValue ? 0.0 : getParameterValue(index), ignoreValue);
}

ParameterIndex reverbpatch::getParameterOffset(const PatcherBase& member) const {
    // Sums the parameter counts of the members ahead of the one sought. A member preceded by
    // counts of 0 and 3 would start at 28 + 0 + 3 = 31.
    ParameterIndex offset = parameterCount;
    for (const ChildSlot& child : children()) {
        // Voices two to six are passed over, neither counted nor matched, so asking for one of
        // them ends in the 0 below.
        if (!child.representsMember) continue;
        if (child.patcher == &member) return offset;
        offset += child.patcher->getNumParameters();
    }
    // 0 cannot be confused with a real offset, as those start at 28.
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Structure

const MessageInfo& reverbpatch::getMessageInfo(ParameterIndex index) const {
    return index == 0 ? versionInport : NullMessageInfo;
}

const char* reverbpatch::ownTagName(MessageTag tag) const {
    for (const NamedTag& entry : ownTags) {
        if (entry.tag == tag) return entry.name;
    }
    // Null, unlike an empty text, tells the caller that the tag is not in this table.
    return nullptr;
}

const char* reverbpatch::resolveTag(MessageTag tag) const {
    // Tag 0 is answered without a search, and a failed search gives the same empty text, so
    // callers never receive null.
    if (tag == 0) return "";
    const char* name = PatcherBase::resolveTag(tag);
    return name != nullptr ? name : "";
}

} // namespace Patchkit
