// Renders factory presets for the sound report (tools/soundcheck/soundcheck.py): for each one a
// fresh instance with repeatable random sources, at 48 kHz in 512-sample blocks, fed once with
// an impulse and once with a pink-noise burst, each followed by silence. Writes the responses,
// and the burst itself, as 32-bit float stereo WAV files; the analysis is the script's.
//
//   plumora-soundcheck <output folder> [--impulse-seconds S] [--noise-tail-seconds S]
//                      [--set "id=value"]... [preset index ...]
//
// With no index every factory preset is rendered. --set applies a parameter after the preset
// (for example D-Sandrel_debug=1 renders without the binaural stage).

#include "plugin/CompiledDocuments.h"
#include "plugin/host/PlumoraAudioProcessor.h"
#include "runtime/GlobalRandom.h"
#include "tools/demo/WavFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int sampleRate = 48000;
constexpr int blockSize = 512;
constexpr std::uint64_t randomSeed = 20;
constexpr double impulseAmplitude = 0.25;           // -12 dBFS: far from the limiter
constexpr double noiseRmsDbfs = -18.0;
constexpr double noiseSeconds = 2.0;
constexpr double noiseFadeSeconds = 0.01;

// Pink noise from white noise through Paul Kellet's economy filter (three one-pole sections,
// within ±0.5 dB of -3 dB per octave from 40 Hz up at 44.1–48 kHz), scaled to the given RMS.
// The same fixed-seed noise every run; the two channels carry the same (mono) source.
std::vector<float> pinkBurst(int frames, double rmsDbfs) {
    std::mt19937_64 generator(randomSeed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<double> pink(static_cast<std::size_t>(frames));
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (double& x : pink) {
        const double w = white(generator);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        x = b0 + b1 + b2 + w * 0.1848;
    }
    const auto fade = static_cast<int>(noiseFadeSeconds * sampleRate);
    for (int n = 0; n < fade; ++n) {
        const double ramp = 0.5 - 0.5 * std::cos(std::numbers::pi * n / fade);
        pink[static_cast<std::size_t>(n)] *= ramp;
        pink[static_cast<std::size_t>(frames - 1 - n)] *= ramp;
    }
    double sum = 0.0;
    for (const double x : pink) sum += x * x;
    const double scale = std::pow(10.0, rmsDbfs / 20.0) / std::sqrt(sum / frames);
    std::vector<float> out(pink.size());
    for (std::size_t n = 0; n < pink.size(); ++n) out[n] = static_cast<float>(pink[n] * scale);
    return out;
}

// The response of one fresh instance of the product processor, driven as a host drives it, to a
// mono input (on both channels), length totalFrames.
std::vector<float> render(std::size_t presetIndex, const nlohmann::json& extra, const std::vector<float>& input,
                          int totalFrames, int& latency) {
    Patchkit::makeRandomSourcesRepeatable(randomSeed);
    juce::ScopedJuceInitialiser_GUI messageThread;
    PlumoraAudioProcessor processor;
    processor.setCurrentProgram(static_cast<int>(presetIndex));
    auto& core = processor.getCore();
    for (const auto& [id, setting] : extra.items()) {
        Patchkit::ParameterIndex index = 0;
        while (index < core.getNumParameters() && id != core.getParameterId(index)) ++index;
        if (index == core.getNumParameters()) {
            std::fprintf(stderr, "soundcheck: no parameter %s\n", id.c_str());
            std::exit(1);
        }
        core.setParameterValue(index, setting["value"].get<double>(), 0);
    }
    processor.prepareToPlay(sampleRate, blockSize);
    latency = processor.getReportedLatency();
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out(static_cast<std::size_t>(totalFrames) * 2);
    for (int at = 0; at < totalFrames; at += blockSize) {
        const int n = std::min(blockSize, totalFrames - at);
        buffer.setSize(2, n, false, false, true);
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(at + i);
            left[i] = right[i] = k < input.size() ? input[k] : 0.0f;
        }
        processor.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i) {
            out[static_cast<std::size_t>(2 * (at + i))] = left[i];
            out[static_cast<std::size_t>(2 * (at + i) + 1)] = right[i];
        }
    }
    processor.releaseResources();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [--impulse-seconds S] [--noise-tail-seconds S] "
                             "[--set id=value]... [preset index ...]\n", argv[0]);
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    double impulseSeconds = 30.0;
    double noiseTailSeconds = 10.0;
    nlohmann::json extra = nlohmann::json::object();
    std::vector<std::size_t> chosen;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--impulse-seconds" && i + 1 < argc) impulseSeconds = std::atof(argv[++i]);
        else if (arg == "--noise-tail-seconds" && i + 1 < argc) noiseTailSeconds = std::atof(argv[++i]);
        else if (arg == "--set" && i + 1 < argc) {
            const std::string setting = argv[++i];
            const auto equals = setting.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "soundcheck: --set wants id=value, not %s\n", setting.c_str());
                return 1;
            }
            extra[setting.substr(0, equals)] = {{"value", std::atof(setting.c_str() + equals + 1)}};
        } else chosen.push_back(static_cast<std::size_t>(std::atol(arg.c_str())));
    }
    const nlohmann::json& presets = Patchkit::patcherPresets();
    if (chosen.empty())
        for (std::size_t k = 0; k < presets.size(); ++k) chosen.push_back(k);
    std::filesystem::create_directories(folder);

    std::vector<float> impulse(1, static_cast<float>(impulseAmplitude));
    const auto noiseFrames = static_cast<int>(noiseSeconds * sampleRate);
    const std::vector<float> noise = pinkBurst(noiseFrames, noiseRmsDbfs);
    std::vector<float> noiseStereo;
    for (const float x : noise) noiseStereo.insert(noiseStereo.end(), {x, x});
    // Several renderers may run at once: each writes its own copy and renames it into place.
    const auto ownCopy = folder / ("pink_input." + std::to_string(::getpid()) + ".tmp");
    if (!plumora::demo::writeWavFloat(ownCopy.string(), noiseStereo, 2, sampleRate)) {
        std::fprintf(stderr, "soundcheck: cannot write in %s\n", folder.string().c_str());
        return 1;
    }
    std::filesystem::rename(ownCopy, folder / "pink_input.wav");
    for (const std::size_t k : chosen) {
        if (k >= presets.size()) {
            std::fprintf(stderr, "soundcheck: there is no preset %zu\n", k);
            return 1;
        }
        const std::string name = presets[k]["name"].get<std::string>();
        int latency = 0;
        const auto impulseResponse =
            render(k, extra, impulse, static_cast<int>(impulseSeconds * sampleRate), latency);
        const auto noiseResponse =
            render(k, extra, noise, noiseFrames + static_cast<int>(noiseTailSeconds * sampleRate), latency);
        char stem[32];
        std::snprintf(stem, sizeof stem, "preset%02zu", k);
        const auto base = (folder / stem).string();
        if (!plumora::demo::writeWavFloat(base + "_impulse.wav", impulseResponse, 2, sampleRate)
            || !plumora::demo::writeWavFloat(base + "_pink.wav", noiseResponse, 2, sampleRate)) {
            std::fprintf(stderr, "soundcheck: cannot write %s\n", base.c_str());
            return 1;
        }
        // One line per preset for the script: index, latency in samples, name.
        std::printf("%zu\t%d\t%s\n", k, latency, name.c_str());
        std::fflush(stdout);
    }
    return 0;
}
