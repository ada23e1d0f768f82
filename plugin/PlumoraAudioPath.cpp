#include "plugin/PlumoraAudioPath.h"

#include "patch/ProcessingLatency.h"
#include "runtime/AudioFloatingPointMode.h"
#include "runtime/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Orvale {

namespace {

std::int64_t nowMilliseconds() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void copyFinite(float* destination, const float* source, int n) noexcept {
    for (int i = 0; i < n; ++i) destination[i] = std::isfinite(source[i]) ? source[i] : 0.0f;
}

void spreadMono(float* const* channels, int numChannels, int numSamples, int totalInputChannels) noexcept {
    if (totalInputChannels == 1 && numChannels >= 2 && numSamples >= 1)
        std::memmove(channels[1], channels[0], sizeof(float) * static_cast<std::size_t>(numSamples));
}

} // namespace

int PlumoraAudioPath::latencyFor(double sampleRate, int n) noexcept {
    const int N = processingBlockSizeFor(n);
    if (N <= 0 || !isUsableSampleRate(sampleRate)) return 0;
    // The patch delays its dry signal to leave with the wet one; the rings add the same to both.
    const std::int64_t patch = Patchkit::wetLatencySamples(sampleRate, N);
    return static_cast<int>(std::min<std::int64_t>(patch + PatchkitWrapper<float>::delayFor(N), 1 << 30));
}

bool PlumoraAudioPath::isUsableSampleRate(double sampleRate) noexcept {
    return std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= highestSampleRate;
}

PlumoraAudioPath::Preparation PlumoraAudioPath::prepareToPlay(double requestedRate, int n) {
    char row[128];
    std::snprintf(row, sizeof row, "Preparing for %d samples @ %.6f Hz", n, requestedRate);
    Log(row, Msg::Type::Audio, "");
    // A rate no converter produces (NaN, infinite, negative, above any interface's) would size
    // delay lines, meters and the dry run from nonsense, and an infinite one never ends the dry
    // run: it counts as no rate at all, like a host that has not chosen one yet.
    const double sampleRate = isUsableSampleRate(requestedRate) ? requestedRate : 0.0;
    if (sampleRate != requestedRate && requestedRate != 0.0 && _LogExists.load(std::memory_order_relaxed)) {
        std::snprintf(row, sizeof row, "Sample rate %g Hz not usable: nothing prepared for it", requestedRate);
        Log(row, Msg::Type::Error, "");
    }

    Preparation result;
    const bool reprepare = wrapper.input.buffer.getNumChannels() != PatchkitWrapper<float>::inputChannels ||
                           wrapper.output.buffer.getNumChannels() != PatchkitWrapper<float>::outputChannels ||
                           n != wrapper.hostBlockSize || sampleRate != wrapper.sampleRate;
    wrapper.sampleRate = sampleRate;
    result.reprepared = reprepare;
    if (reprepare) {
        wrapper.setSizes(n);
        // processBlock hands longer host blocks to the wrapper a DSP block at a time.
        scratch.setSize(4, wrapper.dspBlockSize);
        for (int c = 0; c < 4; ++c) scratchPointers[c] = scratch.getWritePointer(c);
        if (wrapper.core != nullptr && sampleRate > 0.0 && wrapper.dspBlockSize > 0) {
            std::snprintf(row, sizeof row, "Preparing DSP for %d samples", wrapper.dspBlockSize);
            Log(row, Msg::Type::Verbose, "");
            wrapper.core->prepareToProcess(sampleRate, static_cast<Patchkit::SampleIndex>(wrapper.dspBlockSize), false);
        }
    }
    result.dspBlockSize = wrapper.dspBlockSize;
    result.sampleRate = sampleRate;
    lastProcessedBlockTime.store(nowMilliseconds());
    processedBlockCount.store(0);
    if (reprepare) runDryRun(n, result);

    result.latency = latencyFor(sampleRate, n);
    latency.store(result.latency);

    if (reprepare) {
        for (RMSMeasurement<float>* meter : {&meters.dryRMS, &meters.wetRMS}) {
            meter->sampleRate = static_cast<float>(sampleRate);
            meter->numChannels = 2.0f;
            meter->resizeBuffer();
        }
    }
    return result;
}

void PlumoraAudioPath::runDryRun(int n, Preparation& result) {
    Log("Dry run >>>", Msg::Type::Stats, "");
    if (wrapper.sampleRate > 0.0 && wrapper.dspBlockSize > 0 && wrapper.core != nullptr) {
        // The same channel layout as block processing, so every buffer of the core and the
        // wrapper has its final size before the first host block.
        ChannelBuffer<float> silence;
        ChannelBuffer<float> sink;
        silence.setSize(4, n);
        sink.setSize(4, n);
        const double blocksPerSecond = 1.0 / (static_cast<double>(n) / wrapper.sampleRate);
        wrapper.writesLogRows = false;
        for (int i = 0; blocksPerSecond > i; ++i) {
            wrapper.process(silence.getArrayOfWritePointers(), 4, sink.getArrayOfWritePointers(), 4, n);
            ++result.dryRunCalls;
        }
        wrapper.writesLogRows = true;
    }
    wrapper.resetRings();
    Log("<<< Finished dry run", Msg::Type::Stats, "");
}

void PlumoraAudioPath::processBlock(float* const* channels, int numChannels, int numSamples,
                                    int totalInputChannels) noexcept {
    // The whole block, the meters and the rings included, in the audio path's own mode.
    const Patchkit::ScopedAudioFloatingPointMode floatingPointMode;
    spreadMono(channels, numChannels, numSamples, totalInputChannels);
    // The scratch is sized for the prepared block; a longer block goes through in pieces.
    const int capacity = scratch.getNumSamples();
    const bool metering = openEditors.load(std::memory_order_relaxed) > 0;
    const int sides = std::min(numChannels, 2);
    if (metering)
        for (int k = 0; k < sides; ++k) {
            meters.feedPeak(meters.dryPeak[k], channels[k], numSamples);
            meters.dryRMS.copyFrom(k, channels[k], numSamples);
        }
    const std::int64_t blockStart = nowMilliseconds();
    if (capacity > 0)
        for (int done = 0; done < numSamples;) {
            const int n = std::min(numSamples - done, capacity);
            for (int k = 0; k < 2; ++k) {
                if (k < sides) copyFinite(scratchPointers[k], channels[k] + done, n);
                else std::memset(scratchPointers[k], 0, sizeof(float) * static_cast<std::size_t>(n));
            }
            wrapper.process(scratchPointers, 4, scratchPointers, 4, n);
            if (metering)
                for (int k = 0; k < sides; ++k) {
                    meters.feedPeak(meters.wetPeak[k], scratchPointers[k + 2], n);
                    meters.wetRMS.copyFrom(k, scratchPointers[k + 2], n);
                }
            for (int k = 0; k < sides; ++k)
                std::memcpy(channels[k] + done, scratchPointers[k], sizeof(float) * static_cast<std::size_t>(n));
            done += n;
        }
    lastProcessedBlockTime.store(blockStart, std::memory_order_relaxed);
    processedBlockCount.fetch_add(1, std::memory_order_relaxed);
}

void PlumoraAudioPath::processBlockBypassed(float* const* channels, int numChannels, int numSamples,
                                            int totalInputChannels) noexcept {
    spreadMono(channels, numChannels, numSamples, totalInputChannels);
}

} // namespace Orvale
