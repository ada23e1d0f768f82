/*
 * Drives the processor's saved state both ways: writes it, restores it into the same or another
 * instance, and feeds in damaged, odd and oversized documents. A chunk is JSON text closed by one
 * zero byte, with the patch's values as a nested JSON text under patchkit and the interface and
 * program members beside it. restoreState returns success and hands back a reason, while
 * setStateInformation, the host's entry point, keeps the reason for getLastStateError. The rule
 * behind most cases is that a document without a usable patchkit is refused whole and changes
 * nothing, while an unreadable value in another member costs that member alone. Tests change
 * parameters on the core and call settle before comparing, because a queued change reaches the
 * patch with a rendered block.
 */
#include "tests/plugin/host/HostFixture.h"
#include "tests/editor/services/TempDataFolder.h"

#include <cstring>
#include <string>

namespace {

using plumora::test::dispatchPending;
using plumora::test::HostListener;
using plumora::test::makeProcessor;
using plumora::test::patchValue;
using plumora::test::settle;

// The index in the patch, as the core takes it. The host knows the same parameter as number 1.
constexpr Patchkit::ParameterIndex decayIndex = 3;

// The size is passed along because the chunk ends in a zero byte, which a string built from the
// bare pointer would lose.
std::string chunkOf(PlumoraAudioProcessor& processor) {
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Closes the text with the zero byte that the processor's own chunks end in, so an edited document
// differs from a saved one just in the edit.
std::string chunkFrom(const juce::var& document) { return juce::JSON::toString(document).toStdString() + '\0'; }

// Without an error argument restoreState gets a null pointer; the reason is optional.
bool restore(PlumoraAudioProcessor& processor, const std::string& chunk, juce::String* error = nullptr) {
    return processor.restoreState(chunk.data(), static_cast<int>(chunk.size()), error);
}

class HostState : public ::testing::Test {
protected:
    void SetUp() override {
        processor = makeProcessor();
        // Message-thread work left over from creation is run off first, so that it cannot land in
        // the middle of a test.
        dispatchPending();
    }
    std::unique_ptr<PlumoraAudioProcessor> processor;
};

TEST_F(HostState, ANewInstanceWritesItsDefaultsAndOneZeroByte) {
    const std::string chunk = chunkOf(*processor);
    ASSERT_FALSE(chunk.empty());
    EXPECT_EQ(chunk.back(), '\0');
    // strlen stops at the first zero byte, so this also proves that there is none before the last
    // position.
    EXPECT_EQ(std::strlen(chunk.c_str()), chunk.size() - 1);

    const juce::var document = juce::JSON::parse(juce::String::fromUTF8(chunk.c_str()));
    // The patch's preset is stored as JSON text inside the JSON document, so it has to be parsed a
    // second time below.
    EXPECT_TRUE(document["patchkit"].isString());
    EXPECT_EQ(static_cast<int>(document["ui_w"]), 0);
    EXPECT_EQ(static_cast<int>(document["ui_skin"]), 0);
    // A missing member would read as void too, so presence is checked separately: both members are
    // written, with null in them.
    EXPECT_TRUE(document.hasProperty("state_ui") && document["state_ui"].isVoid());
    EXPECT_TRUE(document.hasProperty("state_plugin") && document["state_plugin"].isVoid());
    const juce::var program = document["program"];
    EXPECT_EQ(static_cast<int>(program["type"]), 0);
    EXPECT_EQ(static_cast<int>(program["index"]), 0);
    EXPECT_EQ(program["name"].toString(), "Factory/Default");
    EXPECT_EQ(program["values"].getDynamicObject()->getProperties().size(), 6);
    EXPECT_EQ(static_cast<double>(program["values"]["Decay"]), 50.0);

    const auto patchkit = nlohmann::json::parse(document["patchkit"].toString().toStdString());
    EXPECT_EQ(patchkit["__presetid"], "patchkit");
    EXPECT_EQ(patchkit["Decay"]["value"], 50.0);
    EXPECT_TRUE(patchkit.contains("__sps"));
    // The members stand in the order of the document.
    const std::string text(chunk.c_str());
    // Quotes inside the nested patchkit text are escaped, so these quoted names cannot match in
    // there.
    EXPECT_LT(text.find("\"patchkit\""), text.find("\"ui_w\""));
    EXPECT_LT(text.find("\"state_plugin\""), text.find("\"program\""));
}

TEST_F(HostState, WritingThenReadingKeepsEverything) {
    // Each value set here differs from what a new instance holds, so a member that was not carried
    // over shows up in the second instance.
    processor->getCore().setParameterValue(decayIndex, 33.0, 0.0);
    processor->getCore().setParameterValue(8, -45.0, 0.0);
    settle(*processor);
    processor->ui_w = 1000;
    processor->ui_skin = 2;
    processor->pluginData.uiState = juce::JSON::parse(R"({"tab": 3, "open": [1, 2]})");
    // In a raw string the escapes reach the JSON parser as written; the parser makes the accented
    // letters that are compared as UTF-8 bytes below.
    processor->pluginData.pluginState = juce::JSON::parse(R"({"a": "\u00e9t\u00e9"})");
    processor->pluginData.program = {1, 4, "My Room", juce::JSON::parse(R"({"Decay": 33})")};
    const std::string chunk = chunkOf(*processor);

    auto other = makeProcessor();
    dispatchPending();
    HostListener host;
    // The listener has to be in place before the restore, since the notifications are expected
    // during the call.
    other->addListener(&host);
    juce::String error;
    ASSERT_TRUE(restore(*other, chunk, &error)) << error;
    // The host parameters follow before the restore returns.
    EXPECT_GE(host.countFor(1), 1);
    // 33 on Decay's range of 0 to 100 is 0.33 for the host.
    EXPECT_FLOAT_EQ(other->getParameters()[1]->getValue(), 0.33f);
    // host is declared after the processor and so destroyed before it; left registered, it would
    // dangle there.
    other->removeListener(&host);

    // Read from the patch itself and without a settle, so the restore must have applied the preset
    // before it returned.
    EXPECT_EQ(patchValue(*other, "Decay"), 33.0);
    EXPECT_EQ(other->getCore().getParameterValue(decayIndex), 33.0);
    EXPECT_EQ(other->getCore().getParameterValue(8), -45.0);
    EXPECT_EQ(other->ui_w, 1000);
    EXPECT_EQ(other->ui_skin, 2);
    EXPECT_EQ(juce::JSON::toString(other->pluginData.uiState), juce::JSON::toString(processor->pluginData.uiState));
    EXPECT_EQ(other->pluginData.pluginState["a"].toString(), juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));
    EXPECT_TRUE(other->pluginData.changed);
    EXPECT_EQ(other->pluginData.program.type, 1);
    EXPECT_EQ(other->pluginData.program.index, 4);
    EXPECT_EQ(other->pluginData.program.name, "My Room");
    EXPECT_EQ(static_cast<double>(other->pluginData.program.values["Decay"]), 33.0);
    // The second instance writes the same bytes, so number formatting and member order survive the
    // round trip as well.
    EXPECT_EQ(chunkOf(*other), chunk);
}

TEST_F(HostState, IntegersFollowTheFrameworksValueRules) {
    juce::var document = juce::JSON::parse(juce::String::fromUTF8(chunkOf(*processor).c_str()));
    // root points into document, which owns it, so each edit below shows in the next chunk made
    // from document.
    auto* root = document.getDynamicObject();
    root->setProperty("ui_w", 900.7);
    root->setProperty("ui_skin", "12");
    ASSERT_TRUE(restore(*processor, chunkFrom(document)));
    // The fraction is cut off, not rounded: 900.7 gives 900 and not 901. A text of digits is read
    // as its number, and true counts as 1.
    EXPECT_EQ(processor->ui_w, 900);
    EXPECT_EQ(processor->ui_skin, 12);
    root->setProperty("ui_w", true);
    ASSERT_TRUE(restore(*processor, chunkFrom(document)));
    EXPECT_EQ(processor->ui_w, 1);
}

TEST_F(HostState, OnlyPatchkitRestoresThePatchAndResetsTheWidth) {
    processor->ui_w = 700;
    processor->pluginData.program.name = "Kept";
    // Cleared here so that the last check can show that the restore did not set it.
    processor->pluginData.changed = false;
    const nlohmann::json preset = {{"Decay", {{"value", 12.0}}}};
    juce::var document(new juce::DynamicObject());
    document.getDynamicObject()->setProperty("patchkit", juce::String(preset.dump()));
    ASSERT_TRUE(restore(*processor, chunkFrom(document)));
    EXPECT_EQ(patchValue(*processor, "Decay"), 12.0);
    // The preset names Decay alone; a parameter it does not mention keeps its value.
    EXPECT_EQ(patchValue(*processor, "Width"), 100.0); // untouched
    // A missing width is read as 0 and replaces the 700, whereas a missing program leaves the
    // record as it was.
    EXPECT_EQ(processor->ui_w, 0);
    EXPECT_EQ(processor->pluginData.program.name, "Kept");
    EXPECT_FALSE(processor->pluginData.changed);
}

TEST_F(HostState, BadDocumentsAreRefusedWithAReasonAndChangeNothing) {
    processor->ui_w = 640;
    processor->ui_skin = 1;
    processor->pluginData.uiState = "kept";
    processor->getCore().setParameterValue(decayIndex, 42.0, 0.0);
    settle(*processor);
    // This chunk does two jobs: the broken documents are made from it, and the processor must
    // still write exactly this after each refusal.
    const std::string good = chunkOf(*processor);
    // Without the closing zero byte, so that each case can place its own.
    const std::string text = good.substr(0, good.size() - 1);

    auto withMember = [&](const char* name, const juce::var& value) {
        juce::var document = juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
        document.getDynamicObject()->setProperty(name, value);
        return chunkFrom(document);
    };
    auto withoutMember = [&](const char* name) {
        juce::var document = juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
        document.getDynamicObject()->removeProperty(name);
        return chunkFrom(document);
    };
    // The preset goes in as a text member. These presets get past the document's own checks, so it
    // is the patch that has to refuse them.
    auto withPatchkit = [&](const char* presetText) { return withMember("patchkit", juce::String(presetText)); };

    // The chunks are built as std::string plus char, which keeps zero bytes inside them. A zero
    // byte after ten characters ends the document there, leaving JSON that is cut short. The two
    // cases with 100000 brackets ask for a refusal instead of a recursion deep enough to exhaust
    // the stack. The second of them drops the closing brace of a good document and adds the nested
    // list as one more member, so a usable patchkit in front of it does not help.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", std::string("this is not a state") + '\0'},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut in half, zero added", good.substr(0, good.size() / 2) + '\0'},
        {"a zero byte inside", text.substr(0, 10) + '\0' + text.substr(10) + '\0'},
        {"a JSON array", std::string("[1, 2]") + '\0'},
        {"a JSON number", std::string("12") + '\0'},
        {"no patchkit", withoutMember("patchkit")},
        {"patchkit null", withMember("patchkit", juce::var())},
        {"patchkit an object", withMember("patchkit", juce::JSON::parse(R"({"Decay": {"value": 1}})"))},
        {"patchkit not JSON", withMember("patchkit", "{\"Decay\": ")},
        {"patchkit an array", withMember("patchkit", "[]")},
        {"patchkit a string", withMember("patchkit", "\"text\"")},
        {"patchkit nested too deep", withMember("patchkit", juce::String::repeatedString("[", 100000))},
        // A parameter whose value is not a number: the patch refuses the preset whole, the
        // Azimuth included.
        {"Decay a word", withPatchkit(R"({"Azimuth": {"value": 90}, "Decay": {"value": "abc"}})")},
        {"Decay an object", withPatchkit(R"({"Azimuth": {"value": 90}, "Decay": {"value": {"x": 1}}})")},
        {"Decay without a value", withPatchkit(R"({"Azimuth": {"value": 90}, "Decay": {"level": 3}})")},
        {"state_ui nested too deep", text.substr(0, text.size() - 1) + ", \"x\": " +
                                         std::string(100000, '[') + std::string(100000, ']') + "}" + '\0'},
        {"empty", std::string()},
        {"one zero byte", std::string(1, '\0')},
    };
    // All cases run on the same processor, so a trace left by one refusal would also fail the
    // cases after it.
    for (const auto& [what, chunk] : cases) {
        SCOPED_TRACE(what);
        juce::String error;
        EXPECT_FALSE(restore(*processor, chunk, &error));
        EXPECT_TRUE(error.isNotEmpty());
        // The whole chunk is compared, which covers everything that is saved; the single reads
        // below say which value moved.
        EXPECT_EQ(chunkOf(*processor), good);
        EXPECT_EQ(processor->ui_w, 640);
        EXPECT_EQ(processor->ui_skin, 1);
        EXPECT_EQ(patchValue(*processor, "Decay"), 42.0);
        // Some of the refused presets put Azimuth 90 in front of the bad Decay; 0 shows that it
        // was not applied on the way.
        EXPECT_EQ(patchValue(*processor, "Azimuth"), 0.0);
        // The host's entry point reports and keeps the reason, and never throws.
        EXPECT_NO_THROW(processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size())));
        EXPECT_TRUE(processor->getLastStateError().isNotEmpty());
    }
    // A null pointer with a size and a negative size with a valid pointer must both be turned away
    // before any byte is read.
    processor->setStateInformation(nullptr, 100);
    processor->setStateInformation(good.data(), -5);
    EXPECT_EQ(chunkOf(*processor), good);
    processor->setStateInformation(good.data(), static_cast<int>(good.size()));
    // After all the refusals above, a restore that works leaves no reason behind.
    EXPECT_TRUE(processor->getLastStateError().isEmpty());
}

