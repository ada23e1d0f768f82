// The reverb patch behind the front object, as the host layer runs it: installed through
// setPatcher, prepared, and fed float blocks.

#include "patch/reverbpatch.h"
#include "runtime/CoreObject.h"
#include "runtime/EventHandler.h"
#include "runtime/ParameterEventInterface.h"
#include "tests/patch/EventTrace.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Patchkit;

namespace {

// Collects what the engine sends the front object's channel.
class RecordingHandler final : public EventHandler {
public:
    std::vector<std::string> received;
    void eventsAvailable() override {}
    void handleParameterEvent(const ParameterEvent& event) override {
        received.push_back("parameter " + std::to_string(event.index));
    }
    void handleStartupEvent(const StartupEvent& event) override {
        received.push_back(event.type == StartupEvent::Begin ? "Begin" : "End");
    }
    void drain() {
        if (parameterInterface != nullptr) parameterInterface->drainEvents();
    }
};

struct FrontRig {
    RecordingHandler handler;
    CoreObject core{&handler};
    reverbpatch* patch = new reverbpatch();  // owned by the engine once installed
    double rate;
    SampleIndex block;
    std::vector<float> inL, inR;
    std::vector<std::vector<float>> out;

    explicit FrontRig(double sampleRate = 48000.0, SampleIndex blockSize = 64, EventObserver* observer = nullptr)
        : rate(sampleRate), block(blockSize) {
        patch->setEventObserver(observer);  // before installation, so that it sees the start-up
        core.setPatcher(UniquePtr<PatcherInterface>(patch));
        core.prepareToProcess(rate, block, false);
        inL.assign(block, 0.0f);
        inR.assign(block, 0.0f);
        out.assign(4, std::vector<float>(block, 0.0f));
    }
    void run() { run(block); }
    void run(SampleIndex frames) {
        const float* ins[] = {inL.data(), inR.data()};
        float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        core.process(ins, 2, outs, 4, frames);
    }
    /** A different sine on each channel, continuing from block to block. */
    void fillSine(int blockNumber) {
        for (SampleIndex n = 0; n < block; ++n) {
            const double t = double(n + block * SampleIndex(blockNumber));
            inL[n] = static_cast<float>(std::sin(0.1 * t));
            inR[n] = static_cast<float>(0.5 * std::cos(0.07 * t));
        }
    }
    /** Parameter changes go through the front object's channel and arrive with the next block. */
    void setParameter(ParameterIndex index, double value) { core.setParameterValue(index, value, 0.0); }
};

const std::vector<int> sortedBangs{8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                   23, 24, 25, 27, 12, 5,  6,  0,  2,  4,  3,  7,  26};

} // namespace

TEST(ReverbPatchEndToEnd, FirstBlockDispatchesTheStartUpInItsFixedOrder) {
    plumora::test::EventTrace trace;
    FrontRig rig(48000.0, 64, &trace);
    rig.run();
    rig.patch->setEventObserver(nullptr);

    // What the patch received, in order: [kind, who, value].
    struct Event {
        std::string kind, who;
        double value;
    };
    std::vector<Event> events;
    for (const auto& call : trace.calls) {
        const auto dot = call.seam.rfind('.');
        const std::string kind = call.seam.substr(dot + 1);
        if (kind == "dataref" || kind == "clock" || kind == "bang") {
            events.push_back({kind, call.seam.substr(0, dot), call.values.at(0)});
        }
    }
    std::size_t at = 0;
    const auto next = [&] { return at < events.size() ? events[at] : Event{"none", "", 0}; };

    // 1. The announcements of allocateDataRefs, the root's two lines last.
    while (next().kind == "dataref") ++at;
    ASSERT_GE(at, 2u);
    EXPECT_EQ(events[at - 2].value, 0.0);
    EXPECT_EQ(events[at - 1].value, 1.0);

    // 2. The members' own start-up events, in member order.
    const auto memberPlace = [&](const std::string& who) {
        const std::string member = who.substr(0, who.find('/'));
        const auto slots = rig.patch->children();
        const auto found = std::find_if(slots.begin(), slots.end(), [&](const ChildSlot& s) { return member == s.presetName; });
        return found - slots.begin();
    };
    std::ptrdiff_t lastPlace = -1;
    int voiceLoadBangs = 0;
    while (next().kind == "clock" && next().who != "reverbpatch") {
        const std::ptrdiff_t place = memberPlace(next().who);
        EXPECT_GE(place, lastPlace) << next().who;
        lastPlace = place;
        voiceLoadBangs += next().who == "p_obj-226" ? 1 : 0;
        ++at;
    }
    EXPECT_EQ(voiceLoadBangs, 6);

    // 3. The root's thirteen start-up sends, 4. the 27 bangs in the sorted order.
    for (const ClockId id : reverbpatch::startupClockIds) {
        EXPECT_EQ(next().kind + " " + next().who, "clock reverbpatch");
        EXPECT_EQ(next().value, static_cast<double>(id));
        ++at;
    }
    for (const int index : sortedBangs) {
        EXPECT_EQ(next().kind, "bang");
        EXPECT_EQ(next().value, index);
        ++at;
    }
    // 5. The announcements of the preparation, then 6. the first ticks of the clocks that the
    // start-up events switched on, due at once and so after everything queued before them: the
    // random delay's two draw clocks (channel 2 first) and the modulated diffuser's rate clock.
    while (next().kind == "dataref") ++at;
    for (const char* who : {"OUT/EXT/del", "OUT/EXT/del", "OUT/EXT/Blur~"}) {
        EXPECT_EQ(next().kind + " " + next().who, std::string("clock ") + who);
        ++at;
    }
    EXPECT_EQ(at, events.size());

    // The clients see the bangs' reports between the start-up notices.
    rig.handler.drain();
    std::vector<std::string> expected{"Begin"};
    for (const int index : sortedBangs) expected.push_back("parameter " + std::to_string(index));
    expected.push_back("End");
    EXPECT_EQ(rig.handler.received, expected);
}

