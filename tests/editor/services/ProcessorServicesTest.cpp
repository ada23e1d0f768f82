// The services over the real framework processor: the program library through its records and
// the engine, the backend as the processor's service object on the framework's message thread.
#include "editor/services/Backend.h"
#include "editor/services/ProcessorProgramHost.h"
#include "editor/services/ProgramLibrary.h"
#include "plugin/host/FloatParameter.h"

#include "FakeProgramHost.h"
#include "LocalHttpServer.h"
#include "TempDataFolder.h"
#include "tests/plugin/host/HostFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using plumora::test::TempDataFolder;

class ProcessorPrograms : public ::testing::Test {
protected:
    ProcessorPrograms() : processor(plumora::test::makeProcessor()), host(*processor), library(host, launcher) {}

    // The value the processor's channel last received from the engine.
    double value(const char* name) {
        const auto index = processor->getParameterFactory().getNameToIndex().at(name);
        return processor->getCore().getParameterValue(index);
    }

    TempDataFolder data;
    std::unique_ptr<PlumoraAudioProcessor> processor;
    Orvale::ProcessorProgramHost host;
    plumora::test::RecordingLauncher launcher;
    Orvale::ProgramLibrary library;
};

TEST_F(ProcessorPrograms, ListsTheCompiledInFactoryProgramsAndTheDefaultRecord) {
    const auto list = library.getPrograms();
    const auto* factory = list["categories"][0]["items"].getArray();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->size(), 38);
    EXPECT_EQ(factory->getFirst().toString(), "Factory/Default");
    EXPECT_EQ(list["current"]["name"].toString(), "Factory/Default");
    EXPECT_EQ(static_cast<int>(list["current"]["type"]), 0);
}

TEST_F(ProcessorPrograms, SavedProgramHoldsThePublishedParametersAndLoadsBack) {
    ASSERT_TRUE(library.exportProgram("Saved").isObject());
    const auto file = juce::JSON::parse(juce::String(TempDataFolder::readFile(data.programs() / "Saved.orvp")));
    juce::StringArray names;
    for (const auto& member : file.getDynamicObject()->getProperties()) {
        names.add(member.name.toString());
        EXPECT_TRUE(member.value.isDouble()) << member.name.toString();
    }
    EXPECT_EQ(names, juce::StringArray({"Sphere", "Decay", "Amount", "Azimuth", "Elevation", "Width", "Volume", "Bypass"}));
    const double savedDecay = value("Decay");

    // Another factory program changes Decay; its answer leaves out the preserved parameters.
    int other = 1;
    for (; other < 38; ++other) {
        library.loadProgram(0, other, {});
        plumora::test::dispatchPending(5); // the engine's reports reach the processor's channel
        if (value("Decay") != savedDecay)
            break;
    }
    ASSERT_LT(other, 38) << "no factory program with another Decay";
    const auto factoryAnswer = library.loadProgram(0, other, {});
    EXPECT_FALSE(factoryAnswer.hasProperty("Amount"));
    EXPECT_FALSE(factoryAnswer.hasProperty("Volume"));
    EXPECT_EQ(processor->pluginData.program.index, other);

    const auto userAnswer = library.loadProgram(1, -1, "User/Saved");
    ASSERT_TRUE(userAnswer.isObject());
    plumora::test::dispatchPending(5);
    EXPECT_EQ(value("Decay"), savedDecay);
    EXPECT_TRUE(userAnswer.hasProperty("Amount"));
    EXPECT_EQ(processor->pluginData.program.name, "User/Saved");
    EXPECT_EQ(processor->pluginData.program.type, 1);
    EXPECT_EQ(processor->pluginData.program.index, -1);
}

