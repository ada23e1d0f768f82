/*
 * Drives a complete processor as a host would and checks what comes back: buses, programs,
 * latency, parameter notices, audio and thread behaviour. Most tests take a new processor from the
 * fixture, while those that need an altered patch description, other presets or a subclass build
 * their own. Parameter and program changes enter through the host interface or the core, pass
 * through rendered blocks or the message queue, and are read back from the patch or from a
 * listener. Notices reach that listener only when the message queue is dispatched, so tests
 * dispatch or settle before they look.
 */
#include "editor/PluginBundle.h"
#include "tests/plugin/host/HostFixture.h"
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <pthread.h>

namespace {

using plumora::test::dispatchPending;
using plumora::test::dispatchUntil;
using plumora::test::HostListener;
using plumora::test::makeProcessor;
using plumora::test::patchValue;
using plumora::test::renderBlocks;
using plumora::test::settle;

// Position of Decay in the patch's own numbering. The host's list holds fewer parameters and has
// the same one at position 1, so the tests below use decayIndex towards the core and 1 towards the
// host.
constexpr Patchkit::ParameterIndex decayIndex = 3;

// Each test gets its own processor, so no program, latency or listener carries over from one test
// to the next.
class Processor : public ::testing::Test {
protected:
    void SetUp() override {
        processor = makeProcessor();
        // Run before the test body attaches a listener; otherwise these notices would be counted
        // as results of the test.
        dispatchPending(); // the start-up events of the installation
    }
    std::unique_ptr<PlumoraAudioProcessor> processor;
};

TEST_F(Processor, IdentityBusesAndLayouts) {
    EXPECT_EQ(processor->getName(), "Plumora Reverb Vode");
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    EXPECT_GT(processor->getTailLengthSeconds(), 1.0);
    ASSERT_EQ(processor->getBusCount(true), 1);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getBus(true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor->getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    // A count of 0 leaves the bus out altogether instead of adding an empty one, so layout(0, 2)
    // asks for a processor without an input bus.
    auto layout = [](int in, int out) {
        juce::AudioProcessor::BusesLayout l;
        if (in > 0) l.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(in));
        if (out > 0) l.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(out));
        return l;
    };
    // The rule the seven cases pin down: one or two channels in and exactly two out. Three inputs,
    // a mono or four-channel output and a missing bus on either side are refused.
    EXPECT_TRUE(processor->isBusesLayoutSupported(layout(1, 2)));
    EXPECT_TRUE(processor->isBusesLayoutSupported(layout(2, 2)));
    EXPECT_FALSE(processor->isBusesLayoutSupported(layout(3, 2)));
    EXPECT_FALSE(processor->isBusesLayoutSupported(layout(2, 1)));
    EXPECT_FALSE(processor->isBusesLayoutSupported(layout(2, 4)));
    EXPECT_FALSE(processor->isBusesLayoutSupported(layout(0, 2)));
    EXPECT_FALSE(processor->isBusesLayoutSupported(layout(2, 0)));
    EXPECT_TRUE(processor->setBusesLayout(layout(1, 2)));
    EXPECT_EQ(processor->getTotalNumInputChannels(), 1);
}

TEST(ProcessorBuses, NamedBusesInFirstSeenOrderAndTheFallbackToTheCore) {
    // Signal inlets are gathered into buses by their bus name, and those without one go to Input.
    // Inlet 1 alone makes the mono bus Side. Inlet 3 is an event and carries no audio. Inlets 2, 4
    // and 5 name no bus, yet Input is expected with two channels; inlet 4 is the one without a
    // tag. Side comes first because its inlet does.
    nlohmann::json description = Patchkit::patcherDescription();
    description["inlets"] = nlohmann::json::array({
        {{"type", "signal"}, {"index", 1}, {"tag", "in1"}, {"meta", {{"bus", "Side"}}}},
        {{"type", "signal"}, {"index", 2}, {"tag", "in2"}, {"meta", ""}},
        {{"type", "event"}, {"index", 3}, {"tag", "in3"}},
        {{"type", "signal"}, {"index", 4}},
        {{"type", "signal"}, {"index", 5}, {"tag", "in5"}},
    });
    auto processor = makeProcessor(description, Patchkit::patcherPresets());
    ASSERT_EQ(processor->getBusCount(true), 2);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Side");
    EXPECT_EQ(processor->getBus(true, 0)->getDefaultLayout().size(), 1);
    EXPECT_EQ(processor->getBus(true, 1)->getName(), "Input");
    EXPECT_EQ(processor->getBus(true, 1)->getDefaultLayout().size(), 2);

    // With no usable inlet list the processor still needs an input bus, so it gets a single one as
    // wide as the core's input count.
    description["inlets"] = "not an array";
    processor = makeProcessor(description, Patchkit::patcherPresets());
    ASSERT_EQ(processor->getBusCount(true), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getDefaultLayout().size(),
              static_cast<int>(processor->getCore().getNumInputChannels()));
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(false, 0)->getDefaultLayout().size(),
              static_cast<int>(processor->getCore().getNumOutputChannels()));
}

