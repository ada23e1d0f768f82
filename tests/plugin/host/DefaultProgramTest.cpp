// The product's instance from creation on: the default program applied through the preset text
// road, factory presets on top of it, documents of the wrong shape that must not take the
// instance down, and rendering without allocation at full and shorter host blocks.

#include "runtime/PresetJson.h"
#include "tests/plugin/host/HostFixture.h"
#include "tests/support/AllocationCounter.h"

#include <cmath>
#include <string>

namespace {

using nlohmann::json;
using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
using plumora::test::settle;

// The preset comes from the core itself and is turned into JSON, so a test can compare two whole
// states with a single ==.
json currentPreset(PlumoraAudioProcessor& processor) {
    return Patchkit::convertPresetToJSONObj(*processor.getCore().getPresetSync());
}

// Both lookups use at(), which throws on a missing member, so an absent parameter fails the test
// instead of reading as zero.
double valueOf(const json& preset, const char* id) { return preset.at(id).at("value").get<double>(); }

// Gives the first match among program indices 0 to 63, or -1 when there is none. An empty name
// finds the first slot that has no name.
int editorProgramNamed(PlumoraAudioProcessor& processor, const juce::String& name) {
    for (int i = 0; i < 64; ++i)
        if (processor.getProgramName(i) == name) return i;
    return -1;
}

TEST(DefaultProgram, CreationAppliesIt) {
    auto processor = makeProcessor();
    ASSERT_NE(processor->getDefaultProgramTree(), nullptr);
    // No block is rendered before this read: the default program has to be in the patch as soon as
    // creation returns.
    const json preset = currentPreset(*processor);
    // D-Sphere_debug starts at 0 in the patch; the default program sets it to 1.
    EXPECT_EQ(valueOf(preset, "D-Sphere_debug"), 1.0);
    EXPECT_EQ(valueOf(preset, "Decay"), 50.0);
    EXPECT_EQ(valueOf(preset, "Mid-freq_Std"), 2550.0);
    // Comparing the kept tree with the whole patch state covers every parameter, not just the
    // three read above.
    EXPECT_EQ(Patchkit::convertPresetToJSONObj(*processor->getDefaultProgramTree()), preset);
}

TEST(DefaultProgram, AFactoryPresetSetsItsSevenParametersAndLeavesTheRest) {
    auto processor = makeProcessor();
    dispatchPending();
    // Both are moved before the program is chosen, so the checks below can tell values that were
    // left alone from values that were reset. settle renders the block that carries the changes
    // into the patch.
    processor->getCore().setParameterValue(11, 6.0, 0.0); // Volume
    processor->getCore().setParameterValue(5, 20.0, 0.0); // Size_Std
    settle(*processor);
    const int program = editorProgramNamed(*processor, "Factory/Instrument/Sax Vibe Top Corner");
    ASSERT_GE(program, 0);
    processor->setCurrentProgram(program);
    const json preset = currentPreset(*processor);
    EXPECT_EQ(valueOf(preset, "Azimuth"), -22.0);
    // The default program had set Decay to 50, so 44 shows the factory preset applied over it.
    EXPECT_EQ(valueOf(preset, "Decay"), 44.0);
    EXPECT_EQ(valueOf(preset, "Elevation"), 33.0);
    EXPECT_EQ(valueOf(preset, "Sphere_Vode"), 1.0);
    EXPECT_EQ(valueOf(preset, "Width"), 44.0);
    EXPECT_EQ(valueOf(preset, "Volume"), 6.0);
    EXPECT_EQ(valueOf(preset, "Size_Std"), 20.0);
}

TEST(DefaultProgram, RefusedPresetsChangeNothingAndSayWhy) {
    auto processor = makeProcessor();
    dispatchPending();
    const json before = currentPreset(*processor);
    // All three parse as JSON. The last one pairs a usable Azimuth with a word for Decay, so a
    // preset applied halfway would show up as Azimuth 90.
    const char* refused[] = {R"([1, 2])", R"("text")", R"({"Decay": {"value": "loud"}, "Azimuth": {"value": 90.0}})"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        juce::var document(new juce::DynamicObject());
        document.getDynamicObject()->setProperty("patchkit", juce::String(text));
        // Adding the char appends a real zero byte, the end mark of a state chunk; adding an empty
        // string literal would append nothing.
        const std::string chunk = juce::JSON::toString(document).toStdString() + '\0';
        juce::String error;
        EXPECT_FALSE(processor->restoreState(chunk.data(), static_cast<int>(chunk.size()), &error));
        EXPECT_TRUE(error.isNotEmpty());
        EXPECT_EQ(currentPreset(*processor), before);
    }
    // A program beyond the factory list applies nothing.
    processor->setCurrentProgram(editorProgramNamed(*processor, ""));
    EXPECT_EQ(currentPreset(*processor), before);
}

TEST(DefaultProgram, PresetsWithoutOneLeaveTheInitialValues) {
    // Each shape breaks off one level deeper: no list, an empty list, an entry without a preset, a
    // preset that is a list, and a preset whose value is a word.
    const json shapes[] = {json::object(), json::array(), json::parse(R"([{"name": "x"}])"),
                           json::parse(R"([{"name": "x", "preset": [1]}])"),
                           json::parse(R"([{"name": "x", "preset": {"Decay": {"value": "x"}}}])")};
    for (const json& presets : shapes) {
        SCOPED_TRACE(presets.dump());
        std::unique_ptr<PlumoraAudioProcessor> processor;
        EXPECT_NO_THROW(processor = makeProcessor(Patchkit::patcherDescription(), presets));
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getDefaultProgramTree(), nullptr);
        EXPECT_TRUE(processor->pluginData.program.values.isVoid());
        // 0 is the patch's own start value; an applied default program would have made it 1.
        EXPECT_EQ(valueOf(currentPreset(*processor), "D-Sphere_debug"), 0.0);
    }
}

TEST(DefaultProgram, TheReverbRendersWithoutAllocatingAfterPreparation) {
    auto processor = makeProcessor();
    dispatchPending();
    processor->getOpenEditorCount() = 1; // meters and statistics run too
    juce::MidiBuffer midi;
    for (int block : {512, 100}) {
        SCOPED_TRACE(block);
        processor->prepareToPlay(48000, block);
        juce::AudioBuffer<float> buffer(2, block);
        {
            // The guard covers just this scope. Preparation and the buffer's own allocation come
            // before it, and the assertions, which may allocate, come after.
            plumora::test::ExpectNoAllocations guard("product blocks");
            for (int i = 0; i < 20; ++i) {
                buffer.clear();
                // One impulse in the first block, then silent input, so the later blocks render
                // the reverb's tail.
                buffer.setSample(0, 0, i == 0 ? 1.0f : 0.0f);
                buffer.setSample(1, 0, i == 0 ? 1.0f : 0.0f);
                processor->processBlock(buffer, midi);
                // Wraps the first half of the same samples without copying, giving blocks of 256
                // and 50 frames, shorter than the size prepared for.
                juce::AudioBuffer<float> half(buffer.getArrayOfWritePointers(), 2, block / 2);
                processor->processBlock(half, midi);
            }
        }
        for (int i = 0; i < block; ++i) EXPECT_TRUE(std::isfinite(buffer.getSample(0, i)));
    }
    // The count was raised by hand with no editor behind it, so it goes back to zero before the
    // processor is destroyed.
    processor->getOpenEditorCount() = 0;
}

} // namespace
