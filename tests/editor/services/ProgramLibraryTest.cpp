/*
 * Drives the program library through its calls by function name and checks the answers together
 * with what they leave on disk, in the fake host and in the recording launcher. Programs are
 * exported or written as .orvp files below a temporary programs folder, then listed, loaded,
 * copied, imported, deleted or revealed. A refused request answers a plain false, and many tests
 * go on to check that files and the current record stayed as they were. Each test runs on a fresh
 * fixture, so the host's patch and record carry over only between the steps of one test.
 */
#include "editor/services/ProgramFolder.h"
#include "editor/services/ProgramLibrary.h"

#include "FakeProgramHost.h"
#include "TempDataFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <utility>
#include <vector>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using plumora::test::TempDataFolder;

class ProgramLibrary : public ::testing::Test {
protected:
    // An unknown function gives no value. That is noted as a failure and turned into a void var,
    // which isFalse does not take for a refusal.
    juce::var call(const juce::String& function, juce::Array<juce::var> arguments = {}) {
        const auto answer = library.callNativeFunction(function, arguments);
        EXPECT_TRUE(answer.has_value()) << function;
        return answer.value_or(juce::var());
    }

    // Category 0 holds the factory programs and 1 the user's. Pass only a list answer: a refusal
    // has no items array to walk.
    static juce::StringArray userItems(const juce::var& list) {
        juce::StringArray items;
        for (const auto& item : *list["categories"][1]["items"].getArray())
            items.add(item.toString());
        return items;
    }

    static juce::var array(std::initializer_list<juce::var> items) { return juce::Array<juce::var>(items); }

    // The type is tested first because a void var or a 0 would also convert to false; only a real
    // boolean counts as a refusal.
    static bool isFalse(const juce::var& answer) { return answer.isBool() && !static_cast<bool>(answer); }

    juce::var exportAs(const juce::String& name) { return call("exportPluginProgram", {name}); }
    // Type 0 picks a factory program by index, type 1 a user program by name; both values are
    // passed in either case.
    juce::var load(int type, int index, const juce::String& name) {
        return call("loadPluginProgram", {type, index, name});
    }

    // Members are destroyed in reverse order, so the library goes before the host and launcher it
    // was given, and the temporary folder goes last.
    TempDataFolder data;
    plumora::test::FakeProgramHost host;
    plumora::test::RecordingLauncher launcher;
    Orvale::ProgramLibrary library{host, launcher};
};

TEST_F(ProgramLibrary, ListHoldsFactoryAndUserCategoriesAndTheCurrentRecord) {
    const auto list = call("getPluginPrograms");
    // Comparing the whole text on one line pins the order of the members as well as their values.
    EXPECT_EQ(juce::JSON::toString(list, true),
              R"({"categories": [{"items": ["Factory/Default", "Factory/Room/Small Room Front"], "name": "factory"}, )"
              R"({"items": [], "name": "user"}], "current": {"type": 0, "index": 0, "name": "Factory/Default", )"
              R"("values": {"Sphere": 1.0, "Decay": 2.5}}})");
}

TEST_F(ProgramLibrary, WithoutProgramsFolderImportFailsAndTheFirstExportCreatesEverything) {
    ASSERT_FALSE(fs::exists(data.folder));
    EXPECT_TRUE(userItems(call("getPluginPrograms")).isEmpty());
    // The entry itself is well formed. The import fails for want of the programs folder, which an
    // import does not create, unlike the export below.
    const auto imported = call("importPluginPrograms", {array({juce::JSON::parse(R"({"name": "A.orvp", "json": "{}"})")})});
    EXPECT_TRUE(isFalse(imported));

    const auto list = exportAs("My Hall");
    EXPECT_EQ(userItems(list), juce::StringArray({"User/My Hall"}));
    EXPECT_TRUE(fs::is_regular_file(data.programs() / "My Hall.orvp"));
}

