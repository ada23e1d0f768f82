/*
 * Turns the keys and control values the root delivers into settings for the host and into three
 * ramp signals. A sphere, type or contour key goes to its slot tables; what a table puts out comes
 * back through tableListOut or tableNumberOut, which pass it to the host, cut it into matrix
 * cells, or store it as the range of a Style scale. A Style value is read through those scales, so
 * the type has to arrive before the Style value it should shape. Tagged messages can set the
 * number and message boxes in between.
 */
#include "patch/store/SettingsStore.h"

#include "patch/output/BoundedList.h"
#include "patch/store/SettingsTableRows.h"
#include "runtime/EngineInterface.h"

#include <cmath>
#include <cstring>

namespace Patchkit {

namespace {

using tagtable::named;
using tagtable::NamedTag;

// Member order of the store's children: 20 slot tables and 3 group iterators.
constexpr std::array<const char*, SettingsStore::childCount> childNames{
    "s[3]", "s[9]", "c", "s[12]", "iter[2]", "s[6]", "s[2]", "s[8]", "s[10]", "iter[1]", "s[5]", "s[1]",
    "s[7]", "s[11]", "iter", "s[4]", "s", "t[5]", "t[4]", "t[1]", "t[3]", "t", "t[2]"};

// What a table's outlets reach; the index is a chain (0 to 2), an EQ band number (1 to 3) or a
// Style scale.
enum class Role { AllpassSettings, AllpassSource, CrossFeed, Matrix, EqBand, Contour, StyleRange };
struct TableRole {
    Role role;
    std::size_t index;
};
// Indexed by the table number the constructor gives each outlet, so the rows must follow
// childNames with the iterators left out: "s[6]" is child 5 but table 4, because "iter[2]" stands
// before it.
constexpr std::array<TableRole, SettingsStore::tableCount> tableRoles{{
    {Role::AllpassSettings, 0},  // "s[3]": "pre-A"
    {Role::CrossFeed, 0},        // "s[9]": "p_obj-73"
    {Role::Contour, 0},          // "c": "OUT/EXT"
    {Role::Matrix, 0},           // "s[12]": "iter[2]", "mtrx-A"
    {Role::EqBand, 1},           // "s[6]": band "EQ[2]"
    {Role::AllpassSettings, 1},  // "s[2]": "pre-B"
    {Role::CrossFeed, 1},        // "s[8]": "p_obj-65"
    {Role::Matrix, 1},           // "s[10]": "iter[1]", "mtrx-B"
    {Role::EqBand, 2},           // "s[5]": band "EQ[1]"
    {Role::AllpassSettings, 2},  // "s[1]": "pre-C"
    {Role::CrossFeed, 2},        // "s[7]": "p_obj-47"
    {Role::Matrix, 2},           // "s[11]": "iter", "mtrx-C"
    {Role::EqBand, 3},           // "s[4]": band "EQ"
    {Role::AllpassSource, 0},    // "s": selectors of "pre-A", "pre-B", "pre-C"
    {Role::StyleRange, SettingsStore::FilterScale},       // "t[5]"
    {Role::StyleRange, SettingsStore::JitterScale},       // "t[4]"
    {Role::StyleRange, SettingsStore::RoomLevelScale},    // "t[1]"
    {Role::StyleRange, SettingsStore::Ramp05Scale},       // "t[3]"
    {Role::StyleRange, SettingsStore::StyleLevelScale},   // "t"
    {Role::StyleRange, SettingsStore::CutoffRangeScale},  // "t[2]"
}};

// Each table listens to one key: these thirteen to the sphere, the six in typeTables to the type,
// and TableC to the contour key. Tables receive the key in the order given here.
constexpr std::array<SettingsStore::Table, 13> sphereTables{
    SettingsStore::TableS3, SettingsStore::TableS9,  SettingsStore::TableS12, SettingsStore::TableS6,
    SettingsStore::TableS2, SettingsStore::TableS8,  SettingsStore::TableS10, SettingsStore::TableS5,
    SettingsStore::TableS1, SettingsStore::TableS7,  SettingsStore::TableS11, SettingsStore::TableS4,
    SettingsStore::TableS};
constexpr std::array<SettingsStore::Table, 6> typeTables{SettingsStore::TableT5, SettingsStore::TableT4,
                                                         SettingsStore::TableT1, SettingsStore::TableT3,
                                                         SettingsStore::TableT,  SettingsStore::TableT2};

constexpr NamedTag valinTag = named("valin");
constexpr NamedTag formatTag = named("format");
constexpr NamedTag listinTag = named("listin");
constexpr NamedTag startupbangTag = named("startupbang");
constexpr NamedTag limiterBox = named("STORE/message_obj-207");
constexpr NamedTag makeupBox = named("STORE/message_obj-5");
constexpr NamedTag limiterLoadbang = named("STORE/loadbang_obj-208");
constexpr NamedTag makeupLoadbang = named("STORE/loadbang_obj-34");

constexpr std::array<NamedTag, 18> ownTags{{
    named("setup"), valinTag, formatTag, named("listout"), listinTag, named("valout"), startupbangTag,
    limiterBox, makeupBox, limiterLoadbang, makeupLoadbang,
    named(SettingsStore::boxNames[0]), named(SettingsStore::boxNames[1]), named(SettingsStore::boxNames[2]),
    named(SettingsStore::boxNames[3]), named(SettingsStore::boxNames[4]), named(SettingsStore::boxNames[5]),
    named(SettingsStore::boxNames[6]),
}};

// Chain 6's fixed scale: 0..100 onto 20000..800 Hz, bent by the six-digit exponent.
constexpr StyleScale cutoffScale{0.0, 100.0, 20000.0, 800.0, 0.333333};

// 0 dB gives 1 and -20 dB gives 0.1. A large level overflows to infinity, so both callers test the
// result before it goes to the host.
double dbToGain(double dB) { return std::pow(10.0, dB * 0.05); }

std::span<const double> valuesOf(const list& values) { return {values.begin(), values.size()}; }

} // namespace

SettingsStore::SettingsStore() : PatcherBase(shapeOfClass) {
    std::size_t table = 0;
    std::size_t chain = 0;
    for (std::size_t k = 0; k < childCount; ++k) {
        PatcherBase* member = nullptr;
        // The name prefix tells iterators from tables, and each kind is numbered as met: "iter[2]"
        // becomes chain 0, "iter[1]" chain 1 and "iter" chain 2, matching the Matrix rows of
        // tableRoles.
        if (std::strncmp(childNames[k], "iter", 4) == 0) {
            iteratorOutlets[chain].attach(*this, chain);
            iterators[chain].setOutlet(&iteratorOutlets[chain]);
            member = &iterators[chain++];
        } else {
            tableOutlets[table].attach(*this, table);
            tableMembers[table].setOutlet(&tableOutlets[table]);
            member = &tableMembers[table++];
        }
        slots[k] = ChildSlot{childNames[k], member};
    }
}

// ---------------------------------------------------------------------------------------------
// Set-up

void SettingsStore::assignDefaults() {
    for (LineRamp& ramp : ramps) ramp.reset(rampTimeMs);
    // These ranges hold until a type row arrives. applyStyleRange replaces just the two output
    // ends, and no table role names CutoffScale, so that scale stays as set here.
    scales = {StyleScale{0.0, 1.0, 0.0, 100.0, 1.0}, StyleScale{0.0, 1.0, 0.0, 1.0, 1.0},
              StyleScale{0.0, 1.0, 0.0, 1.0, 1.0},   StyleScale{0.0, 1.0, 0.0, 1.0, 1.0},
              StyleScale{0.0, 1.0, 0.0, 100.0, 1.0}, StyleScale{0.0, 1.0, 0.0, 100.0, 1.0},
              cutoffScale};
    boxes.fill(NumberBox{});
    jitterExponent = 1.0;
    jitterValue = 1.0;
    jitterStyleFactor = 0.0;
    ramp05Divisor = 100.0;
    output::reserveKeptList(message_obj_207);
    output::reserveKeptList(message_obj_5);
    eqBandList.clear();
    eqBandList.reserve(SlotTable::slotCapacity + 1);
    sphereKey = typeKey = styleValue = 0.0;
}

void SettingsStore::initializeObjects() {
    message_obj_207 = list{};
    for (const double v : storerows::limiterSettings) message_obj_207.push(v);
    message_obj_5 = list{storerows::makeupGain};
    // Format 6 lets values through unchanged; under a lower one 0.7 would leave its box as 0.
    for (NumberBox& box : boxes) box.format = 6.0;
    for (std::size_t t = 0; t < tableCount; ++t) {
        for (std::size_t slot = 0; slot < storerows::slotCount; ++slot) {
            tableMembers[t].setSlot(static_cast<int>(slot), storerows::startRow(t, slot));
        }
    }
}

// The startup lists go out through clocks, so they carry what the message boxes hold when the
// clocks fire; a list stored before then replaces the starting one.
void SettingsStore::scheduleStartupEvents() {
    scheduleOwnClock(limiterLoadbangClock);
    scheduleOwnClock(makeupLoadbangClock);
}

void SettingsStore::handleClockEvent(ClockId id, bool, ParameterValue) {
    // The ramps' completion notices arrive here too; nothing acts on them.
    if (id == limiterLoadbangClock) sendMessageBox(message_obj_207);
    if (id == makeupLoadbangClock) sendMessageBox(message_obj_5);
}

// ---------------------------------------------------------------------------------------------
// Block

void SettingsStore::processBlock(const BoundBlock& block) {
    const SampleIndex n = block.frames;
    // The tables and iterators carry no signal; only their block bookkeeping runs, in the order
    // that interleaves them with the ramps.
    const auto runChildren = [n, this](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k <= last; ++k) slots[k].patcher->process(nullptr, 0, nullptr, 0, n);
    };
    // The bounds are positions in childNames, so a change of order there has to be followed here.
    runChildren(0, 17);  // "s[3]" .. "t[5]"
    renderRamp(0, block.out[0], n);
    runChildren(18, 20);  // "t[4]", "t[1]", "t[3]"
    renderRamp(1, block.out[1], n);
    runChildren(21, 21);  // "t"
    renderRamp(2, block.out[2], n);
    runChildren(22, 22);  // "t[2]"
}

