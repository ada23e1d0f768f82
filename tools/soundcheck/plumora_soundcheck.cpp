// Renders factory presets for the sound report (tools/soundcheck/soundcheck.py): for each one a
// fresh instance with repeatable random sources, at 48 kHz in 512-sample blocks, fed once with
// an impulse and once with a pink-noise burst, each followed by silence. Writes the responses,
// and the burst itself, as 32-bit float stereo WAV files; the analysis is the script's.
//
//   plumora-soundcheck <output folder> [--impulse-seconds S] [--noise-tail-seconds S]
//                      [--set "id=value"]... [--taps] [preset index ...]
//
// With no index every factory preset is rendered. --set applies a parameter after the preset
// (for example D-Sandrel_debug=1 renders without the binaural stage). --taps also keeps, for the
// pink burst, the patch's signals between its stages (presetNN_taps.wav, one channel per signal
// in the order of presetNN_taps.txt, which also lists the output stage's filter coefficients),
// so tools/soundcheck/stages.py can say which stage shapes the spectrum how.

#include "plugin/CompiledDocuments.h"
#include "patch/reverbpatch.h"
#include "plugin/host/PlumoraAudioProcessor.h"
#include "runtime/GlobalRandom.h"
#include "tools/demo/WavFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

using Patchkit::reverbpatch;

// The signals kept by --taps: the halved, predelayed input, then each stage's output in the order
// the block runs them. "Gated" is a chain's binaural output plus its around-path, after the gate.
struct Tap {
    const char* name;
    reverbpatch::Signal signal;
};
constexpr Tap taps[] = {
    {"input L", reverbpatch::DelayedLeft}, {"input R", reverbpatch::DelayedRight},
    {"damp1 L", reverbpatch::DampedLeft}, {"damp1 R", reverbpatch::DampedRight},
    {"room1 L", reverbpatch::RoomOneLeft}, {"room1 R", reverbpatch::RoomOneRight},
    {"room2 L", reverbpatch::RoomTwoLeft}, {"room2 R", reverbpatch::RoomTwoRight},
    {"tank 1", reverbpatch::Tank1}, {"tank 2", reverbpatch::Tank2}, {"tank 3", reverbpatch::Tank3},
    {"tank 4", reverbpatch::Tank4}, {"tank 5", reverbpatch::Tank5}, {"tank 6", reverbpatch::Tank6},
    {"tank 7", reverbpatch::Tank7}, {"tank 8", reverbpatch::Tank8},
    {"matrix A L", reverbpatch::MatrixALeft}, {"matrix A R", reverbpatch::MatrixARight},
    {"matrix B L", reverbpatch::MatrixBLeft}, {"matrix B R", reverbpatch::MatrixBRight},
    {"matrix C L", reverbpatch::MatrixCLeft}, {"matrix C R", reverbpatch::MatrixCRight},
    {"allpass A L", reverbpatch::AllpassALeft}, {"allpass A R", reverbpatch::AllpassARight},
    {"allpass B L", reverbpatch::AllpassBLeft}, {"allpass B R", reverbpatch::AllpassBRight},
    {"allpass C L", reverbpatch::AllpassCLeft}, {"allpass C R", reverbpatch::AllpassCRight},
    {"gated A L", reverbpatch::Gated1}, {"gated A R", reverbpatch::Gated2},
    {"gated B L", reverbpatch::Gated3}, {"gated B R", reverbpatch::Gated4},
    {"gated C L", reverbpatch::Gated5}, {"gated C R", reverbpatch::Gated6},
    {"crossfed A L", reverbpatch::WetALeft}, {"crossfed A R", reverbpatch::WetARight},
    {"crossfed B L", reverbpatch::WetBLeft}, {"crossfed B R", reverbpatch::WetBRight},
    {"crossfed C L", reverbpatch::WetCLeft}, {"crossfed C R", reverbpatch::WetCRight},
    {"wet L", reverbpatch::WetLeft}, {"wet R", reverbpatch::WetRight},
    {"shaped L", reverbpatch::ShapedLeft}, {"shaped R", reverbpatch::ShapedRight},
};
constexpr int tapCount = static_cast<int>(std::size(taps));

