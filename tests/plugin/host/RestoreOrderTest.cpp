// A control moved before a program or state is loaded never lands on it afterwards, whichever
// road the value took and whether blocks ran before (and are held out) or not; a value set after
// the load still wins. While no block runs, a save answers what was last set, including what
// still waits for a block.

#include "tests/plugin/host/HostFixture.h"
#include "plugin/host/FloatParameter.h"
#include "runtime/Log.h"
#include "runtime/PatcherState.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
using plumora::test::renderBlocks;

constexpr int blockFrames = 256;
constexpr double movedDecay = 10.0;
constexpr double laterDecay = 33.0;
/** A value set through a host parameter comes back through its single-precision proportion. */
constexpr double throughAFloat = 1e-4;

Patchkit::ParameterIndex indexOf(PlumoraAudioProcessor& processor, const char* id) {
    auto& core = processor.getCore();
    for (Patchkit::ParameterIndex i = 0; i < core.getNumParameters(); ++i)
        if (std::string(core.getParameterId(i)) == id) return i;
    return Patchkit::INVALID_INDEX;
}

Patchkit::FloatParameter& hostParameter(PlumoraAudioProcessor& processor, const char* id) {
    const auto index = indexOf(processor, id);
    for (auto* parameter : processor.getParameters())
        if (auto* p = dynamic_cast<Patchkit::FloatParameter*>(parameter); p != nullptr && p->getPatchIndex() == index)
            return *p;
    throw std::runtime_error(std::string("no host parameter ") + id);
}

/** What the patch itself holds, read without settling anything. */
double held(PlumoraAudioProcessor& processor, const char* id) {
    return processor.getCore().getEngine().getPatcher()->getParameterValue(indexOf(processor, id));
}

/** What a save holds. */
double saved(PlumoraAudioProcessor& processor, const char* id) {
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const juce::var document = juce::JSON::parse(juce::String::fromUTF8(static_cast<const char*>(block.getData())));
    const juce::var preset = juce::JSON::parse(document["patchkit"].toString());
    return static_cast<double>(preset[id]["value"]);
}

std::unique_ptr<PlumoraAudioProcessor> prepared() {
    auto processor = makeProcessor();
    dispatchPending();
    processor->prepareToPlay(48000.0, blockFrames);
    return processor;
}

float normalised(PlumoraAudioProcessor& processor, double decay) {
    return static_cast<float>(processor.getCore().convertToNormalizedParameterValue(indexOf(processor, "Decay"), decay));
}

// The roads a value takes into the patch.
struct ValueRoad {
    const char* name;
    std::function<void(PlumoraAudioProcessor&, double)> set;
};

void setOnMessageThread(PlumoraAudioProcessor& processor, double decay) {
    hostParameter(processor, "Decay").setValue(normalised(processor, decay));
}

void setOnAudioThread(PlumoraAudioProcessor& processor, double decay) {
    // As a host's automation or an LV2 port applied in its run call: the audio thread's slot.
    std::thread([&] {
        const Orvale::AudioThreadScope audioThread;
        hostParameter(processor, "Decay").setValue(normalised(processor, decay));
    }).join();
}

void setBehindAFullQueue(PlumoraAudioProcessor& processor, double decay) {
    // A client that filled the incoming queue: the value waits in its overflow slot.
    auto& volume = hostParameter(processor, "Volume");
    for (int i = 0; i < 400; ++i) volume.setValue(i % 2 == 0 ? 0.25f : 0.5f);
    setOnMessageThread(processor, decay);
}

const ValueRoad valueRoads[] = {
    {"a host parameter set on the message thread", setOnMessageThread},
    {"a host parameter set on the audio thread", setOnAudioThread},
    {"a host parameter set behind a full queue", setBehindAFullQueue},
};

// The roads a restore takes.
struct Restore {
    const char* name;
    /** Applies the restore; answers the Decay it brings. */
    std::function<double(PlumoraAudioProcessor&)> apply;
};

/** A program whose Decay differs from the moved and the later value, and that Decay. */
std::pair<int, double> programToLoad() {
    auto reference = prepared();
    for (int program = 1; program < reference->getNumPresets(); ++program) {
        reference->setCurrentProgram(program);
        const double decay = saved(*reference, "Decay");
        if (decay != movedDecay && decay != laterDecay && decay != saved(*prepared(), "Decay")) return {program, decay};
    }
    return {-1, 0.0};
}