TEST_F(ProgramLibrary, ExportWritesPublishedValuesInHostOrderAsFloatingNumbers) {
    host.patch["Decay"] = 0.1;
    host.patch["Amount"] = 50;
    exportAs("User/Saved");
    // The saved 0.1 is the nearest 32-bit float widened to a double, hence 0.1000000014901161. The
    // expected text is parsed and printed again so that both sides have the same layout.
    EXPECT_EQ(TempDataFolder::readFile(data.programs() / "Saved.orvp"),
              juce::JSON::toString(juce::JSON::parse(R"({"Sphere": 1.0, "Decay": 0.1000000014901161, "Amount": 50.0, "Volume": 0.0})"))
                  .toStdString());
    const auto text = TempDataFolder::readFile(data.programs() / "Saved.orvp");
    // The ".0" matters: a load skips members written as integers, so a saved plain 50 would be
    // lost on the way back.
    EXPECT_NE(text.find("\"Amount\": 50.0"), std::string::npos) << text;
    EXPECT_EQ(text.find("debug"), std::string::npos);
    // Only the record's values change on a save.
    EXPECT_EQ(host.record.name, "Factory/Default");
    EXPECT_EQ(static_cast<double>(host.record.values["Amount"]), 50.0);
}

TEST_F(ProgramLibrary, UserPrefixAndSubFoldersNameFilesBelowTheProgramsFolder) {
    // The first two exports reach the same file because the prefix is dropped, so the list shows
    // "My Hall" once. The third also has to create the "Live" folder.
    exportAs("User/My Hall");
    exportAs("My Hall");
    exportAs("Live/Vocals");
    EXPECT_TRUE(fs::is_regular_file(data.programs() / "Live" / "Vocals.orvp"));
    EXPECT_EQ(userItems(call("getPluginPrograms")), juce::StringArray({"User/Live/Vocals", "User/My Hall"}));
}

TEST_F(ProgramLibrary, UserItemsAreProgramFilesAtAnyDepthSortedByteWise) {
    // The last five names must stay out of the list: two have the wrong ending, the others hold a
    // backslash, a byte that is not valid UTF-8 and a control character.
    for (const char* name : {"B.orvp", "a.orvp", "c.orvp", ".hidden.orvp", "deep/er/x.orvp", "notes.txt", "x.orvp.bak",
                             "back\\slash.orvp", "bad\xff.orvp", "tab\t.orvp"})
        TempDataFolder::writeFile(data.programs() / name, "{}");
    // A folder with the right ending is not a program either.
    fs::create_directories(data.programs() / "folder.orvp");
    // Byte order puts "." (0x2E) before "B" (0x42) and capitals before small letters, so "B"
    // precedes "a".
    EXPECT_EQ(userItems(call("getPluginPrograms")),
              juce::StringArray({"User/.hidden", "User/B", "User/a", "User/c", "User/deep/er/x"}));
}

TEST_F(ProgramLibrary, UserLoadTakesOnlyFloatingMembersOfPublishedNames) {
    // Both values start away from the defaults, so the 2.5 and 7 found later show that the default
    // program was applied beneath the file's values.
    host.patch["Decay"] = 9;
    host.patch["D-Sphere_debug"] = 3;
    // The exponent makes -6e0 a floating number, while a bare 4 is an integer. "D-Sphere", "Width"
    // and "Nested" do not show up in the answer, and the Decay inside "Nested" is not used.
    TempDataFolder::writeFile(data.programs() / "Mix.orvp",
                              R"({"Decay": 4, "Sphere": 2.0, "Amount": 75.5, "Volume": -6e0, "D-Sphere": 1.0,)"
                              R"( "Width": 3.0, "Nested": {"Decay": 1.5}})");
    // The index 7 has no meaning for a user program: the record ends up with -1.
    const auto answer = load(1, 7, "User/Mix");
    // Decay written as an integer keeps the default program's value; the debug switch too.
    EXPECT_EQ(host.patch["Decay"], 2.5);
    EXPECT_EQ(host.patch["D-Sphere_debug"], 7);
    EXPECT_EQ(host.patch["Sphere_Vode"], 2.0);
    EXPECT_EQ(host.patch["Amount"], 75.5);
    EXPECT_EQ(host.patch["Volume"], -6.0);
    EXPECT_EQ(juce::JSON::toString(answer, true), R"({"Sphere": 2.0, "Decay": 2.5, "Amount": 75.5, "Volume": -6.0})");
    EXPECT_EQ(host.record.type, 1);
    EXPECT_EQ(host.record.index, -1);
    EXPECT_EQ(host.record.name, "User/Mix");
    EXPECT_EQ(juce::JSON::toString(host.record.values, true), juce::JSON::toString(answer, true));

    TempDataFolder::writeFile(data.programs() / "Mix.orvp", R"({"Decay": 4.0})");
    load(1, 0, "User/Mix");
    EXPECT_EQ(host.patch["Decay"], 4.0);
}

