/*
 * Covers what happens around a change of patch: the old one is destroyed, the new one is started,
 * and a null patch with no parameters and two silent outputs takes over when nothing usable is
 * given. Initialisation and preparation happen inside setPatcher, while start-up events, channel
 * removals and external data wait in queues for the next block. Tests therefore install, run a
 * block and then read the recorded calls and channel events. The data tests follow a buffer from
 * its queued event into a patch's reference and back to the release callback.
 */
#include <gtest/gtest.h>

#include <thread>

#include "EngineTestSupport.h"
#include "runtime/DataRef.h"

namespace Patchkit::test {
namespace {

using EngineInstall = EngineFixture;

TEST_F(EngineInstall, WithoutAPatchTheEngineDescribesTheNullPatchAndOutputsSilence) {
    EXPECT_EQ(engine.getNumParameters(), 0u);
    EXPECT_EQ(engine.getPatcher()->getNumInputChannels(), 0u);
    EXPECT_EQ(engine.getPatcher()->getNumOutputChannels(), 2u);
    EXPECT_EQ(engine.getPatcher()->getNumMessages(), 0u);

    run(64, 2);  // never prepared
    EXPECT_TRUE(outputIs(0, 64, 0.0));
    EXPECT_TRUE(outputIs(1, 64, 0.0));

    ASSERT_TRUE(engine.prepareToProcess(Rate, 512, false));
    run(300, 2);
    EXPECT_TRUE(outputIs(0, 300, 0.0));
    EXPECT_TRUE(outputIs(1, 300, 0.0));
}

TEST_F(EngineInstall, StartupNoticesBracketThePatchStartupBeforeTheFirstAudio) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    // All three events are queued during initialize and are due at once, so the first block
    // dispatches them in scheduling order before any audio.
    install([](RecordingPatcher& p) {
        const MillisecondTime now = p.engine().getCurrentTime();
        p.engine().scheduleClockEvent(&p, 1, now);
        p.engine().scheduleClockEvent(&p, 2, now);
        p.engine().scheduleParameterBang(3, 0.0);
    });
    patch->onClock = [](RecordingPatcher& p, MillisecondTime time, ClockId id) {
        if (id == 1) {
            p.setParameterValue(0, 5.0, time);  // a start-up value the patch reports
        }
    };
    run(64);

    std::vector<Call> order;
    for (const auto& c : patch->calls) {
        if (c.kind == Call::Clock || c.kind == Call::ParameterBang || c.kind == Call::Process) {
            order.push_back(c);
        }
    }
    EXPECT_EQ(describe(order), "clock 1=0 @0, clock 2=0 @0, parambang 3 0 @0, process 64 @0");
    // Changes during start-up go out at once, between the notices, not into dirty slots.
    EXPECT_EQ(channel->pushedText(), "begin @0, param 0=5 @0, end @0");
    EXPECT_TRUE(channel->changes.empty());
    EXPECT_EQ(channel->notifications, 1);
}

TEST_F(EngineInstall, TheNewPatchIsPreparedWithTheEngineSettingsBeforeSetPatcherReturns) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 512, false));
    install();
    EXPECT_EQ(describe(patch->calls), "initialize, prepare 48000 512");
    EXPECT_EQ(patch->getEngine(), static_cast<EngineInterface*>(&engine));
    EXPECT_EQ(patch->getParentPatcher(), nullptr);
    EXPECT_EQ(channel->refreshes, 1);

    // One sample at the prepared rate: a clock re-armed for its own time fires 1/48 ms later.
    patch->onClock = [](RecordingPatcher& p, MillisecondTime time, ClockId) {
        // The condition stops the clock after one re-arming. The one-sample delay also keeps a
        // clock that re-arms for its own time from holding the block in endless dispatch.
        if (p.callsOf(Call::Clock).size() == 1) {
            p.engine().scheduleClockEvent(&p, 9, time);
        }
    };
    engine.scheduleClockEvent(patch, 9, 0.0);
    run(64);
    const auto clocks = patch->callsOf(Call::Clock);
    ASSERT_EQ(clocks.size(), 2u);
    EXPECT_DOUBLE_EQ(clocks[1].time, MsPerSample);
}

// No rate or block size has been set, so there is nothing to prepare with and only initialize is
// recorded.
TEST_F(EngineInstall, APatchInstalledIntoAnUnpreparedEngineIsNotPrepared) {
    install();
    EXPECT_EQ(describe(patch->calls), "initialize");
}

