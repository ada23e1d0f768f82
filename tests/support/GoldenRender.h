#pragma once
// Golden renders: every factory preset rendered through the product's audio path with repeatable
// random sources, and a compact digest of each render to compare later renders with.
//
// A digest holds the exact bits' hash (equal hashes: the render is bit for bit the same), the
// render's energy and 64 random +-1 projections of it. The projections of the difference of two
// renders give its energy: each squared projection's mean is exactly the squared error, and 64
// of them estimate it within a few tens of percent, so a relative RMS error can be checked
// without storing the samples. A single wrong sample moves every projection by its error.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace plumora::golden {

inline constexpr double sampleRate = 48000.0;
inline constexpr int hostBlock = 512;
/** Frames rendered per stimulus; the tail of the reverb is cut, its start is what matters here. */
inline constexpr int renderFrames = 12288;
/** The random sources' seed for every render. */
inline constexpr std::uint64_t randomSeed = 0x21a5eedULL;
/** The largest relative RMS error a render may have against its reference. */
inline constexpr double relativeRmsTolerance = 1e-6;

enum class Stimulus { impulse, noiseBurst }; // in this order in one instance
const char* stimulusName(Stimulus stimulus) noexcept;
inline constexpr Stimulus allStimuli[] = {Stimulus::impulse, Stimulus::noiseBurst};

/** The stereo output, left and right interleaved. */
using Render = std::vector<float>;

/** The stimulus, the same on both inputs for the impulse and independent noise for the burst. */
std::vector<float> stimulusSamples(Stimulus stimulus, int channel, int frames);

/** Renders preset from a new instance made after makeRandomSourcesRepeatable(randomSeed): frames
    after an impulse, then in the same instance frames after a noise burst (one preparation, and
    its dry run, serves both). Throws std::runtime_error when the preset is unknown or refused. */
std::array<Render, 2> renderPreset(const std::string& preset, int frames = renderFrames);

/** The names of the factory presets, in their order. */
std::vector<std::string> factoryPresetNames();

inline constexpr int projections = 64;

struct Digest {
    std::uint64_t samples = 0;
    std::uint64_t hash = 0;
    double energy = 0.0;
    std::array<double, projections> projection{};
};

Digest digestOf(const Render& render);

struct Comparison {
    bool identical = false;
    /** Estimated RMS of the difference over the reference's RMS (0 when identical). */
    double relativeError = 0.0;
    /** Identical, or the estimate within the tolerance times the estimate's allowance. */
    bool matches = false;
};

/** The estimate's allowance: with 64 projections the estimate of a true error exceeds 1.5 times
    that error with a probability far below one in a million. */
inline constexpr double estimateAllowance = 1.5;

Comparison compare(const Digest& rendered, const Digest& reference);

/** Key: "preset<TAB>stimulus". */
using References = std::map<std::string, Digest>;
std::string referenceKey(const std::string& preset, Stimulus stimulus);

/** Reads references written by writeReferences; throws std::runtime_error on a malformed line. */
References readReferences(std::istream& in);
void writeReferences(std::ostream& out, const References& references);

} // namespace plumora::golden