TEST_F(HostState, AParameterWithoutANumberNeverThrowsAndNeverHalfApplies) {
    processor->getCore().setParameterValue(decayIndex, 42.0, 0.0);
    settle(*processor);
    struct Case {
        const char* decay; // the JSON of Decay's sub-state
        bool restored;     // false: refused whole; true: Decay holds nothing and is left alone
    };
    // Null, true and an empty sub-state count as holding no value, so Decay is passed over and the
    // rest of the preset applies. A text, an object, a list, or a sub-state that has other members
    // but no value makes the patch refuse the preset whole.
    const Case cases[] = {{R"({"value": "abc"})", false}, {R"({"value": {"x": 1}})", false},
                          {R"({"level": 3})", false},      {R"({"value": [1]})", false},
                          {R"({"value": null})", true},    {R"({"value": true})", true},
                          {R"({})", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decay);
        const std::string preset = std::string(R"({"Azimuth": {"value": 90}, "Decay": )") + c.decay + "}";
        juce::var document(new juce::DynamicObject());
        document.getDynamicObject()->setProperty("patchkit", juce::String(preset));
        const std::string chunk = chunkFrom(document);
        EXPECT_NO_THROW(processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size())));
        EXPECT_EQ(processor->getLastStateError().isEmpty(), c.restored) << processor->getLastStateError();
        // Azimuth stands before Decay in the text, so it tells the outcomes apart: 90 when the
        // preset was taken, 0 when it was refused.
        EXPECT_EQ(patchValue(*processor, "Azimuth"), c.restored ? 90.0 : 0.0);
        // Decay stays at 42 in both outcomes, since no case gives it a number.
        EXPECT_EQ(patchValue(*processor, "Decay"), 42.0);
        // Puts Azimuth back, so that a 90 left by one case cannot pass for the result of the next.
        processor->getCore().setParameterValue(8, 0.0, 0.0);
        settle(*processor);
    }
}