TEST_F(EngineInstall, TheOutgoingPatchsClockEventsAreDroppedAndUntargetedEventsReachTheNewPatch) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    // This event names the first patch as its target, so it must go when that patch is destroyed.
    // The parameter event below names no object and outlives the swap.
    auto& first = install([](RecordingPatcher& p) { p.engine().scheduleClockEvent(&p, 4, 10.0); });
    bool firstDestroyed = false;
    first.destroyedFlag = &firstDestroyed;
    engine.scheduleEvent(ParameterEvent{1, 5.0, 42.0, nullptr, nullptr});

    install();
    EXPECT_TRUE(firstDestroyed);
    // Twenty blocks of 64 frames last 26.7 ms, past both the 5 ms and the 10 ms event, so a clock
    // that survived the swap would show.
    for (int block = 0; block < 20; ++block) {
        run(64);
    }
    EXPECT_EQ(callsText(Call::Clock), "");
    EXPECT_EQ(callsText(Call::Parameter), "param 1=42 @5");
}

TEST_F(EngineInstall, NoPatchGivenInstallsTheNullPatchAndAnswersFalse) {
    install();
    EXPECT_FALSE(engine.setPatcher(nullptr));
    EXPECT_EQ(engine.getNumParameters(), 0u);
    EXPECT_EQ(engine.getPatcher()->getNumOutputChannels(), 2u);
}

// An exception from initialize must not escape setPatcher. The failed patch is destroyed and the
// null patch receives the engine's sample rate, so later blocks still advance time.
TEST_F(EngineInstall, AThrowingInitializeLeavesTheNullPatchInstalledAndTheEngineUsable) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    auto* failing = new RecordingPatcher();
    failing->throwInInitialize = true;
    bool destroyed = false;
    failing->destroyedFlag = &destroyed;
    failing->onInitialize = [](RecordingPatcher&) {};
    EXPECT_FALSE(engine.setPatcher(UniquePtr<PatcherInterface>(failing)));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(engine.getNumParameters(), 0u);
    EXPECT_EQ(engine.getPatcher()->getNumOutputChannels(), 2u);
    EXPECT_EQ(engine.getPatcher()->getSampleRate(), Rate);

    // The swap flag was cleared: blocks run, and the start-up bracket is closed.
    run(64, 2);
    EXPECT_EQ(channel->pushedText(), "begin @0, end @0");
    EXPECT_DOUBLE_EQ(engine.getCurrentTime(), 64 * MsPerSample);

    install();  // a later installation works as usual
    EXPECT_EQ(engine.getNumParameters(), 4u);
}

TEST_F(EngineInstall, EventsAFailedPatchScheduledForItsObjectsAreDropped) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    auto* failing = new RecordingPatcher();
    failing->onInitialize = [](RecordingPatcher& p) {
        // Queued before the throw, so when setPatcher fails the engine holds an event aimed at an
        // object that is about to be destroyed.
        p.engine().scheduleClockEvent(&p, 1, 0.0);
        throw std::runtime_error("half built");
    };
    EXPECT_FALSE(engine.setPatcher(UniquePtr<PatcherInterface>(failing)));
    run(64, 2);  // would touch the destroyed patch if its clock were still queued
    EXPECT_EQ(engine.getProcessErrorCount(), 0u);
}

TEST_F(EngineInstall, SetPatcherGivesUpAfterTheTimeoutWhileABlockRunsAndTheCallerKeepsThePatch) {
    install();
    RecordingPatcher* installed = patch;
    engine.setExclusionTimeout(std::chrono::milliseconds(50));
    ASSERT_TRUE(engine.holdBlocks());

    UniquePtr<PatcherInterface> replacement(new RecordingPatcher(1, 1, 1));
    // std::move only offers the patch here. Ownership passes when the swap goes ahead, so after
    // the timeout replacement still holds it and the caller can try again.
    EXPECT_FALSE(engine.setPatcher(std::move(replacement)));
    EXPECT_NE(replacement, nullptr);
    EXPECT_EQ(engine.getPatcher(), installed);
    // The exclusion must be released first, since prepareToProcess below needs it too and would
    // otherwise time out.
    engine.releaseInsideProcess();

    // The swap flag is clear again: the next block is not skipped.
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    run(64);
    EXPECT_EQ(patch->callsOf(Call::Process).size(), 1u);
}