void SettingsStore::renderRamp(std::size_t output, double* out, SampleIndex frames) {
    if (ramps[output].render(out, frames, sampleCount)) scheduleRampNotice(rampNoticeClocks[output], frames);
}

// ---------------------------------------------------------------------------------------------
// Receives

void SettingsStore::record(const char* what, double value) {
    // The shell's tests follow what the root delivers through their observer (none in use).
    observe(getMemberName(), what, std::span<const double>(&value, 1));
}

double SettingsStore::lastKey(const char* what) const {
    if (std::strcmp(what, "sphere") == 0) return sphereKey;
    if (std::strcmp(what, "type") == 0) return typeKey;
    if (std::strcmp(what, "style") == 0) return styleValue;
    return jitterValue;
}

void SettingsStore::receiveSphere(double key) {
    sphereKey = key;
    record("sphere", key);
    for (const Table t : sphereTables) tableMembers[t].receiveKey(key, patcherTime);
}

// The rows found here change only the scales, the jitter exponent and a displayed value. No ramp
// or gain is recomputed until the next receiveStyle reads the new ranges.
void SettingsStore::receiveType(double key) {
    typeKey = key;
    record("type", key);
    for (const Table t : typeTables) tableMembers[t].receiveKey(key, patcherTime);
}

void SettingsStore::receiveStoreList(const list& message) {
    observe(getMemberName(), "store", output::valuesOf(message));
    for (SlotTable& table : tableMembers) table.handleStoreMessage(message, patcherTime);
}

