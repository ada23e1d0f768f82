// The demo job: renders a generated test signal through the plug-in path (an instance with the
// reverb patch and its default program, driven as a host drives it), writes input and output as
// WAV files and reports what it did: the instance, the program, the audio path with its latency,
// the levels and the tail of the output.

#include "plugin/CompiledDocuments.h"
#include "editor/PluginBundle.h"
#include "plugin/host/PlumoraAudioProcessor.h"
#include "tools/demo/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 48000;
constexpr int channels = 2;
constexpr int hostBlock = 512;
constexpr int signalSeconds = 2;
constexpr int renderSeconds = 8; // room for the tail after the signal

// A short chirp burst, a click, then silence so the tail is audible.
std::vector<float> makeInput() {
    // That is 384000 frames, or 768000 interleaved floats. The zero fill supplies the silence,
    // since only the chirp and the click are written afterwards.
    const int frames = renderSeconds * sampleRate;
    std::vector<float> out(static_cast<std::size_t>(frames * channels), 0.0f);
    for (int n = 0; n < sampleRate / 4; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        // Half a sine over the 12000 frames of the burst: it starts at zero, peaks at frame 6000
        // and falls back towards zero, so the burst adds no click of its own.
        const double envelope = std::sin(std::numbers::pi * n / (sampleRate / 4.0));
        // The frequency heard is the derivative of the phase, 200 + 3200t, so the sweep runs from
        // 200 Hz to 1000 Hz at t = 0.25, not to 600 Hz.
        const double x = 0.5 * envelope * std::sin(2.0 * std::numbers::pi * (200.0 + 1600.0 * t) * t);
        out[static_cast<std::size_t>(n * channels)] = static_cast<float>(x);
        // The right channel is about 1.9 dB quieter, so the two channels differ during the burst.
        out[static_cast<std::size_t>(n * channels + 1)] = static_cast<float>(0.8 * x);
    }
    // Frame 24000, a quarter second after the burst ends. This single frame is both the input's
    // peak and its last non-zero frame, so the tail is measured from here.
    const int click = sampleRate / 2;
    out[static_cast<std::size_t>(click * channels)] = 0.9f;
    out[static_cast<std::size_t>(click * channels + 1)] = 0.9f;
    return out;
}

struct Levels {
    double peak = 0;
    double rms = 0;
    bool finite = true;
};

Levels levelsOf(const std::vector<float>& x) {
    Levels l;
    double sum = 0;
    for (float v : x) {
        // One NaN or infinity would spoil the sum and the peak, so it only clears the flag.
        // Skipped samples still count in the RMS divisor below.
        if (!std::isfinite(v)) {
            l.finite = false;
            continue;
        }
        l.peak = std::max(l.peak, static_cast<double>(std::abs(v)));
        sum += static_cast<double>(v) * v;
    }
    l.rms = x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
    return l;
}

// Silence gives minus infinity without taking the logarithm of zero.
double dB(double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; }

