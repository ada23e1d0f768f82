/*
 * Renders factory presets through a PlumoraAudioProcessor and boils each render down to a hash, an
 * energy and a set of signed sums that can be compared later without the samples. The stimulus
 * samples go through the processor block by block, digestOf condenses the interleaved output, and
 * compare judges one digest against another. The read and write functions carry digests through a
 * text file keyed by preset and stimulus. Seed, stimuli, block size and sign pattern all shape a
 * digest, so changing one calls for new references.
 */
#include "tests/support/GoldenRender.h"

#include "plugin/CompiledDocuments.h"
#include "plugin/host/PlumoraAudioProcessor.h"
#include "runtime/GlobalRandom.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace plumora::golden {

namespace {

// Keeps no state: the value for any index is computed directly, so the noise and the signs are the
// same in every run.
std::uint64_t splitMix(std::uint64_t x) noexcept {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The signs of sample i in the 64 projections, one bit each.
std::uint64_t projectionSigns(std::uint64_t i) noexcept { return splitMix(i ^ 0x5eed5eed00000000ULL); }

constexpr int noiseBurstFrames = 480; // 10 ms
constexpr float noiseBurstAmplitude = 0.5f;

} // namespace

// The name becomes part of the stored keys, so renaming a stimulus leaves its existing references
// unmatched.
const char* stimulusName(Stimulus stimulus) noexcept {
    return stimulus == Stimulus::impulse ? "impulse" : "noise-burst";
}

std::vector<float> stimulusSamples(Stimulus stimulus, int channel, int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames), 0.0f);
    // An empty vector has no sample 0 for the impulse to set.
    if (frames == 0) return samples;
    if (stimulus == Stimulus::impulse) {
        samples[0] = 1.0f;
        return samples;
    }
    for (int i = 0; i < std::min(frames, noiseBurstFrames); ++i) {
        // With the channel in the upper 32 bits, the channels never hash the same word: channel 1
        // starts at 0x100000000, beyond every frame index of channel 0.
        const std::uint64_t word = splitMix((static_cast<std::uint64_t>(channel) << 32) + static_cast<std::uint64_t>(i));
        // The top 53 bits fit a double exactly. A unit of 0.75 gives (1.5 - 1) * 0.5 = 0.25 on the
        // next line.
        const double unit = static_cast<double>(word >> 11) * 0x1.0p-53; // [0, 1)
        samples[static_cast<std::size_t>(i)] = static_cast<float>((2.0 * unit - 1.0) * noiseBurstAmplitude);
    }
    return samples;
}

std::array<Render, 2> renderPreset(const std::string& preset, int frames) {
    // The loop below copies full blocks, so a partial last block would read past the end of the
    // input. The default 12288 frames make 24 blocks of 512.
    if (frames % hostBlock != 0) throw std::runtime_error("golden renders are whole host blocks");
    Patchkit::makeRandomSourcesRepeatable(randomSeed);
    // The product's own processor, as a host makes it (on a message thread: this one, unless the
    // program already has one); the preset is chosen as the editor does.
    const bool ownsMessageManager = juce::MessageManager::getInstanceWithoutCreating() == nullptr;
    // Creates the manager if there is none, which is why ownership had to be noted beforehand.
    juce::MessageManager::getInstance();
    // Declared before the processor and so destroyed after it, also when an exception is thrown:
    // the message manager outlives the processor. A manager that already existed is left alone.
    struct Release {
        bool owns;
        ~Release() {
            if (owns) juce::MessageManager::deleteInstance();
        }
    } release{ownsMessageManager};
    PlumoraAudioProcessor processor;
    const std::vector<std::string> names = factoryPresetNames();
    const auto found = std::find(names.begin(), names.end(), preset);
    if (found == names.end()) throw std::runtime_error(preset + ": no such factory preset");
    // The position among the names serves as the program number, so factoryPresetNames must keep
    // the order of the processor's programs.
    processor.setCurrentProgram(static_cast<int>(found - names.begin()));
    processor.prepareToPlay(sampleRate, hostBlock);

    std::array<Render, 2> renders;
    juce::AudioBuffer<float> buffer(2, hostBlock);
    juce::MidiBuffer midi;
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    // The processor is not prepared again between stimuli, so whatever tail the impulse leaves
    // runs into the burst's render. The order of allStimuli is therefore part of the result.
    for (Stimulus stimulus : allStimuli) {
        const std::vector<float> input[2] = {stimulusSamples(stimulus, 0, frames), stimulusSamples(stimulus, 1, frames)};
        Render& render = renders[static_cast<std::size_t>(stimulus)];
        render.reserve(2 * static_cast<std::size_t>(frames));
        for (int at = 0; at < frames; at += hostBlock) {
            std::copy_n(input[0].begin() + at, hostBlock, left);
            std::copy_n(input[1].begin() + at, hostBlock, right);
            // Works in place: the output replaces the input in the buffer, so both channels are
            // filled afresh for each block.
            processor.processBlock(buffer, midi);
            for (int i = 0; i < hostBlock; ++i) {
                render.push_back(left[i]);
                render.push_back(right[i]);
            }
        }
    }
    return renders;
}

