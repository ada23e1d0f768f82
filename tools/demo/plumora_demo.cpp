// The demo job: renders a generated test signal through as much of the processing chain as is
// built, writes input and output as WAV files and reports what it did.

#include "tools/demo/WavFile.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 48000;
constexpr int channels = 2;

// Two seconds: a short chirp burst, a click, then silence so a tail would be audible.
std::vector<float> makeInput() {
    const int frames = 2 * sampleRate;
    std::vector<float> out(static_cast<std::size_t>(frames * channels), 0.0f);
    for (int n = 0; n < sampleRate / 4; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        const double envelope = std::sin(std::numbers::pi * n / (sampleRate / 4.0));
        const double x = 0.5 * envelope * std::sin(2.0 * std::numbers::pi * (200.0 + 1600.0 * t) * t);
        out[static_cast<std::size_t>(n * channels)] = static_cast<float>(x);
        out[static_cast<std::size_t>(n * channels + 1)] = static_cast<float>(0.8 * x);
    }
    const int click = sampleRate / 2;
    out[static_cast<std::size_t>(click * channels)] = 0.9f;
    out[static_cast<std::size_t>(click * channels + 1)] = 0.9f;
    return out;
}

double peakOf(const std::vector<float>& x) {
    double peak = 0;
    for (float v : x) peak = std::max(peak, static_cast<double>(std::abs(v)));
    return peak;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path outDir = argc > 1 ? argv[1] : "build/demo";
    std::filesystem::create_directories(outDir);

    const std::vector<float> input = makeInput();
    // Nothing of the processing chain is built yet: the render is the input passed through.
    const std::vector<float> output = input;

    const auto inPath = (outDir / "demo_input.wav").string();
    const auto outPath = (outDir / "demo_output.wav").string();
    if (!plumora::demo::writeWavFloat(inPath, input, channels, sampleRate) ||
        !plumora::demo::writeWavFloat(outPath, output, channels, sampleRate)) {
        std::fprintf(stderr, "demo: cannot write the WAV files in %s\n", outDir.string().c_str());
        return 1;
    }

    std::printf("Plumora Reverb Vode demo\n");
    std::printf("  input : %s (%d Hz, %d channels, %.2f s, peak %.3f)\n", inPath.c_str(), sampleRate, channels,
                static_cast<double>(input.size() / channels) / sampleRate, peakOf(input));
    std::printf("  output: %s (peak %.3f)\n", outPath.c_str(), peakOf(output));
    std::printf("  chain : not built yet (patch runtime, reverb patch and plug-in layer pending);\n"
                "          the output is the input passed through unchanged.\n");
    return 0;
}