TEST_F(Processor, DefaultProgramAtConstruction) {
    ASSERT_NE(processor->getDefaultProgramTree(), nullptr);
    const auto& program = processor->pluginData.program;
    EXPECT_EQ(program.type, 0);
    EXPECT_EQ(program.index, 0);
    EXPECT_EQ(program.name, "Factory/Default");
    auto* values = program.values.getDynamicObject();
    ASSERT_NE(values, nullptr);
    // The stored program holds only the six values the preset names. The conversion further down,
    // asked for everything, gives eight, as many as the host has parameters, and leaves out
    // internal keys and the unpublished Size.
    EXPECT_EQ(values->getProperties().size(), 6);
    const std::pair<const char*, double> expected[] = {{"Sphere", 0}, {"Decay", 50}, {"Azimuth", 0},
                                                      {"Elevation", 0}, {"Width", 100}, {"Bypass", 0}};
    for (const auto& [name, value] : expected) EXPECT_EQ(static_cast<double>(values->getProperty(name)), value) << name;

    const juce::var all = processor->toJSON(*processor->getDefaultProgramTree(), true);
    EXPECT_EQ(all.getDynamicObject()->getProperties().size(), 8);
    EXPECT_FALSE(all.hasProperty("__sps"));
    EXPECT_FALSE(all.hasProperty("Size"));
    // D-Sphere_debug 1 from the default program, Contour_Std 1.
    EXPECT_EQ(processor->getCore().getParameterValue(26), 1.0);
    EXPECT_EQ(processor->getCore().getParameterValue(2), 1.0);
}

TEST_F(Processor, ProgramsAreNumberedForTheEditorAndNoneAreOfferedToTheHost) {
    // The host is told there are no programs, although names 0 to 37 resolve and setCurrentProgram
    // accepts them. The base class numbers differently: its 0 is the initial state, which is -1
    // here.
    EXPECT_EQ(processor->getNumPrograms(), 0);
    EXPECT_EQ(processor->getProgramName(0), "Factory/Default");
    EXPECT_EQ(processor->getProgramName(1), "Factory/Room/Small Room Front");
    EXPECT_EQ(processor->getProgramName(37), "Factory/Instrument/Vocal Classic Top");
    EXPECT_EQ(processor->getProgramName(38), "");
    EXPECT_EQ(processor->getProgramName(-2), "");
    EXPECT_EQ(processor->Patchkit::JuceAudioProcessor::getProgramName(0), "initial");
    EXPECT_EQ(processor->Patchkit::JuceAudioProcessor::getProgramName(39), "");
    EXPECT_EQ(processor->getCurrentProgram(), -1);

    // A value the preset does not mention must survive the program change, so Amount is moved to
    // 40 first and has to read 40 after program 1 has set Decay to 0.
    processor->getCore().setParameterValue(7, 40.0, 0.0); // Amount, not named by the preset
    settle(*processor);
    processor->setCurrentProgram(1); // applied at once
    EXPECT_EQ(processor->getCurrentProgram(), 1);
    EXPECT_EQ(patchValue(*processor, "Decay"), 0.0);
    EXPECT_EQ(patchValue(*processor, "Amount"), 40.0);

    processor->setCurrentProgram(2);
    EXPECT_EQ(patchValue(*processor, "Azimuth"), -180.0); // Small Room Rear
    // One past the last program: the number is kept as the current program, but no value moves, so
    // Azimuth stays at the -180 that program 2 set.
    processor->setCurrentProgram(38);
    EXPECT_EQ(processor->getCurrentProgram(), 38);
    EXPECT_EQ(patchValue(*processor, "Azimuth"), -180.0);
    processor->setCurrentProgram(-1); // the patch as built
    EXPECT_EQ(processor->getCurrentProgram(), -1);
    EXPECT_EQ(patchValue(*processor, "Azimuth"), 0.0);
    EXPECT_EQ(patchValue(*processor, "Decay"), 50.0);
    // No expectation follows: the extremes only have to return. Adding one to the largest int, or
    // taking one from the smallest, would overflow.
    processor->setCurrentProgram(std::numeric_limits<int>::max());
    processor->setCurrentProgram(std::numeric_limits<int>::min());
}