// Frame index of the last sample at or above threshold (-1 when none).
long lastFrameAbove(const std::vector<float>& x, double threshold) {
    // The index is signed so that the loop can end below zero. Dividing by the channel count turns
    // a sample index into a frame: 48001 / 2 gives 24000.
    for (long i = static_cast<long>(x.size()) - 1; i >= 0; --i)
        if (std::abs(x[static_cast<std::size_t>(i)]) >= threshold) return i / channels;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path outDir = argc > 1 ? argv[1] : "build/demo";
    std::filesystem::create_directories(outDir);

    const std::vector<float> input = makeInput();
    std::vector<float> output(input.size(), 0.0f);

    // An instance as the host gets it: created by the plug-in's factory function, with the default
    // program applied, prepared and rendered through the processor's host entry points.
    const juce::ScopedJuceInitialiser_GUI framework;
    Orvale::installPluginBundle();
    // The unique_ptr owns the processor and plugin only borrows it. Being declared after the JUCE
    // initialiser, it is destroyed first, while the framework is still up.
    std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
    auto* plugin = dynamic_cast<PlumoraAudioProcessor*>(created.get());
    // The cast also yields null when the factory returned null, and the short circuit then keeps
    // the second test from dereferencing it.
    if (plugin == nullptr || plugin->getDefaultProgramTree() == nullptr) {
        std::fprintf(stderr, "demo: the processor was not created with its default program\n");
        return 1;
    }
    // The base class has to hold the rate and block size before prepareToPlay runs, because its
    // getters report the values stored here.
    plugin->setRateAndBufferSizeDetails(sampleRate, hostBlock);
    plugin->prepareToPlay(sampleRate, hostBlock);
    // Read after preparation so that the figures describe the prepared instance; they go only into
    // the report.
    const int dspBlockSize = plugin->getWrapper().dspBlockSize;
    const int ringDelay = plugin->getWrapper().getDelay();
    const int latency = plugin->getLatencySamples();
    // Rounds up to whole blocks covering one second: 48000 / 512 is 93.75, giving 94. It is
    // computed here, not read from the processor, so a change to the dry run there would not show
    // up.
    const int dryRunCalls = (sampleRate + hostBlock - 1) / hostBlock;

    const int frames = static_cast<int>(input.size() / channels);
    std::vector<float> left(hostBlock), right(hostBlock);
    float* block[] = {left.data(), right.data()};
    juce::MidiBuffer midi;
    const auto started = std::chrono::steady_clock::now();
    for (int at = 0; at < frames; at += hostBlock) {
        // With the present constants 384000 frames make exactly 750 full blocks; the minimum
        // covers lengths that leave a shorter last block.
        const int n = std::min(hostBlock, frames - at);
        for (int i = 0; i < n; ++i) {
            left[static_cast<std::size_t>(i)] = input[static_cast<std::size_t>((at + i) * channels)];
            right[static_cast<std::size_t>(i)] = input[static_cast<std::size_t>((at + i) * channels + 1)];
        }
        // The buffer refers to left and right without copying, so processBlock replaces the input
        // in place and the next loop reads the result from the same vectors. The literal 2 must
        // match channels.
        juce::AudioBuffer<float> buffer(block, 2, n);
        plugin->processBlock(buffer, midi);
        for (int i = 0; i < n; ++i) {
            // Output goes to the same frame positions as the input that was fed in, so the
            // plug-in's latency stays in the file.
            output[static_cast<std::size_t>((at + i) * channels)] = left[static_cast<std::size_t>(i)];
            output[static_cast<std::size_t>((at + i) * channels + 1)] = right[static_cast<std::size_t>(i)];
        }
    }
    // Covers the block loop with its copying, but neither the preparation nor the file writing.
    const double renderSecondsTaken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const auto inPath = (outDir / "demo_input.wav").string();
    const auto outPath = (outDir / "demo_output.wav").string();
    if (!plumora::demo::writeWavFloat(inPath, input, channels, sampleRate) ||
        !plumora::demo::writeWavFloat(outPath, output, channels, sampleRate)) {
        std::fprintf(stderr, "demo: cannot write the WAV files in %s\n", outDir.string().c_str());
        return 1;
    }

    const Levels in = levelsOf(input);
    const Levels out = levelsOf(output);
    // Tail: from the end of the input signal until the output stays 60 dB below its peak.
    const long inputEnd = lastFrameAbove(input, 1e-9);
    // A factor of 0.001 is 60 dB down: with a peak of 0.5 the last frame reaching 0.0005 marks the
    // end.
    const long outputEnd = lastFrameAbove(output, out.peak * 1e-3);
    // Latency is part of this figure. An input ending at frame 24000 and an output ending at
    // 120000 give 2.00 s; an output that ends no later than the input gives zero.
    const double tail = outputEnd > inputEnd ? static_cast<double>(outputEnd - inputEnd) / sampleRate : 0.0;

    std::printf("Plumora Reverb Vode demo\n");
    // The temporary string from getName lives until the whole printf call ends, so its raw pointer
    // stays valid while it is printed.
    std::printf("  plug-in : \"%s\" from createPluginFilter, %d host parameters, state chunk %zu bytes\n",
                plugin->getName().toRawUTF8(), plugin->getParameters().size(), [&] {
                    juce::MemoryBlock state;
                    plugin->getStateInformation(state);
                    return state.getSize();
                }());
    std::printf("  program : \"%s\" applied at creation (preset JSON -> setPresetSync); %zu factory presets\n",
                plugin->pluginData.program.name.toRawUTF8(), Patchkit::patcherPresets().size());
    std::printf("  audio   : %d Hz, host block %d, processing block %d through the rings (%d samples of their\n"
                "            delay), latency %d samples (%.2f ms)\n",
                sampleRate, hostBlock, dspBlockSize, ringDelay, latency, 1000.0 * latency / sampleRate);
    std::printf("            dry run %d blocks at preparation; render of %.1f s took %.2f s\n", dryRunCalls,
                static_cast<double>(frames) / sampleRate, renderSecondsTaken);
    std::printf("  input   : %s (%d channels, %d s signal + %d s silence)\n", inPath.c_str(), channels, signalSeconds,
                renderSeconds - signalSeconds);
    std::printf("            peak %.3f (%.1f dBFS), RMS %.4f (%.1f dBFS)\n", in.peak, dB(in.peak), in.rms, dB(in.rms));
    std::printf("  output  : %s (as rendered, latency not compensated)\n", outPath.c_str());
    std::printf("            peak %.3f (%.1f dBFS), RMS %.4f (%.1f dBFS)%s\n", out.peak, dB(out.peak), out.rms,
                dB(out.rms), out.finite ? "" : ", NON-FINITE SAMPLES");
    // The note appears when the output is still above the threshold within the last 4800 frames, a
    // tenth of a second; the tail is then cut by the render length and the figure is a lower
    // bound.
    std::printf("            tail %.2f s after the input ends (until 60 dB below the output peak)%s\n", tail,
                outputEnd >= frames - sampleRate / 10 ? " - still ringing at the end of the render" : "");
    // The page is embedded through XEmbed, so only an X11 display will do.
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as no display.
    const bool hasDisplay = display != nullptr && *display != '\0';
    std::printf("  editor  : not opened by this demo; in a host the page-view program beside the plug-in\n"
                "            shows the page (WebKitGTK, embedded through XEmbed), which needs an X11\n"
                "            display (%s here)\n"
                "  not built:\n",
                hasDisplay ? "one is present" : "none is present");
    std::printf("    - the Audio Unit format layer (a platform interface not on this machine); Linux hosts\n"
                "      load the same processor as an LV2 or VST3 plug-in (make plugins); this demo calls\n"
                "      the processor's host entry points directly as a host would\n");
    // Non-finite output fails the run only here, after both files and the report are written, so
    // the bad render can still be examined.
    return out.finite ? 0 : 1;
}
