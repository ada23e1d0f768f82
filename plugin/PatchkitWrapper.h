#pragma once
// The block-size adapter between the host's blocks and the fixed processing block the patch
// runs with (the DSP block, the smallest power of two not below the host's maximum block).
// Full DSP blocks go straight through the core; any shorter block switches to two rings, which
// delay the signal by one DSP block until the next preparation empties them.

#include "plugin/WrappingBuffer.h"
#include "runtime/CoreObject.h"

#include <algorithm>
#include <cstring>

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

template <typename T>
class PatchkitWrapper {
public:
    static constexpr int inputChannels = 2;
    static constexpr int outputChannels = 4;

    Patchkit::CoreObject* core = nullptr;
    WrappingBuffer<T> input;
    WrappingBuffer<T> output;
    int hostBlockSize = 0;
    int dspBlockSize = 0;
    double sampleRate = 0.0;

    /** Sizes both rings for the DSP block; off the audio thread. */
    void setSizes(int hostBlock) {
        hostBlockSize = hostBlock;
        dspBlockSize = dspBlockSizeFor(hostBlock);
        input.setSize(inputChannels, dspBlockSize);
        output.setSize(outputChannels, dspBlockSize);
    }

    bool usesRings() const noexcept { return input.count > 0 || output.count > 0; }

    /** numSamples of audio through the core, in place allowed. Audio thread; allocates nothing. */
    void process(const T* const* inputs, int numInputs, T* const* outputs, int numOutputs, int numSamples) noexcept {
        if (core == nullptr || numSamples < 1) return;
        if (numSamples == dspBlockSize && input.count <= 0 && output.count <= 0) {
            runCore(inputs, numInputs, outputs, numOutputs, numSamples);
            return;
        }
        if (dspBlockSize <= 0 || input.buffer.getNumChannels() < inputChannels ||
            output.buffer.getNumChannels() < outputChannels) {
            clearOutputs(outputs, numOutputs, 0, numSamples);
            return;
        }
        const int n = numSamples;
        const int N = dspBlockSize;
        if (input.count <= 0 && output.count <= 0) {
            // Entering the rings: a full block of silence ahead of the signal, so the output ring
            // never runs dry, whatever the sizes of the blocks that follow.
            for (int c = 0; c < outputChannels; ++c)
                std::memset(output.buffer.getWritePointer(c), 0, sizeof(T) * static_cast<std::size_t>(N));
            output.position = 0;
            output.count = N;
        }
        const int ci = std::min(numInputs, inputChannels);
        const int co = std::min(numOutputs, outputChannels);

        const int a = std::min(n, N - (input.position + input.count));
        collect(inputs, ci, 0, a);
        int b = 0;
        if (output.count > 0) {
            b = std::min({n, output.count, N - output.position});
            deliver(outputs, co, 0, b);
        }
        if (input.count == N) {
            runCore(input.buffer.getArrayOfWritePointers(), inputChannels, output.buffer.getArrayOfWritePointers(),
                    outputChannels, N);
            input.count = 0;
            output.count = N;
        }
        const int c2 = std::min(n - a, N - (input.position + input.count));
        if (c2 > 0) collect(inputs, ci, a, c2);
        int d = 0;
        if (output.count > 0) {
            d = std::min({n - b, output.count, N - output.position});
            deliver(outputs, co, b, d);
        }
        clearOutputs(outputs, numOutputs, b + d, n);
    }

private:
    void runCore(const T* const* inputs, int numInputs, T* const* outputs, int numOutputs, int frames) noexcept {
        core->process(inputs, static_cast<Patchkit::SampleIndex>(numInputs), outputs,
                      static_cast<Patchkit::SampleIndex>(numOutputs), static_cast<Patchkit::SampleIndex>(frames));
    }

    void collect(const T* const* inputs, int channels, int from, int length) noexcept {
        if (length <= 0) return;
        const int at = input.position + input.count;
        for (int c = 0; c < channels; ++c)
            std::memmove(input.buffer.getWritePointer(c) + at, inputs[c] + from, sizeof(T) * static_cast<std::size_t>(length));
        // A mono caller still fills both ring channels, so the patch never reads stale samples.
        for (int c = channels; c < inputChannels; ++c)
            std::memset(input.buffer.getWritePointer(c) + at, 0, sizeof(T) * static_cast<std::size_t>(length));
        input.count += length;
    }

    void deliver(T* const* outputs, int channels, int to, int length) noexcept {
        if (length <= 0) return;
        for (int c = 0; c < channels; ++c)
            std::memmove(outputs[c] + to, output.buffer.getReadPointer(c) + output.position,
                         sizeof(T) * static_cast<std::size_t>(length));
        output.position = (output.position + length) % dspBlockSize;
        output.count -= length;
    }

    static void clearOutputs(T* const* outputs, int numOutputs, int from, int to) noexcept {
        if (to <= from) return;
        for (int c = 0; c < numOutputs; ++c)
            std::memset(outputs[c] + from, 0, sizeof(T) * static_cast<std::size_t>(to - from));
    }
};

} // namespace Orvale
