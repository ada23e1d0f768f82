// The native side of the page bridge through the headless view: calls, answers, errors and events
// as the page sees them.
#include "editor/webview/HeadlessWebView.h"
#include "editor/webview/WebBrowserComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Orvale {
namespace {

using Options = WebBrowserComponent::Options;

// The view belongs to component, so the reference is good only as long as the component lives. A
// cast to a reference throws std::bad_cast when the view is of another kind, which fails the test
// at once instead of passing on a null pointer.
HeadlessWebView& headless(WebBrowserComponent& component) {
    return dynamic_cast<HeadlessWebView&>(component.getWebView());
}

/** The headless page of component, with the root page loaded. */
HeadlessWebView& loadedPage(WebBrowserComponent& component) {
    // The browser stays hidden here: calls are answered in that state, but a test that expects
    // events must call setVisible(true) first.
    component.goToURL(WebBrowserComponent::getResourceProviderRoot());
    return headless(component);
}

// The function answers before it returns, with its whole argument list as one value: the arguments
// [7] come back as [7], not as 7.
Options echoOptions() {
    return Options{}.withNativeFunction("echo", [](const juce::Array<juce::var>& args, NativeFunctionCompletion done) {
        done(juce::var(args));
    });
}

// Comparing the answer as JSON text checks types and order together: 3.5 stays a fraction, and the
// null keeps its place in the list instead of being dropped.
TEST(WebBridge, CallIsAnsweredOnceWithTheValueTheFunctionGave) {
    WebBrowserComponent browser(echoOptions());
    auto& page = loadedPage(browser);
    const auto answer = page.call("echo", R"([1, "two", {"three": 3.5}, null, true])");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isError);
    EXPECT_EQ(toPageJson(answer->value), R"([1, "two", {"three": 3.5}, null, true])");
}

TEST(WebBridge, ErrorAnswersNameTheFault) {
    // "forgets" lets its completion go out of scope unused. That must count as an answer too, or
    // the page would wait forever; a function that keeps its completion for later is not treated
    // this way.
    auto options = echoOptions()
                       .withNativeFunction("throws", [](const auto&, auto) { throw std::runtime_error("disk full"); })
                       .withNativeFunction("refuses", [](const auto&, auto done) { done(NativeError("bad index 9")); })
                       .withNativeFunction("forgets", [](const auto&, auto) {});
    WebBrowserComponent browser(options);
    auto& page = loadedPage(browser);

    struct Case {
        const char* function;
        const char* arguments;
        const char* message;
    };
    // Text from a thrown exception gets the function's name in front, while a NativeError's text
    // reaches the page unchanged.
    const Case cases[] = {
        {"nothing", "[]", "unknown native function \"nothing\""},
        {"echo", R"({"a": 1})", "echo: the arguments are not an array"},
        {"echo", "7", "echo: the arguments are not an array"},
        {"throws", "[]", "throws failed: disk full"},
        {"refuses", "[]", "bad index 9"},
        {"forgets", "[]", "forgets gave no answer"},
    };
    for (const auto& c : cases) {
        // The juce::String in the middle makes this a string concatenation; two plain char
        // pointers cannot be added.
        SCOPED_TRACE(c.function + juce::String(" ") + c.arguments);
        const auto answer = page.call(c.function, c.arguments);
        // ASSERT, not EXPECT: the lines below dereference the answer and must not run without one.
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->isError);
        EXPECT_EQ(answer->message, c.message);
    }
    EXPECT_TRUE(page.getUnreadableMessages().isEmpty());
}

TEST(WebBridge, MissingArgumentsReadAsAnEmptyList) {
    WebBrowserComponent browser(echoOptions());
    auto& page = loadedPage(browser);
    // Sent raw so that the message has no "args" member at all. Absent arguments are accepted,
    // unlike arguments of a wrong type, which are an error.
    page.sendRawMessage(R"({"v":1,"type":"call","id":5,"fn":"echo"})");
    ASSERT_TRUE(page.answerFor(5));
    EXPECT_EQ(toPageJson(page.answerFor(5)->value), "[]");
}