void SettingsStore::setStoreMode(double mode) {
    record("mode", mode);
    for (SlotTable& table : tableMembers) {
        table.alignEventTime(patcherTime);
        table.setMode(mode);
    }
}

void SettingsStore::receiveContourKey(double key, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    record("contour", key);
    tableMembers[TableC].receiveKey(key, patcherTime);
}

// A value that is not finite is still recorded and kept for lastKey, but drives nothing.
void SettingsStore::receiveStyle(double style) {
    styleValue = style;
    record("style", style);
    // A NaN or infinite Style value would reach every gain and ramp below.
    if (!std::isfinite(style)) return;
    // Taken once so that all six steps carry the same event time; the store is aligned to it again
    // before each later step, in case a call to the host has moved it.
    const MillisecondTime now = patcherTime;

    // 1: the Style filter value of "OUT".
    const double filterValue = scales[FilterScale](style);
    if (hostLink != nullptr && std::isfinite(filterValue)) hostLink->sendStyleFilterValue(filterValue, now);
    // 2: the jitter factor, through the power object and the multipliers, to output 0.
    alignEventTime(now);
    // Kept in jitterStyleFactor so that receiveJitterFactor can recompute the product without a
    // new Style value. With an exponent of 2, a Style of 0.5 enters the scale as 0.25.
    jitterStyleFactor = boxes[JitterFactorBox].pass(scales[JitterScale](patchPower(style, jitterExponent)));
    driveJitterRamp();
    // 3: the root's room-path level.
    alignEventTime(now);
    numberobj_09_value_set(scales[RoomLevelScale](style));
    // 4: the Style gain of "OUT".
    alignEventTime(now);
    expr_118_in1_set(boxes[StyleLevelBox].pass(scales[StyleLevelScale](style)));
    // 5: output 1, through the divider.
    alignEventTime(now);
    // A divisor of zero gives 0 instead of infinity or NaN; with the default of 100, a scaled
    // value of 50 becomes 0.5.
    const double ramp05 = ramp05Divisor == 0.0 ? 0.0 : scales[Ramp05Scale](style) / ramp05Divisor;
    const double ramp05Target = boxes[Ramp05Box].pass(ramp05);
    linetilde_05_segments_set(std::span<const double>(&ramp05Target, 1));
    // 6: output 2, a cutoff in Hz.
    alignEventTime(now);
    // The first scale, set by the type, places Style on the 0 to 100 input of the fixed one, which
    // falls as its input rises: 0 gives 20000 Hz and 100 gives 800 Hz.
    const double cutoff = boxes[CutoffBox].pass(scales[CutoffScale](scales[CutoffRangeScale](style)));
    linetilde_06_segments_set(std::span<const double>(&cutoff, 1));
}

