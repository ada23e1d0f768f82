#pragma once
// Sandrel::Processor, the binaural engine: renders a few mono virtual sources through the
// head-related impulse responses of their directions and mixes them into output channel pairs.
//
// Fast convolution on frames of one block length N overlapping by half (hop h = N/2) under a
// squared-sine window, w[i] = sin^2(pi i / N). At half overlap the window sums to exactly one
// (sin^2 + cos^2), so a steady direction gives a plain convolution delayed by h samples, and a
// direction change cross-fades the old and new responses over one hop.
//
// Life cycle and threads:
//  - preparation (prepare, setSampleRate, setSetNamePattern, installSet) allocates and runs off
//    the audio thread;
//  - resizeBuffers, resizeFFTBuffers and process run on the audio thread. They allocate nothing
//    while the sources stay within the capacity given to prepare (the per-source and per-output
//    buffers keep the storage reserved there) and the caller writes the four source matrices in
//    place within that capacity.
// The processor takes no lock: preparation and processing must never overlap.
//
// Anything that is not ready (no set for the current rate, a frame length that gives no whole
// hop, buffers not yet sized) renders silence: the processor is "off", never half on.

#include "sandrel/LogSink.h"

#include <numkit/fftfilt>
#include <numkit/hrirtools>
#include <numkit/matrix>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Sandrel {

class Processor {
public:
    /** Any mode but 0 renders; this is the value the binaural slot sets. */
    static constexpr std::int32_t activeMode = 100000;
    static constexpr std::int32_t referenceSampleRate = 44100;
    /** Each source enters at half level, then its gain applies. */
    static constexpr float inputScale = 0.5f;

    Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // --- Sources: written by the caller before each block, element s for source s. Write them in
    // place (resize to 1 x S, then set the elements) so that a block allocates nothing.

    /** 0: idle (silent). Anything else: active. */
    std::int32_t mode = 0;
    /** Radians, applied as direction x scale + offset every block. */
    float azimuthOffset = 0.0f;
    float elevationOffset = 0.0f;
    float azimuthScale = 1.0f;
    float elevationScale = 1.0f;
    /** 1 x S, radians: positive azimuths lie to the left (toward +y). */
    numkit::matrix<float> azimuths;
    /** 1 x S, radians. */
    numkit::matrix<float> elevations;
    /** 1 x S, linear gain per source; empty means 1 for every source. */
    numkit::matrix<float> sourceGains;
    /** 1 x S: source s goes to output channels 2p and 2p + 1 of pair p; empty means pair 0. */
    numkit::matrix<std::uint64_t> outputPairs;

    // --- Preparation (allocates; off the audio thread)

    /** Sets the frame length N (the block size) and the room for sources and output channels.
        A new length rebuilds the window and the buffers, and forgets the set-name pattern and the
        sets, whose spectra depend on it. Returns whether anything changed. */
    bool prepare(std::uint32_t frameLength, std::uint64_t maxSources, std::uint64_t maxOutputChannels);
    /** The host rate truncated to hertz. A new rate forgets the set-name pattern and the sets.
        Returns whether it changed. */
    bool setSampleRate(std::int32_t hertz);
    /** A printf-style pattern with one integer conversion ("%i" or "%d") for the sample rate;
        "%%" gives a percent sign and every other character stands for itself. */
    void setSetNamePattern(std::string pattern);
    /** The set name of the current rate: the pattern with the rate in decimal. */
    std::string getHRIRSetName() const;
    /** The set name a pattern gives for a rate in hertz. */
    static std::string setNameOf(const std::string& pattern, std::int32_t hertz);
    /** Stores a loaded set under name and makes it current when name is the current set name.
        The set's spectra must have been made by transformSet for the current frame length.
        Initialises the FFT filter for the set's size (numkit::failure when it cannot) and
        reserves the spectra buffers. Returns false, changing nothing, for a set that is not
        loaded or whose spectra do not fit.
        What is still sounding goes on: the filter keeps its overlap tail, and while the frame
        length stays (a new rate) the frames whose later partitions are due keep them coming,
        from the new set's responses of the same direction. */
    bool installSet(const std::string& name, std::shared_ptr<const numkit::hrirtools> set);
    /** Forgets the set stored under name. */
    void removeSet(const std::string& name);
    const numkit::hrirtools* findSet(const std::string& name) const;

    /** FFT size for frames of frameLength samples and responses of taps taps: the smallest power
        of two not below their sum, or 0 when that would exceed 2^30. A response longer than a
        frame of a power-of-two length is cut into partitions of one frame instead, transformed at
        twice the frame length: small frames then never pay for a long response in every
        transform, and the partitions' sum is the same convolution. */
    static std::uint32_t fftSizeFor(std::uint32_t frameLength, std::uint64_t taps) noexcept;
    /** The number of partitions of nfft - frameLength taps a response of taps taps is cut into:
        1 whenever the whole response fits one transform. */
    static std::uint64_t partitionCountFor(std::uint32_t frameLength, std::uint64_t taps) noexcept;
    /** Fills the set's left and right spectra for frames of frameLength, for the positions a
        direction within -pi ... pi can name (reachedPositions): spectrumRows maps each position
        to its row, and a row holds the spectra of that response's partitions side by side,
        partition p at columns p x (Nfft/2 + 1), each transformed at size Nfft. Throws
        numkit::failure for a frame length without an FFT size. */
    static void transformSetForFrames(numkit::hrirtools& set, std::uint32_t frameLength);
    /** 1 x N: 0 for each position that a direction with an azimuth within -pi ... pi can name
        through the set's grid table, -1 for the others. */
    static numkit::matrix<std::int32_t> reachedPositions(const numkit::hrirtools& set);