TEST_F(HostState, AnUnreadableMemberIsIgnoredAloneAndTheRestIsRestored) {
    // What the document holds, written by another instance.
    auto source = makeProcessor();
    dispatchPending();
    source->getCore().setParameterValue(decayIndex, 33.0, 0.0);
    settle(*source);
    source->ui_w = 900;
    source->ui_skin = 2;
    source->pluginData.uiState = "from the document";
    source->pluginData.program = {1, 4, "My Room", juce::JSON::parse(R"({"Decay": 33})")};
    // The document comes from a second instance whose values differ from those the loop below
    // sets, so each restored member can be seen.
    const std::string good = chunkOf(*source);
    const std::string text = good.substr(0, good.size() - 1);
    auto withMember = [&](const char* name, const juce::var& value) {
        juce::var document = juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
        document.getDynamicObject()->setProperty(name, value);
        return chunkFrom(document);
    };
    // The index is far beyond int while the name is fine, which shows that one bad field inside
    // the program does not cost the others.
    juce::var hugeIndex(new juce::DynamicObject());
    hugeIndex.getDynamicObject()->setProperty("name", "Huge");
    hugeIndex.getDynamicObject()->setProperty("index", 1e20);
    // Taken out as plain text for the one case that writes its document by hand.
    const std::string patchkitText =
        juce::JSON::parse(juce::String::fromUTF8(text.c_str()))["patchkit"].toString().toStdString();

    struct Case {
        const char* what;
        std::string chunk;
        // Expected values after the restore. A member that was read but has no usable number gives
        // 0, while a program that is not an object leaves the earlier record, Kept and 7, in
        // place.
        int width;
        int skin;
        const char* programName; // the record's name after the restore
        int programIndex;
    };
    // For the width, "900px" counts by its leading digits, while a word, an object, null and 1e10
    // all give 0. 3e9 is a valid number too, but it is above the largest int, 2147483647, so the
    // skin becomes 0 and is not wrapped. Bytes behind the first zero byte are ignored, even when
    // they are not valid UTF-8. The last document is put together as text because 1e999999 does
    // not fit the double that a juce::var would hold; it carries no program, so the record stays.
    const Case cases[] = {
        {"the whole document", good, 900, 2, "My Room", 4},
        {"no zero byte", text, 900, 2, "My Room", 4},
        {"bytes after the zero byte", good + "padding\xff" + '\0', 900, 2, "My Room", 4},
        {"ui_w null", withMember("ui_w", juce::var()), 0, 2, "My Room", 4},
        {"ui_w 900px", withMember("ui_w", "900px"), 900, 2, "My Room", 4},
        {"ui_w 1e10", withMember("ui_w", 1e10), 0, 2, "My Room", 4},
        {"ui_w a word", withMember("ui_w", "wide"), 0, 2, "My Room", 4},
        {"ui_w an object", withMember("ui_w", juce::JSON::parse("{}")), 0, 2, "My Room", 4},
        {"ui_skin beyond int", withMember("ui_skin", 3e9), 900, 0, "My Room", 4},
        {"program a string", withMember("program", "Factory/Default"), 900, 2, "Kept", 7},
        {"program a list", withMember("program", juce::JSON::parse("[1, 2]")), 900, 2, "Kept", 7},
        {"program index huge", withMember("program", hugeIndex), 900, 2, "Huge", 0},
        {"ui_w beyond any number", "{\"patchkit\": " + juce::JSON::toString(juce::String(patchkitText)).toStdString() +
                                       ", \"ui_w\": 1e999999, \"ui_skin\": 2}" + '\0',
         0, 2, "Kept", 7},
    };
    // Each round starts from values that no expected result shares with the document, such as
    // Decay 42 against 33 and width 640 against 900 or 0. A restore that did nothing would fail
    // here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processor->getCore().setParameterValue(decayIndex, 42.0, 0.0);
        settle(*processor);
        processor->ui_w = 640;
        processor->ui_skin = 1;
        processor->pluginData.uiState = "before";
        processor->pluginData.program = {0, 7, "Kept", juce::var()};
        EXPECT_NO_THROW(processor->setStateInformation(c.chunk.data(), static_cast<int>(c.chunk.size())));
        EXPECT_TRUE(processor->getLastStateError().isEmpty()) << processor->getLastStateError();
        EXPECT_EQ(patchValue(*processor, "Decay"), 33.0);
        EXPECT_EQ(processor->ui_w, c.width);
        EXPECT_EQ(processor->ui_skin, c.skin);
        EXPECT_EQ(processor->pluginData.program.name, c.programName);
        EXPECT_EQ(processor->pluginData.program.index, c.programIndex);
        // That handwritten document has no state_ui member, so there is no text from the document
        // to expect.
        if (std::string(c.what) != "ui_w beyond any number") {
            EXPECT_EQ(processor->pluginData.uiState.toString(), "from the document");
        }
    }
}

