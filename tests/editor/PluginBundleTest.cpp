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

// Processors made and dropped on two host threads beside the running message thread (TSan sees
// a drain that reaches one before it is whole).
TEST(PluginBundleThreads, ProcessorsMadeOnTwoHostThreadsBesideTheMessageThread) {
    plumora::test::messageThread();
    plumora::test::TempDataFolder data;
    Orvale::installPluginBundle();
    constexpr int perThread = 30;
    std::atomic<int> finished{0};
    auto makeAndDrop = [&] {
        for (int i = 0; i < perThread; ++i) {
            std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
            EXPECT_FALSE(dynamic_cast<PlumoraAudioProcessor&>(*created).isHoldingEvents());
        }
        ++finished;
    };
    std::thread first(makeAndDrop);
    std::thread second(makeAndDrop);
    plumora::test::dispatchUntil([&] { return finished.load() == 2; }, 600000);
    first.join();
    second.join();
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