    // --- Audio thread

    /** Sizes the per-source and per-output buffers for the current sources (the first block
        after activation, or after the number of sources or the largest pair changed). Within
        the prepared capacity; sources and pairs beyond it are not rendered (they could not
        reach an output). Does nothing while idle. */
    void resizeBuffers();
    /** Sizes the two spectrum buffers for the current FFT size and output count. */
    void resizeFFTBuffers();

    /** Renders one block of exactly N samples on every channel: source s reads inputs[s], output
        channel c writes outputs[c]; a null channel pointer reads as silence or is skipped. While
        off it writes N zeros to every output. May throw numkit::failure only if the buffers were
        changed behind its back. Allocates nothing. */
    template <typename Sample>
    void process(const Sample* const* inputs, std::size_t inputCount, Sample* const* outputs, std::size_t outputCount);

    // --- Inspection
    std::uint32_t getNumSamples() const noexcept { return numSamples; }
    std::uint32_t getNfft() const noexcept { return nfft; }
    /** Partitions of the installed set's responses; 1 when they are transformed whole. */
    std::uint64_t getPartitions() const noexcept { return partitions; }
    std::int32_t getSampleRate() const noexcept { return sampleRate; }
    const std::string& getSetNamePattern() const noexcept { return setNamePattern; }
    /** True when the next active block would render (set, FFT size and buffers all in place). */
    bool readyToRender() const noexcept;
    const numkit::matrix<float>& getWindow() const noexcept { return window; }
    const numkit::matrix<float>& getSourceFrames() const noexcept { return sourceFrames; }
    const numkit::matrix<float>& getOutputFrames() const noexcept { return outputFrames; }
    const numkit::matrix<numkit::ckiss>& getOutputSpectra() const noexcept { return outputSpectra; }
    const std::map<std::string, std::shared_ptr<const numkit::hrirtools>>& getHRIRSets() const noexcept {
        return hrirSets;
    }
    /** 44100 / the sample rate: keeps the loudness of sets with more taps per millisecond equal. */
    double getOutputGain() const noexcept { return outputGain; }

    void setLogSink(LogSink& sink) noexcept { log = &sink; }
    LogSink& logSink() const noexcept { return *log; }

private:
    // One source's share of a block, found once per block from its direction.
    struct SourceRoute {
        std::int64_t responseRow = -1; // row of the set's spectra; -1: the source adds nothing
        std::int64_t position = -1;    // the set's position whose responses that row holds
        bool earsExchanged = false;    // right ear on the pair's first channel
        std::uint64_t firstChannel = 0;
    };

    std::uint64_t hop() const noexcept { return numSamples / 2; }
    std::uint64_t binCount() const noexcept { return nfft / 2 + 1; }
    /** Output channels of the current pairs, capped at the prepared room. */
    std::uint64_t outputChannelsNeeded() const noexcept;
    void forgetSets();
    void selectCurrentSet();
    void reportBypass();
    /** resizeBuffers, reporting a change of length from the given length and FFT size: the
        preparation clears both before it sizes anything, yet the log row names the old ones. */
    void resizeBuffersFrom(std::uint32_t previousLength, std::uint32_t previousNfft);
    void routeSources();
    void renderHop();
    void renderPartitionedHop();
    /** The frame history carried into rooms of another depth for a new set: the newest frames
        that fit, each routed to the same position's spectra in the new set. */
    void carryHistory(const numkit::hrirtools& set, std::uint64_t depth, numkit::matrix<numkit::ckiss>& spectraRoom,
                      std::vector<SourceRoute>& routesRoom) const;

    template <typename Sample>
    void readHop(std::uint64_t source, const Sample* input);
    template <typename Sample>
    void writeHop(std::uint64_t channel, Sample* output);
    /** readHop and writeHop of the double samples the patch runs with, several samples per
        instruction where the processor allows (chosen at run time), every sample as the
        templates compute it. */
    static void readDoubleHop(const double* input, float gain, const float* window, float* previous,
                              float* windowed, std::uint64_t h) noexcept;
    static void writeDoubleHop(const float* frame, float* previous, double gain, double* output,
                               std::uint64_t h) noexcept;

    std::string setNamePattern = "hrtf_%i_bino";
    std::int32_t sampleRate = referenceSampleRate;
    std::uint32_t numSamples = 0;
    std::uint32_t nfft = 0;