TEST_F(HostState, HugeParameterValuesInTheDocumentStayInTheirRanges) {
    // Both numbers are finite as doubles but would be infinite as floats. Each ends at the limit
    // of its parameter's range: 100 at the top of Decay, -180 at the bottom of Azimuth.
    const nlohmann::json preset = {{"Decay", {{"value", 1e300}}}, {"Azimuth", {{"value", -1e300}}}};
    juce::var document(new juce::DynamicObject());
    document.getDynamicObject()->setProperty("patchkit", juce::String(preset.dump()));
    ASSERT_TRUE(restore(*processor, chunkFrom(document)));
    EXPECT_EQ(patchValue(*processor, "Decay"), 100.0);
    EXPECT_EQ(patchValue(*processor, "Azimuth"), -180.0);
}

TEST_F(HostState, AStatePluginMemberMarksTheStateChangedEvenWhenEqual) {
    // The same 5 goes into the document and is still held when it is read back, so a flag based on
    // comparing values would stay false.
    processor->pluginData.pluginState = 5;
    juce::var document = juce::JSON::parse(juce::String::fromUTF8(chunkOf(*processor).c_str()));
    // Cleared after the chunk was written, directly before the restore that is being watched.
    processor->pluginData.changed = false;
    ASSERT_TRUE(restore(*processor, chunkFrom(document)));
    EXPECT_TRUE(processor->pluginData.changed);
    // With the member gone the flag has to stay false: the member's presence sets it, not the
    // restore as such.
    document.getDynamicObject()->removeProperty("state_plugin");
    processor->pluginData.changed = false;
    ASSERT_TRUE(restore(*processor, chunkFrom(document)));
    EXPECT_FALSE(processor->pluginData.changed);
}