// A factor that is not finite leaves jitterValue and the ramp alone. Until Style or a number
// message sets jitterStyleFactor, the product is 0 whatever arrives here.
void SettingsStore::receiveJitterFactor(double factor) {
    record("Jitter-fact", factor);
    if (!std::isfinite(factor)) return;
    jitterValue = factor;
    driveJitterRamp();
}

// The two factors meet here, so either can change alone: 0.5 from the jitter factor and 0.4 from
// Style give a target of 20.
void SettingsStore::driveJitterRamp() {
    const double product = jitterValue * jitterStyleFactor * 100.0;
    const double target = boxes[JitterTargetBox].pass(product);
    linetilde_04_segments_set(std::span<const double>(&target, 1));
}

// Takes the raw level and passes it through its box itself; the test comes first so that the box
// never shows a NaN or infinity from here.
void SettingsStore::numberobj_09_value_set(double dB) {
    if (!std::isfinite(dB)) return;
    const double gain = dbToGain(boxes[RoomLevelBox].pass(dB));
    // A level too large for a double gain would make the room path infinite.
    if (hostLink != nullptr && std::isfinite(gain)) hostLink->setRoomTwoStyleGains(gain, patcherTime);
}

void SettingsStore::expr_118_in1_set(double dB) {
    const double gain = dbToGain(dB);
    if (hostLink != nullptr && std::isfinite(gain)) hostLink->sendStyleGain(gain, patcherTime);
}

void SettingsStore::linetilde_04_segments_set(std::span<const double> segments) {
    ramps[0].setSegments(segments, sampleCount, sampleOffset, sampleRate);
}

void SettingsStore::linetilde_05_segments_set(std::span<const double> segments) {
    ramps[1].setSegments(segments, sampleCount, sampleOffset, sampleRate);
}

void SettingsStore::linetilde_06_segments_set(std::span<const double> segments) {
    ramps[2].setSegments(segments, sampleCount, sampleOffset, sampleRate);
}

// Without a host the list is dropped, not queued; the message box still holds it, so a later bang
// can send it.
void SettingsStore::send_15_input_list_set(const list& settings) {
    if (hostLink != nullptr) hostLink->sendLimiterSettings(settings, patcherTime);
}