TEST(ProcessorPrograms, OneFactoryProgramIsTheDefaultAppliedWithTheNextBlock) {
    // With a single preset the naming and numbering change: the program is called Default without
    // the Factory prefix, and it is current from the start, where the full set starts at -1.
    const nlohmann::json presets = nlohmann::json::array({Patchkit::patcherPresets()[0]});
    auto processor = makeProcessor(Patchkit::patcherDescription(), presets);
    EXPECT_EQ(processor->getProgramName(0), "Default");
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    processor->prepareToPlay(48000.0, 512);
    processor->getCore().setParameterValue(decayIndex, 10.0, 0.0);
    renderBlocks(*processor, 1, 512);
    processor->setCurrentProgram(0);
    // Reads the engine's patcher directly, so it shows what the audio side has taken over.
    // patchValue also sees a program that is still waiting, and the two can therefore differ
    // between setCurrentProgram and the next block.
    const auto held = [&] { return processor->getCore().getEngine().getPatcher()->getParameterValue(decayIndex); };
    // Still the 10 set by hand: the program is only queued, and the block rendered next brings
    // Decay to 50.
    EXPECT_EQ(held(), 10.0);
    renderBlocks(*processor, 1, 512);
    EXPECT_EQ(held(), 50.0);
    EXPECT_EQ(patchValue(*processor, "Decay"), 50.0);

    // While no block runs, a save holds the program waiting for the next block.
    processor->getCore().setParameterValue(decayIndex, 10.0, 0.0);
    renderBlocks(*processor, 1, 512);
    processor->setCurrentProgram(0);
    EXPECT_EQ(held(), 10.0);
    EXPECT_EQ(patchValue(*processor, "Decay"), 50.0);
}

TEST(ProcessorPrograms, PresetsOfAnotherShapeGiveNoDefaultProgram) {
    // In turn: null, an empty array, an object, an array of numbers, and an entry that has a name
    // but no preset. Each must leave the default tree null and the program values void, without an
    // exception from construction.
    for (const nlohmann::json& presets :
         {nlohmann::json(), nlohmann::json::array(), nlohmann::json::object(), nlohmann::json::array({1, 2}),
          nlohmann::json::array({{{"name", "x"}}})}) {
        SCOPED_TRACE(presets.dump());
        auto processor = makeProcessor(Patchkit::patcherDescription(), presets);
        EXPECT_EQ(processor->getDefaultProgramTree(), nullptr);
        EXPECT_TRUE(processor->pluginData.program.values.isVoid());
        processor->setCurrentProgram(0); // nothing to apply
    }
    // An entry without a string name leaves the adapter without a list.
    auto processor = makeProcessor(Patchkit::patcherDescription(),
                                   nlohmann::json::array({{{"preset", {{"Decay", {{"value", 20.0}}}}}}}));
    // The missing name costs only the list. The preset's content is still applied, which is why
    // Decay reads 20 and not the 50 of the patch as built.
    EXPECT_FALSE(processor->hasPresetList());
    EXPECT_EQ(patchValue(*processor, "Decay"), 20.0);
}