// The output stage's filters as they stand after the render, for the analysis's own responses.
std::string describeOutputStage(reverbpatch& patch) {
    std::string text;
    const auto line = [&text](const std::string& name, const Patchkit::dsp::BiquadCoefficients& c) {
        char row[256];
        std::snprintf(row, sizeof row, "biquad\t%s\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\n", name.c_str(), c.a0, c.a1,
                      c.a2, c.b1, c.b2);
        text += row;
    };
    const auto value = [&text](const std::string& name, double v) {
        char row[256];
        std::snprintf(row, sizeof row, "value\t%s\t%.17g\n", name.c_str(), v);
        text += row;
    };
    auto& out = patch.outputStage;
    for (std::size_t ch = 0; ch < 2; ++ch) line("style " + std::to_string(ch + 1), out.styleFilter(ch).coefficients());
    // The chain runs its members last to first: band 1 ("EQ[2]") first.
    for (std::size_t member = 3; member-- > 0;) {
        const auto& band = out.eqChain().band(member);
        const std::string name = "eq band " + std::to_string(static_cast<int>(band.bandNumber()));
        for (std::size_t ch = 0; ch < 2; ++ch) {
            line(name + " ch" + std::to_string(ch + 1), band.biquad(ch).coefficients());
            value(name + " output selector ch" + std::to_string(ch + 1), band.outputSelector(ch));
            value(name + " processed selector ch" + std::to_string(ch + 1), band.processedSelector(ch));
            value(name + " filter input selector ch" + std::to_string(ch + 1), band.filterInputSelector(ch));
        }
        value(name + " mid-side muted", band.encoder().muted ? 1.0 : 0.0);
    }
    value("makeup gain", out.makeupGain());
    value("style gain", out.styleGain());
    value("volume gain", out.volumeGain());
    value("damping cutoff", patch.blockSignal(reverbpatch::Store3)[0]);
    value("loop gain", patch.blockSignal(reverbpatch::DecayRamp)[0]);
    value("size control", patch.blockSignal(reverbpatch::SizeControl)[0]);
    value("room two style gain", patch.roomTwoStyleGain(0));
    value("style parameter", patch.getParameterValue(4));
    value("chain B delay factor", patch.preB.settings(0).delayFactorMs);
    return text;
}

// The response of one fresh instance of the product processor, driven as a host drives it, to a
// mono input (on both channels), length totalFrames.
std::vector<float> render(std::size_t presetIndex, const nlohmann::json& extra, const std::vector<float>& input,
                          int totalFrames, int& latency, std::vector<float>* tapped = nullptr,
                          std::string* outputStage = nullptr) {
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
    // Host and patch blocks are both 512 samples here, so each host block is one patch block.
    auto* patch = dynamic_cast<reverbpatch*>(core.getEngine().getPatcher());
    if (tapped != nullptr) tapped->assign(static_cast<std::size_t>(totalFrames) * tapCount, 0.0f);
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
        if (tapped != nullptr && patch != nullptr)
            for (int t = 0; t < tapCount; ++t) {
                const double* x = patch->blockSignal(taps[t].signal);
                for (int i = 0; i < n; ++i)
                    (*tapped)[static_cast<std::size_t>((at + i) * tapCount + t)] = static_cast<float>(x[i]);
            }
    }
    if (outputStage != nullptr && patch != nullptr) *outputStage = describeOutputStage(*patch);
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
    bool keepTaps = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--impulse-seconds" && i + 1 < argc) impulseSeconds = std::atof(argv[++i]);
        else if (arg == "--noise-tail-seconds" && i + 1 < argc) noiseTailSeconds = std::atof(argv[++i]);
        else if (arg == "--taps") keepTaps = true;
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
        std::vector<float> tapped;
        std::string outputStage;
        const auto noiseResponse =
            render(k, extra, noise, noiseFrames + static_cast<int>(noiseTailSeconds * sampleRate), latency,
                   keepTaps ? &tapped : nullptr, keepTaps ? &outputStage : nullptr);
        char stem[32];
        std::snprintf(stem, sizeof stem, "preset%02zu", k);
        const auto base = (folder / stem).string();
        if (keepTaps) {
            std::ofstream list(base + "_taps.txt");
            for (const Tap& tap : taps) list << "tap\t" << tap.name << "\n";
            list << outputStage;
            if (!list || !plumora::demo::writeWavFloat(base + "_taps.wav", tapped, tapCount, sampleRate)) {
                std::fprintf(stderr, "soundcheck: cannot write %s taps\n", base.c_str());
                return 1;
            }
        }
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