void SettingsStore::send_16_input_list_set(const list& gains) {
    if (hostLink != nullptr) hostLink->sendMakeupGain(gains, patcherTime);
}

// ---------------------------------------------------------------------------------------------
// Table outlets

void SettingsStore::tableListOut(std::size_t table, const list& values) {
    // The call comes from a table whose time may be ahead of the store's; aligning first gives
    // everything sent below the time of the table's event.
    alignEventTime(tableMembers[table].getPatcherTime());
    const TableRole role = tableRoles[table];
    // These three roles first work on the store's own state or iterators, so they run even without
    // a host; a Style range would otherwise be lost. The second switch holds the roles that only
    // call the host.
    switch (role.role) {
    case Role::Matrix: iterators[role.index].receiveList(values, patcherTime); return;
    case Role::StyleRange: applyStyleRange(table, valuesOf(values)); return;
    case Role::EqBand: sendEqBand(static_cast<double>(role.index), valuesOf(values)); return;
    default: break;
    }
    if (hostLink == nullptr) return;
    switch (role.role) {
    case Role::AllpassSettings: hostLink->sendAllpassSettings(role.index, values, patcherTime); break;
    case Role::AllpassSource: hostLink->sendAllpassSourceList(values, patcherTime); break;
    case Role::CrossFeed: hostLink->sendCrossFeedSettings(role.index, values, patcherTime); break;
    case Role::Contour: hostLink->sendContourList(values, patcherTime); break;
    default: break;
    }
}

// A single number can mean something other than a list from the same table: from "s[3]" it goes
// out as the delay factor of chain 0, not as its settings.
void SettingsStore::tableNumberOut(std::size_t table, double value) {
    alignEventTime(tableMembers[table].getPatcherTime());
    const TableRole role = tableRoles[table];
    const std::span<const double> single(&value, 1);
    switch (role.role) {
    case Role::Matrix: iterators[role.index].receiveNumber(value, patcherTime); return;  // p_39, p_44, p_49
    case Role::StyleRange: applyStyleRange(table, single); return;
    case Role::EqBand: sendEqBand(static_cast<double>(role.index), single); return;
    default: break;
    }
    if (hostLink == nullptr) return;
    switch (role.role) {
    case Role::AllpassSettings: hostLink->sendAllpassDelayFactor(role.index, value, patcherTime); break;
    case Role::AllpassSource: hostLink->sendAllpassSource(value, patcherTime); break;
    case Role::CrossFeed: hostLink->sendCrossFeedNumber(role.index, value, patcherTime); break;
    case Role::Contour: hostLink->sendContourNumber(value, patcherTime); break;
    default: break;
    }
}

// A short row changes only what it holds: a single 0.3 on a range of 0 to 1 gives 0.3 to 1. From
// TableT4, the row 0.2, 0.8, 2 sets both ends and then the jitter exponent to 2.
void SettingsStore::applyStyleRange(std::size_t table, std::span<const double> values) {
    StyleScale& scale = scales[tableRoles[table].index];
    if (values.size() >= 1) scale.outputLow = values[0];
    if (values.size() >= 2) scale.outputHigh = values[1];
    if (table != TableT4) return;
    if (values.size() >= 3) jitterExponent = values[2];
    if (values.size() >= 1) boxes[TypeLowBox].pass(values[0]);
}

void SettingsStore::sendEqBand(double band, std::span<const double> values) {
    // The prefix object: [band] followed by the values, in the room reserved at set-up.
    eqBandList.clear();
    eqBandList.push(band);
    // Stopping at the capacity keeps push from allocating; values beyond it are dropped. Band 2
    // with 0.5 and 0.7 goes out as [2, 0.5, 0.7].
    for (std::size_t k = 0; k < values.size() && eqBandList.length() < eqBandList.capacity(); ++k) {
        eqBandList.push(values[k]);
    }
    if (hostLink != nullptr) hostLink->sendEqBandList(eqBandList, patcherTime);
}

// Last step of the matrix path, reached once per cell after a table's output has passed through
// its iterator. The chain number attached in the constructor tells the host where the cell
// belongs.
void SettingsStore::IteratorOutlet::cellOut(std::span<const double> cell) {
    store->alignEventTime(store->iterators[chain].getPatcherTime());
    if (store->hostLink != nullptr) store->hostLink->sendMatrixCell(chain, cell, store->patcherTime);
}