TEST(WebBridge, BrokenMessagesAreAnsweredWhenTheirIdCanBeReadAndDroppedOtherwise) {
    WebBrowserComponent browser(echoOptions());
    auto& page = loadedPage(browser);

    // The text ends inside the argument list, so it cannot be parsed as a whole, but the id stands
    // before the break and the page can still be told.
    page.sendRawMessage(R"({"v":1,"type":"call","id":41,"fn":"echo","args":[1,)");
    ASSERT_TRUE(page.answerFor(41));
    EXPECT_TRUE(page.answerFor(41)->message.startsWith("unreadable message"));

    // This one is valid JSON; its fault is that "fn" is a number.
    page.sendRawMessage(R"({"v":1,"type":"call","id":42,"fn":7,"args":[]})");
    ASSERT_TRUE(page.answerFor(42));
    EXPECT_EQ(page.answerFor(42)->message, "call without a function name");

    for (const char* text : {"", "garbage", "[1,2]", "null", R"({"v":2,"type":"call","id":1,"fn":"echo"})",
                             R"({"v":1,"type":"call","id":1.5,"fn":"echo"})", R"({"v":1,"type":"call","fn":"echo"})",
                             R"({"v":1,"type":"call","id":"3","fn":"echo"})", R"({"v":1,"type":"answer","id":2})"}) {
        page.sendRawMessage(text);
    }
    // These are the ids a lenient reader would answer: 1 from the version 2 message or from
    // cutting 1.5 short, 2 from the message that is no call, 3 from the id given as a string.
    for (std::int64_t id = 1; id <= 3; ++id)
        EXPECT_EQ(page.answerCount(id), 0) << id;
    EXPECT_TRUE(page.getEvents().empty());
}

TEST(WebBridge, OversizedMessageIsRefusedUnreadButAnswered) {
    int calls = 0;
    WebBrowserComponent browser(Options{}.withNativeFunction("importPluginPrograms", [&calls](const auto&, auto done) {
        ++calls;
        done(true);
    }));
    auto& page = loadedPage(browser);
    juce::String huge = R"({"v":1,"type":"call","id":77,"fn":"importPluginPrograms","args":[")";
    // The filler alone is as long as the limit, one byte for each x, so the text around it takes
    // the message over. The id comes before the filler and can be found without reading that far.
    huge += juce::String::repeatedString("x", PageBridge::maxMessageBytes) + "\"]}";
    page.sendRawMessage(huge);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(page.answerCount(77), 1);
    EXPECT_TRUE(page.answerFor(77)->message.contains("larger than"));
}

TEST(WebBridge, MessagesNestedDeeperThanTheLimitAreRefusedUnparsedAndTheProcessLives) {
    int calls = 0;
    WebBrowserComponent browser(Options{}.withNativeFunction("setState", [&calls](const auto&, auto done) {
        ++calls;
        done(true);
    }));
    auto& page = loadedPage(browser);
    // The message object is level 1 and its argument list level 2: an argument nested n deep
    // makes a message nested n + 2 deep.
    const auto callNesting = [&page](int id, int argumentLevels) {
        const juce::String opening = juce::String::repeatedString("[", argumentLevels);
        const juce::String closing = juce::String::repeatedString("]", argumentLevels);
        page.sendRawMessage(R"({"v":1,"type":"call","id":)" + juce::String(id) + R"(,"fn":"setState","args":[)"
                            + opening + closing + "]}");
    };
    // With the limit of 64 that the error text names, 62 levels of argument make a message exactly
    // 64 deep, which is accepted; the next call's 63 make 65, which is refused.
    callNesting(1, PageBridge::maxMessageNesting - 2);
    callNesting(2, PageBridge::maxMessageNesting - 1);
    callNesting(3, 100000); // 200 KB, far below the size limit: would overflow the parser's stack
    // Only the message at the limit reached the function; the refused ones are answered from their
    // id alone.
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(page.answerCount(1), 1);
    EXPECT_FALSE(page.answerFor(1)->isError);
    for (const int id : {2, 3}) {
        ASSERT_EQ(page.answerCount(id), 1) << id;
        EXPECT_TRUE(page.answerFor(id)->isError);
        EXPECT_TRUE(page.answerFor(id)->message.contains("nested deeper than 64")) << page.answerFor(id)->message;
    }
    // Brackets inside strings are text, and a deep message without a readable id is dropped.
    page.call("setState", "[\"" + juce::String::repeatedString("[", 5000) + "\"]");
    EXPECT_EQ(calls, 2);
    // Objects opened 100000 times and never closed, with no id anywhere.
    page.sendRawMessage(juce::String::repeatedString("{\"a\":", 100000));
    EXPECT_TRUE(page.getUnreadableMessages().isEmpty());
}

