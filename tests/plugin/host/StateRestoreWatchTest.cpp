// The format wrappers learn what came of a restore the framework's wrappers forward and answer
// success for: the processor tells the watch on the restoring thread.
#include "plugin/host/StateRestoreWatch.h"
#include "tests/plugin/host/HostFixture.h"

#include <array>
#include <new>
#include <string>
#include <thread>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;

void offer(PlumoraAudioProcessor& processor, const std::string& chunk) {
    processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
}

std::string chunkOf(PlumoraAudioProcessor& processor) {
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

TEST(StateRestoreWatch, TellsWhetherTheLastRestoreOnItsThreadWasRefusedAndWhy) {
    auto processor = makeProcessor();
    dispatchPending();
    const std::string good = chunkOf(*processor);
    const std::string refused = std::string("{\"ui_w\": 900}") + '\0';

    Orvale::StateRestoreWatch watch;
    EXPECT_FALSE(watch.reached());
    offer(*processor, refused);
    EXPECT_TRUE(watch.reached());
    EXPECT_TRUE(watch.refused());
    EXPECT_EQ(watch.reason(), processor->getLastStateError());
    EXPECT_TRUE(watch.reason().contains("patchkit")) << watch.reason();

    offer(*processor, good);
    EXPECT_FALSE(watch.refused());
    EXPECT_TRUE(watch.reason().isEmpty());
}

TEST(StateRestoreWatch, SeesOnlyTheRestoresOfItsOwnThreadWhileItIsTheInnermost) {
    auto processor = makeProcessor();
    dispatchPending();
    const std::string refused = std::string("not a state") + '\0';

    Orvale::StateRestoreWatch outer;
    {
        Orvale::StateRestoreWatch inner;
        offer(*processor, refused);
        EXPECT_TRUE(inner.reached() && inner.refused());
    }
    EXPECT_FALSE(outer.reached());

    // A restore on another thread (one the processor allows for hosts that restore off their
    // message thread) is not this thread's.
    std::thread([&] { offer(*processor, refused); }).join();
    EXPECT_FALSE(outer.reached());
    offer(*processor, refused);
    EXPECT_TRUE(outer.reached() && outer.refused());
}

// A watch that has ended is nobody's: a restore after it writes nowhere (its storage, kept here,
// holds what the ended watch left in it), is still refused with its reason, and a later watch
// starts without it.
TEST(StateRestoreWatch, WithoutAWatchARestoreReportsToNobody) {
    auto processor = makeProcessor();
    dispatchPending();
    alignas(Orvale::StateRestoreWatch) std::array<unsigned char, sizeof(Orvale::StateRestoreWatch)> storage{};
    (new (storage.data()) Orvale::StateRestoreWatch)->~StateRestoreWatch();
    const auto ended = storage;

    offer(*processor, std::string("not a state") + '\0');
    EXPECT_TRUE(storage == ended) << "the restore reported to a watch that had ended";
    EXPECT_FALSE(processor->getLastStateError().isEmpty());
    Orvale::StateRestoreWatch later;
    EXPECT_FALSE(later.reached());
}

} // namespace