TEST_F(HostState, ADocumentAboveSixteenMebibytesIsRefusedUnreadAndChangesNothing) {
    // Set up before the refusal, because the log line that setStateInformation writes is looked up
    // in this folder.
    plumora::test::TempDataFolder folder(true);
    processor->ui_w = 640;
    processor->getCore().setParameterValue(decayIndex, 42.0, 0.0);
    settle(*processor);
    const std::string before = chunkOf(*processor);

    // A well-formed document that would apply (Decay 12, width 900) if it were read at all.
    const std::string padding(50u << 20, ' ');
    // The escapes are two layers deep: the C++ literal yields a backslash and a quote, which JSON
    // reads as a quote inside the patchkit text. The padding of 50 MiB puts the document at about
    // three times the limit.
    const std::string tooLarge = "{\"patchkit\": \"{\\\"Decay\\\": {\\\"value\\\": 12}}\", \"ui_w\": 900, \"state_ui\": \"" +
                                 padding + "\"}" + '\0';
    juce::String error;
    EXPECT_FALSE(restore(*processor, tooLarge, &error));
    EXPECT_TRUE(error.contains("MiB")) << error;
    // The same chunk goes through the host's entry point, which returns nothing; the log has to
    // carry the reason.
    processor->setStateInformation(tooLarge.data(), static_cast<int>(tooLarge.size()));
    EXPECT_TRUE(folder.log().find("above the 16 MiB a state may hold; it was not read") != std::string::npos);
    EXPECT_EQ(chunkOf(*processor), before);
    EXPECT_EQ(patchValue(*processor, "Decay"), 42.0);
    EXPECT_EQ(processor->ui_w, 640);

    // The same document padded to exactly the limit is read.
    const std::string head = "{\"patchkit\": \"{\\\"Decay\\\": {\\\"value\\\": 12}}\", \"ui_w\": 900, \"state_ui\": \"";
    // The 3 makes room for the closing quote, the brace and the zero byte, so the total is exactly
    // 16777216 bytes. The limit therefore includes the end mark and is itself allowed.
    const std::string atLimit = head + std::string((16u << 20) - head.size() - 3, ' ') + "\"}" + '\0';
    ASSERT_EQ(atLimit.size(), 16u << 20);
    ASSERT_TRUE(restore(*processor, atLimit, &error)) << error;
    EXPECT_EQ(patchValue(*processor, "Decay"), 12.0);
}