std::vector<std::string> factoryPresetNames() {
    std::vector<std::string> names;
    // Entries that are not objects or lack a string name are skipped.
    for (const auto& entry : Patchkit::patcherPresets())
        if (entry.is_object() && entry.contains("name") && entry["name"].is_string())
            names.push_back(entry["name"].get<std::string>());
    return names;
}

Digest digestOf(const Render& render) {
    Digest digest;
    digest.samples = render.size();
    std::uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a over the bytes of every sample
    for (std::size_t i = 0; i < render.size(); ++i) {
        const float x = render[i];
        std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        // Takes the bytes from the lowest up by shifting, so the hash does not depend on the
        // machine's byte order. Hashing bits also tells 0.0 from -0.0.
        for (int b = 0; b < 4; ++b, bits >>= 8) hash = (hash ^ (bits & 0xffu)) * 0x100000001b3ULL;
        const double v = static_cast<double>(x);
        digest.energy += v * v;
        // One 64-bit word serves all projections: bit k set subtracts the sample from projection
        // k, clear adds it. More than 64 projections would need more words.
        const std::uint64_t signs = projectionSigns(i);
        for (int k = 0; k < projections; ++k)
            digest.projection[static_cast<std::size_t>(k)] += ((signs >> k) & 1u) != 0 ? -v : v;
    }
    digest.hash = hash;
    return digest;
}

Comparison compare(const Digest& rendered, const Digest& reference) {
    Comparison result;
    // Digests of different lengths cannot be compared; matches keeps its default of false.
    if (rendered.samples != reference.samples) {
        result.relativeError = INFINITY;
        return result;
    }
    result.identical = rendered.hash == reference.hash;
    if (result.identical) {
        result.matches = true;
        return result;
    }
    double squares = 0.0;
    for (int k = 0; k < projections; ++k) {
        const double d = rendered.projection[static_cast<std::size_t>(k)] - reference.projection[static_cast<std::size_t>(k)];
        squares += d * d;
    }
    // The mean of the squared differences estimates the summed squared error. If one sample is off
    // by 0.001, every d is about 0.001 in size and the mean 1e-6; with a reference energy of 4 the
    // relative error is 0.0005, far above the limit of 1.5e-6.
    const double errorEnergy = squares / projections;
    // A silent reference has no energy to divide by, so only a zero error counts as equal to it.
    result.relativeError = reference.energy > 0.0 ? std::sqrt(errorEnergy / reference.energy)
                                                  : (errorEnergy == 0.0 ? 0.0 : INFINITY);
    // NaN in a render makes the estimate NaN, which fails here.
    result.matches = result.relativeError <= relativeRmsTolerance * estimateAllowance;
    return result;
}

std::string referenceKey(const std::string& preset, Stimulus stimulus) {
    return preset + "\t" + stimulusName(stimulus);
}

References readReferences(std::istream& in) {
    References references;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto fail = [&] { throw std::runtime_error("golden references, line " + std::to_string(number) + " is malformed"); };
        const auto presetEnd = line.find('\t');
        // Passes npos on, because npos + 1 wraps to 0 and would restart the search at the
        // beginning of the line.
        const auto stimulusEnd = presetEnd == std::string::npos ? presetEnd : line.find('\t', presetEnd + 1);
        if (stimulusEnd == std::string::npos) fail();
        std::istringstream fields(line.substr(stimulusEnd + 1));
        Digest digest;
        std::string hash;
        fields >> digest.samples >> hash >> digest.energy;
        for (double& p : digest.projection) fields >> p;
        // A failed extraction leaves the stream failed, so this one check covers every field read
        // above.
        if (!fields || hash.size() != 16) fail();
        digest.hash = std::stoull(hash, nullptr, 16);
        std::string rest;
        if (fields >> rest) fail();
        // emplace keeps an existing entry and reports false, so a repeated key is an error and
        // does not silently replace the first.
        if (!references.emplace(line.substr(0, stimulusEnd), digest).second) fail();
    }
    return references;
}

void writeReferences(std::ostream& out, const References& references) {
    out << "# Golden renders of the factory presets: preset, stimulus, samples, FNV-1a hash of the float bits,\n"
           "# energy, then 64 random +-1 projections (see tests/support/GoldenRender.h).\n"
           "# Regenerate only for an intended change of sound: make golden-references\n";
    char number[40];
    // The map iterates in key order, so the file's line order does not depend on the order of
    // rendering.
    for (const auto& [key, digest] : references) {
        std::snprintf(number, sizeof number, "%016" PRIx64, digest.hash);
        out << key << '\t' << digest.samples << '\t' << number;
        // 17 significant digits bring a double back exactly; the projections' ten digits round far
        // below the tolerance.
        std::snprintf(number, sizeof number, "%.17g", digest.energy);
        out << '\t' << number;
        for (double p : digest.projection) {
            std::snprintf(number, sizeof number, "%.10g", p);
            out << ' ' << number;
        }
        out << '\n';
    }
}

} // namespace plumora::golden
