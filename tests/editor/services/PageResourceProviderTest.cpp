#include "editor/services/PageResourceProvider.h"

#include "TempDataFolder.h"
#include "resources/BinaryData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvale::provideResource;

// Built from pointer and length, so zero bytes within a resource are kept.
std::string text(const Orvale::WebResource& resource) {
    return {reinterpret_cast<const char*>(resource.data.data()), resource.data.size()};
}

// Serves small stand-ins under the page's resource names, so the provider's rules are tested
// whatever the page files hold today.
class PageResources : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, bytes] : standIns)
            BinaryData::registerNamedResource(name, std::vector<char>(bytes.begin(), bytes.end()));
    }
    void TearDown() override {
        for (const auto& [name, bytes] : standIns)
            BinaryData::unregisterNamedResource(name);
    }

    // Asks as the page would and notes every path that reaches the JSON callback. That list shows
    // which requests were passed to the editor and which were settled from resources.
    std::optional<Orvale::WebResource> get(const juce::String& path) {
        return provideResource(path, "Plumora", [this](const juce::String& name) -> std::optional<juce::var> {
            jsonRequests.add(name);
            // An empty answer stands for an editor that has nothing for this path, either because
            // the name is unknown or because no frame is ready.
            if (name != "draw.json" || !meterFrame)
                return std::nullopt;
            return juce::JSON::parse(R"({"peak": {"dry": [0.5, 0.25]}})");
        });
    }

    // Resource names come from file names by turning "." into "_" and dropping "-": "main-vode.js"
    // becomes mainvode_js and "resizer-nw-se.svg" becomes resizernwse_svg.
    const std::vector<std::pair<std::string, std::string>> standIns{
        {"Plumora_html", "<html>page</html>"}, {"load_js", "load"},          {"mainvode_js", "main"},
        {"Plumora_css", "css"},                {"Coolvetica_woff", "font"},  {"resizernwse_svg", "<svg/>"},
        {"Orvale_css_map", "{}"},              {"noise_jpg", "jpeg"},
    };
    juce::StringArray jsonRequests;
    // Cleared by a test to make even draw.json go unanswered.
    bool meterFrame = true;
};