TEST_F(EngineInstall, ChannelsQueuedBeforeAnInstallationAreServedFromIt) {
    auto second = std::make_shared<RecordingChannel>();
    engine.addParameterInterface(second);
    install();
    EXPECT_EQ(channel->refreshes, 1);
    EXPECT_EQ(second->refreshes, 1);

    // Both channels are already known to the engine, as their refresh counts show. The removal is
    // only queued here and takes effect at the start of the next block, ahead of the start-up
    // notices.
    engine.queueServiceNotification({ServiceNotification::RemoveInterface, second.get()});
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    run(64);
    EXPECT_FALSE(second->active);
    EXPECT_EQ(second->deactivations, 1);
    EXPECT_EQ(channel->pushedText(), "begin @0, end @0");
    EXPECT_EQ(second->pushedText(), "");  // removed before the block served it
}

TEST_F(EngineInstall, DestructionDeactivatesEveryChannelAndDestroysThePatchLast) {
    bool destroyed = false;
    // The test keeps its own shared pointer, so the channel outlives the engine and its state can
    // still be read after the inner scope ends.
    auto keptChannel = std::make_shared<RecordingChannel>();
    {
        TestEngine local;
        local.addParameterInterface(keptChannel);
        auto* p = new RecordingPatcher();
        p->destroyedFlag = &destroyed;
        local.setPatcher(UniquePtr<PatcherInterface>(p));
    }
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(keptChannel->active);
}

TEST(EngineDataRefs, ExternalReferencesAreRegisteredAndSwappedInAtTheBlockStart) {
    TestEngine engine;
    auto* patch = new RecordingPatcher();
    DataRef internal, external;
    internal.setName("delay_01_bufferobj");
    internal.setInternal(true);
    external.setName("shared_table");
    external.setIndex(1);
    external.getType().type = DataType::Float64AudioBuffer;
    patch->dataRefs = {&internal, &external};
    ASSERT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(patch)));
    ASSERT_TRUE(engine.prepareToProcess(48000.0, 64, false));

    double samples[4] = {1, 2, 3, 4};
    std::vector<char*> released;
    ExternalDataEvent set;
    set.name = "shared_table";
    set.data = reinterpret_cast<char*>(samples);
    set.sizeInBytes = sizeof(samples);
    set.type = DataType{DataType::Float64AudioBuffer, 1, 48000.0};
    // The buffer stays the caller's: the reference points straight at samples, 4 doubles or 32
    // bytes, with isOwned false. The callback hands the pointer back once the engine has let go of
    // it.
    set.releaseCallback = [&released](const std::string&, char* data) { released.push_back(data); };
    ASSERT_TRUE(engine.queueExternalDataEvent(set));
    // A name that matches no reference is still accepted by the queue. The single dataview call
    // below shows that it changed nothing in the patch.
    ExternalDataEvent unknown = set;
    unknown.name = "nobody";
    ASSERT_TRUE(engine.queueExternalDataEvent(unknown));

    std::vector<double> left(64), right(64);
    double* outs[] = {left.data(), right.data()};
    engine.process(nullptr, 0, outs, 2, 64, nullptr, nullptr);
    EXPECT_EQ(external.getData(), reinterpret_cast<char*>(samples));
    EXPECT_EQ(external.getSize(), sizeof(samples));
    EXPECT_FALSE(external.isOwned());
    EXPECT_EQ(external.getType().channels, 1u);
    EXPECT_EQ(describe(patch->callsOf(Call::DataView)), "dataview 1 0 @0");

    // A release takes the same route as a set: it is queued, and after the next block the
    // reference is null and the callback has run once.
    ExternalDataEvent release;
    release.name = "shared_table";
    release.action = ExternalDataEvent::ReleaseData;
    ASSERT_TRUE(engine.queueExternalDataEvent(release));
    engine.process(nullptr, 0, outs, 2, 64, nullptr, nullptr);
    EXPECT_EQ(external.getData(), nullptr);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], reinterpret_cast<char*>(samples));
}

TEST(EngineDataRefs, UpdatingARecordWithoutADataReferenceFails) {
    ExternalDataRef record;
    // A default record has no reference attached. Comparing the text tells this error apart from
    // other runtime errors, and FAIL catches the case where nothing is thrown.
    try {
        record.updateDataRef(nullptr, 0);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "_dataRef must be non null");
    }
}

} // namespace
} // namespace Patchkit::test