// ---------------------------------------------------------------------------------------------
// Messages

double SettingsStore::NumberBox::pass(double v) {
    // Only format 6 keeps fractions; any other truncates toward zero, so -2.7 becomes -2. Callers
    // send the returned value on, so the format affects gains and ramps as well as the display.
    shown = format == 6.0 ? v : std::trunc(v);
    return shown;
}

void SettingsStore::NumberBox::setFormat(double f) {
    if (std::isnan(f)) return;  // no format to take; the box keeps its own
    // Gives a whole number from 0 to 6, since pass compares with 6 exactly: 8 becomes 6, 5.9
    // becomes 5 and -1 becomes 0.
    format = f > 6.0 ? 6.0 : std::trunc(f < 0.0 ? 0.0 : f);
}

const char* SettingsStore::ownTagName(MessageTag tag) const { return tagtable::find(ownTags, tag); }

list* SettingsStore::messageBox(MessageTag objectId) {
    if (objectId == limiterBox.tag) return &message_obj_207;
    if (objectId == makeupBox.tag) return &message_obj_5;
    return nullptr;
}

// The box is recognised by its address, so callers must pass the member itself; a copy with the
// same content would be sent nowhere. An empty box sends nothing.
void SettingsStore::sendMessageBox(const list& box) {
    if (box.empty()) return;
    if (&box == &message_obj_207) send_15_input_list_set(box);
    if (&box == &message_obj_5) send_16_input_list_set(box);
}

// A number sent to a box on the Style path enters at that point, as if the steps before it had
// produced it, and lasts until the next finite Style value replaces it.
void SettingsStore::boxInput(std::size_t box, double value) {
    // A number box takes no NaN or infinity from a message: it would reach a gain or a ramp.
    if (!std::isfinite(value)) return;
    switch (box) {
    case JitterFactorBox:
        jitterStyleFactor = boxes[box].pass(value);
        driveJitterRamp();
        break;
    case JitterTargetBox: {
        const double target = boxes[box].pass(value);
        linetilde_04_segments_set(std::span<const double>(&target, 1));
        break;
    }
    // Handed over raw, because numberobj_09_value_set runs the box itself, while expr_118_in1_set
    // expects a value that has already passed its box.
    case RoomLevelBox: numberobj_09_value_set(value); break;
    case StyleLevelBox: expr_118_in1_set(boxes[box].pass(value)); break;
    case Ramp05Box: {
        const double target = boxes[box].pass(value);
        linetilde_05_segments_set(std::span<const double>(&target, 1));
        break;
    }
    case CutoffBox: {
        const double target = boxes[box].pass(value);
        linetilde_06_segments_set(std::span<const double>(&target, 1));
        break;
    }
    default: boxes[box].pass(value); break;  // "STORE/number_obj-98" only shows
    }
}

void SettingsStore::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    for (std::size_t box = 0; box < boxCount; ++box) {
        if (objectId != messageTag(boxNames[box])) continue;
        if (tag == valinTag.tag) boxInput(box, payload);
        // The new format applies to later values; the one already sent is not sent again.
        if (tag == formatTag.tag) boxes[box].setFormat(payload);
    }
    if (list* box = messageBox(objectId); box != nullptr && tag == listinTag.tag) {
        output::assignKept(*box, std::span<const double>(&payload, 1));
    }
}

// The list replaces the content of the message box and waits there until a bang or the loadbang
// clock sends it.
void SettingsStore::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    if (list* box = messageBox(objectId); box != nullptr && tag == listinTag.tag) output::assignKept(*box, payload);
}

void SettingsStore::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == listinTag.tag) {
        if (const list* box = messageBox(objectId)) sendMessageBox(*box);
    }
    // Does what the loadbang clocks do, but is addressed by the name of the loadbang, not of the
    // message box.
    if (tag == startupbangTag.tag) {
        if (objectId == limiterLoadbang.tag) sendMessageBox(message_obj_207);
        if (objectId == makeupLoadbang.tag) sendMessageBox(message_obj_5);
    }
}

} // namespace Patchkit