TEST(WebBridge, AFunctionAnsweringTwiceIsHeardOnce) {
    WebBrowserComponent browser(Options{}.withNativeFunction("twice", [](const auto&, auto done) {
        done("first");
        done("second");
    }));
    auto& page = loadedPage(browser);
    // invoke gives back the call's id, so that the answers to it can be counted; a second one
    // would show as a count of 2.
    const auto id = page.invoke("twice", {});
    EXPECT_EQ(page.answerCount(id), 1);
    EXPECT_EQ(page.answerFor(id)->value.toString(), "first");
}

TEST(WebBridge, ALaterAnswerArrivesOnceAndNoneAfterTheBrowserIsGone) {
    // The native function writes to this variable by reference, so it is declared before the
    // browser and outlives it.
    NativeFunctionCompletion kept;
    auto browser = std::make_unique<WebBrowserComponent>(
        Options{}.withNativeFunction("later", [&kept](const auto&, auto done) { kept = std::move(done); }));
    auto& page = loadedPage(*browser);
    const auto first = page.invoke("later", {});
    EXPECT_EQ(page.answerCount(first), 0);
    kept(true);
    // Dropping a completion that has already answered must not send the "gave no answer" error as
    // well, hence the count is checked after this line.
    kept = nullptr;
    EXPECT_EQ(page.answerCount(first), 1);
    EXPECT_TRUE(static_cast<bool>(page.answerFor(first)->value));

    // Fills kept again, so that a call is still open when the browser goes.
    page.invoke("later", {});
    // page refers to a view the browser owns, so it must not be used from here on.
    browser.reset();
    kept(false); // the page is gone: nothing to deliver to, nothing may crash
    kept = nullptr;
}

TEST(WebBridge, AnswersJsonCannotHoldReachThePageAsNull) {
    WebBrowserComponent browser(Options{}.withNativeFunction("odd", [](const auto&, auto done) {
        auto object = std::make_unique<juce::DynamicObject>();
        // JSON has no spelling for NaN, infinity or undefined. Written out as they are, they would
        // make the whole answer unreadable to the page; as null, the members keep their names and
        // the rest survives.
        object->setProperty("nan", std::numeric_limits<double>::quiet_NaN());
        object->setProperty("undefined", juce::var::undefined());
        object->setProperty("inf", std::numeric_limits<double>::infinity());
        // release hands the object to the var, which owns it by reference count from then on.
        done(juce::var(object.release()));
    }));
    auto& page = loadedPage(browser);
    const auto answer = page.call("odd");
    ASSERT_TRUE(answer);
    EXPECT_EQ(toPageJson(answer->value), R"({"nan": null, "undefined": null, "inf": null})");
    EXPECT_TRUE(page.getUnreadableMessages().isEmpty());
}

TEST(WebBridge, EventsReachThePageOnlyWhileTheBrowserIsVisible) {
    WebBrowserComponent browser(Options{});
    auto& page = loadedPage(browser);
    browser.goToURL(WebBrowserComponent::getResourceProviderRoot());

    browser.emitEventIfBrowserIsVisible("juce::draw", 1);
    EXPECT_TRUE(page.getEvents().empty());

    // An event sent while hidden is dropped, not queued: after this line the page holds one event,
    // the later "juce::param", and never sees "juce::draw".
    browser.setVisible(true);
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty("index", 1);
    payload->setProperty("value", 42.5);
    browser.emitEventIfBrowserIsVisible("juce::param", payload.release());
    ASSERT_EQ(page.getEvents().size(), 1u);
    EXPECT_EQ(page.getEvents()[0].id, "juce::param");
    EXPECT_EQ(static_cast<double>(page.getEvents()[0].value["value"]), 42.5);
}

