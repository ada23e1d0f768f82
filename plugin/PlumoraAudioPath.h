#pragma once
// The product's audio side without a plug-in framework: preparation (DSP block size, rings,
// core, a silent dry run of about one second, latency), block processing through a four-channel
// scratch buffer and the block-size wrapper, metering, and host bypass. The framework processor
// forwards its host calls here; everything after preparation is allocation-free.

#include "plugin/LevelMeters.h"
#include "plugin/PatchkitWrapper.h"

#include <atomic>
#include <cstdint>

namespace Orvale {

class PlumoraAudioPath {
public:
    /** What one preparation did, for the host layer and for reports. */
    struct Preparation {
        bool reprepared = false;
        int dspBlockSize = 0;
        int dryRunCalls = 0;
        int latency = 0;
        /** The rate prepared for: 0 when the host's rate was not usable. */
        double sampleRate = 0.0;
    };

    /** Rates above this are refused: no audio interface or host offers more. */
    static constexpr double highestSampleRate = 768000.0;
    /** Finite, above 0 and at most highestSampleRate. */
    static bool isUsableSampleRate(double sampleRate) noexcept;
    /** Larger maximum blocks than this are no block length a host means: the framework's
        wrappers size their buffers by the maximum, and a value this large is a host's fault. */
    static constexpr int largestBlockLength = 1 << 20;

    /** The latency the host is told for a maximum block of n samples at sampleRate. */
    static int latencyFor(double sampleRate, int n) noexcept;

    /** The core is not owned; processing does nothing while it is null. */
    void setCore(Patchkit::CoreObject* core) noexcept { wrapper.core = core; }

    /** Off the audio thread, never while a block is processed. Re-prepares (rings, core, dry run,
        meters) on the first call and when the block size or the sample rate changed. A rate that
        is not usable (isUsableSampleRate) prepares as a rate of 0: no core preparation, no dry
        run, latency 0, and an error row in the log. */
    Preparation prepareToPlay(double sampleRate, int samplesPerBlock);

    /** One host block in place: channels 1 and 2 go through the patch, further channels are left
        alone. totalInputChannels 1 plays a mono input on both sides. Non-finite input samples
        enter the patch as 0. Any length: blocks longer than the DSP block go through the rings
        a DSP block at a time. */
    void processBlock(float* const* channels, int numChannels, int numSamples, int totalInputChannels = 2) noexcept;

    /** Host bypass: only the mono spread, the patch does not run. */
    void processBlockBypassed(float* const* channels, int numChannels, int numSamples,
                              int totalInputChannels = 2) noexcept;

    int getLatencySamples() const noexcept { return latency.load(std::memory_order_relaxed); }
    const PatchkitWrapper<float>& getWrapper() const noexcept { return wrapper; }

    /** Meters are fed only while an editor is open. */
    std::atomic<int> openEditors{0};
    MeterData meters;
    /** Milliseconds since the Unix epoch at the start of the last processed block. */
    std::atomic<std::int64_t> lastProcessedBlockTime{0};
    std::atomic<std::uint64_t> processedBlockCount{0};

private:
    void runDryRun(int n, Preparation& result);

    PatchkitWrapper<float> wrapper;
    ChannelBuffer<float> scratch;
    float* scratchPointers[4]{};
    std::atomic<int> latency{0};
};

} // namespace Orvale