// Hosts save and reload a state again and again. If each save made the document longer, it could
// in time pass the size limit and be refused.
TEST_F(HostState, ADocumentIsNeverSavedBackLargerThanItWasRead) {
    // What a page or a host may hand back: long arrays, deep trees, text in many scripts and
    // control characters, in each of the members kept as they come.
    std::string array = "[";
    // About 100 KB at two bytes per element; a writer that put each element on an indented line of
    // its own would multiply that.
    for (int i = 0; i < 50000; ++i) array += i == 0 ? "0" : ",7";
    array += "]";
    // 200 levels must still be accepted, unlike the 100000 that another test expects to be
    // refused.
    const std::string deep = std::string(200, '[') + "1" + std::string(200, ']');
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xb5 a\\n\\u0001";
    std::string members;
    // Many small objects inside one another, where line breaks and indentation would cost more
    // than the values.
    for (int i = 0; i < 5000; ++i) members += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":{\"v\":[true,null,-3]}";

    const std::string saved = chunkOf(*processor);
    juce::var document = juce::JSON::parse(juce::String::fromUTF8(saved.c_str()));
    const std::string patchkit = document["patchkit"].toString().toStdString();
    // Serialising the text as a var adds the quotes and escapes that it needs as a member of the
    // handwritten document.
    const std::string patchkitText = juce::JSON::toString(juce::var(juce::String(patchkit))).toStdString();
    // Laid out as the product writes it: one member to a line.
    const std::string chunk = "{\r\n  \"patchkit\": " + patchkitText + ",\r\n  \"ui_w\": 900,\r\n  \"ui_skin\": 1,\r\n" +
                              "  \"state_ui\": {\"a\":" + array + ",\"d\":" + deep + "},\r\n  \"state_plugin\": \"" + text +
                              "\",\r\n  \"program\": {\"type\":1,\"index\":3,\"name\":\"\xc3\xa9t\xc3\xa9\",\"values\":{" +
                              members + "}}\r\n}" + '\0';
    juce::String error;
    ASSERT_TRUE(restore(*processor, chunk, &error)) << error;
    const std::string first = chunkOf(*processor);
    // Shorter is allowed, since spacing may be dropped; longer is not.
    EXPECT_LE(first.size(), chunk.size());

    // Read back, it holds the same values, and it saves back to itself.
    auto other = makeProcessor();
    dispatchPending();
    ASSERT_TRUE(restore(*other, first, &error)) << error;
    // The form reached after one save is stable: a second instance reads it and writes the same
    // bytes.
    EXPECT_EQ(chunkOf(*other), first);
    // juce::var compares objects by identity, so two trees parsed separately are not equal even
    // with the same content. The comparison of their JSON texts then decides.
    EXPECT_TRUE(other->pluginData.uiState == processor->pluginData.uiState ||
                juce::JSON::toString(other->pluginData.uiState) == juce::JSON::toString(processor->pluginData.uiState));
    EXPECT_EQ(other->pluginData.pluginState.toString(), processor->pluginData.pluginState.toString());
    // The second argument asks for the text on one line, which leaves layout out of the
    // comparison.
    EXPECT_EQ(juce::JSON::toString(other->pluginData.program.values, true),
              juce::JSON::toString(processor->pluginData.program.values, true));
    EXPECT_EQ(other->pluginData.program.name, juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(other->ui_w, 900);
}

} // namespace