TEST_F(Processor, LatencyIsReportedOnEveryPreparation) {
    // Each latency is a sum of three terms. The middle one follows the sample rate at 0.005 of it,
    // with 220.5 rounded to 221 at 44100. The outer two are half a processing block and one sample
    // less than a block. That block stays at 512 for host maxima of 1024 and 8192, and the figures
    // for a maximum of 1 fit a block of 64: 32 + 221 + 63 = 316.
    const struct {
        double rate;
        int block;
        int latency;
    } cases[] = {{48000, 512, 256 + 240 + 511},
                 {44100, 512, 256 + 221 + 511},
                 {96000, 512, 256 + 480 + 511},
                 {192000, 1024, 256 + 960 + 511},
                 {48000, 8192, 256 + 240 + 511},
                 {44100, 1, 32 + 221 + 63}};
    for (const auto& c : cases) {
        processor->prepareToPlay(c.rate, c.block);
        EXPECT_EQ(processor->getLatencySamples(), c.latency) << c.rate << " Hz, " << c.block;
        EXPECT_EQ(processor->getPreparedBlockSize(), c.block);
        EXPECT_EQ(processor->getPreparedSampleRate(), c.rate);
    }
    // Overwrites the reported figure and then repeats the last preparation unchanged. The latency
    // must come back, so preparing may not skip the report because rate and block are the same as
    // before.
    processor->setLatencySamples(0);
    processor->prepareToPlay(44100, 1);
    EXPECT_EQ(processor->getLatencySamples(), 32 + 221 + 63);
}

// A host's large maximum block costs nothing: the memory an instance's preparation keeps (HRIR
// spectra, binaural buffers, delay lines, rings) is the same at maxima of 8192 and 16 384 as at
// 512, where an unbounded processing block would take 16 and 32 times the binaural engine's.
TEST(ProcessorPreparation, KeepsTheMemoryOfA512SampleBlockForLargerHostMaxima) {
    // Bytes still held after preparing, by host maximum. The entry for 512 is the yardstick for
    // the others.
    std::map<int, std::int64_t> held;
    for (int maximum : {512, 1024, 8192, 16384}) {
        // A fresh instance each time: the HRIR set shared between instances lives as long as
        // one holds it, so every preparation here builds its own.
        auto processor = makeProcessor();
        dispatchPending();
        held[maximum] = plumora::test::heldBytesAfter([&] { processor->prepareToPlay(48000.0, maximum); });
        EXPECT_EQ(processor->getWrapper().dspBlockSize, 512) << maximum;
        EXPECT_EQ(processor->getLatencySamples(), 256 + 240 + 511) << maximum;
    }
    // Guards the comparison below: if the counter measured nothing, every figure would be near
    // zero and the sizes would agree without proving anything.
    ASSERT_GT(held[512], 1 << 20);
    // The 10 percent allowance covers small allocations that may grow with the maximum, while a
    // processing block that followed the host would exceed it many times over.
    for (int maximum : {1024, 8192, 16384})
        EXPECT_NEAR(static_cast<double>(held[maximum]), static_cast<double>(held[512]), 0.1 * static_cast<double>(held[512]))
            << "prepared for " << maximum << " against 512";
}

// A rate no host can mean is treated as no rate: preparation returns at once (an infinite rate
// used to make the dry run endless), reports no latency, and blocks still pass without harm.
TEST_F(Processor, ANonFiniteOrAbsurdSampleRateIsPreparedAsNoRate) {
    // Infinity and NaN are not finite, -44100 is finite but negative, and 1.0e7 is finite and
    // positive yet far too high, so a test for finiteness alone would let the last two through.
    for (double rate : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -44100.0, 1.0e7}) {
        SCOPED_TRACE(rate);
        processor->prepareToPlay(rate, 512);
        EXPECT_EQ(processor->getLatencySamples(), 0);
        EXPECT_EQ(processor->getPreparedSampleRate(), 0.0);
        EXPECT_TRUE(std::isfinite(processor->getTailLengthSeconds()));
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 512; ++i) buffer.setSample(0, i, 0.5f);
        processor->processBlock(buffer, midi);
        for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)));
    }
    // The refused rates must leave nothing behind: a normal preparation on the same instance
    // reports the full 1007 samples again.
    processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(processor->getLatencySamples(), 256 + 240 + 511);
}