    numkit::matrix<float> sourceFrames;  // S x N, windowed analysis frame per source
    numkit::matrix<float> previousInput; // S x h, each source's previous hop
    std::map<std::string, std::shared_ptr<const numkit::hrirtools>> hrirSets;
    numkit::matrix<float> window;         // 1 x N
    numkit::matrix<float> previousOutput; // O x h, second half of each output's previous frame
    numkit::matrix<float> outputFrames;   // O x N
    numkit::fftfilt filter;
    numkit::matrix<numkit::ckiss> inputSpectrum; // 2 x (Nfft/2 + 1)
    numkit::matrix<numkit::ckiss> outputSpectra; // O x (Nfft/2 + 1)
    // With partitioned responses, frame k's spectrum meets partition p at frame k + p x
    // hopsPerPartition: each source keeps the spectra and routes of its last historyDepth
    // frames, in a ring whose newest entry is historyAt.
    std::uint64_t partitions = 1;
    std::uint64_t hopsPerPartition = 0;
    std::uint64_t historyDepth = 1;
    std::uint64_t historyAt = 0;
    numkit::matrix<numkit::ckiss> frameSpectra; // (sourceCapacity x historyDepth) x (Nfft/2 + 1)
    std::vector<SourceRoute> frameRoutes;       // sourceCapacity x historyDepth

    // Not part of the rendering state proper: what the preparation reserved and decided.
    std::uint64_t sourceCapacity = 0;
    std::uint64_t outputCapacity = 0;         // even: whole pairs only
    std::uint32_t activeFrameLength = 0;      // N the per-source buffers were last sized for
    const numkit::hrirtools* currentSet = nullptr; // the set under getHRIRSetName(), if loaded
    double outputGain = 1.0;
    std::vector<SourceRoute> routes;          // sourceCapacity entries
    LogSink* log = &diagnosticLog();
};

template <typename Sample>
void Processor::process(const Sample* const* inputs, std::size_t inputCount, Sample* const* outputs,
                        std::size_t outputCount) {
    const std::uint64_t n = numSamples;
    if (mode == 0 || !readyToRender()) {
        reportBypass();
        for (std::size_t ch = 0; ch < outputCount; ++ch)
            if (outputs[ch] != nullptr)
                std::fill_n(outputs[ch], n, Sample{});
        return;
    }

    // Both hops of a block use the same directions.
    routeSources();

    const std::uint64_t h = hop();
    const std::uint64_t sources = sourceFrames.rows();
    const std::uint64_t sourcesWithInput = std::min<std::uint64_t>(sources, inputCount);
    const std::uint64_t channels = outputFrames.rows();
    const std::uint64_t channelsWritten = std::min<std::uint64_t>(channels, outputCount);
    for (std::uint64_t pos = 0; pos + h <= n; pos += h) {
        // Sources from sourcesWithInput on take no input; their frames keep their content.
        for (std::uint64_t s = 0; s < sourcesWithInput; ++s)
            readHop(s, inputs[s] != nullptr ? inputs[s] + pos : nullptr);
        renderHop();
        for (std::uint64_t ch = 0; ch < channelsWritten; ++ch)
            if (outputs[ch] != nullptr)
                writeHop(ch, outputs[ch] + pos);
        for (std::uint64_t ch = channels; ch < outputCount; ++ch)
            if (outputs[ch] != nullptr)
                std::fill_n(outputs[ch] + pos, h, Sample{});
    }
}

template <typename Sample>
void Processor::readHop(std::uint64_t source, const Sample* input) {
    const std::uint64_t h = hop();
    const float gain = source < sourceGains.size() ? sourceGains[source] : 1.0f;
    float* previous = previousInput.row(source);
    // The frame is the previous hop followed by this one, windowed as it is written.
    float* windowed = sourceFrames.row(source);
    const float* w = window.data();
    if constexpr (std::is_same_v<Sample, double>) {
        if (input != nullptr) {
            readDoubleHop(input, gain, w, previous, windowed, h);
            return;
        }
    }
    for (std::uint64_t k = 0; k < h; ++k)
        windowed[k] = previous[k] * w[k];
    for (std::uint64_t k = 0; k < h; ++k) {
        float x = input != nullptr ? static_cast<float>(input[k]) * inputScale * gain : 0.0f;
        // A non-finite sample would spread through the spectra into every output for several
        // hops, and a subnormal one slows the transforms: both enter as silence.
        const float magnitude = std::fabs(x);
        if (!(magnitude >= std::numeric_limits<float>::min() && magnitude <= std::numeric_limits<float>::max()))
            x = 0.0f;
        windowed[h + k] = x * w[h + k];
        previous[k] = x;
    }
}

template <typename Sample>
void Processor::writeHop(std::uint64_t channel, Sample* output) {
    const std::uint64_t h = hop();
    const float* frame = outputFrames.row(channel);
    float* previous = previousOutput.row(channel);
    if constexpr (std::is_same_v<Sample, double>) {
        writeDoubleHop(frame, previous, outputGain, output, h);
        return;
    }
    for (std::uint64_t k = 0; k < h; ++k) {
        const float overlapped = frame[k] + previous[k];
        output[k] = static_cast<Sample>(static_cast<double>(overlapped) * outputGain);
        previous[k] = frame[h + k];
    }
}

} // namespace Sandrel