TEST_F(ProgramLibrary, FactoryLoadAnswersWithoutPreservedParametersAndKeepsThem) {
    host.patch["Amount"] = 33;
    // The name is not used for type 0; the record takes its name from the factory program at index
    // 1. Amount is preserved, so it keeps 33 and is missing from the answer.
    const auto answer = load(0, 1, "ignored");
    EXPECT_EQ(juce::JSON::toString(answer, true), R"({"Sphere": 3.0, "Decay": 0.75})");
    EXPECT_EQ(host.patch["Amount"], 33);
    EXPECT_EQ(host.record.name, "Factory/Room/Small Room Front");
    EXPECT_EQ(host.record.index, 1);
}

TEST_F(ProgramLibrary, FilesThatAreNotProgramsLoadAsTheDefaultProgram) {
    // A text is taken whole or not at all: the object cut off after 1.5 yields the default 2.5,
    // not 1.5. The number 1e999 is beyond the range of a double and spoils its file as well.
    for (const char* text : {"not json", "", "[1.0, 2.0]", "{\"Decay\": 1.5", "{\"Decay\": 1e999}", "1.5"}) {
        SCOPED_TRACE(text);
        // Set again on each round, so that a load that did nothing would leave 9 and be noticed.
        host.patch["Decay"] = 9;
        TempDataFolder::writeFile(data.programs() / "Bad.orvp", text);
        EXPECT_TRUE(load(1, -1, "User/Bad").isObject());
        EXPECT_EQ(host.patch["Decay"], 2.5);
    }
}

TEST_F(ProgramLibrary, DeeplyNestedFileLoadsWithoutExhaustingTheStack) {
    // A parser that calls itself for each bracket could run out of stack at 200000 levels. Decay
    // comes after the nested value, so reading 1.25 proves that the value was passed over and the
    // rest still parsed.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    TempDataFolder::writeFile(data.programs() / "Deep.orvp", "{\"x\": " + deep + ", \"Decay\": 1.25}");
    EXPECT_TRUE(load(1, -1, "User/Deep").isObject());
    EXPECT_EQ(host.patch["Decay"], 1.25);
}