// A user program chosen on the page right after a block ran on the host's audio thread (the
// host holding the next block out, or merely between blocks): the program waits for that next
// block, and every read answers its values meanwhile. The processor's channel may still hold
// news of an older change (the page's Decay 70, which that block applied and reported, not drained
// yet); delivered after the program, it would show the host 70 until the next block came.
TEST_F(ProcessorPrograms, AUserProgramLoadedBetweenBlocksIsWhatTheHostParametersShowAtOnce) {
    constexpr int frames = 256;
    processor->prepareToPlay(48000.0, frames);
    const auto decay = processor->getParameterFactory().getNameToIndex().at("Decay");
    Patchkit::FloatParameter* hostDecay = nullptr;
    for (auto* parameter : processor->getParameters())
        if (auto* p = dynamic_cast<Patchkit::FloatParameter*>(parameter); p != nullptr && p->getPatchIndex() == decay)
            hostDecay = p;
    ASSERT_NE(hostDecay, nullptr);
    const auto normalised = [&](double plain) {
        return static_cast<float>(processor->getCore().convertToNormalizedParameterValue(decay, plain));
    };
    // The start-up news delivered; a program of the current values but Decay 20 saved.
    plumora::test::renderBlocks(*processor, 4, frames, true);
    plumora::test::dispatchPending(100);
    ASSERT_TRUE(library.exportProgram("Quiet").isObject());
    const auto file = data.programs() / "Quiet.orvp";
    auto program = juce::JSON::parse(juce::String(TempDataFolder::readFile(file)));
    program.getDynamicObject()->setProperty("Decay", 20.0);
    TempDataFolder::writeFile(file, juce::JSON::toString(program).toStdString());

    struct Page : Patchkit::EventHandler {
        void eventsAvailable() override {}
    } page;
    const auto pageChannel = processor->getCore().createParameterInterface(
        Patchkit::ParameterEventInterface::AsyncSingleProducer, &page);
    pageChannel->setParameterValue(decay, 70.0, 0.0);
    // Blocks on another thread apply 70 and report it; more than 15 ms of them, so the report
    // reaches the processor's channel, where it waits for the message thread.
    plumora::test::renderBlocks(*processor, 4, frames, true);
    ASSERT_EQ(value("Decay"), 70.0) << "reads answer the page's value at once";

    ASSERT_TRUE(library.loadProgram(1, -1, "User/Quiet").isObject());
    EXPECT_EQ(value("Decay"), 20.0);
    plumora::test::dispatchPending(20);
    EXPECT_EQ(value("Decay"), 20.0);
    EXPECT_EQ(hostDecay->getValue(), normalised(20.0));
    EXPECT_EQ(plumora::test::patchValue(*processor, "Decay"), 20.0);

    plumora::test::renderBlocks(*processor, 4, frames, true);
    plumora::test::dispatchPending(20);
    EXPECT_EQ(processor->getCore().getEngine().getPatcher()->getParameterValue(decay), 20.0);
    EXPECT_EQ(value("Decay"), 20.0);
}

class ProcessorBackend : public ::testing::Test {
protected:
    void SetUp() override {
        plumora::test::messageThread();
        Orvale::setBackendFactory([this](Orvale::Frontend& frontend) {
            auto settings = Orvale::BackendSettings::standard();
            settings.apiRoot = server.root();
            return std::make_unique<Orvale::Backend>(&frontend, settings);
        });
    }
    void TearDown() override { Orvale::setBackendFactory(nullptr); }

    static void waitUntilIdle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Orvale::Backend::requestsInFlight() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    TempDataFolder data;
    plumora::test::LocalHttpServer server;
};

TEST_F(ProcessorBackend, UpdateReplyReachesTheProcessorThroughTheMessageQueue) {
    const std::string reply = R"({"status": "success", "data": {"version": "1.0.5", "timestamp": 1791358049}})";
    server.respond(200, reply);
    auto processor = plumora::test::makeProcessor();
    ASSERT_NE(processor->getBackend(), nullptr);
    processor->getBackend()->checkForUpdate();
    EXPECT_TRUE(plumora::test::dispatchUntil([&] { return processor->pluginData.updateReply.isNotEmpty(); }, 10000));
    EXPECT_EQ(processor->pluginData.updateReply.toStdString(), reply);
}

TEST_F(ProcessorBackend, ReplyForADestroyedProcessorIsDropped) {
    server.respond(200, "{}");
    auto processor = plumora::test::makeProcessor();
    processor->getBackend()->checkForUpdate();
    waitUntilIdle(); // the reply is queued on the message thread
    processor.reset();
    plumora::test::dispatchPending();
    SUCCEED();
}

} // namespace
