/*
 * Turns JSON texts from the page into calls of registered native functions, and turns their
 * answers, errors and events back into JSON texts for the sender. Each incoming text passes checks
 * in a fixed order, cheapest and most protective first, before a function is looked up and run.
 * The running function gets a completion whose copies share one CallState, which lets a single
 * answer through. That answer travels over a Link that the bridge owns and completions only
 * observe, so it may come late or from another thread.
 */
#include "editor/webview/PageBridge.h"

#include "runtime/JsonNesting.h"
#include "runtime/Log.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace Orvale {

namespace {

// Marks a var as an error by its C++ type, so a plain object that happens to have a "message"
// property is still an ordinary answer.
class NativeErrorObject final : public juce::DynamicObject {
public:
    explicit NativeErrorObject(juce::String text) : message(std::move(text)) {}
    const juce::String message;
};

/** True when value holds something JSON has no form for (undefined, methods, binary data,
    objects that are not dynamic objects). */
bool needsCleaning(const juce::var& value) {
    if (value.isUndefined() || value.isMethod() || value.isBinaryData())
        return true;
    if (auto* array = value.getArray()) {
        for (const auto& element : *array)
            if (needsCleaning(element))
                return true;
        return false;
    }
    if (value.isObject()) {
        auto* object = value.getDynamicObject();
        if (object == nullptr)
            return true;
        for (const auto& property : object->getProperties())
            if (needsCleaning(property.value))
                return true;
    }
    return false;
}

// Builds a copy and leaves value untouched. Each unwritable item becomes null in its place, so
// positions and property names survive: [1, undefined, 3] becomes [1, null, 3].
juce::var cleaned(const juce::var& value) {
    if (value.isUndefined() || value.isMethod() || value.isBinaryData())
        return {};
    if (auto* array = value.getArray()) {
        juce::Array<juce::var> copy;
        for (const auto& element : *array)
            copy.add(cleaned(element));
        return copy;
    }
    if (value.isObject()) {
        auto* object = value.getDynamicObject();
        if (object == nullptr)
            return {};
        auto copy = std::make_unique<juce::DynamicObject>();
        for (const auto& property : object->getProperties())
            copy->setProperty(property.name, cleaned(property.value));
        // The var takes over ownership through the object's reference count; until here the
        // unique_ptr frees the copy if cleaning a property throws.
        return copy.release();
    }
    return value;
}

// makeCallMessage writes this text and peekCallId compares against it byte for byte, so spacing
// and field order matter and both change together here.
juce::String callPrefix() {
    return "{\"v\":" + juce::String(PageBridge::protocolVersion) + ",\"type\":\"call\",\"id\":";
}

/** A call id as the page makes them: an integer JSON number a double holds exactly. */
std::optional<std::int64_t> readCallId(const juce::var& id) {
    constexpr double limit = 9007199254740992.0; // 2^53
    if (id.isInt() || id.isInt64())
        return static_cast<std::int64_t>(static_cast<juce::int64>(id));
    // Whole doubles count as ids: 7.0 gives 7, while 7.5 gives nothing. The range test must
    // precede the cast, since converting a double outside the int64 range is undefined.
    if (id.isDouble()) {
        const double value = id;
        if (std::isfinite(value) && value == std::floor(value) && std::abs(value) <= limit)
            return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// A refused text can be megabytes long; the log gets at most 83 characters of it.
juce::String brief(const juce::String& text) {
    return text.length() > 80 ? text.substring(0, 80) + "..." : text;
}

} // namespace

juce::var NativeError(const juce::String& message) {
    return juce::var(new NativeErrorObject(message));
}

// Only the answer itself is examined. An error nested inside an array or object is not found, and
// its message is not a property, so it would not be written either.
std::optional<juce::String> getNativeErrorMessage(const juce::var& answer) {
    if (auto* error = dynamic_cast<NativeErrorObject*>(answer.getDynamicObject()))
        return error->message;
    return std::nullopt;
}

juce::String toPageJson(const juce::var& value) {
    // The scan comes first so that ordinary values are written without being copied.
    return juce::JSON::toString(needsCleaning(value) ? cleaned(value) : value, true);
}

/** The route from completions back to the page; completions hold it weakly, so a completion that
    outlives the bridge (a chooser closing after the editor) delivers nothing. */
struct PageBridge::Link {
    Sender sender;

    // On the message thread the text is sent at once, so an answer can reach the page before the
    // native function has returned. The same happens when no message manager exists, as there is
    // no queue to post to.
    static void deliver(const std::weak_ptr<Link>& weak, juce::String text) {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager == nullptr || manager->isThisTheMessageThread()) {
            if (auto link = weak.lock())
                link->sender(text);
            return;
        }
        // Captures the weak pointer and locks it again on the message thread, because the bridge
        // may be destroyed between posting and running.
        juce::MessageManager::callAsync([weak, text = std::move(text)] {
            if (auto link = weak.lock())
                link->sender(text);
        });
    }
};

namespace {

/** One call's answer state, shared by every copy of its completion. */
struct CallState {
    template <typename Deliver>
    CallState(std::int64_t callId, juce::String functionName, Deliver deliverText)
        : id(callId), name(std::move(functionName)), deliver(std::move(deliverText)) {}