TEST_F(ProgramLibrary, LoadsThatCannotBeDoneChangeNothing) {
    // One byte over the limit is refused outright, whereas a smaller file that is no program loads
    // as the default.
    TempDataFolder::writeFile(data.programs() / "Big.orvp", std::string(Orvale::maxProgramFileBytes + 1, ' '));
    fs::create_directories(data.programs() / "Folder.orvp");
    const auto before = host.record;
    struct Case {
        int type;
        int index;
        const char* name;
    };
    // These cover an unknown type, indexes on both sides of the two factory programs, a missing
    // file, a folder, the oversized file, a path leading out and an empty name.
    const Case cases[] = {
        {2, 0, "User/Mix"},  {1, -1, "User/Missing"}, {1, -1, "User/Folder"},   {1, -1, "User/Big"},
        {0, 2, ""},          {0, -1, ""},             {1, -1, "User/../../x"}, {1, -1, "User/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(isFalse(load(c.type, c.index, c.name)));
    }
    // A refusal has to come before the host is touched, not be undone afterwards.
    EXPECT_EQ(host.presetsApplied, 0);
    EXPECT_EQ(host.record.name, before.name);

    TempDataFolder::writeFile(data.programs() / "Mix.orvp", "{}");
    // Now the file is fine and the host itself declines, so the record may change only once the
    // host has accepted the preset.
    host.refusePresets = true;
    EXPECT_TRUE(isFalse(load(1, -1, "User/Mix")));
    EXPECT_EQ(host.record.name, before.name);
}

TEST_F(ProgramLibrary, TypeOneLoadDropsTheFirstFiveCharactersWhateverTheyAre) {
    TempDataFolder::writeFile(data.programs() / "Mix.orvp", R"({"Decay": 1.75})");
    // "XXXXX" is as long as "User/", so "Mix" remains and names the file, while the record keeps
    // the full text.
    EXPECT_TRUE(load(1, -1, "XXXXXMix").isObject());
    EXPECT_EQ(host.patch["Decay"], 1.75);
    EXPECT_EQ(host.record.name, "XXXXXMix");
}

TEST_F(ProgramLibrary, TypesAndIndexesThatNameNoFactoryProgramAnswerFalseAndChangeNothing) {
    // The host has two factory programs; the current one is the second, so a load of the default
    // would show in the record.
    ASSERT_TRUE(load(0, 1, "").isObject());
    const auto before = host.record;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only whole numbers in range may pass. Converted carelessly, 0.5 would become 0 and true
    // would become 1, both valid indexes; NaN and 1e300 do not fit an int, and converting them is
    // undefined in C++.
    const std::vector<std::pair<juce::var, juce::var>> cases{
        {0, 2},    {0, -1},   {0, 1e300}, {0, nan}, {0, 0.5}, {0, "0"}, {0, juce::var()}, {0, true},
        {nan, 0},  {1e300, 0}, {2, 0},   {-1, 0},  {"0", 0}, {juce::var(), 0}, {0.5, 0},
    };
    for (const auto& [type, index] : cases) {
        SCOPED_TRACE(juce::JSON::toString(array({type, index}), true));
        EXPECT_TRUE(isFalse(call("loadPluginProgram", {type, index, "Factory/Default"})));
        EXPECT_EQ(host.record.index, before.index);
        EXPECT_EQ(host.record.name, before.name);
    }
    // Whole numbers travel as doubles too.
    EXPECT_TRUE(call("loadPluginProgram", {0.0, 0.0, ""}).isObject());
    EXPECT_EQ(host.record.index, 0);
    // A function the library does not offer gives no value at all, which a caller can tell apart
    // from a refusal's false.
    EXPECT_FALSE(library.callNativeFunction("setParamValue", {}).has_value());
}

TEST_F(ProgramLibrary, ProgramsWithNamesUpToTheFileNameLimitAreSavedAndListed) {
    // A file name holds 255 bytes; with the extension a name may have 250 (here in two-byte
    // letters, 125 of them).
    juce::String longest;
    for (int i = 0; i < 125; ++i)
        longest += juce::String::charToString(static_cast<juce::juce_wchar>(0x00e9));
    for (const auto& name : {juce::String::repeatedString("a", 239), juce::String::repeatedString("b", 250), longest}) {
        // Confirms the byte lengths first, since the limit counts bytes: 125 letters of two bytes
        // make 250, and ".orvp" brings that to 255.
        ASSERT_EQ(name.getNumBytesAsUTF8(), name.startsWith("a") ? 239u : 250u);
        EXPECT_TRUE(userItems(exportAs(name)).contains("User/" + name)) << name.length();
        EXPECT_TRUE(load(1, -1, "User/" + name).isObject());
    }
    // With the extension this is 256 bytes, one too many.
    EXPECT_TRUE(isFalse(exportAs(juce::String::repeatedString("c", 251))));
    // Anything with another ending would be a leftover of an export, including the one just
    // refused.
    for (const auto& entry : fs::directory_iterator(data.programs()))
        EXPECT_EQ(entry.path().extension(), ".orvp") << "left behind: " << entry.path();
}

TEST_F(ProgramLibrary, DuplicateCopiesFilesAndRefusesMissingSources) {
    exportAs("A");
    const auto list = call("duplicatePluginProgram", {"User/A", "Copy of A"});
    EXPECT_EQ(userItems(list), juce::StringArray({"User/A", "User/Copy of A"}));
    EXPECT_EQ(TempDataFolder::readFile(data.programs() / "Copy of A.orvp"), TempDataFolder::readFile(data.programs() / "A.orvp"));

    // The answer is the list, not a refusal, yet no second file is made.
    EXPECT_TRUE(call("duplicatePluginProgram", {"User/A", "a"}).isObject()); // equal ignoring case
    EXPECT_FALSE(fs::exists(data.programs() / "a.orvp"));
    EXPECT_TRUE(isFalse(call("duplicatePluginProgram", {"User/Missing", "B"})));
    // Unlike an export, a copy does not create the folders in its target name.
    EXPECT_TRUE(isFalse(call("duplicatePluginProgram", {"User/A", "No/Such/Folder"})));
    EXPECT_EQ(host.record.name, "Factory/Default");
}

TEST_F(ProgramLibrary, ImportWritesIntoExistingFoldersAndSkipsWhatItCannotWrite) {
    fs::create_directories(data.programs());
    // The var takes over the released object and shares it by reference count, so nothing needs
    // deleting here.
    const auto entry = [](const char* name, const char* json) {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty("name", name);
        object->setProperty("json", json);
        return juce::var(object.release());
    };
    EXPECT_TRUE(isFalse(call("importPluginPrograms", {})));
    EXPECT_TRUE(isFalse(call("importPluginPrograms", {"not an array"})));
    // The number is no entry and "Sub" does not exist, so nothing gets written and the whole
    // import answers false.
    EXPECT_TRUE(isFalse(call("importPluginPrograms", {array({42, entry("Sub/X.orvp", "{}")})})));

    // One written entry is enough for a list answer; the number and the name leading upwards are
    // skipped silently.
    const auto list = call("importPluginPrograms", {array({42, entry("Dropped.orvp", "{}"), entry("../Out.orvp", "{}")})});
    EXPECT_EQ(userItems(list), juce::StringArray({"User/Dropped"}));
    EXPECT_EQ(TempDataFolder::readFile(data.programs() / "Dropped.orvp"), "{}");
    EXPECT_FALSE(fs::exists(data.folder / "Out.orvp"));
}

TEST_F(ProgramLibrary, DeleteRemovesOnlyExistingUserProgramFiles) {
    exportAs("Gone");
    EXPECT_TRUE(isFalse(call("deletePluginProgram", {"Factory/Default"})));
    // The file exists, but a delete insists on the "User/" prefix that an export treats as
    // optional.
    EXPECT_TRUE(isFalse(call("deletePluginProgram", {"Gone"})));
    EXPECT_TRUE(userItems(call("deletePluginProgram", {"User/Gone"})).isEmpty());
    EXPECT_FALSE(fs::exists(data.programs() / "Gone.orvp"));
    EXPECT_TRUE(isFalse(call("deletePluginProgram", {"User/Gone"})));
}

TEST_F(ProgramLibrary, RevealShowsOnlyExistingUserProgramFilesAndAlwaysAnswersTrue) {
    exportAs("Shown");
    EXPECT_EQ(call("revealPluginProgram", {"User/Missing"}), juce::var(true));
    EXPECT_EQ(call("revealPluginProgram", {"Shown"}), juce::var(true));
    EXPECT_EQ(call("revealPluginProgram", {"User/../../Shown"}), juce::var(true));
    // As the answer is true either way, the launcher's record is the only sign of whether anything
    // was shown.
    EXPECT_TRUE(launcher.launched.empty());

    EXPECT_EQ(call("revealPluginProgram", {"User/Shown"}), juce::var(true));
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(launcher.launched[0], Orvale::revealCommand(data.programs() / "Shown.orvp"));
}

// Names come from the page: none may reach a file outside the programs folder.
TEST_F(ProgramLibrary, NamesThatCouldLeaveTheProgramsFolderAreRefused) {
    fs::create_directories(data.programs());
    // The file lies one level above the programs folder, exactly where "../Victim" would lead.
    TempDataFolder::writeFile(data.folder / "Victim.orvp", "keep");
    const char* names[] = {
        "../Victim",  "User/../Victim", "Live/../../Victim", "/tmp/Abs", "User//Double", "./Dot",
        "Back\\slash", "", "User/", "Trailing/", "Tab\tName", "../",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isFalse(exportAs(name)));
        EXPECT_TRUE(isFalse(call("duplicatePluginProgram", {"User/../Victim", name})));
        // The prefix is added so that the name gets past the prefix rule and is judged by what
        // follows it.
        EXPECT_TRUE(isFalse(call("deletePluginProgram", {juce::String("User/") + name})));
    }
    EXPECT_EQ(TempDataFolder::readFile(data.folder / "Victim.orvp"), "keep");
    EXPECT_TRUE(userItems(call("getPluginPrograms")).isEmpty());
    // This also rules out folders created on the way, such as "Live", before a name was refused.
    EXPECT_TRUE(fs::is_empty(data.programs()));
}