TEST_F(Processor, ALatencyMessageFromThePatchSetsTheHostLatency) {
    // The message carries a double and the host takes whole samples: 321.9 is cut to 321, not
    // rounded to 322.
    Patchkit::MessageEvent message(Patchkit::JuceAudioProcessor::latencyMessageTag, 0, 0.0, 321.9);
    processor->handleMessageEvent(message);
    EXPECT_EQ(processor->getLatencySamples(), 321);
    // Neither value can be converted to an int, and doing so would be undefined behaviour in C++.
    // Such a message is dropped and the previous latency stands.
    for (double bad : {std::nan(""), 1e300}) {
        processor->handleMessageEvent(Patchkit::MessageEvent(Patchkit::JuceAudioProcessor::latencyMessageTag, 0, 0.0, bad));
        EXPECT_EQ(processor->getLatencySamples(), 321);
    }
    // A message under another tag must not touch the latency, even though its value 5.0 would be a
    // usable one.
    processor->handleMessageEvent(Patchkit::MessageEvent(1234, 0, 0.0, 5.0));
    EXPECT_EQ(processor->getLatencySamples(), 321);
}

TEST_F(Processor, PatchChangesReachTheHostOnTheMessageThreadWithGestures) {
    HostListener host;
    processor->addListener(&host);
    processor->prepareToPlay(48000.0, 512);
    processor->setCurrentProgram(1); // Small Room Front: Decay 50 → 0
    ASSERT_TRUE(dispatchUntil([&] { return host.countFor(1) > 0; }));
    ASSERT_FALSE(host.changes.empty());
    for (const auto& change : host.changes) EXPECT_TRUE(change.onMessageThread);
    // The listener receives the normalised value, so it is compared with the parameter's own
    // getValue and not with the patch's 0 to 100 figure.
    EXPECT_FLOAT_EQ(host.changes.back().value, processor->getParameters()[host.changes.back().index]->getValue());
    // Every change is wrapped in its own begin and end, so gestures and changes come out equal in
    // number and none is left open.
    EXPECT_EQ(host.gesturesBegun, static_cast<int>(host.changes.size()));
    EXPECT_EQ(host.gesturesEnded, host.gesturesBegun);
    EXPECT_FALSE(processor->isApplyingPreset());
    // The listener is a local that is destroyed before the fixture's processor, so it has to be
    // detached first or the processor would keep a dangling pointer.
    processor->removeListener(&host);
}

TEST_F(Processor, AHostChangeNeverComesBackAsAnotherValue) {
    HostListener host;
    processor->addListener(&host);
    processor->prepareToPlay(48000.0, 512);
    // The host speaks in normalised values: 0.25 arrives in the patch as a Decay of 25, which is
    // checked at the end.
    processor->getParameters()[1]->setValue(0.25f); // from the host's automation
    renderBlocks(*processor, 4, 512, true);
    dispatchPending(100);
    // The runtime may report the patch's value again; the host only ever hears its own value.
    for (const auto& change : host.changes)
        if (change.index == 1) {
            EXPECT_FLOAT_EQ(change.value, 0.25f);
        }
    EXPECT_EQ(patchValue(*processor, "Decay"), 25.0);
    processor->removeListener(&host);
}

TEST_F(Processor, StartupEventsUpdateHostParametersWithoutTellingTheHost) {
    HostListener host;
    processor->addListener(&host);
    // Between Begin and End the processor takes parameter events as its own initial state, so they
    // open no gesture and reach no listener.
    processor->handleStartupEvent({0.0, Patchkit::StartupEvent::Begin});
    EXPECT_TRUE(processor->isInStartup());
    processor->handleParameterEvent({decayIndex, 0.0, 70.0, nullptr, nullptr});
    EXPECT_TRUE(host.changes.empty());
    EXPECT_EQ(host.gesturesBegun, 0);
    processor->handleStartupEvent({0.0, Patchkit::StartupEvent::End});
    // The same value of 70 as during start-up, and this time it is announced: once start-up is
    // over, a value equal to the last one is not filtered out.
    processor->handleParameterEvent({decayIndex, 0.0, 70.0, nullptr, nullptr});
    EXPECT_EQ(host.countFor(1), 1);
    EXPECT_EQ(host.gesturesBegun, 1);
    EXPECT_EQ(host.gesturesEnded, 1);
    // Unpublished parameters and indices beyond the patch are ignored.
    processor->handleParameterEvent({0, 0.0, 2.0, nullptr, nullptr});
    processor->handleParameterEvent({Patchkit::INVALID_INDEX, 0.0, 2.0, nullptr, nullptr});
    EXPECT_EQ(host.changes.size(), 1u);
    processor->removeListener(&host);
}