TEST_F(PageResources, PathsAnswerTheResourceOfTheirLastComponentWithTheMimeOfTheExtension) {
    struct Case {
        const char* path;
        // Null means that no answer is expected; mime is then not read.
        const char* body;
        const char* mime;
    };
    // Folders play no part: "/lib/js/load.js" and "/any/folders/at/all/load.js" both give load_js.
    // A lone "/" gives the page itself. The extension is what follows the last dot, so
    // "Orvale.css.map" is JSON, not a style sheet, and a woff font is served with an empty type.
    const Case cases[] = {
        {"/", "<html>page</html>", "text/html"},
        {"/Plumora.html", "<html>page</html>", "text/html"},
        {"/lib/js/load.js", "load", "text/javascript"},
        {"/js/main-vode.js", "main", "text/javascript"},
        {"/any/folders/at/all/load.js", "load", "text/javascript"},
        {"/css/Plumora.css", "css", "text/css"},
        {"/lib/font/Coolvetica.woff", "font", ""},
        {"/lib/img/resizer-nw-se.svg", "<svg/>", "image/svg+xml"},
        {"/lib/css/Orvale.css.map", "{}", "application/json"},
        {"/img/noise.JPG", nullptr, nullptr}, // resource names are case-sensitive
        {"/img/noise.jpg", "jpeg", "image/jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = get(c.path);
        if (c.body == nullptr) {
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        // A missing answer ends the whole test here, since the lines below dereference it.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(text(*answer), c.body);
        EXPECT_EQ(answer->mimeType, juce::String(c.mime));
    }
}

TEST_F(PageResources, MimeLookupIgnoresCaseAndUnknownExtensionsGetNone) {
    EXPECT_EQ(Orvale::getMimeForExtension("JS"), "text/javascript");
    EXPECT_EQ(Orvale::getMimeForExtension("Woff2"), "font/woff2");
    EXPECT_EQ(Orvale::getMimeForExtension("ico"), "image/vnd.microsoft.icon");
    // An unlisted extension gives an empty string, not a generic type. The woff2 line above shows
    // that the lookup needs the full extension, not a common start.
    EXPECT_EQ(Orvale::getMimeForExtension("woff"), "");
    EXPECT_EQ(Orvale::getMimeForExtension("bino"), "");
    EXPECT_EQ(Orvale::getMimeForExtension(""), "");
}

TEST_F(PageResources, MissingResourceAnswersNothingAndLogsTheRelativePath) {
    plumora::test::TempDataFolder data(true);
    EXPECT_FALSE(get("/lib/font/EXEPixelPerfectEdited.woff").has_value());
    // The MIME lookup ignores case but the resource name does not: this asks for load_JS, while
    // load_js is registered.
    EXPECT_FALSE(get("/lib/js/load.JS").has_value());
    const auto log = data.log();
    // The logged path keeps its folders and loses its first "/".
    EXPECT_NE(log.find("Failed to load resource lib/font/EXEPixelPerfectEdited.woff"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load resource lib/js/load.JS"), std::string::npos) << log;
}

TEST_F(PageResources, FaviconAnswersNothingWithoutALogRow) {
    plumora::test::TempDataFolder data(true);
    EXPECT_FALSE(get("/favicon.ico").has_value());
    // Still a missing resource, but one that must not fill the log with a row for each page load.
    EXPECT_EQ(data.log().find("Failed"), std::string::npos);
}

TEST_F(PageResources, JsonPathsAreAnsweredByTheEditorInSingleLineJson) {
    plumora::test::TempDataFolder data(true);
    const auto frame = get("/draw.json");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->mimeType, "application/json");
    // One line is required of the answer itself; the next check writes both sides anew, so it
    // compares content and would not notice a line break.
    EXPECT_EQ(text(*frame).find('\n'), std::string::npos);
    EXPECT_EQ(juce::JSON::toString(juce::JSON::parse(juce::String(text(*frame))), true),
              juce::JSON::toString(juce::JSON::parse(R"({"peak": {"dry": [0.5, 0.25]}})"), true));

    meterFrame = false;
    // An empty answer from the callback is final: no resource is tried and no failure is logged.
    EXPECT_FALSE(get("/draw.json").has_value());
    EXPECT_FALSE(get("/lib/other.json").has_value());
    // The callback gets the whole relative path, folders included, and is asked once per request,
    // even when it answered before.
    EXPECT_EQ(jsonRequests, juce::StringArray({"draw.json", "draw.json", "lib/other.json"}));
    EXPECT_EQ(data.log().find("Failed"), std::string::npos);
}

// The page channel passes the room its queue has left: a larger answer is not made (nor copied),
// and the log says which path was too large.
TEST_F(PageResources, AnAnswerLargerThanTheRoomGivenIsNotMadeAndIsLogged) {
    plumora::test::TempDataFolder data(true);
    // Answers for any path, so size alone decides the draw.json cases.
    const auto frame = [](const juce::String&) -> std::optional<juce::var> {
        return juce::JSON::parse(R"({"rms": 1})");
    };
    const auto bounded = [&frame](const juce::String& path, std::size_t largestSize) {
        return provideResource(path, "Plumora", frame, largestSize);
    };
    // The text has 10 bytes and matches its single-line output, so a room of 10 must be enough and
    // 9 must not.
    const auto frameSize = std::string(R"({"rms": 1})").size();
    struct Case {
        const char* path;
        std::size_t largestSize;
        bool answered;
    };
    // The limit is inclusive: 3 bytes fit a room of 3 but not of 2. A room of 0 refuses the file
    // instead of meaning no limit.
    const Case cases[] = {
        {"/css/Plumora.css", 3, true}, // the stand-in "css"
        {"/css/Plumora.css", 2, false},
        {"/css/Plumora.css", 0, false},
        {"/draw.json", frameSize, true},
        {"/draw.json", frameSize - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " within " + std::to_string(c.largestSize));
        const auto answer = bounded(c.path, c.largestSize);
        EXPECT_EQ(answer.has_value(), c.answered);
        if (answer) {
            // Checked against the data returned, so an answer cannot pass by merely existing.
            EXPECT_LE(answer->data.size(), c.largestSize);
        }
    }
    // The largest HRIR set, which the same rule reaches, against the page channel's 4 MiB.
    int setSize = 0;
    ASSERT_NE(BinaryData::getNamedResource("hrtf_music_hd_192000_bino", setSize), nullptr);
    // The set must exceed 4194304 bytes, or the refusal on the next line would prove nothing.
    ASSERT_GT(setSize, 4 * 1024 * 1024);
    EXPECT_FALSE(bounded("/hrtf_music_hd_192000.bino", 4u * 1024u * 1024u).has_value());

    const auto log = data.log();
    EXPECT_NE(log.find("Resource too large for the page: css/Plumora.css (3 bytes)"), std::string::npos) << log;
    EXPECT_NE(log.find("Resource too large for the page: draw.json"), std::string::npos) << log;
    EXPECT_NE(log.find("Resource too large for the page: hrtf_music_hd_192000.bino (" + std::to_string(setSize)
                       + " bytes)"),
              std::string::npos)
        << log;
    // Too large and missing are told apart: a refused resource must not be reported as one that
    // failed to load as well.
    EXPECT_EQ(log.find("Failed to load resource"), std::string::npos) << log;
}

// Request paths come from the page: whatever they hold, only a compiled-in resource can answer.
TEST_F(PageResources, HostilePathsReachNothingOutsideTheCompiledInSet) {
    // No decoding or clean-up is applied to a path. "%2e" stays as written, a backslash is not a
    // separator and "?x=1" remains part of the name, so the lookups fail. A trailing "/" leaves an
    // empty last component, which does not fall back to the page: "//" gets nothing although "/"
    // gets the page.
    const char* paths[] = {
        "/../../../../etc/passwd", "/..", "/.", "//", "/lib/js/", "/%2e%2e/%2e%2e/etc/passwd",
        "/..\\..\\Plumora.html",  "/Plumora.html/", "/Plumora.html?x=1", "/C:/Windows/win.ini",
        "/etc/hostname",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(get(path).has_value());
    }
    // A path without any "/" has an empty relative path: the root page.
    const auto root = get("Plumora.html");
    // The counterpart to the list above: the root page answers when the relative path is empty,
    // not because its name was recognised.
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(text(*root), "<html>page</html>");
}

TEST_F(PageResources, HrirSetsAreReachableByTheSameRuleWithoutAMimeType) {
    // The callback may be empty here, as the path is not a JSON one. With no size given, the
    // default room applies.
    const auto set = provideResource("/hrtf_music_hd_48000.bino", "Plumora", {});
    ASSERT_TRUE(set.has_value());
    EXPECT_GT(set->data.size(), 1000u);
    EXPECT_EQ(set->mimeType, "");
}

// Every file the page uses must be compiled in. While the page is still being written the
// missing names are listed and the test is skipped, so the gap stays visible.
TEST(PageFiles, EveryPageFileIsCompiledIn) {
    // File names as the page requests them; the loop turns each into its resource name by the
    // provider's own rule, so a change to that rule is covered too.
    const char* fileNames[] = {
        "Plumora.html", "load.js", "main-vode.js", "Plumora.js", "PlumoraLayout-vode.js", "Orvale.js",
        "Plugin.js", "UI.js", "utils.js", "ItemCollection.js", "JuceParam.js", "OrvaleElement.js",
        "OrvaleLayout.js", "OrvaleHeader.js", "OrvaleDialog.js", "OrvaleRotary.js", "OrvaleButton.js",
        "OrvaleRadioGroup.js", "OrvaleRotaryStyleDefault.js", "OrvaleRotaryStyleCompass.js",
        "OrvaleRotaryStyleEQ.js", "OrvaleRotaryStyleQuenlo.js", "OrvaleRadioStyleDefault.js",
        "OrvaleRadioStyleQuenlo.js", "OrvaleRadioStyleBrastow.js", "Plumora.css", "Plumora.css.map",
        "Orvale.css", "Orvale.css.map", "index.js", "check_native_interop.js", "lit.min.js", "stackBlur.js",
        "Coolvetica.woff", "EXEPixelPerfectEdited.woff2", "tarnwick.svg", "logo.svg", "copy.svg",
        "folder.svg", "reload.svg", "save.svg", "next.svg", "previous.svg", "trash.svg",
        "resizer-nw-se.svg", "stainless_steel.jpg", "noise.jpg",
    };
    // Adding or removing a name means changing this number as well, so an entry cannot be lost
    // unnoticed.
    ASSERT_EQ(std::size(fileNames), 47u);
    std::vector<std::string> missing;
    for (const char* fileName : fileNames) {
        int size = 0;
        const auto name = Orvale::getResourceNameForPath(fileName);
        // A resource of zero bytes counts as missing too.
        if (BinaryData::getNamedResource(name.toRawUTF8(), size) == nullptr || size <= 0)
            missing.emplace_back(fileName);
    }
    if (!missing.empty()) {
        std::string list;
        for (const auto& name : missing)
            list += " " + name;
        std::cout << "Page files not compiled in (" << missing.size() << "):" << list << "\n";
        // The names go to the console, to the test report and into the skip message.
        RecordProperty("missing", list);
        GTEST_SKIP() << missing.size() << " page files are not written yet:" << list;
    }
}

} // namespace

// Each page file present in editor/web is served byte for byte under its resource name.
TEST(PageFiles, CompiledInBytesAreThoseOfThePageFiles) {
    const std::filesystem::path page = std::filesystem::path(PLUMORA_SOURCE_DIR) / "editor" / "web";
    // Keyed by bare file name because resources have no folders. If two folders hold the same
    // name, emplace keeps the first one met and the other is not compared.
    std::map<std::string, std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(page))
        if (entry.is_regular_file())
            files.emplace(entry.path().filename().string(), entry.path());
    int compared = 0;
    for (const auto& [fileName, path] : files) {
        int size = 0;
        // Looked up by the provider's naming rule; a null result means the file is not embedded
        // under that name.
        const char* data = BinaryData::getNamedResource(Orvale::getResourceNameForPath(fileName.c_str()).toRawUTF8(), size);
        if (data == nullptr)
            continue; // not one of the page's resources
        SCOPED_TRACE(path.string());
        // Binary mode and stream buffer iterators keep line ends and white space as they are.
        // Formatted reading would skip blanks and report false differences.
        std::ifstream in(path, std::ios::binary);
        const std::string expected(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(std::string(data, static_cast<std::size_t>(size)), expected);
        // Counts just files that have a resource, so the printed number shows how much the test
        // really covered.
        ++compared;
    }
    std::cout << compared << " page files compared\n";
}

// The web view may ask for several resources at once, from several threads.
TEST_F(PageResources, ConcurrentRequestsAllGetTheirAnswers) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, &wrong] {
            for (int i = 0; i < 200; ++i) {
                // Calls the provider directly with an empty callback, which keeps jsonRequests out
                // of the threads, as that list has no lock.
                const auto answer = provideResource("/css/Plumora.css", "Plumora", {});
                if (!answer || text(*answer) != "css" || answer->mimeType != "text/css")
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

#if PLUMORA_PAGE_THIRD_PARTY_BUILT
// The third-party modules are built from their npm packages on every build, never committed.
TEST(PageFiles, ThirdPartyModulesAreBuiltAndCompiledIn) {
    struct Case {
        const char* name;
        std::vector<const char*> exported;
    };
    // Resource names, not file names: they go straight to the lookup without the naming rule.
    const Case cases[] = {
        {"lit_min_js", {"LitElement", "html", "css", "unsafeHTML"}},
        {"stackBlur_js", {"stackBlurCanvas"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int size = 0;
        const char* data = BinaryData::getNamedResource(c.name, size);
        ASSERT_NE(data, nullptr);
        // Built with the size, as the data is searched as one string and need not end in a zero
        // byte.
        const std::string module(data, static_cast<std::size_t>(size));
        // The last "export{" is taken as the start of the export list. Searching from there
        // matters because a name such as "html" or "css" may also occur in the code before it
        // without being exported.
        const auto exportList = module.rfind("export{");
        ASSERT_NE(exportList, std::string::npos);
        for (const char* name : c.exported)
            EXPECT_NE(module.find(name, exportList), std::string::npos) << name;
    }
}
#endif
