/*
 * Runs seven feedback combs whose delay lines are sized, prepared and read from one constant
 * layout table, so both banks share all the code. Construction fixes where each comb writes; after
 * that, set-up passes a read limit to the combs before they request or prepare their lines. In a
 * block, the two control inputs are multiplied into one product, each comb turns that product into
 * its own delay, and three combs write straight to outputs while four write to scratch. The
 * scratch signals are mixed last, once every comb has run.
 */
#include "patch/reverb/CombBank.h"

#include "patch/reverb/TankMath.h"

#include <algorithm>

namespace Patchkit {

// The run order must name each comb from 0 to 6 once, because a comb left out would be neither
// prepared nor run. The summed combs must be exactly those missing from the direct list 0, 1 and
// 3.
const CombBankLayout CombBank::leftLayout{
    .feedForwardNames = {"comb_tilde_01_feedForward_bufferobj", "comb_tilde_02_feedForward_bufferobj",
                         "comb_tilde_03_feedForward_bufferobj", "comb_tilde_04_feedForward_bufferobj",
                         "comb_tilde_05_feedForward_bufferobj", "comb_tilde_06_feedForward_bufferobj",
                         "comb_tilde_07_feedForward_bufferobj"},
    .feedBackNames = {"comb_tilde_01_feedBack_bufferobj", "comb_tilde_02_feedBack_bufferobj",
                      "comb_tilde_03_feedBack_bufferobj", "comb_tilde_04_feedBack_bufferobj",
                      "comb_tilde_05_feedBack_bufferobj", "comb_tilde_06_feedBack_bufferobj",
                      "comb_tilde_07_feedBack_bufferobj"},
    .delayFactorMs = {110.0, 160.0, 50.0, 25.0, 69.0, 80.0, 75.0},
    .runOrder = {5, 4, 3, 2, 1, 0, 6},
    .summedCombs = {2, 4, 5, 6},
};

// Here the summed combs are added as 6, 5, 4, 2. Floating-point addition depends on order, so
// rearranging this list can change the last bits of output 4.
const CombBankLayout CombBank::rightLayout{
    .feedForwardNames = {"comb_tilde_08_feedForward_bufferobj", "comb_tilde_09_feedForward_bufferobj",
                         "comb_tilde_10_feedForward_bufferobj", "comb_tilde_11_feedForward_bufferobj",
                         "comb_tilde_12_feedForward_bufferobj", "comb_tilde_13_feedForward_bufferobj",
                         "comb_tilde_14_feedForward_bufferobj"},
    .feedBackNames = {"comb_tilde_08_feedBack_bufferobj", "comb_tilde_09_feedBack_bufferobj",
                      "comb_tilde_10_feedBack_bufferobj", "comb_tilde_11_feedBack_bufferobj",
                      "comb_tilde_12_feedBack_bufferobj", "comb_tilde_13_feedBack_bufferobj",
                      "comb_tilde_14_feedBack_bufferobj"},
    .delayFactorMs = {110.0, 135.0, 55.0, 3.0, 35.0, 27.0, 52.0},
    .runOrder = {6, 0, 1, 2, 3, 4, 5},
    .summedCombs = {6, 5, 4, 2},
};

CombBank::CombBank(const CombBankLayout& layoutOfBank) : PatcherBase(shapeOfClass), bankLayout(layoutOfBank) {
    for (std::size_t k = 0; k < combCount; ++k) {
        const auto direct = std::find(directCombs.begin(), directCombs.end(), k);
        if (direct != directCombs.end()) {
            combOutputs[k] = {static_cast<std::size_t>(direct - directCombs.begin()), false, outputScale};
        } else {
            // There is no check for a failed search: a comb in neither list would get an index one
            // past the last scratch buffer. The gain stays 1 here because the scale is applied
            // once, to the finished sum.
            const auto term = std::find(bankLayout.summedCombs.begin(), bankLayout.summedCombs.end(), k);
            combOutputs[k] = {FirstTerm + static_cast<std::size_t>(term - bankLayout.summedCombs.begin()), true, 1.0};
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Set-up

void CombBank::nameDataRefs() {
    for (std::size_t k = 0; k < combCount; ++k) {
        combs[k].describe(bankLayout.feedForwardNames[k], bankLayout.feedBackNames[k],
                          firstDataRefIndex + 2 * static_cast<std::int64_t>(k));
    }
}

void CombBank::makeDataRefViews() {
    for (CombSection& section : combs) section.makeViews();
}

void CombBank::initializeObjects() {
    // The limit has to be in place before the request, since the request sizes the lines by it.
    limitCombReads();
    for (CombSection& section : combs) section.request();
}

void CombBank::limitCombReads() noexcept {
    // With a limit of 1.6 at 48000 Hz, a 3 ms comb needs 1.6 x 3 x 48 = 230.4 samples. A negative
    // limit fails the comparison as NaN does.
    for (std::size_t k = 0; k < combCount; ++k) {
        // Computed as the block computes every delay: rounding is monotonic, so no product up to
        // the limit gives a longer one. NaN asks for the whole lines again.
        const double longest = longestProduct >= 0.0 ? delaySamples(longestProduct, bankLayout.delayFactorMs[k])
                                                      : std::numeric_limits<double>::quiet_NaN();
        combs[k].limitReads(longest);
    }
}

void CombBank::allocateOwnDataRefs() {
    for (CombSection& section : combs) section.allocate(getEngine());
}

DataRef* CombBank::getDataRef(std::int64_t index) {
    // Index 29 passes combs 0 and 1 and is found in comb 2, as its feedback line.
    for (CombSection& section : combs) {
        if (DataRef* ref = section.findDataRef(index)) return ref;
    }
    return nullptr;
}

void CombBank::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (CombSection& section : combs) {
        if (section.updateDataView(dataRefIndex)) return;
    }
}

void CombBank::prepareObjects(const PrepareChange& change) {
    // A comb not yet set up is reset even when nothing else calls for it.
    const bool forced = change.sampleRateChanged || change.blockSizeChanged || change.forced;
    // Repeated here because the limit is in samples and so changes with the sample rate.
    limitCombReads();
    for (std::size_t k : bankLayout.runOrder) combs[k].prepare(getEngine(), forced);
}

// ---------------------------------------------------------------------------------------------
// Block

void CombBank::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    // An empty block must leave before the first control sample is read below.
    if (frames == 0) return;
    const auto count = static_cast<std::size_t>(frames);

    double* product = work[Product].data();
    const double* size = block.in[sizeInput];
    const double* scale = block.in[scaleInput];
    // Two controls that hold give a product that holds, found without computing it per sample;
    // only a NaN product (which never holds) needs every sample.
    product[0] = size[0] * scale[0];
    bool productHolds = tankmath::holds(size, count) && tankmath::holds(scale, count) && product[0] == product[0];
    if (!productHolds) {
        productHolds = true;
        // The loop does not stop at the first difference, because the per-sample path needs every
        // product filled in.
        for (std::size_t n = 0; n < count; ++n) {
            product[n] = size[n] * scale[n];
            productHolds &= product[n] == product[0];
        }
    }

    double* delay = work[Delay].data();
    for (std::size_t k : bankLayout.runOrder) {
        const CombOutput& target = combOutputs[k];
        double* out = target.work ? work[target.index].data() : block.out[target.index];
        const double factorMs = bankLayout.delayFactorMs[k];
        // A product that holds over the block (NaN never does) gives every sample the same delay.
        if (productHolds) {
            // At 48000 Hz, a product of 1.5 on a 110 ms comb gives 7920 samples; a product of 10
            // would give 52800 and is held at 48000.
            combs[k].processAtDelay(block.in[k], delaySamples(product[0], factorMs), out, count, target.gain);
        } else {
            // One delay buffer serves all the combs, so it is refilled before each of them runs.
            for (std::size_t n = 0; n < count; ++n) delay[n] = delaySamples(product[n], factorMs);
            combs[k].process(block.in[k], delay, out, count, target.gain);
        }
    }

    const double* first = work[FirstTerm].data();
    const double* second = work[FirstTerm + 1].data();
    const double* third = work[FirstTerm + 2].data();
    const double* fourth = work[FirstTerm + 3].data();
    double* summed = block.out[summedOutput];
    for (std::size_t n = 0; n < count; ++n) {
        const double sum = ((first[n] + second[n]) + third[n]) + fourth[n];
        // Terms of 1, 0.5, 0.25 and 0.25 sum to 2 and leave as -0.71.
        summed[n] = -sum * outputScale;
    }
}

} // namespace Patchkit