    // Runs when the last copy of the completion is gone. handleMessage holds a reference too, so
    // this cannot happen before its call to the function has ended.
    ~CallState() {
        if (!answered.exchange(true))
            send(PageBridge::makeErrorMessage(id, name + " gave no answer"));
    }

    void settle(const juce::var& value) {
        // The exchange reads and sets the flag in one step: when two threads answer together, one
        // sees false and sends, the other sees true and only logs.
        if (answered.exchange(true)) {
            Log("Native function " + name.toStdString() + " answered more than once", Msg::Type::Error, "UI");
            return;
        }
        if (auto message = getNativeErrorMessage(value))
            send(PageBridge::makeErrorMessage(id, *message));
        else
            send(PageBridge::makeAnswerMessage(id, value));
    }

    // Must not throw, as the destructor calls it as well and an exception leaving a destructor
    // ends the process.
    void send(juce::String text) noexcept {
        try {
            deliver(std::move(text));
        } catch (...) {
            // The page is gone or the view refused the text; nobody is left to tell.
        }
    }

    const std::int64_t id;
    const juce::String name;
    std::function<void(juce::String)> deliver;
    std::atomic<bool> answered{false};
};

} // namespace

PageBridge::PageBridge(Sender sender) : link(std::make_shared<Link>(Link{std::move(sender)})) {}

PageBridge::~PageBridge() = default;

void PageBridge::addFunction(const juce::String& name, NativeFunction fn) {
    // A replaced function keeps its place in the list: registering a, b, then a again leaves the
    // names a, b.
    if (functions.find(name) == functions.end())
        names.add(name);
    functions[name] = std::move(fn);
}

bool PageBridge::hasFunction(const juce::String& name) const {
    return functions.find(name) != functions.end();
}

juce::StringArray PageBridge::getFunctionNames() const {
    return names;
}

void PageBridge::handleMessage(const juce::String& text) {
    if (text.getNumBytesAsUTF8() > static_cast<size_t>(maxMessageBytes)) {
        refuse(text, "message of " + juce::String(static_cast<juce::int64>(text.getNumBytesAsUTF8()))
                         + " bytes is larger than " + juce::String(maxMessageBytes));
        return;
    }
    if (!jsonNestsWithin(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), maxMessageNesting)) {
        refuse(text, "message nested deeper than " + juce::String(maxMessageNesting) + " levels");
        return;
    }
    juce::var message;
    if (const auto parsed = juce::JSON::parse(text, message); parsed.failed()) {
        refuse(text, "unreadable message (" + parsed.getErrorMessage() + ")");
        return;
    }
    auto* object = message.getDynamicObject();
    // The isInt test is needed beside the comparison, because the conversion to int would also
    // turn the string "1" into 1.
    if (object == nullptr || !object->hasProperty("v") || static_cast<int>(object->getProperty("v")) != protocolVersion
        || !object->getProperty("v").isInt() || object->getProperty("type").toString() != "call") {
        refuse(text, "not a call of protocol version " + juce::String(protocolVersion));
        return;
    }
    // Failures up to here go through refuse, which has to search the raw text for an id; later
    // ones answer with this id directly.
    const auto id = readCallId(object->getProperty("id"));
    if (!id) {
        refuse(text, "call without a usable id");
        return;
    }
    const auto& nameValue = object->getProperty("fn");
    if (!nameValue.isString()) {
        answer(*id, NativeError("call without a function name"));
        return;
    }
    const juce::String name = nameValue.toString();
    const auto found = functions.find(name);
    if (found == functions.end()) {
        answer(*id, NativeError("unknown native function " + name.quoted()));
        return;
    }
    // Missing and null "args" both read as void and run the function with an empty array; any
    // other value that is not an array is an error.
    const auto& argumentValue = object->getProperty("args");
    juce::Array<juce::var> arguments;
    if (auto* array = argumentValue.getArray())
        arguments = *array;
    else if (!argumentValue.isVoid()) {
        answer(*id, NativeError(name + ": the arguments are not an array"));
        return;
    }

