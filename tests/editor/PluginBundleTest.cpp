// The finished plug-in: after the bundle's installation, an instance made by the factory function
// opens the page editor and has its service object.
#include "editor/PluginBundle.h"

#include "tests/editor/services/TempDataFolder.h"
#include "tests/plugin/host/HostFixture.h"

#include "plugin/host/BackendServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

TEST(PluginBundle, AnInstanceFromTheFactoryHasThePageEditorAndItsServices) {
    plumora::test::messageThread();
    plumora::test::TempDataFolder data;
    Orvale::installPluginBundle();
    Orvale::installPluginBundle();  // a second call changes nothing
    std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
    auto* processor = dynamic_cast<PlumoraAudioProcessor*>(created.get());
    ASSERT_NE(processor, nullptr);
    EXPECT_NE(processor->getBackend(), nullptr);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
        EXPECT_NE(editor, nullptr);
    }
}

} // namespace

namespace {

/** Runs check in the middle of the processor's construction (where the backend is made, after the
    adapter's constructor announced its start-up events), then makes the installed backend. */
class BackendHook {
public:
    explicit BackendHook(std::function<void(Orvale::Frontend&)> check) : installed(Orvale::getBackendFactory()) {
        Orvale::setBackendFactory([original = installed, check = std::move(check)](Orvale::Frontend& frontend) {
            check(frontend);
            return original ? original(frontend) : nullptr;
        });
    }
    ~BackendHook() { Orvale::setBackendFactory(installed); }
    BackendHook(const BackendHook&) = delete;
    BackendHook& operator=(const BackendHook&) = delete;

private:
    Orvale::BackendFactory installed;
};

// A host may call the factory function on any thread while the message thread runs. Every
// message posted before the middle of the construction is run there; none of them may be a
// drain reaching the half-built processor. Once whole, it delivers its start-up events.
TEST(PluginBundleThreads, CreatePluginFilterOffTheMessageThreadDrainsNothingIntoAHalfBuiltProcessor) {
    plumora::test::messageThread();
    plumora::test::TempDataFolder data;
    Orvale::installPluginBundle();
    std::atomic<int> drainsWhileBuilding{-1};
    const BackendHook hook([&](Orvale::Frontend& frontend) {
        auto& adapter = dynamic_cast<Patchkit::JuceAudioProcessor&>(frontend);
        std::atomic<bool> reached{false};
        juce::MessageManager::callAsync([&] { reached = true; });
        while (!reached) std::this_thread::yield();
        drainsWhileBuilding = static_cast<int>(adapter.getDrainCount());
    });
    std::unique_ptr<juce::AudioProcessor> created;
    std::atomic<bool> done{false};
    std::thread host([&] {
        created.reset(createPluginFilter());
        done = true;
    });
    plumora::test::dispatchUntil([&] { return done.load(); }, 600000);
    host.join();
    EXPECT_EQ(drainsWhileBuilding.load(), 0);
    auto* processor = dynamic_cast<PlumoraAudioProcessor*>(created.get());
    ASSERT_NE(processor, nullptr);
    EXPECT_FALSE(processor->isHoldingEvents());
    EXPECT_TRUE(plumora::test::dispatchUntil([&] { return processor->getDrainCount() > 0; }));
}

// Two host threads making processors beside the running message thread: the hold that keeps a
// processor's events from it until it is whole is the building thread's own. A processor made
// from start to end on a second thread while the first thread's processor is half built changes
// nothing of the first one's hold: the half-built one takes no drain, and both hand their events
// to the host once made (a hold shared by the threads would leave one of them holding).
TEST(PluginBundleThreads, AProcessorMadeOnAnotherThreadWhileOneIsHalfBuiltLeavesBothHoldsTheirOwn) {
    plumora::test::messageThread();
    plumora::test::TempDataFolder data;
    Orvale::installPluginBundle();
    std::thread::id firstBuilder;
    std::unique_ptr<juce::AudioProcessor> second;
    std::atomic<int> drainsWhileHalfBuilt{-1};
    const BackendHook hook([&](Orvale::Frontend& frontend) {
        if (std::this_thread::get_id() != firstBuilder) return;
        std::thread([&] { second.reset(createPluginFilter()); }).join();
        // Every message posted until now has run, the second processor's drains included.
        std::atomic<bool> reached{false};
        juce::MessageManager::callAsync([&] { reached = true; });
        while (!reached) std::this_thread::yield();
        drainsWhileHalfBuilt = static_cast<int>(dynamic_cast<Patchkit::JuceAudioProcessor&>(frontend).getDrainCount());
    });
    std::unique_ptr<juce::AudioProcessor> first;
    std::atomic<bool> done{false};
    std::thread host([&] {
        firstBuilder = std::this_thread::get_id();
        first.reset(createPluginFilter());
        done = true;
    });
    plumora::test::dispatchUntil([&] { return done.load(); }, 600000);
    host.join();
    EXPECT_EQ(drainsWhileHalfBuilt.load(), 0);
    for (auto* made : {first.get(), second.get()}) {
        auto* processor = dynamic_cast<PlumoraAudioProcessor*>(made);
        ASSERT_NE(processor, nullptr);
        EXPECT_FALSE(processor->isHoldingEvents());
        EXPECT_TRUE(plumora::test::dispatchUntil([&] { return processor->getDrainCount() > 0; }));
    }
}

// A format's wrapper that holds the events of the processor it has the factory make keeps them
// held until it releases them itself.
TEST(PluginBundle, ACallerHoldingEventsReleasesThemItself) {
    plumora::test::messageThread();
    plumora::test::TempDataFolder data;
    std::unique_ptr<juce::AudioProcessor> created;
    {
        const Patchkit::JuceAudioProcessor::HoldEventsOfNewProcessors hold;
        created.reset(createPluginFilter());
    }
    auto& processor = dynamic_cast<PlumoraAudioProcessor&>(*created);
    EXPECT_TRUE(processor.isHoldingEvents());
    processor.releaseHeldEvents();
    EXPECT_TRUE(plumora::test::dispatchUntil([&] { return processor.getDrainCount() > 0; }));
}

} // namespace