TEST(ProcessorNotify, AParameterThatDoesNotNotifyIsAnnouncedOnlyDuringPresets) {
    nlohmann::json description = Patchkit::patcherDescription();
    // Entry 3 of the description is the parameter that decayIndex names, so the switch applies to
    // Decay alone.
    description["parameters"][3]["meta"] = {{"notify", false}};
    auto processor = makeProcessor(description, Patchkit::patcherPresets());
    dispatchPending();
    HostListener host;
    processor->addListener(&host);
    processor->handleParameterEvent({decayIndex, 0.0, 70.0, nullptr, nullptr});
    EXPECT_EQ(host.countFor(1), 0);
    // Inside a preset the switch is overridden: the identical event that was silent a moment ago
    // now reaches the host, bringing the count from 0 to 1.
    processor->handlePresetEvent({0.0, Patchkit::PresetEvent::SettingBegin});
    processor->handleParameterEvent({decayIndex, 0.0, 70.0, nullptr, nullptr});
    processor->handlePresetEvent({0.0, Patchkit::PresetEvent::SettingEnd});
    EXPECT_EQ(host.countFor(1), 1);
    processor->removeListener(&host);
}

TEST_F(Processor, TrackNameChangesIgnoreLetterCase) {
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Vocals";
    processor->updateTrackProperties(properties);
    EXPECT_TRUE(processor->trackData.changed);
    // The flag describes the latest update only. A name that differs just in case clears it again,
    // and the spelling stored first, Vocals, is kept.
    properties.name = "VOCALS";
    processor->updateTrackProperties(properties);
    EXPECT_FALSE(processor->trackData.changed);
    EXPECT_EQ(processor->trackData.name, "Vocals");
    // Losing the name counts as a change once; sending the same empty properties again does not.
    properties.name = {};
    processor->updateTrackProperties(properties);
    EXPECT_TRUE(processor->trackData.changed);
    processor->updateTrackProperties(properties);
    EXPECT_FALSE(processor->trackData.changed);
    const juce::var json = processor->trackData.toJSON();
    EXPECT_EQ(juce::JSON::toString(json, true), R"({"name": "", "numOutputChannels": 0, "numInputChannels": 0})");
}

TEST_F(Processor, UpdateReplyAndEditorWithoutAnEditorFactory) {
    processor->onUpdateCheck("{\"status\": \"success\"}");
    EXPECT_EQ(processor->pluginData.updateReply, "{\"status\": \"success\"}");
    EXPECT_FALSE(processor->hasEditor()); // a host asks before it opens one
    // This processor was made without an editor factory, so the host gets a null pointer and the
    // count of open editors must not have been raised on the way.
    EXPECT_EQ(processor->createEditor(), nullptr);
    EXPECT_EQ(processor->getOpenEditorCount().load(), 0);
}

TEST_F(Processor, RenderingAllocatesNothingAfterPreparation) {
    processor->prepareToPlay(48000.0, 512);
    processor->getOpenEditorCount() = 1; // meters and statistics run too
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    auto* decay = processor->getParameters()[1];
    decay->setValue(0.3f); // the automation thread has enqueued before
    // Warm-up outside the guard: anything that is set up once, on the first blocks, may still
    // allocate here.
    for (int b = 0; b < 8; ++b) processor->processBlock(buffer, midi);
    {
        plumora::test::ExpectNoAllocations guard("host blocks with automation");
        for (int b = 0; b < 50; ++b) {
            for (int i = 0; i < 512; ++i) buffer.setSample(0, i, std::sin(0.01f * static_cast<float>(i + b)));
            decay->setValue(0.3f + 0.01f * static_cast<float>(b % 10));
            processor->processBlock(buffer, midi);
        }
        // Shorter blocks move to the rings; a bypassed block only copies.
        juce::AudioBuffer<float> shorter(buffer.getArrayOfWritePointers(), 2, 100);
        // The view points into the existing buffer, so a change of block length in mid-stream is
        // tried without the test itself needing new sample memory.
        processor->processBlock(shorter, midi);
        processor->processBlockBypassed(shorter, midi);
    }
    processor->getOpenEditorCount() = 0;
    // 8 warm-up blocks, 50 with automation and the one of 100 samples make 59. The bypassed block
    // is not counted.
    EXPECT_EQ(processor->getProcessedBlockCount(), 59u);
}

