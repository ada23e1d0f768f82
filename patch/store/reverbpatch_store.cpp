// The root's writes into the settings store "STORE", and the store's writes through the root into
// the modules its tables retune. Every hop aligns the next patcher's time to the sender's: the
// store, then the root, then the destination.

#include "patch/reverbpatch.h"

namespace Patchkit {

// Here and in the four setters below, the store's clock moves before the value is delivered.
// Handling it can make the store write back through StoreHost, which aligns this root to the time
// the store hands over.
void reverbpatch::p_84_target_type_number_set(double key) {
    store.alignEventTime(patcherTime);
    store.receiveType(key);
}

void reverbpatch::p_84_target_store_list_set(const list& message) {
    store.alignEventTime(patcherTime);
    store.receiveStoreList(message);
}

void reverbpatch::p_84_target_sphere_number_set(double key) {
    store.alignEventTime(patcherTime);
    store.receiveSphere(key);
}

void reverbpatch::p_84_target_style_number_set(double style) {
    store.alignEventTime(patcherTime);
    store.receiveStyle(style);
}

void reverbpatch::p_84_target_Jitteru45fact_number_set(double factor) {
    store.alignEventTime(patcherTime);
    store.receiveJitterFactor(factor);
}

// The receive "sphere" of the top-level tables: each recalls its two sources' directions, and
// its outlet hands them to the layout join.
void reverbpatch::p_86_target_sphere_number_set(double key) { tableS2.receiveKey(key, patcherTime); }

// receiveKey takes the time as an argument, so these setters need no separate alignEventTime call.
void reverbpatch::p_87_target_sphere_number_set(double key) { tableS1.receiveKey(key, patcherTime); }

void reverbpatch::p_88_target_sphere_number_set(double key) { tableS.receiveKey(key, patcherTime); }

// The part index picks the receiver: 0, 1 and 2 lead to p_86, p_87 and p_88. The root takes the
// table's time first, so the receiver runs at that time; any other part moves the clock and sends
// nothing.
void reverbpatch::TopTableOutlet::slotListOut(const list& values) {
    root.alignEventTime(table.getPatcherTime());
    switch (part) {
    case 0: root.p_86_out1_list_set(values); break;
    case 1: root.p_87_out1_list_set(values); break;
    case 2: root.p_88_out1_list_set(values); break;
    default: break;  // "c": its outlet has no receiver
    }
}

// Wraps the number as a one-element list and sends it down the list path. With part 1 and value
// 0.5, layoutNumberPart becomes [0.5] and reaches p_87_out1_list_set.
void reverbpatch::TopTableOutlet::slotNumberOut(double value) {
    root.alignEventTime(table.getPatcherTime());
    // Leaving before the shared list is touched keeps layoutNumberPart as it was; the root's clock
    // has still moved.
    if (part == contourOutletPart) return;
    // A stored value replaces the table's whole part of the layout.
    root.layoutNumberPart.clear();
    root.layoutNumberPart.push(value);
    slotListOut(root.layoutNumberPart);
}

// The store gets the mode before the four top-level tables. Each of the five has its clock aligned
// just before its mode, so whatever it does on the switch happens at this event's time.
void reverbpatch::send_27_input_number_set(double mode) {
    store.alignEventTime(patcherTime);
    store.setStoreMode(mode);
    for (SlotTable* table : {&tableS2, &tableS1, &tableS, &tableC}) {
        table->alignEventTime(patcherTime);
        table->setMode(mode);
    }
}

// ---------------------------------------------------------------------------------------------
// The store's writes

AllpassPair& reverbpatch::StoreHost::allpass(std::size_t chain) {
    // The casts give both operands of each conditional one lvalue type, so the result refers to
    // the root's own module and not to a temporary. Index 0 is A, 1 is B and every other value is
    // C.
    return chain == 0 ? static_cast<AllpassPair&>(root.preA) : chain == 1 ? static_cast<AllpassPair&>(root.preB) : root.preC;
}

CrossFeedDiffuser& reverbpatch::StoreHost::crossFeed(std::size_t chain) {
    return chain == 0 ? static_cast<CrossFeedDiffuser&>(root.crossFeedA)
                      : chain == 1 ? static_cast<CrossFeedDiffuser&>(root.crossFeedB) : root.crossFeedC;
}

RampedMatrix& reverbpatch::StoreHost::matrix(std::size_t chain) {
    return chain == 0 ? root.matrixA : chain == 1 ? root.matrixB : root.matrixC;
}

// Both sides get the same gain. It is only stored in the root here; no module is called.
void reverbpatch::StoreHost::setRoomTwoStyleGains(double gain, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.roomTwoStyleGainLeft = gain;
    root.roomTwoStyleGainRight = gain;
}

// receiveContourList has no time parameter, so the output stage is aligned by its own call first.
// Where a receiver does accept a time, it is given root.patcherTime, read after the root has been
// aligned to storeTime.
void reverbpatch::StoreHost::sendContourList(const list& settings, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.outputStage.alignEventTime(root.patcherTime);
    root.outputStage.receiveContourList(settings);
}

void reverbpatch::StoreHost::sendContourNumber(double value, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.outputStage.receiveContourNumber(value, root.patcherTime);
}

void reverbpatch::StoreHost::sendEqBandList(const list& bandList, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.outputStage.alignEventTime(root.patcherTime);
    root.outputStage.p_30_target_EQ_list_set(bandList);
}

void reverbpatch::StoreHost::sendLimiterSettings(const list& settings, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.outputStage.receiveLimiterSettings(settings, root.patcherTime);
}

void reverbpatch::StoreHost::sendMakeupGain(const list& gains, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.outputStage.receiveMakeupGainList(gains, root.patcherTime);
}

void reverbpatch::StoreHost::sendStyleGain(double gain, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.outputStage.setStyleGain(gain, root.patcherTime);
}

void reverbpatch::StoreHost::sendStyleFilterValue(double value, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    root.outputStage.receiveStyleFilterValue(value, root.patcherTime);
}

void reverbpatch::StoreHost::sendAllpassSettings(std::size_t chain, const list& settings, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    allpass(chain).receiveSettingsList(settings, root.patcherTime);
}

void reverbpatch::StoreHost::sendAllpassDelayFactor(std::size_t chain, double msPerUnit, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    allpass(chain).receiveDelayFactor(msPerUnit, root.patcherTime);
}

// One selector goes to all three chains, in the order A, B, C. The root is aligned once before the
// loop, ahead of the first chain.
void reverbpatch::StoreHost::sendAllpassSourceList(const list& selector, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    for (std::size_t chain = 0; chain < 3; ++chain) allpass(chain).receiveSourceSelectorList(selector, root.patcherTime);
}

void reverbpatch::StoreHost::sendAllpassSource(double selector, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    for (std::size_t chain = 0; chain < 3; ++chain) allpass(chain).receiveSourceSelector(selector, root.patcherTime);
}

void reverbpatch::StoreHost::sendCrossFeedSettings(std::size_t chain, const list& settings, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    crossFeed(chain).receiveSettings(settings, root.patcherTime);
}

void reverbpatch::StoreHost::sendCrossFeedNumber(std::size_t chain, double value, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    crossFeed(chain).receiveSettings(value, root.patcherTime);
}

// applyCellList takes no time, so the matrix itself is aligned before the cell is applied. The
// span is a view: the caller's values must stay alive until this returns.
void reverbpatch::StoreHost::sendMatrixCell(std::size_t chain, std::span<const double> cell, MillisecondTime storeTime) {
    root.alignEventTime(storeTime);
    RampedMatrix& destination = matrix(chain);
    destination.alignEventTime(root.patcherTime);
    destination.applyCellList(cell);
}

} // namespace Patchkit
