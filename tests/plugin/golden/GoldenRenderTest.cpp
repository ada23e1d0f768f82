// Every factory preset, an impulse and a short noise burst at 48 kHz through the product's audio
// path, against the references made before any change to the arithmetic: bit for bit the same,
// or within 1e-6 relative RMS. Regenerate the references only for an intended change of sound
// (make golden-references).

#include "tests/support/GoldenRender.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace plumora::golden;

namespace {

const References& references() {
    static const References loaded = [] {
        std::ifstream in(PLUMORA_SOURCE_DIR "/tests/plugin/golden/references.tsv");
        if (!in) throw std::runtime_error("golden references missing");
        return readReferences(in);
    }();
    return loaded;
}

std::string testNameOf(const std::string& preset) {
    std::string name;
    for (char c : preset.substr(preset.find('/') + 1))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

/** Three significant digits: the errors that pass lie far below the six decimals of a plain
    conversion. */
std::string scientific(double value) {
    std::ostringstream text;
    text.precision(3);
    text << std::scientific << value;
    return text.str();
}

class GoldenRender : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(GoldenRender, MatchesItsReference) {
    const auto renders = renderPreset(GetParam());
    for (Stimulus stimulus : allStimuli) {
        SCOPED_TRACE(stimulusName(stimulus));
        const auto found = references().find(referenceKey(GetParam(), stimulus));
        ASSERT_NE(found, references().end()) << "no reference: make golden-references";
        const Comparison result = compare(digestOf(renders[static_cast<std::size_t>(stimulus)]), found->second);
        EXPECT_TRUE(result.matches) << "relative RMS error about " << result.relativeError;
        RecordProperty(stimulusName(stimulus), result.identical ? "bit-identical" : scientific(result.relativeError));
    }
}

INSTANTIATE_TEST_SUITE_P(FactoryPresets, GoldenRender, ::testing::ValuesIn(factoryPresetNames()),
                         [](const ::testing::TestParamInfo<std::string>& preset) { return testNameOf(preset.param); });

TEST(GoldenReferences, CoverEveryFactoryPresetAndNothingElse) {
    const std::vector<std::string> names = factoryPresetNames();
    EXPECT_EQ(names.size(), 38u);
    EXPECT_EQ(references().size(), 2 * names.size());
}

// The comparison itself: one sample wrong by a small fraction of the render's RMS fails; an
// error spread over the whole render at a tenth of the tolerance passes without being identical.
TEST(GoldenReferences, OneWrongSampleFailsAndATinySpreadErrorPasses) {
    const Render render = renderPreset("Factory/Default")[static_cast<std::size_t>(Stimulus::noiseBurst)];
    const Digest reference = digestOf(render);
    double energy = 0.0;
    for (float x : render) energy += static_cast<double>(x) * x;
    const double rms = std::sqrt(energy / static_cast<double>(render.size()));
    ASSERT_GT(rms, 1e-4);

    EXPECT_TRUE(compare(digestOf(render), reference).identical);

    Render oneWrong = render;
    oneWrong[render.size() / 2 + 1] += static_cast<float>(0.01 * rms);
    const Comparison wrong = compare(digestOf(oneWrong), reference);
    EXPECT_FALSE(wrong.matches) << wrong.relativeError;

    Render spread = render;
    for (float& x : spread) x *= 1.0f + 1e-7f;
    const Comparison scaled = compare(digestOf(spread), reference);
    EXPECT_FALSE(scaled.identical);
    EXPECT_TRUE(scaled.matches) << scaled.relativeError;
    EXPECT_NEAR(scaled.relativeError, 1e-7, 0.5e-7);

    Render broken = render;
    broken[7] = NAN;
    EXPECT_FALSE(compare(digestOf(broken), reference).matches);
}

// A render's digest survives the text file: written and read back it compares identical.
TEST(GoldenReferences, DigestsSurviveTheFile) {
    const Render render = renderPreset("Factory/Default", hostBlock * 4)[0];
    References written{{referenceKey("Factory/Default", Stimulus::impulse), digestOf(render)}};
    std::stringstream file;
    writeReferences(file, written);
    const References read = readReferences(file);
    ASSERT_EQ(read.size(), 1u);
    const Comparison result = compare(digestOf(render), read.begin()->second);
    EXPECT_TRUE(result.identical);
    EXPECT_EQ(result.relativeError, 0.0);
}