TEST(ReverbPatchEndToEnd, BypassOnePassesTheHeldBackInputExactly) {
    FrontRig rig;
    rig.run();
    rig.setParameter(27, 1.0);
    for (int b = 0; b < 30; ++b) rig.run();  // the 30 ms ramp is 1440 frames
    for (int b = 0; b < 3; ++b) {
        rig.fillSine(b);
        rig.run();
        const double* dryLeft = rig.patch->blockSignal(reverbpatch::DryLeft);
        const double* dryRight = rig.patch->blockSignal(reverbpatch::DryRight);
        for (SampleIndex n = 0; n < rig.block; ++n) {
            EXPECT_EQ(rig.out[0][n], static_cast<float>(dryLeft[n]));
            EXPECT_EQ(rig.out[1][n], static_cast<float>(dryRight[n]));
        }
    }
}

TEST(ReverbPatchEndToEnd, BypassZeroGivesTheMixerOutputAndAQuarterMixesThreeToOne) {
    FrontRig rig;
    for (int b = 0; b < 20; ++b) {
        rig.fillSine(b);
        rig.run();
        const double* mixed = rig.patch->blockSignal(reverbpatch::MixedLeft);
        for (SampleIndex n = 0; n < rig.block; ++n) EXPECT_EQ(rig.out[0][n], static_cast<float>(mixed[n]));
    }
    rig.setParameter(27, 1.0);
    bool sawQuarter = false;
    for (int b = 20; b < 45; ++b) {
        rig.fillSine(b);
        rig.run();
        const double* bypass = rig.patch->blockSignal(reverbpatch::BypassRamp);
        const double* mixed = rig.patch->blockSignal(reverbpatch::MixedLeft);
        for (SampleIndex n = 0; n < rig.block; ++n) {
            if (std::fabs(bypass[n] - 0.25) > 1e-12) continue;
            sawQuarter = true;
            const double* dry = rig.patch->blockSignal(reverbpatch::DryLeft); // the input, held back
            EXPECT_EQ(rig.out[0][n], static_cast<float>(0.75 * mixed[n] + 0.25 * dry[n]));
        }
    }
    EXPECT_TRUE(sawQuarter);
}

TEST(ReverbPatchEndToEnd, PredelayKeepsItsMillisecondsWhenTheHostPreparesAgain) {
    FrontRig rig(44100, 256);
    rig.run();
    rig.setParameter(6, 100.0);
    for (int b = 0; b < 20; ++b) rig.run();
    EXPECT_DOUBLE_EQ(rig.patch->ramp(8).currentValue(), 4410.0);
    ASSERT_TRUE(rig.core.prepareToProcess(96000, 256, false));
    EXPECT_DOUBLE_EQ(rig.patch->ramp(8).currentValue(), 9600.0);
    EXPECT_EQ(rig.patch->predelayLine(0).storageFrames(), 65536u);
}

TEST(ReverbPatchEndToEnd, SteadyStateBlocksAllocateNothing) {
    FrontRig rig(48000, 64);
    for (int b = 0; b < 8; ++b) rig.run();
    rig.fillSine(0);
    rig.setParameter(7, 40.0);
    rig.run();
    plumora::test::ExpectNoAllocations guard("10 000 blocks through the front object, with ramp turnover");
    for (int b = 0; b < 10000; ++b) {
        if (b % 100 == 0) rig.setParameter(7, b % 200 == 0 ? 30.0 : 70.0);
        rig.run();
    }
}

TEST(ReverbPatchEndToEnd, AnOverlongBlockGoesThroughInPreparedSizePieces) {
    // The patch itself answers an over-long block with silence (the lifecycle tests); behind the
    // front object such a block never reaches it whole.
    FrontRig rig(48000, 64);
    rig.run();
    std::vector<float> in(1000, 0.25f);
    std::vector<std::vector<float>> out(4, std::vector<float>(1000, 5.0f));
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    const SampleIndex before = rig.patch->getSampleCount();
    rig.core.process(ins, 2, outs, 4, 1000);
    EXPECT_EQ(rig.patch->getSampleCount(), before + 1000);
    for (const auto& channel : out) {
        for (const float v : channel) ASSERT_TRUE(std::isfinite(v) && v != 5.0f);
    }
}
