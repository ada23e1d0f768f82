#pragma once
// A page host without a browser engine, in process: it plays the page's side of the bridge. Used
// where no system web view exists (this build) and by tests, which call native functions as the
// page would (arguments as JSON), read their answers and see every event the page was sent.
// Loading a URL "finishes" at once; hidden views drop what is sent to them, like an unloaded page.

#include "editor/webview/WebView.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Orvale {

class HeadlessWebView final : public WebView {
public:
    struct Event {
        juce::String id;
        juce::var value;
    };

    /** A settled call: an answer value, or an error with its message. */
    struct Answer {
        bool isError = false;
        juce::var value;
        juce::String message;
    };

    HeadlessWebView(Client& client, juce::String startScript);

    void navigate(const juce::String& url) override;
    void unload() override;
    void deliverToPage(const juce::String& text) override;
    void setBounds(juce::Rectangle<int> newBounds) override { bounds = newBounds; }
    void setVisible(bool isVisible) override { visible = isVisible; }

    /** Calls native function name with arguments (an array); returns the call's id. */
    std::int64_t invoke(const juce::String& name, const juce::Array<juce::var>& arguments);
    /** Calls name with the arguments of a JSON array text, as the page sends them; the answer when
        it came before the call returned. Arguments that are not a JSON array are sent unchanged. */
    std::optional<Answer> call(const juce::String& name, const juce::String& argumentsJson = "[]");
    /** Hands any text to the native side as a page message. */
    void sendRawMessage(const juce::String& text);
    /** The answer of call id, once given. */
    std::optional<Answer> answerFor(std::int64_t id) const;
    /** How many answers or errors call id received (exactly one is right). */
    int answerCount(std::int64_t id) const;

    /** Asks the resource provider for path, as the page's requests do. */
    std::optional<WebViewResource> fetch(const juce::String& path);

    /** Every event delivered since the last clear, in order. */
    const std::vector<Event>& getEvents() const { return events; }
    std::vector<juce::var> eventsNamed(const juce::String& id) const;
    void clearEvents() { events.clear(); }
    /** Message texts that were neither events nor answers (should stay empty). */
    const juce::StringArray& getUnreadableMessages() const { return unreadable; }

    const juce::String& getStartScript() const { return startScript; }
    const juce::String& getURL() const { return url; }
    bool isPageLoaded() const { return loaded; }
    int getLoadCount() const { return loadCount; }
    juce::Rectangle<int> getBounds() const { return bounds; }
    bool isVisible() const { return visible; }

private:
    Client& client;
    juce::String startScript;
    juce::String url;
    bool loaded = false;
    int loadCount = 0;
    juce::Rectangle<int> bounds;
    bool visible = false;
    std::int64_t nextCallId = 1;
    std::map<std::int64_t, std::vector<Answer>> answers;
    std::vector<Event> events;
    juce::StringArray unreadable;
};

} // namespace Orvale
