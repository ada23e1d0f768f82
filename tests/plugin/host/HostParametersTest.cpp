/*
 * Pins how patch parameters become host parameters: which ones are published, in what order, under
 * which names and stored identifiers, and how normalised host values and texts map to patch units.
 * Two index spaces meet here: Decay, for instance, is 1 for the host and 3 for the patch. The
 * HostParameters tests share one processor, so a value set by one test is still there for the
 * next. The ParameterMeta tests build their own processors over altered descriptions, and the
 * ParameterIdentifiers tests call static functions without any processor.
 */
#include "plugin/host/FloatParameter.h"
#include "plugin/host/PatchkitParameterFactory.h"
#include "tests/plugin/host/HostFixture.h"

#include <cmath>
#include <limits>
#include <map>

namespace {

using plumora::test::makeProcessor;
using Orvale::PatchkitParameterFactory;

// Takes a host index, not a patch index, and it must name a published parameter. The check is an
// EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a function
// that returns a reference.
Patchkit::FloatParameter& hostParameter(PlumoraAudioProcessor& processor, int index) {
    auto* parameter = dynamic_cast<Patchkit::FloatParameter*>(processor.getParameters()[index]);
    EXPECT_NE(parameter, nullptr);
    return *parameter;
}

class HostParameters : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The raw static pointer takes ownership, and the
    // teardown deletes the processor at the end of the suite instead of leaving it to static
    // destruction.
    static void SetUpTestSuite() { processor = makeProcessor().release(); }
    static void TearDownTestSuite() {
        delete processor;
        processor = nullptr;
    }
    static PlumoraAudioProcessor* processor;
};
PlumoraAudioProcessor* HostParameters::processor = nullptr;