std::string stateWithDecay(double decay) {
    auto reference = prepared();
    setOnMessageThread(*reference, decay);
    juce::MemoryBlock block;
    reference->getStateInformation(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

const Restore restores[] = {
    {"a factory program",
     [](PlumoraAudioProcessor& processor) {
         static const auto program = programToLoad();
         processor.setCurrentProgram(program.first);
         return program.second;
     }},
    {"a host state",
     [](PlumoraAudioProcessor& processor) {
         static const std::string state = stateWithDecay(80.0);
         juce::String error;
         EXPECT_TRUE(processor.restoreState(state.data(), static_cast<int>(state.size()), &error)) << error;
         return 80.0;
     }},
    {"a program tree from the page",
     [](PlumoraAudioProcessor& processor) {
         auto tree = std::make_unique<Patchkit::PatcherState>();
         tree->getSubState("Decay").add("value", 70.0);
         EXPECT_TRUE(processor.getCore().setPresetSync(std::move(tree)));
         return 70.0;
     }},
};

enum class Blocks { Stopped, HeldOut };

/** Blocks either never ran on another thread, or ran there a moment ago and are held out (as a
    host does while it restores): the restore then waits for the next block. */
void arrange(PlumoraAudioProcessor& processor, Blocks blocks) {
    if (blocks == Blocks::HeldOut) {
        renderBlocks(processor, 1, blockFrames, true);
    }
}

void expectEverywhere(PlumoraAudioProcessor& processor, double decay, const std::string& where) {
    EXPECT_NEAR(held(processor, "Decay"), decay, throughAFloat) << where << ": what plays";
    EXPECT_EQ(hostParameter(processor, "Decay").getValue(), normalised(processor, decay)) << where << ": the host's control";
    EXPECT_NEAR(saved(processor, "Decay"), decay, throughAFloat) << where << ": what a save holds";
}

/** Every value road, restore and way of running blocks, each on a processor of its own. */
void forEveryCase(const std::function<void(PlumoraAudioProcessor&, Blocks, const ValueRoad&, const Restore&,
                                           const std::string&)>& check) {
    for (const Blocks blocks : {Blocks::Stopped, Blocks::HeldOut})
        for (const auto& road : valueRoads)
            for (const auto& restore : restores) {
                const std::string where = std::string(restore.name) + " and " + road.name +
                                          (blocks == Blocks::Stopped ? ", no blocks" : ", blocks held out");
                auto processor = prepared();
                arrange(*processor, blocks);
                check(*processor, blocks, road, restore, where);
            }
}

TEST(RestoreOrder, AValueSetBeforeARestoreNeverLandsOnItWhateverTheRoads) {
    forEveryCase([](PlumoraAudioProcessor& processor, Blocks blocks, const ValueRoad& road, const Restore& restore,
                    const std::string& where) {
        const double before = held(processor, "Decay");
        road.set(processor, movedDecay);
        const double brought = restore.apply(processor);
        if (blocks == Blocks::HeldOut) {
            EXPECT_EQ(held(processor, "Decay"), before) << where << ": the restore waits for a block";
        }
        renderBlocks(processor, 3, blockFrames, true);
        dispatchPending(20);
        expectEverywhere(processor, brought, where);
    });
}

TEST(RestoreOrder, AValueSetAfterARestoreWinsOverIt) {
    forEveryCase([](PlumoraAudioProcessor& processor, Blocks, const ValueRoad& road, const Restore& restore,
                    const std::string& where) {
        restore.apply(processor);
        road.set(processor, laterDecay);
        renderBlocks(processor, 3, blockFrames, true);
        dispatchPending(20);
        expectEverywhere(processor, laterDecay, where);
    });
}

TEST(RestoreOrder, ASaveWhileNoBlockRunsHoldsWhatWasLastSet) {
    for (const auto& road : valueRoads) {
        auto processor = prepared();
        road.set(*processor, movedDecay);
        EXPECT_NEAR(saved(*processor, "Decay"), movedDecay, throughAFloat) << road.name;
        EXPECT_EQ(hostParameter(*processor, "Decay").getValue(), normalised(*processor, movedDecay)) << road.name;
    }
}

TEST(RestoreOrder, AFlushOfNoFramesMakesTheValuesItCarriesThePatchs) {
    // A VST3 host hands parameter changes over in a block of no frames while stopped; a save
    // right after it, within the moment blocks still count as running, holds them.
    auto processor = prepared();
    arrange(*processor, Blocks::HeldOut);
    std::thread([&] {
        const Orvale::AudioThreadScope audioThread;
        hostParameter(*processor, "Decay").setValue(normalised(*processor, movedDecay));
        juce::AudioBuffer<float> empty(2, 0);
        juce::MidiBuffer midi;
        processor->processBlock(empty, midi);
    }).join();
    EXPECT_NEAR(held(*processor, "Decay"), movedDecay, throughAFloat);
    EXPECT_NEAR(saved(*processor, "Decay"), movedDecay, throughAFloat);
}

// A restore names only what its tree holds: a value set just before it of a parameter it does
// not name (factory programs hold neither Amount nor Volume) stays, whether blocks run, are held
// out or never came, and also when the value and the program come in one call.
TEST(RestoreOrder, APartialRestoreKeepsTheValueSetJustBeforeItOfAParameterItDoesNotName) {
    constexpr double volume = -9.0;
    const auto program = programToLoad();
    ASSERT_GE(program.first, 0);
    enum class Run { None, HeldOut, Running };
    for (const Run run : {Run::None, Run::HeldOut, Run::Running})
        for (const bool oneCall : {false, true}) {
            const std::string where = std::string(run == Run::None ? "no blocks" : run == Run::HeldOut ? "blocks held out" : "blocks running") +
                                      (oneCall ? ", one call" : "");
            auto processor = prepared();
            if (run != Run::None) renderBlocks(*processor, 1, blockFrames, true);
            const auto apply = [&] {
                hostParameter(*processor, "Volume").setValue(static_cast<float>(
                    processor->getCore().convertToNormalizedParameterValue(indexOf(*processor, "Volume"), volume)));
                processor->setCurrentProgram(program.first);
            };
            if (oneCall) {
                juce::MessageManager::callAsync(apply);
                dispatchPending(20);
            } else {
                apply();
            }
            if (run == Run::Running) renderBlocks(*processor, 1, blockFrames, true);
            EXPECT_NEAR(saved(*processor, "Volume"), volume, throughAFloat) << where << ": a save before the next block";
            renderBlocks(*processor, 3, blockFrames, true);
            dispatchPending(20);
            EXPECT_NEAR(held(*processor, "Volume"), volume, throughAFloat) << where << ": what plays";
            EXPECT_NEAR(saved(*processor, "Volume"), volume, throughAFloat) << where << ": what a save holds";
            EXPECT_NEAR(held(*processor, "Decay"), program.second, throughAFloat) << where << ": the program's own value";
        }
}

// A plug-in never prepared (a VST3 component never activated, a processor a host made and did
// not start) saves what was set on it, and a value set before a restore loses to the restore.
TEST(RestoreOrder, APluginNeverPreparedSavesWhatWasLastSet) {
    auto processor = makeProcessor();
    dispatchPending();
    setOnMessageThread(*processor, movedDecay);
    EXPECT_NEAR(saved(*processor, "Decay"), movedDecay, throughAFloat);
    const auto program = programToLoad();
    processor->setCurrentProgram(program.first);
    EXPECT_NEAR(saved(*processor, "Decay"), program.second, throughAFloat);
    setOnMessageThread(*processor, laterDecay);
    EXPECT_NEAR(saved(*processor, "Decay"), laterDecay, throughAFloat);
    EXPECT_EQ(hostParameter(*processor, "Decay").getValue(), normalised(*processor, laterDecay));
    juce::MemoryBlock state;
    processor->getStateInformation(state);

    auto other = makeProcessor();
    dispatchPending();
    setOnMessageThread(*other, movedDecay);
    ASSERT_TRUE(other->restoreState(state.getData(), static_cast<int>(state.getSize()), nullptr));
    EXPECT_NEAR(saved(*other, "Decay"), laterDecay, throughAFloat);
    // Prepared at last: the first block plays the restore, not the move before it.
    other->prepareToPlay(48000.0, blockFrames);
    renderBlocks(*other, 1, blockFrames, true);
    EXPECT_NEAR(held(*other, "Decay"), laterDecay, throughAFloat);
}

// A host that stops and saves at once (within the moment blocks still counted as running) stores
// what was set since the last block.
TEST(RestoreOrder, ASaveRightAfterTheLastBlockHoldsWhatWasSetSince) {
    static const std::string state = stateWithDecay(86.0);
    auto processor = prepared();
    renderBlocks(*processor, 4, blockFrames, true);
    ASSERT_TRUE(processor->restoreState(state.data(), static_cast<int>(state.size()), nullptr));
    setOnMessageThread(*processor, 32.25);
    EXPECT_NEAR(saved(*processor, "Decay"), 32.25, throughAFloat);
    setOnMessageThread(*processor, 42.25);
    setOnMessageThread(*processor, 55.25);
    EXPECT_NEAR(saved(*processor, "Decay"), 55.25, throughAFloat);
}

/** A client of the engine beside the processor, as the editor is: records what it hears. */
struct Listener : Patchkit::EventHandler {
    std::atomic<int> announced{0};
    std::vector<Patchkit::ParameterEvent> heard;
    void eventsAvailable() override { announced.fetch_add(1); }
    void handleParameterEvent(const Patchkit::ParameterEvent& event) override { heard.push_back(event); }
};

TEST(RestoreOrder, ARestoreWaitingForABlockIsHeardByEveryClientWithoutOne) {
    auto processor = prepared();
    Listener page;
    auto channel = processor->getCore().getEngine().createParameterInterface(
        Patchkit::ParameterEventInterface::AsyncMultiProducer, &page);
    arrange(*processor, Blocks::HeldOut);
    channel->drainEvents();
    page.heard.clear();
    const int announcedBefore = page.announced.load();

    auto tree = std::make_unique<Patchkit::PatcherState>();
    tree->getSubState("Decay").add("value", 70.0);
    ASSERT_TRUE(processor->getCore().setPresetSync(std::move(tree)));
    EXPECT_NE(held(*processor, "Decay"), 70.0) << "the restore took the road that waits for a block";
    // No block runs: the client is told, and its drain hears the restored value.
    EXPECT_GT(page.announced.load(), announcedBefore);
    channel->drainEvents();
    const auto decay = indexOf(*processor, "Decay");
    bool heardDecay = false;
    for (const auto& event : page.heard) heardDecay = heardDecay || (event.index == decay && event.value == 70.0);
    EXPECT_TRUE(heardDecay);
    channel.reset();
}

} // namespace