    auto state = std::make_shared<CallState>(*id, name, [weak = std::weak_ptr<Link>(link)](juce::String answerText) {
        Link::deliver(weak, std::move(answerText));
    });
    // The local state outlives the completion moved into the function. If the function throws, the
    // catch blocks can therefore report the real reason before the destructor would claim that no
    // answer came. If it had already answered, the page keeps that first answer and the later one
    // is logged.
    NativeFunctionCompletion completion = [state](juce::var value) { state->settle(value); };
    try {
        const NativeFunction fn = found->second; // a function may replace itself while it runs
        fn(arguments, std::move(completion));
    } catch (const std::exception& e) {
        state->settle(NativeError(name + " failed: " + juce::String(e.what())));
    } catch (...) {
        state->settle(NativeError(name + " failed"));
    }
}

// Calls the sender directly, without the thread hop of Link::deliver, so it belongs on the message
// thread.
void PageBridge::sendEvent(const juce::String& eventId, const juce::var& value) {
    link->sender(makeEventMessage(eventId, value));
}

void PageBridge::answer(std::int64_t id, const juce::var& value) {
    if (auto message = getNativeErrorMessage(value))
        link->sender(makeErrorMessage(id, *message));
    else
        link->sender(makeAnswerMessage(id, value));
}

// Answers with an error when the id can be read from the front of the text, and otherwise only
// logs. A text starting {"v":1,"type":"call","id":1.5 is logged, since 1.5 is no id.
void PageBridge::refuse(const juce::String& text, const juce::String& reason) {
    if (const auto id = peekCallId(text)) {
        answer(*id, NativeError(reason));
        return;
    }
    Log("Dropped a page message: " + reason.toStdString() + ": " + brief(text).toStdString(), Msg::Type::Error, "UI");
}

// Joined by hand to keep the id in front, where peekCallId looks. Id 7, name load and arguments
// [1] give {"v":1,"type":"call","id":7,"fn":"load","args":[1]}.
juce::String PageBridge::makeCallMessage(std::int64_t id, const juce::String& name, const juce::var& arguments) {
    return callPrefix() + juce::String(id) + ",\"fn\":" + toPageJson(name) + ",\"args\":" + toPageJson(arguments) + "}";
}

juce::String PageBridge::makeAnswerMessage(std::int64_t id, const juce::var& value) {
    return "{\"v\":" + juce::String(protocolVersion) + ",\"type\":\"answer\",\"id\":" + juce::String(id)
           + ",\"value\":" + toPageJson(value) + "}";
}

juce::String PageBridge::makeErrorMessage(std::int64_t id, const juce::String& message) {
    return "{\"v\":" + juce::String(protocolVersion) + ",\"type\":\"error\",\"id\":" + juce::String(id)
           + ",\"message\":" + toPageJson(message) + "}";
}

// Carries no id, since an event expects no answer.
juce::String PageBridge::makeEventMessage(const juce::String& eventId, const juce::var& value) {
    return "{\"v\":" + juce::String(protocolVersion) + ",\"type\":\"event\",\"event\":" + toPageJson(eventId)
           + ",\"value\":" + toPageJson(value) + "}";
}

std::optional<std::int64_t> PageBridge::peekCallId(const juce::String& text) {
    static const juce::String prefix = callPrefix();
    if (!text.startsWith(prefix))
        return std::nullopt;
    auto p = text.getCharPointer() + prefix.length();
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    std::int64_t id = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Sixteen digits hold every id up to 2^53 and stay far below the int64 limit, so the
        // multiplication cannot overflow.
        if (++digits > 16)
            return std::nullopt;
        id = id * 10 + static_cast<std::int64_t>(*p - '0');
    }
    // The number must be followed by a comma or closing brace. 42 and a comma gives 42, but a text
    // cut off after 42 gives nothing, as more digits might have followed.
    if (digits == 0 || (*p != ',' && *p != '}'))
        return std::nullopt;
    return negative ? -id : id;
}

} // namespace Orvale
