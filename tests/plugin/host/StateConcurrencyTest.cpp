// State saves and restores on the message thread while another thread renders, as hosts do for
// autosave, undo snapshots and session loads during playback: no block may be lost to them.

#include "tests/plugin/host/HostFixture.h"
#include "plugin/host/FloatParameter.h"
#include "runtime/GlobalRandom.h"
#include "tests/support/TestSignals.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
using plumora::test::patchValue;

constexpr int blockFrames = 256;
/** Blocks before the saves start: the wet tail of the noise has reached the output by then. */
constexpr int warmUpBlocks = 40;
constexpr Patchkit::ParameterIndex decayIndex = 3;
constexpr std::size_t noiseFrames = 1 << 15;
/** Room for every block a run may render; a run that needs more stops recording (and fails). */
constexpr std::size_t maxBlocks = 1 << 20;

/** Seeded stereo noise, the same for block b in every run. */
struct Noise {
    std::vector<double> left = plumora::test::whiteNoise(noiseFrames, 31, 0.5);
    std::vector<double> right = plumora::test::whiteNoise(noiseFrames, 32, 0.5);

    void fill(juce::AudioBuffer<float>& buffer, std::size_t block) const {
        const std::size_t start = block * blockFrames % noiseFrames;
        for (int n = 0; n < blockFrames; ++n) {
            buffer.setSample(0, n, static_cast<float>(left[start + static_cast<std::size_t>(n)]));
            buffer.setSample(1, n, static_cast<float>(right[start + static_cast<std::size_t>(n)]));
        }
    }
};

/** What one block put out: a digest of every sample's bits, whether all were zero, and the
    Decay the patch held after it. */
struct BlockRecord {
    std::uint64_t digest = 0;
    bool silent = false;
    double decay = 0.0;
};

BlockRecord recordOf(const juce::AudioBuffer<float>& buffer, PlumoraAudioProcessor& processor) {
    BlockRecord record;
    std::uint64_t hash = 1469598103934665603ULL;
    bool silent = true;
    for (int ch = 0; ch < 2; ++ch) {
        for (int n = 0; n < blockFrames; ++n) {
            const float sample = buffer.getSample(ch, n);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &sample, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ULL;
            silent = silent && sample == 0.0f;
        }
    }
    record.digest = hash;
    record.silent = silent;
    // Read on the rendering thread between its own blocks: the value the next block starts from.
    record.decay = processor.getCore().getEngine().getPatcher()->getParameterValue(decayIndex);
    return record;
}

std::unique_ptr<PlumoraAudioProcessor> preparedProcessor() {
    // Every processor draws the same modulation noise, so runs compare sample for sample.
    Patchkit::makeRandomSourcesRepeatable(0x5eedULL);
    auto processor = makeProcessor();
    dispatchPending();
    processor->prepareToPlay(48000.0, blockFrames);
    return processor;
}

/** Renders blocks on a thread of its own until stopped, the first warmUpBlocks before it lets
    the caller go on. */
class RenderThread {
public:
    RenderThread(PlumoraAudioProcessor& processor, const Noise& noise) : processor(processor), noise(noise) {
        records.reserve(maxBlocks);
        thread = std::thread([this] { run(); });
        while (rendered.load() < warmUpBlocks) std::this_thread::yield();
    }
    ~RenderThread() { stop(); }

    /** Ends the rendering; the records are complete afterwards. */
    const std::vector<BlockRecord>& stop() {
        stopping.store(true);
        if (thread.joinable()) thread.join();
        return records;
    }

    /** Blocks rendered so far. */
    int blocksRendered() const { return rendered.load(); }

private:
    void run() {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        // After the warm-up, at most one block per block's duration, as a live host renders;
        // the comparisons hold at any pace.
        const auto blockDuration = std::chrono::microseconds(blockFrames * 1000000LL / 48000);
        auto due = std::chrono::steady_clock::now();
        while (!stopping.load() && records.size() < maxBlocks) {
            noise.fill(buffer, records.size());
            processor.processBlock(buffer, midi);
            records.push_back(recordOf(buffer, processor));
            if (rendered.fetch_add(1) >= warmUpBlocks) std::this_thread::sleep_until(due += blockDuration);
            else due = std::chrono::steady_clock::now();
        }
    }

