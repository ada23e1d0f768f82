/*
 * Stands in for a browser view without showing a page: it talks to its client in the bridge's
 * message format and records what comes back. Outgoing calls take increasing ids, and delivered
 * messages are sorted into events, answers by id, and unreadable text. Neither navigate nor unload
 * clears these records, so they build up over the object's life.
 */
#include "editor/webview/HeadlessWebView.h"

#include "editor/webview/PageBridge.h"

#include <limits>
#include <utility>

namespace Orvale {

HeadlessWebView::HeadlessWebView(Client& owner, juce::String script)
    : client(owner), startScript(std::move(script)) {}

void HeadlessWebView::navigate(const juce::String& newURL) {
    url = newURL;
    // Set before the client is told, because deliverToPage drops messages while nothing is loaded
    // and the client may send some from within pageLoaded.
    loaded = true;
    ++loadCount;
    client.pageLoaded(url);
}

void HeadlessWebView::unload() {
    loaded = false;
}

void HeadlessWebView::deliverToPage(const juce::String& text) {
    if (!loaded)
        return;
    juce::var message;
    auto* object = juce::JSON::parse(text, message).wasOk() ? message.getDynamicObject() : nullptr;
    if (object == nullptr || static_cast<int>(object->getProperty("v")) != PageBridge::protocolVersion) {
        unreadable.add(text);
        return;
    }
    const auto type = object->getProperty("type").toString();
    if (type == "event") {
        events.push_back({object->getProperty("event").toString(), object->getProperty("value")});
    } else if (type == "answer" || type == "error") {
        const auto id = static_cast<std::int64_t>(static_cast<juce::int64>(object->getProperty("id")));
        Answer answer;
        answer.isError = type == "error";
        answer.value = object->getProperty("value");
        answer.message = object->getProperty("message").toString();
        // Answers to one id are collected rather than overwritten, so answerCount can show that a
        // call was answered twice.
        answers[id].push_back(std::move(answer));
    } else {
        unreadable.add(text);
    }
}

std::int64_t HeadlessWebView::invoke(const juce::String& name, const juce::Array<juce::var>& arguments) {
    const auto id = nextCallId++;
    client.handlePageMessage(PageBridge::makeCallMessage(id, name, juce::var(arguments)));
    return id;
}

std::optional<HeadlessWebView::Answer> HeadlessWebView::call(const juce::String& name, const juce::String& argumentsJson) {
    const auto id = nextCallId++;
    juce::var arguments;
    const bool isArray = juce::JSON::parse(argumentsJson, arguments).wasOk() && arguments.isArray();
    // Arguments that are not a JSON array, or not JSON at all, are put into the message text
    // unchanged, so the client receives them as given: 5 is sent as "args":5.
    const juce::String text = isArray ? PageBridge::makeCallMessage(id, name, arguments)
                                      : PageBridge::makeCallMessage(id, name, juce::var()).replace(
                                            ",\"args\":null}", ",\"args\":" + argumentsJson + "}");
    client.handlePageMessage(text);
    // Nothing waits here: the result is empty unless the client delivered its answer before
    // handlePageMessage returned. A later one can be fetched with answerFor if the id came from
    // invoke.
    return answerFor(id);
}

void HeadlessWebView::sendRawMessage(const juce::String& text) {
    client.handlePageMessage(text);
}

std::optional<HeadlessWebView::Answer> HeadlessWebView::answerFor(std::int64_t id) const {
    const auto found = answers.find(id);
    if (found == answers.end() || found->second.empty())
        return std::nullopt;
    // With several answers to one id, the first to arrive is returned.
    return found->second.front();
}

int HeadlessWebView::answerCount(std::int64_t id) const {
    const auto found = answers.find(id);
    return found == answers.end() ? 0 : static_cast<int>(found->second.size());
}

std::optional<WebViewResource> HeadlessWebView::fetch(const juce::String& path) {
    return client.provideResource(path, std::numeric_limits<std::size_t>::max());
}

std::vector<juce::var> HeadlessWebView::eventsNamed(const juce::String& id) const {
    std::vector<juce::var> values;
    for (const auto& event : events)
        if (event.id == id)
            values.push_back(event.value);
    return values;
}

} // namespace Orvale