TEST_F(ProgramLibrary, LinksInsideTheProgramsFolderDoNotLeadOutOfIt) {
    fs::create_directories(data.programs());
    fs::create_directories(data.root / "elsewhere");
    // The target is a valid program, so the refusals below are due to the links and not to the
    // content.
    TempDataFolder::writeFile(data.root / "elsewhere" / "Secret.orvp", R"({"Decay": 1.5})");
    fs::create_directory_symlink(data.root / "elsewhere", data.programs() / "Link");
    fs::create_symlink(data.root / "elsewhere" / "Secret.orvp", data.programs() / "File.orvp");

    EXPECT_TRUE(userItems(call("getPluginPrograms")).isEmpty());
    EXPECT_TRUE(isFalse(exportAs("Link/New")));
    EXPECT_TRUE(isFalse(load(1, -1, "User/Link/Secret")));
    EXPECT_TRUE(isFalse(load(1, -1, "User/File")));
    EXPECT_TRUE(isFalse(call("deletePluginProgram", {"User/File"})));
    EXPECT_FALSE(fs::exists(data.root / "elsewhere" / "New.orvp"));
    EXPECT_TRUE(fs::exists(data.root / "elsewhere" / "Secret.orvp"));
}

// A write that fails part-way (here: the file size limit) leaves the saved program whole.
TEST_F(ProgramLibrary, FailedSaveKeepsTheOldFile) {
    exportAs("Kept");
    const auto before = TempDataFolder::readFile(data.programs() / "Kept.orvp");
    // Makes the new text differ from the old, so that a save that went through would show in the
    // comparison.
    host.patch["Decay"] = 7;

    // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    // Sixteen bytes are too few for the saved text. Only the soft limit is lowered, so it can be
    // raised again without special rights.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The answer is kept and checked after the limit is restored, because the limit holds for
    // every file the process writes, test output included.
    const auto answer = exportAs("Kept");
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(isFalse(answer));
    EXPECT_EQ(TempDataFolder::readFile(data.programs() / "Kept.orvp"), before);
    // Exactly one entry means that no partly written file stays beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(data.programs()), fs::directory_iterator()), 1);
}

TEST_F(ProgramLibrary, GetProgramFileAppendsTheExtensionInsideTheProgramsFolder) {
    EXPECT_EQ(Orvale::GetProgramFile("Live/Vocals").getFullPathName().toStdString(),
              (data.programs() / "Live" / "Vocals.orvp").string());
    // A refused name gives an empty File, which callers can test for instead of receiving a path
    // outside the folder.
    EXPECT_EQ(Orvale::GetProgramFile("../x"), juce::File());
}

} // namespace