TEST_F(Processor, NonFiniteInputNeverReachesTheOutput) {
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    // Bad samples go in with every block, and the output is checked each time over 20 blocks,
    // because a single NaN caught in a feedback path would come out again in later blocks.
    for (int b = 0; b < 20; ++b) {
        buffer.clear();
        buffer.setSample(0, 3, std::numeric_limits<float>::quiet_NaN());
        buffer.setSample(1, 7, std::numeric_limits<float>::infinity());
        buffer.setSample(0, 9, 0.5f);
        processor->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
    }
}

/** A host's audio thread: renders a tone block after block until the host cancels it, with the
    cancellation type JACK gives its process threads (asynchronous: it may land on any
    instruction, most likely inside the engine, where the time goes). */
struct CancellableRender {
    // The tone is 16 blocks of 512, or 8192 samples, and is played in a loop: block 17 starts at
    // sample 512 again.
    static constexpr int toneBlocks = 16;
    PlumoraAudioProcessor* processor = nullptr;
    // Counts finished blocks only, since it is raised after processBlock returns. The test thread
    // watches it to know that rendering is under way before it cancels.
    std::atomic<int> blocks{0};
    /** The tone, made before the thread starts: the host's own part of the loop then calls no
        library function. A cancellation landing inside one of those (the C library's sin or
        memcpy, declared as never throwing) could not unwind out of this host's frame and would
        end the test process, whatever the processor does. */
    std::vector<float> tone = [] {
        std::vector<float> samples(512 * toneBlocks);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        return samples;
    }();

    // Static because pthread_create takes a plain function pointer; the object comes in through
    // data and must outlive the thread. The loop has no exit of its own, so cancellation is the
    // only way it ends.
    static void* run(void* data) {
        auto& render = *static_cast<CancellableRender*>(data);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int b = 0;; ++b) {
            const float* block = render.tone.data() + 512 * (b % toneBlocks);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i) buffer.setSample(c, i, block[i]);
            // Cancellable anywhere while inside the plug-in, as a host's thread is. Not in this
            // host's own part: the framework's setSample and the counter's fetch_add are
            // noexcept calls in a debug build, and a cancellation unwinding out of one of them
            // ends the test process, whatever the processor does.
            pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
            render.processor->processBlock(buffer, midi);
            // From here on a cancellation request is held back until a cancellation point or until
            // the type is asynchronous again, which keeps it out of the host's own part of the
            // loop.
            pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
            render.blocks.fetch_add(1);
        }
        return nullptr;
    }
};

TEST_F(Processor, AHostCancellingItsAudioThreadEndsThatThreadAndTheProcessorRendersOn) {
    processor->prepareToPlay(48000.0, 512);
    // Each round waits for one block more than the last, from 2 up to 7, so the cancellations find
    // the same processor at different points of its signal.
    for (int round = 0; round < 6; ++round) {
        CancellableRender render;
        render.processor = processor.get();
        pthread_t thread{};
        ASSERT_EQ(pthread_create(&thread, nullptr, &CancellableRender::run, &render), 0);
        while (render.blocks.load() < 2 + round) std::this_thread::yield();
        pthread_cancel(thread);
        void* result = nullptr;
        // The join must come before render leaves its scope, as the thread works on it. The result
        // then tells a cancelled thread from one that returned, which would give a null pointer.
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED) << "round " << round;
    }
    // Every cancelled thread left its block complete: the next thread the host starts gets sound.
    float peak = 0.0f;
    // A new thread takes over the processor that six others were torn out of. peak needs no
    // atomic, because it is read only after the join.
    std::thread([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 40; ++b) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i) buffer.setSample(c, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
            processor->processBlock(buffer, midi);
            // 40 blocks are 20480 samples, far beyond the reported latency of 1007, so silence at
            // the end cannot be put down to delay.
            peak = std::max(peak, buffer.getMagnitude(0, 512));
        }
    }).join();
    EXPECT_GT(peak, 0.01f);
}

