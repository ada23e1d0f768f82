#pragma once
// The native side of the bridge between the editor page and the plug-in: native functions called
// by name, their answers, and events sent to the page. The wire format is written down in the
// page's module editor/web/lib/js/juce/index.js; both sides must change together.
//
// Every call that can be attributed (its id can be read) gets exactly one answer or error: an
// unknown function, a malformed call, a function that throws, answers a second time (ignored) or
// drops its completion without answering (answered with an error) are all settled here, so the
// page never waits on a call the native side has forgotten.

#include "editor/webview/WebView.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Orvale {

/** A native function's answer route; call it exactly once, on the message thread or any other. */
using NativeFunctionCompletion = std::function<void(juce::var)>;
/** A native function: the call's arguments, already read from JSON, and its completion. */
using NativeFunction = std::function<void(const juce::Array<juce::var>&, NativeFunctionCompletion)>;

/** An answer that rejects the page's promise with message instead of resolving it. */
juce::var NativeError(const juce::String& message);
/** The message of a NativeError answer; nothing for any other value. */
std::optional<juce::String> getNativeErrorMessage(const juce::var& answer);

/** Writes value as one-line JSON the page can read: values JSON has no form for become null. */
juce::String toPageJson(const juce::var& value);

class PageBridge {
public:
    static constexpr int protocolVersion = 1;
    /** Larger messages are refused unread (programs and states are a few kilobytes). */
    static constexpr int maxMessageBytes = 8 * 1024 * 1024;
    /** Messages nesting arrays and objects deeper are refused unparsed (real ones nest a few
        levels; the JSON parser recurses once per level and a deep enough text ends the process). */
    static constexpr int maxMessageNesting = 64;

    /** Hands one message text to the page. Called on the message thread. */
    using Sender = std::function<void(const juce::String&)>;

    explicit PageBridge(Sender sender);
    /** Completions still held elsewhere are dropped from here on. */
    ~PageBridge();

    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    /** Registers fn under name; a second registration of the same name replaces the first. */
    void addFunction(const juce::String& name, NativeFunction fn);
    bool hasFunction(const juce::String& name) const;
    /** In registration order. */
    juce::StringArray getFunctionNames() const;

    /** Reads one message text from the page and, for a call, runs its function. Message thread. */
    void handleMessage(const juce::String& text);

    /** Sends event eventId with its one value. */
    void sendEvent(const juce::String& eventId, const juce::var& value);

    // The message texts, shared with the headless view that plays the page in tests.
    static juce::String makeCallMessage(std::int64_t id, const juce::String& name, const juce::var& arguments);
    static juce::String makeAnswerMessage(std::int64_t id, const juce::var& value);
    static juce::String makeErrorMessage(std::int64_t id, const juce::String& message);
    static juce::String makeEventMessage(const juce::String& eventId, const juce::var& value);

    /** The id a call message carries at its very front ({"v":1,"type":"call","id":N,...}), read
        without parsing the rest, so that a message too large or too broken to read can still be
        answered. */
    static std::optional<std::int64_t> peekCallId(const juce::String& text);

private:
    struct Link;

    void answer(std::int64_t id, const juce::var& value);
    void refuse(const juce::String& text, const juce::String& reason);

    std::shared_ptr<Link> link;
    juce::StringArray names;
    std::map<juce::String, NativeFunction> functions;
};

} // namespace Orvale
