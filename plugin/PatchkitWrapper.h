#pragma once
// The block-size adapter between the host's blocks and the fixed processing block the patch
// runs with (the DSP block: the smallest power of two not below the host's maximum block, within
// 64 ... 512 samples; a longer host block goes through the rings in several DSP blocks).
// Host audio is collected in an input ring and the patch runs whenever a whole DSP block is
// there; its output is read back from an output ring that starts with N - 1 samples of silence.
// Every sample therefore leaves exactly N - 1 samples late, whatever the sizes of the host's
// blocks and however they vary, so the reported latency always holds. There is no path that
// runs the core straight on the host's blocks: the first block shorter than N would move the
// signal by a processing block while the host still compensates the old latency.

#include "plugin/WrappingBuffer.h"
#include "runtime/CoreObject.h"
#include "runtime/Log.h"
#include "runtime/LogBufferView.h"
#include "runtime/RepeatedLogRow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Orvale {

/** The smallest power of two not below n (0 for 0). */
constexpr int dspBlockSizeFor(int n) noexcept {
    if (n <= 0) return 0;
    unsigned v = static_cast<unsigned>(n) - 1u;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int>(v + 1u);
}

/** The processing block never goes below this: the binaural path renders in half-block hops and
    needs room for them, and running the whole patch for a handful of samples costs far more
    per sample than the few milliseconds of latency saved. */
inline constexpr int minimumDspBlockSize = 64;

/** The processing block never goes above this, however large the host's maximum block. Hosts
    that offer a large maximum without using it (LV2 hosts offer 8192 with 512-frame periods) would
    otherwise get a DSP block of that size, and with it latency (the rings' N - 1 plus the binaural
    hop of N / 2: 12 527 samples at 8192 and 48 kHz, against 1007 at 512) and the binaural engine's
    memory and preparation time (its transforms are two frames long and every HRIR set's spectra
    are kept at that length: 68 MB at 512, about 1 GB at 16 384). 512 is the usual host period, so
    such hosts get the latency their periods would give; the binaural hop is then 256 samples and
    the HRIR sets up to 96 kHz fit in one 1024-point transform (192 kHz takes two partitions).
    Per frame the patch costs about a quarter more at 128 than at 512, while blocks of 1024 to
    4096 would save a tenth to a fifth for 1.8 to 6 times the latency and two to eight times the
    binaural engine's memory (plumora-product-bench --preparation, 48 kHz). */
inline constexpr int maximumDspBlockSize = 512;

/** The DSP block for a host's maximum block of n samples (0 for 0). */
constexpr int processingBlockSizeFor(int n) noexcept {
    if (n <= 0) return 0;
    return n >= maximumDspBlockSize ? maximumDspBlockSize : std::max(dspBlockSizeFor(n), minimumDspBlockSize);
}

template <typename T>
class PatchkitWrapper {
public:
    static constexpr int inputChannels = 2;
    static constexpr int outputChannels = 4;

    Patchkit::CoreObject* core = nullptr;
    /** Host input collected for the next DSP block (position stays 0). */
    WrappingBuffer<T> input;
    /** Processed audio not yet read: position is the first sample to read. Two DSP blocks long,
        since it holds up to N - 1 older samples when a new block is written behind them. */
    WrappingBuffer<T> output;
    int hostBlockSize = 0;
    int dspBlockSize = 0;
    double sampleRate = 0.0;
    /** Off while the preparation's dry run pushes a second of silence through, which would
        otherwise fill the log with thousands of identical rows. */
    bool writesLogRows = true;

    /** Samples every input sample spends in the rings. */
    static constexpr int delayFor(int dspBlock) noexcept { return dspBlock > 0 ? dspBlock - 1 : 0; }
    int getDelay() const noexcept { return delayFor(dspBlockSize); }

    /** Sizes both rings for the DSP block and resets them; off the audio thread. */
    void setSizes(int hostBlock) {
        hostBlockSize = hostBlock;
        dspBlockSize = processingBlockSizeFor(hostBlock);
        input.setSize(inputChannels, dspBlockSize);
        output.setSize(outputChannels, 2 * dspBlockSize);
        resetRings();
    }

    /** Zeroes both rings and puts the delay's silence ahead of the signal; allocates nothing. */
    void resetRings() noexcept {
        input.reset();
        output.reset();
        output.count = getDelay();
    }