TEST(PluginEntry, CreatePluginFilterMakesTheProductProcessorWithAnEditor) {
    plumora::test::messageThread();
    std::unique_ptr<juce::AudioProcessor> filter(createPluginFilter());
    // The factory function hands over a raw pointer and the caller owns it. The cast confirms that
    // the product's class was made and not just any processor.
    ASSERT_NE(dynamic_cast<PlumoraAudioProcessor*>(filter.get()), nullptr);
    EXPECT_EQ(filter->getParameters().size(), 8);
    EXPECT_TRUE(filter->hasEditor());
    ASSERT_NE(filter->getBypassParameter(), nullptr);
    EXPECT_EQ(filter->getBypassParameter()->getName(64), "Bypass");
    // Host numbering again: Bypass is the last of the eight parameters.
    EXPECT_EQ(filter->getBypassParameter()->getParameterIndex(), 7);
}

} // namespace

namespace {

// Counts how often the message thread drains the queue and then passes the call on, so that the
// processor behaves as usual while being watched.
struct CountingProcessor : PlumoraAudioProcessor {
    using PlumoraAudioProcessor::PlumoraAudioProcessor;
    void handleAsyncUpdate() override {
        ++drains;
        PlumoraAudioProcessor::handleAsyncUpdate();
    }
    int drains = 0;
};

TEST(ProcessorThreads, ManyNoticesBeforeTheMessageThreadRunsGiveOneDrain) {
    plumora::test::messageThread();
    const Patchkit::BinaryDataImpl noData;
    const Orvale::PatchkitParameterFactory factory(Patchkit::patcherDescription());
    CountingProcessor processor(Patchkit::patcherDescription(), Patchkit::patcherPresets(), noData, {}, factory);
    dispatchPending();
    // Construction causes drains of its own, so the count starts again from zero once they have
    // run.
    processor.drains = 0;
    std::thread([&] {
        // The message thread is blocked in the join meanwhile, so all 1000 notices arrive before
        // it can serve one, and they have to collapse into a single pending update.
        for (int i = 0; i < 1000; ++i) processor.eventsAvailable();
    }).join();
    dispatchPending();
    EXPECT_EQ(processor.drains, 1);
}

// A processor built while its format's wrapper is still being built around it (LV2's
// instantiate, beside the framework's running message thread) keeps its events until it is
// released: nothing reaches the wrapper before, and everything after.
TEST(ProcessorThreads, AProcessorBuiltHeldDeliversNothingUntilReleasedThenEverything) {
    plumora::test::messageThread();
    const Patchkit::BinaryDataImpl noData;
    const Orvale::PatchkitParameterFactory factory(Patchkit::patcherDescription());
    std::unique_ptr<CountingProcessor> held;
    {
        // The hold applies to processors constructed while this object exists. It ends with the
        // block, which is why the processor named free, built just after, is not held.
        const Patchkit::JuceAudioProcessor::HoldEventsOfNewProcessors hold;
        held = std::make_unique<CountingProcessor>(Patchkit::patcherDescription(), Patchkit::patcherPresets(), noData,
                                                   Orvale::GASettings{}, factory);
    }
    const CountingProcessor free(Patchkit::patcherDescription(), Patchkit::patcherPresets(), noData, {}, factory);
    HostListener listener;
    // Attached before the release, so anything that slipped out early would show up in the
    // listener.
    held->addListener(&listener);
    EXPECT_TRUE(held->isHoldingEvents());
    EXPECT_FALSE(free.isHoldingEvents());
    dispatchPending(100);  // several of the poll's rounds
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_EQ(listener.gesturesBegun, 0);

    held->releaseHeldEvents();
    // Waiting for the first gesture alone could stop between a begin and its end; equal counts
    // make sure that the delivery is seen in full pairs.
    ASSERT_TRUE(dispatchUntil([&] { return listener.gesturesBegun > 0 && listener.gesturesEnded == listener.gesturesBegun; }));
    EXPECT_FALSE(listener.changes.empty());
    for (const auto& change : listener.changes) EXPECT_TRUE(change.onMessageThread);
    held->removeListener(&listener);
}

} // namespace