TEST_F(HostParameters, EightArePublishedInPatchOrderWithTheirNamesRangesAndIdentifiers) {
    struct Expected {
        std::uint64_t patchIndex;
        const char* name;
        const char* id;
        // Range and interval are in patch units, while the default is normalised to 0..1: 0.5
        // means 50 for Decay (0 to 100) and 0 for Volume (-18 to 18). An interval of 0 is a
        // continuous range, 1 a switch with two positions.
        float minimum, maximum, interval, defaultValue;
        const char* label;
        const char* stored;
        bool isEnum;
    };
    // Row i describes host parameter i. The patch indices rise but leave gaps, because unpublished
    // parameters take up patch indices and no host index.
    const Expected table[] = {
        {1, "Sphere", "Sphere_Vode", 0, 1, 1, 0.0f, "", "hashed_0x1d9eb3ec", true},
        {3, "Decay", "Decay", 0, 100, 0, 0.5f, "%", "hashed_0x971aaeda", false},
        {7, "Amount", "Amount", 0, 100, 0, 1.0f, "%", "hashed_0xf368d8b8", false},
        {8, "Azimuth", "Azimuth", -180, 180, 0, 0.5f, "&deg;", "hashed_0xd777f26c", false},
        {9, "Elevation", "Elevation", -90, 90, 0, 0.5f, "&deg;", "hashed_0x6e962c5d", false},
        {10, "Width", "Width", 0, 100, 0, 1.0f, "%", "hashed_0x5c521306", false},
        {11, "Volume", "Volume", -18, 18, 0, 0.5f, "dB", "hashed_0xc1501e5a", false},
        {27, "Bypass", "Bypass", 0, 1, 1, 0.0f, "", "hashed_0x5d5c49e8", false},
    };
    ASSERT_EQ(processor->getParameters().size(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(table[i].name);
        auto& p = hostParameter(*processor, i);
        EXPECT_EQ(p.getParameterIndex(), i);
        EXPECT_EQ(p.getPatchIndex(), table[i].patchIndex);
        EXPECT_EQ(p.getName(100), table[i].name);
        // The identifier keeps the type word that the name drops: Sphere_Vode is shown to the host
        // as Sphere.
        EXPECT_EQ(p.getParameterID(), table[i].id);
        EXPECT_EQ(p.getStoredIdentifier(), table[i].stored);
        EXPECT_EQ(p.getLabel(), table[i].label);
        EXPECT_FLOAT_EQ(p.getDefaultValue(), table[i].defaultValue);
        EXPECT_EQ(p.getNormalisableRange().start, table[i].minimum);
        EXPECT_EQ(p.getNormalisableRange().end, table[i].maximum);
        EXPECT_EQ(p.getNormalisableRange().interval, table[i].interval);
        EXPECT_EQ(p.getNormalisableRange().skew, 1.0f);
        EXPECT_TRUE(p.isAutomatable());
        EXPECT_EQ(p.getVersionHint(), 1);
        // Bypass has the same 0 to 1 range in steps of 1 as Sphere, yet it is a plain float
        // parameter; the range alone does not make an enum.
        EXPECT_EQ(dynamic_cast<Patchkit::EnumParameter*>(&p) != nullptr, table[i].isEnum);
    }
    // Azimuth's description calls it "Orientation"; the host sees the patch's name.
    EXPECT_EQ(hostParameter(*processor, 3).getName(3), "Azi");
}

TEST_F(HostParameters, TextsFollowThePatchValues) {
    EXPECT_EQ(hostParameter(*processor, 1).getText(0.5f, 10), "50.00");
    // A quarter of the way through -180 to 180: -180 + 0.25 * 360 = -90.
    EXPECT_EQ(hostParameter(*processor, 3).getText(0.25f, 10), "-90.00");
    // An enum shows the text of its entry, not its number: patch value 0 reads "2" and 1 reads
    // "3".
    EXPECT_EQ(hostParameter(*processor, 0).getText(0.0f, 10), "2");
    EXPECT_EQ(hostParameter(*processor, 0).getText(1.0f, 10), "3");
    EXPECT_EQ(hostParameter(*processor, 0).getText(1.0f, 0), "");
    EXPECT_FLOAT_EQ(hostParameter(*processor, 1).getValueForText("50"), 0.5f);
    EXPECT_FLOAT_EQ(hostParameter(*processor, 6).getValueForText("-18"), 0.0f);
    // Text from outside: out of range or not finite never gives a value outside 0..1.
    EXPECT_FLOAT_EQ(hostParameter(*processor, 1).getValueForText("250 %"), 1.0f);
    // This number is too large for a double, so it is not clamped to the bottom of the range as a
    // finite value would be. The result is 0.5, not 0.
    EXPECT_FLOAT_EQ(hostParameter(*processor, 1).getValueForText("-1e400"), 0.5f);
    EXPECT_EQ(hostParameter(*processor, 1).getText(std::numeric_limits<float>::quiet_NaN(), 10), "0.00");
    // The normalised value is clamped to 1 before it is scaled, so 7 reads as the top of the range
    // and not as 700.
    EXPECT_EQ(hostParameter(*processor, 1).getText(7.0f, 10), "100.00");
}

TEST_F(HostParameters, FactoryTablesAfterConstruction) {
    const auto& factory = processor->getParameterFactory();
    // The keys are the names without type words, and the values are patch indices; the next table
    // leads from those to host indices.
    const std::map<std::string, std::uint64_t> names{{"Amount", 7}, {"Azimuth", 8}, {"Bypass", 27}, {"Decay", 3},
                                                     {"Elevation", 9}, {"Sphere", 1}, {"Volume", 11}, {"Width", 10}};
    EXPECT_EQ(factory.getNameToIndex(), names);
    const std::map<std::uint64_t, int> hostIndices{{1, 0}, {3, 1}, {7, 2}, {8, 3}, {9, 4}, {10, 5}, {11, 6}, {27, 7}};
    EXPECT_EQ(factory.getPatchToHost(), hostIndices);
    EXPECT_EQ(factory.getNumPublished(), 8);
    EXPECT_EQ(factory.getPreservedNames(), (std::unordered_set<juce::String>{"Amount", "Volume"}));
    // Host index 0 is a real parameter, so an unpublished patch index has to come back as an empty
    // optional and not as 0.
    EXPECT_FALSE(factory.getIndexFromPatchkitIndex(0).has_value());
    EXPECT_EQ(factory.getIndexFromPatchkitIndex(1), 0);
    EXPECT_EQ(factory.getIndexFromPatchkitIndex(27), 7);
    EXPECT_FALSE(factory.getIndexFromPatchkitIndex(28).has_value());
}

// The last underscore splits an identifier: what follows it, in lower case, is the type word, and
// what stands before it is the name, so a_b_c gives c and a_b. An underscore in first place does
// not split. The words std, debug, free and pro keep a parameter from the host; vode, an unknown
// word or no word lets it through.
TEST(ParameterIdentifiers, TypeWordsDecidePublicationAndNames) {
    struct Case {
        const char* id;
        // Empty means there is no type word at all, which differs from the empty word that
        // Trailing_ yields.
        std::optional<juce::String> type;
        const char* name;
        bool compatible;
    };
    const Case cases[] = {
        {"Sphere_Vode", juce::String("vode"), "Sphere", true},
        {"Mid-freq_Std", juce::String("std"), "Mid-freq", false},
        {"Sphere_Std", juce::String("std"), "Sphere", false},
        {"D-room1to2_debug", juce::String("debug"), "D-room1to2", false},
        {"D-Sphere_debug", juce::String("debug"), "D-Sphere", false},
        {"Thing_FREE", juce::String("free"), "Thing", false},
        {"Thing_Free", juce::String("free"), "Thing", false},
        {"Thing_pro", juce::String("pro"), "Thing", false},
        {"Decay", std::nullopt, "Decay", true},
        {"Bypass", std::nullopt, "Bypass", true},
        {"_leading", std::nullopt, "_leading", true},
        {"Trailing_", juce::String(""), "Trailing", true},
        {"a_b_c", juce::String("c"), "a_b", true},
        {"", std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(PatchkitParameterFactory::getParameterType(c.id), c.type);
        EXPECT_EQ(PatchkitParameterFactory::getParameterName(c.id), c.name);
        EXPECT_EQ(PatchkitParameterFactory::isParameterCompatible(c.id), c.compatible);
    }
}

// The sum starts at 0, so empty and null text both hash to 0. The byte 0xff has to count as -1,
// which wraps to 0xffffffff, where an unsigned reading would give 0x000000ff. Plain char is signed
// on some platforms and unsigned on others, so the sign must not be left to the compiler if stored
// identifiers are to match everywhere.
TEST(ParameterIdentifiers, StoredIdentifierHashesTheSignedBytes) {
    EXPECT_EQ(Patchkit::FloatParameter::storedIdentifierFor("abc"), "hashed_0x3025f862");
    EXPECT_EQ(Patchkit::FloatParameter::storedIdentifierFor(""), "hashed_0x00000000");
    EXPECT_EQ(Patchkit::FloatParameter::storedIdentifierFor(nullptr), "hashed_0x00000000");
    // A byte above 0x7f counts as negative.
    EXPECT_EQ(Patchkit::FloatParameter::hashIdentifier("\xff"), 0xffffffffu);
}

TEST_F(HostParameters, ValuesFromTheHostReachThePatchOnlyWhenTheyAreNumbersAndAreKeptInRange) {
    auto& decay = hostParameter(*processor, 1);
    auto& core = processor->getCore();
    // The core answers with the new value at once, without a rendered block: 0.25 of 0..100 is 25.
    decay.setValue(0.25f);
    EXPECT_DOUBLE_EQ(core.getParameterValue(3), 25.0);
    EXPECT_FLOAT_EQ(decay.getValue(), 0.25f);
    // A value that is not finite has no place in the range, so it is dropped and the 25 set above
    // stays. Finite values outside 0..1 are clamped instead, as the next steps show.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        decay.setValue(bad);
        EXPECT_DOUBLE_EQ(core.getParameterValue(3), 25.0);
    }
    decay.setValue(3.0f);
    EXPECT_DOUBLE_EQ(core.getParameterValue(3), 100.0);
    decay.setValue(-2.0f);
    EXPECT_DOUBLE_EQ(core.getParameterValue(3), 0.0);
    // Also puts Decay back to its default for the other tests on the shared processor.
    decay.setValue(0.5f);
    EXPECT_FLOAT_EQ(decay.getValue(), 0.5f);
}

// Elements are appended behind the compiled-in ones and nothing is edited, so an entry for a known
// index comes second and must win over the first.
nlohmann::json descriptionWithMeta(const nlohmann::json& extraParameters) {
    nlohmann::json description = Patchkit::patcherDescription();
    for (const auto& element : extraParameters) description["parameters"].push_back(element);
    return description;
}

TEST(ParameterMeta, AutomateAndPreserveAndTheLaterOfTwoEntries) {
    // Later elements for Decay (3) and Width (10) replace the earlier metas.
    const auto description = descriptionWithMeta(nlohmann::json::array({
        {{"index", 3}, {"meta", {{"automate", true}}}},
        {{"index", 3}, {"meta", {{"automate", false}, {"preserve", 0}}}},
        {{"index", 10}, {"meta", {{"automate", "false"}}}},
        {{"index", 9}, {"meta", {{"automate", 0}}}},
        {{"index", 8}, {"meta", "not an object"}},
        {{"index", -3}, {"meta", {{"automate", false}}}},
    }));
    auto processor = makeProcessor(description, Patchkit::patcherPresets());
    // Of the two added entries for Decay, the last one counts, so its false beats the true before
    // it.
    EXPECT_FALSE(hostParameter(*processor, 1).isAutomatable()); // Decay
    EXPECT_TRUE(hostParameter(*processor, 5).isAutomatable());  // Width: a string is not a boolean
    EXPECT_TRUE(hostParameter(*processor, 4).isAutomatable());  // Elevation: nor is a number
    // Azimuth's meta is a text and not an object, so it falls back to automatable. The entry with
    // index -3 must not be matched to any parameter.
    EXPECT_TRUE(hostParameter(*processor, 3).isAutomatable());
    // The preserve member was given as 0 and Decay still counts as preserved: the number does not
    // switch it off.
    EXPECT_EQ(processor->getParameterFactory().getPreservedNames().count("Decay"), 1u);
    EXPECT_EQ(Patchkit::JuceAudioParameterFactory::automate(nlohmann::json()), true);
}

// Which parameters are published follows from the patch's identifiers; the description adds just
// the metas. Without usable metas all eight still appear, and Amount, preserved under the normal
// description, no longer is.
TEST(ParameterMeta, ADescriptionOfAnotherShapeStillPublishesByIdentifier) {
    for (const nlohmann::json& description :
         {nlohmann::json(), nlohmann::json::array(), nlohmann::json{{"parameters", 5}},
          nlohmann::json{{"parameters", nlohmann::json::array({1, "x", nullptr})}}}) {
        auto processor = makeProcessor(description, Patchkit::patcherPresets());
        ASSERT_EQ(processor->getParameters().size(), 8);
        EXPECT_TRUE(hostParameter(*processor, 2).isAutomatable());
        EXPECT_TRUE(processor->getParameterFactory().getPreservedNames().empty());
    }
}

} // namespace