    /** numSamples of audio through the core, in place allowed. Audio thread; allocates nothing,
        and logs (to the log's queue) only while logging is on. */
    void process(const T* const* inputs, int numInputs, T* const* outputs, int numOutputs, int numSamples) noexcept {
        if (core == nullptr || numSamples < 1) return;
        const bool logging = writesLogRows && _LogExists.load(std::memory_order_relaxed);
        if (logging && processingRows.due(blockShape(numInputs, numOutputs, numSamples), LogClockMs()))
            logProcessing(numInputs, numOutputs, numSamples);
        const int N = dspBlockSize;
        if (N <= 0 || input.buffer.getNumChannels() < inputChannels ||
            output.buffer.getNumChannels() < outputChannels || output.buffer.getNumSamples() < 2 * N) {
            clearOutputs(outputs, numOutputs, 0, numSamples);
            return;
        }
        const int ci = std::min(numInputs, inputChannels);
        const int co = std::min(numOutputs, outputChannels);
        // Sample by sample this is: store the input, run the core when a DSP block is complete,
        // read the oldest output. It goes in stretches that end where the DSP block is complete.
        for (int done = 0; done < numSamples;) {
            const int a = std::min(numSamples - done, N - input.count);
            collect(inputs, ci, done, a);
            if (input.count == N) runBlock(logging);
            deliver(outputs, co, done, a);
            done += a;
        }
        if (outputs != nullptr) clearOutputs(outputs + co, numOutputs - co, 0, numSamples);
    }

private:
    void runCore(const T* const* inputs, int numInputs, T* const* outputs, int numOutputs, int frames) noexcept {
        core->process(inputs, static_cast<Patchkit::SampleIndex>(numInputs), outputs,
                      static_cast<Patchkit::SampleIndex>(numOutputs), static_cast<Patchkit::SampleIndex>(frames));
    }

    /** The collected DSP block through the core, written behind the output ring's content. */
    void runBlock(bool logging) noexcept {
        const int N = dspBlockSize;
        // The unread samples move to the front, so the new block fits behind them unbroken.
        if (output.position > 0) {
            for (int c = 0; c < outputChannels; ++c) {
                T* channel = output.buffer.getWritePointer(c);
                std::memmove(channel, channel + output.position, sizeof(T) * static_cast<std::size_t>(output.count));
            }
            output.position = 0;
        }
        T* behind[outputChannels];
        for (int c = 0; c < outputChannels; ++c) behind[c] = output.buffer.getWritePointer(c) + output.count;
        // The block's rows show its levels, which change every time: once every ten seconds.
        const bool logBlock = logging && blockRows.due(0, LogClockMs());
        if (logBlock) {
            LogText("Buffered processing", Msg::Type::Stats);
            Log(LogBufferView{inputChannels, N, input.buffer.getArrayOfWritePointers(), false}, 0);
        }
        runCore(input.buffer.getArrayOfWritePointers(), inputChannels, behind, outputChannels, N);
        if (logBlock) Log(LogBufferView{outputChannels, N, behind, false}, 0);
        input.count = 0;
        output.count += N;
    }

    std::uint64_t blockShape(int numInputs, int numOutputs, int numSamples) const noexcept {
        const auto part = [](int value, int shift) { return static_cast<std::uint64_t>(value & 0xffff) << shift; };
        return part(numInputs, 48) | part(numOutputs, 32) | part(numSamples, 16) | part(hostBlockSize, 0);
    }

    void logProcessing(int numInputs, int numOutputs, int numSamples) const noexcept {
        char row[96];
        const int length = std::snprintf(row, sizeof row, "Processing %d channels to %d (%d/%d samples)", numInputs,
                                         numOutputs, numSamples, hostBlockSize);
        if (length > 0)
            LogText(std::string_view(row, std::min(static_cast<std::size_t>(length), sizeof row - 1)), Msg::Type::Stats);
    }

    void collect(const T* const* inputs, int channels, int from, int length) noexcept {
        if (length <= 0) return;
        const int at = input.position + input.count;
        for (int c = 0; c < channels; ++c) {
            T* ring = input.buffer.getWritePointer(c) + at;
            if (inputs != nullptr && inputs[c] != nullptr)
                std::memmove(ring, inputs[c] + from, sizeof(T) * static_cast<std::size_t>(length));
            else
                std::memset(ring, 0, sizeof(T) * static_cast<std::size_t>(length));
        }
        // A mono caller still fills both ring channels, so the patch never reads stale samples.
        for (int c = std::max(channels, 0); c < inputChannels; ++c)
            std::memset(input.buffer.getWritePointer(c) + at, 0, sizeof(T) * static_cast<std::size_t>(length));
        input.count += length;
    }

    void deliver(T* const* outputs, int channels, int to, int length) noexcept {
        // Never more than the ring holds (the rings' bookkeeping guarantees it; a gap is silence).
        if (length > output.count) {
            clearOutputs(outputs, channels, to + std::max(output.count, 0), to + length);
            length = output.count;
        }
        if (length <= 0) return;
        for (int c = 0; outputs != nullptr && c < channels; ++c)
            if (outputs[c] != nullptr)
                std::memmove(outputs[c] + to, output.buffer.getReadPointer(c) + output.position,
                             sizeof(T) * static_cast<std::size_t>(length));
        output.position += length;
        output.count -= length;
    }

    static void clearOutputs(T* const* outputs, int numOutputs, int from, int to) noexcept {
        if (to <= from || outputs == nullptr) return;
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr) std::memset(outputs[c] + from, 0, sizeof(T) * static_cast<std::size_t>(to - from));
    }

    RepeatedLogRow processingRows;
    RepeatedLogRow blockRows;
};

} // namespace Orvale