TEST(WebBridge, HidingTheBrowserUnloadsThePageAndShowingItLoadsItAgain) {
    WebBrowserComponent browser(Options{});
    // Plain headless instead of loadedPage, so that the load counts below start with this test's
    // own goToURL.
    auto& page = headless(browser);
    browser.setVisible(true);
    browser.goToURL("orvale-page://plugin/");
    EXPECT_EQ(page.getLoadCount(), 1);
    browser.setVisible(false);
    EXPECT_FALSE(page.isPageLoaded());
    // No goToURL follows: the browser itself remembers the address and loads it a second time.
    browser.setVisible(true);
    EXPECT_TRUE(page.isPageLoaded());
    EXPECT_EQ(page.getLoadCount(), 2);
    EXPECT_EQ(page.getURL(), "orvale-page://plugin/");
}

TEST(WebBridge, StartScriptCarriesTheInitialisationDataInOrderAsValueLists) {
    const auto options = Options{}
                             .withInitialisationData("osName", "mac")
                             .withInitialisationData("productName", "Plumora Reverb Vode")
                             .withInitialisationData("osName", "second")
                             .withUserScript("console.log('ready');");
    // A repeated key adds to the list at the key's first position, and a key given once still has
    // a list, of one value.
    EXPECT_EQ(toPageJson(options.getInitialisationData()),
              R"({"osName": ["mac", "second"], "productName": ["Plumora Reverb Vode"]})");
    WebBrowserComponent browser(options);
    const auto script = headless(browser).getStartScript();
    EXPECT_TRUE(script.contains(toPageJson(options.getInitialisationData())));
    // The user script comes last, so the initialisation data is already there when it runs.
    EXPECT_TRUE(script.endsWith("console.log('ready');"));
}

TEST(WebBridge, ResourceRequestsReachTheProviderAndItsFailuresAreNotFound) {
    WebBrowserComponent browser(Options{}.withResourceProvider([](const juce::String& path,
                                                                  std::size_t) -> std::optional<WebViewResource> {
        if (path == "/throw")
            throw std::runtime_error("broken");
        if (path != "/")
            return std::nullopt;
        return WebViewResource{{std::byte{'<'}, std::byte{'p'}, std::byte{'>'}}, "text/html"};
    }));
    auto& page = loadedPage(browser);
    ASSERT_TRUE(page.fetch("/"));
    EXPECT_EQ(page.fetch("/")->mimeType, "text/html");
    // An empty result and an exception look the same to the page, and the exception does not leave
    // fetch.
    EXPECT_FALSE(page.fetch("/missing.js"));
    EXPECT_FALSE(page.fetch("/throw"));
    // Without any provider even the root path is not found.
    WebBrowserComponent none(Options{});
    EXPECT_FALSE(headless(none).fetch("/"));
}

TEST(WebBridge, CallIdAtTheFrontIsReadWithoutParsing) {
    // The text stops before its closing brace: the front is enough, which is what lets cut-off,
    // oversized and too deeply nested calls be answered.
    EXPECT_EQ(PageBridge::peekCallId(R"({"v":1,"type":"call","id":123,"fn":"x")"), 123);
    EXPECT_EQ(PageBridge::peekCallId(R"({"v":1,"type":"call","id":-4})"), -4);
    // The digits must end at a delimiter. Reading 12 here could answer a different call.
    EXPECT_FALSE(PageBridge::peekCallId(R"({"v":1,"type":"call","id":12x)"));
    EXPECT_FALSE(PageBridge::peekCallId(R"({"v":1,"type":"call","id":)"));
    // This number fits 64 bits but lies above 2^53, where a page's numbers no longer tell
    // neighbouring integers apart; it is refused rather than rounded.
    EXPECT_FALSE(PageBridge::peekCallId(R"({"v":1,"type":"call","id":99999999999999999,)"));
    // The members must come in the order v, type, id; the same members in another order are not
    // searched for.
    EXPECT_FALSE(PageBridge::peekCallId(R"({"type":"call","v":1,"id":3,)"));
}

} // namespace
} // namespace Orvale