    PlumoraAudioProcessor& processor;
    const Noise& noise;
    std::vector<BlockRecord> records;
    std::atomic<int> rendered{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

/** The same noise through a fresh processor on this thread, with the restores of restoreAt
    (block index -> chunk) applied between blocks, as a host that pauses to restore would. */
std::vector<BlockRecord> referenceRender(const Noise& noise, std::size_t blocks,
                                         const std::vector<std::pair<std::size_t, const std::string*>>& restoreAt = {}) {
    auto processor = preparedProcessor();
    juce::AudioBuffer<float> buffer(2, blockFrames);
    juce::MidiBuffer midi;
    std::vector<BlockRecord> records;
    auto next = restoreAt.begin();
    for (std::size_t b = 0; b < blocks; ++b) {
        for (; next != restoreAt.end() && next->first == b; ++next)
            EXPECT_TRUE(processor->restoreState(next->second->data(), static_cast<int>(next->second->size())));
        noise.fill(buffer, b);
        processor->processBlock(buffer, midi);
        records.push_back(recordOf(buffer, *processor));
    }
    return records;
}

std::string chunkWithDecay(double decay) {
    auto processor = preparedProcessor();
    processor->getCore().setParameterValue(decayIndex, decay, 0.0);
    plumora::test::settle(*processor);
    juce::MemoryBlock block;
    processor->getStateInformation(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

TEST(StateConcurrency, TenThousandSavesWhileRenderingLeaveTheAudioBitForBitAsWithout) {
    const Noise noise;
    auto processor = preparedProcessor();
    std::vector<BlockRecord> records;
    std::size_t documents = 0;
    {
        RenderThread render(*processor, noise);
        juce::MemoryBlock block;
        for (int save = 0; save < 10000; ++save) {
            processor->getStateInformation(block);
            documents += block.getSize() > 1000 ? 1 : 0;
        }
        records = render.stop();
    }
    EXPECT_EQ(documents, 10000u);  // every save wrote the whole document, none a placeholder
    ASSERT_LT(records.size(), maxBlocks);
    const auto reference = referenceRender(noise, records.size());
    for (std::size_t b = 0; b < records.size(); ++b) {
        ASSERT_FALSE(b >= warmUpBlocks && records[b].silent) << "block " << b << " of " << records.size();
        ASSERT_EQ(records[b].digest, reference[b].digest) << "block " << b << " of " << records.size();
    }
}

TEST(StateConcurrency, AThousandRestoresWhileRenderingEachTakeEffectAtABlockBoundary) {
    const Noise noise;
    const std::string chunks[] = {chunkWithDecay(20.0), chunkWithDecay(80.0)};
    auto processor = preparedProcessor();
    std::vector<BlockRecord> records;
    {
        RenderThread render(*processor, noise);
        for (int restore = 0; restore < 1000; ++restore) {
            // Two restores with no block between them would be one change to the audio: a busy
            // machine may hold the render thread back that long. The block counted last may have
            // ended before the previous restore, so two more are waited for.
            const int renderedBefore = render.blocksRendered();
            while (restore > 0 && render.blocksRendered() < renderedBefore + 2) std::this_thread::yield();
            const std::string& chunk = chunks[restore % 2];
            juce::String error;
            ASSERT_TRUE(processor->restoreState(chunk.data(), static_cast<int>(chunk.size()), &error)) << error;
            // Every read after the restore returns answers the restored state.
            ASSERT_EQ(patchValue(*processor, "Decay"), restore % 2 == 0 ? 20.0 : 80.0);
        }
        // The last restore takes effect with the next block the render thread runs.
        const int renderedAfter = render.blocksRendered();
        while (render.blocksRendered() < renderedAfter + 2) std::this_thread::yield();
        records = render.stop();
    }
    ASSERT_LT(records.size(), maxBlocks);

    // Where each restore took effect: before the first block whose Decay changed.
    std::vector<std::pair<std::size_t, const std::string*>> restoreAt;
    double decay = 50.0;
    for (std::size_t b = 0; b < records.size(); ++b) {
        ASSERT_FALSE(b >= warmUpBlocks && records[b].silent) << "block " << b << " of " << records.size();
        if (records[b].decay != decay) {
            decay = records[b].decay;
            restoreAt.emplace_back(b, &chunks[decay == 20.0 ? 0 : 1]);
        }
    }
    ASSERT_EQ(restoreAt.size(), 1000u);  // one block boundary for each restore
    // Restored between the same blocks by a host that stops to do it, the audio is the same.
    const auto reference = referenceRender(noise, records.size(), restoreAt);
    for (std::size_t b = 0; b < records.size(); ++b)
        ASSERT_EQ(records[b].digest, reference[b].digest) << "block " << b << " of " << records.size();
}

TEST(StateConcurrency, ARestoreWhileTheHostHoldsBlocksOutShowsItsValuesToEveryReaderBeforeTheNextBlock) {
    const std::string chunk = chunkWithDecay(20.0);
    auto processor = preparedProcessor();
    juce::AudioBuffer<float> buffer(2, blockFrames);
    juce::MidiBuffer midi;
    const auto renderOneBlockElsewhere = [&] { std::thread([&] { processor->processBlock(buffer, midi); }).join(); };
    const Patchkit::FloatParameter* decay = nullptr;
    for (auto* parameter : processor->getParameters())
        if (auto* p = dynamic_cast<const Patchkit::FloatParameter*>(parameter); p != nullptr && p->getPatchIndex() == decayIndex)
            decay = p;
    ASSERT_NE(decay, nullptr);
    const auto restoredNormalised = static_cast<float>(processor->getCore().convertToNormalizedParameterValue(decayIndex, 20.0));

    // A block ran on the host's audio thread a moment ago; none runs while it restores and reads.
    // However slow the machine, the blocks count as held out, not stopped.
    renderOneBlockElsewhere();
    const double decayBefore = processor->getCore().getEngine().getPatcher()->getParameterValue(decayIndex);
    ASSERT_NE(decayBefore, 20.0);
    juce::String error;
    ASSERT_TRUE(processor->restoreState(chunk.data(), static_cast<int>(chunk.size()), &error)) << error;
    EXPECT_EQ(processor->getCore().getEngine().getPatcher()->getParameterValue(decayIndex), decayBefore)
        << "the restore waits for the next block";
    EXPECT_EQ(patchValue(*processor, "Decay"), 20.0);
    EXPECT_EQ(processor->getCore().getParameterValue(decayIndex), 20.0);
    EXPECT_EQ(decay->getValue(), restoredNormalised);  // what a VST3 controller reads back
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(saved.getData())),
              juce::String::fromUTF8(chunk.c_str()));

    // The next block applies it, sounding the restored Decay, and nothing is dropped.
    renderOneBlockElsewhere();
    plumora::test::dispatchPending(20);
    EXPECT_EQ(processor->getCore().getEngine().getPatcher()->getParameterValue(decayIndex), 20.0);
    EXPECT_EQ(processor->getCore().getEngine().getProcessErrorCount(), 0u);
    EXPECT_EQ(decay->getValue(), restoredNormalised);
}

} // namespace
