/*
 * Sends the product's update check and usage event over the network, opens its store page and
 * starts the diagnostic log with a header. Requests run on detached one-shot threads that own
 * copies of what they need, so they can outlive the Backend that started them. A version reply
 * goes from its request thread to the message thread and there through a shared Delivery, whose
 * frontend pointer the Backend's destructor clears. An empty root switches the service concerned
 * off.
 */
#include "editor/services/Backend.h"

#include "editor/services/ProductInfo.h"
#include "editor/services/ServiceSettings.h"
#include "runtime/JsonNesting.h"
#include "runtime/Log.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace Orvale {

namespace {

constexpr int connectionTimeoutMs = 10000;

std::atomic<int> runningRequests{0};

juce::String text(std::string_view value) { return juce::String::fromUTF8(value.data(), static_cast<int>(value.size())); }

juce::String root(const std::string& host) { return host.empty() ? juce::String() : "https://" + text(host); }

// Runs work on a one-shot thread, counted while it runs.
void launchRequest(std::function<void()> work) {
    // Counted before the launch: a fast thread could otherwise finish and decrement first, and a
    // reader would briefly see -1. When no thread starts, the work never runs, so the count is
    // taken back below.
    ++runningRequests;
    const bool started = juce::Thread::launch([work = std::move(work)] {
        work();
        --runningRequests;
    });
    if (!started)
        --runningRequests;
}

void openStorePage(const juce::String& storeRoot, PlatformLauncher* launcher) {
    if (storeRoot.isNotEmpty() && launcher != nullptr)
        launcher->launch(openLinkCommand((storeRoot + "/get/plumora/").toStdString()));
}

// JUCE finds the id on Linux by running child processes that it never reaps: once per process.
juce::String uniqueDeviceId() {
    static const juce::String id = juce::SystemStats::getUniqueDeviceID();
    return id;
}

// tm_gmtoff is the offset in force at the given moment, in seconds east of UTC, so daylight saving
// time is included.
long localUtcOffsetSeconds(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local.tm_gmtoff;
}

} // namespace

// The processor's side of a pending reply: cleared when the backend goes, so a reply that
// arrives later finds no frontend.
struct Backend::Delivery {
    // Held during the whole callback, so the Backend's destructor waits for a running
    // onUpdateCheck to return before the frontend may go. The mutex is not recursive:
    // onUpdateCheck must not destroy the backend from within the callback.
    std::mutex lock;
    Frontend* frontend;

    explicit Delivery(Frontend* f) : frontend(f) {}

    void deliver(const juce::String& reply) {
        const std::scoped_lock guard(lock);
        if (frontend != nullptr)
            frontend->onUpdateCheck(reply);
    }
};

// deviceId is left empty, which makes sendStat look up the device id when an event is really sent.
BackendSettings BackendSettings::standard() {
    BackendSettings settings;
    settings.apiRoot = root(ServiceSettings::apiHost());
    settings.storeRoot = root(ServiceSettings::storeHost());
    settings.analyticsRoot = root(ServiceSettings::analyticsHost());
    settings.hostDescription = juce::PluginHostType().getHostDescription();
    settings.operatingSystem = juce::SystemStats::getOperatingSystemName();
    settings.postToMessageThread = [](std::function<void()> function) {
        return juce::MessageManager::callAsync(std::move(function));
    };
    settings.launcher = &PlatformLauncher::system();
    return settings;
}

std::string formatLogTime(std::int64_t millisecondsSinceEpoch, long utcOffsetSeconds) {
    // The offset is added first, so that gmtime_r, which applies no time zone, splits the sum into
    // local date and time fields.
    const auto localMs = millisecondsSinceEpoch + static_cast<std::int64_t>(utcOffsetSeconds) * 1000;
    auto seconds = static_cast<std::time_t>(localMs / 1000);
    auto millis = static_cast<int>(localMs % 1000);
    // Integer division truncates toward zero, so a local time before 1970 can leave a negative
    // remainder. For -1 ms, seconds is 0 and millis is -1; they become -1 and 999, printed as
    // 23:59:59.999 of the day before.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm t{};
    ::gmtime_r(&seconds, &t);
    char buffer[64];
    // Seconds and milliseconds share one zero-padded field of six characters: 3 s and 42 ms give
    // 03.042.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%06.03f", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec + millis / 1000.0);
    std::string result = buffer;
    if (utcOffsetSeconds == 0)
        return result + "Z";
    // The sign is printed separately, so the minutes come from the absolute value: -12600 s gives
    // 210 minutes and prints as -03:30.
    const long minutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return result + buffer;
}

Backend::Backend(Frontend* frontend, BackendSettings settings_)
    : settings(std::move(settings_)), delivery(std::make_shared<Delivery>(frontend)) {
    writeLogHeader();
}

Backend::~Backend() {
    // Requests still running share ownership of the Delivery, so it stays valid after this and
    // they find a null frontend in it.
    const std::scoped_lock guard(delivery->lock);
    delivery->frontend = nullptr;
}

void Backend::writeLogHeader() const {
    if (!_LogExists)
        return;
    // Empty the log, but only a regular file: never a link or anything else.
    const auto file = GetLogFile();
    std::error_code error;
    // symlink_status describes the path itself, where a plain status would follow a link and
    // report its target. Both calls take an error code, so a missing or locked file does not throw
    // out of the constructor.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
        std::filesystem::resize_file(file, 0, error);

    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    Log(formatLogTime(ms, localUtcOffsetSeconds(std::chrono::system_clock::to_time_t(now))), Msg::Type::Default, "");
    Log(std::string(ProductInfo::name) + " v" + std::string(ProductInfo::fullVersion), Msg::Type::Default, "");
    Log((settings.hostDescription + " on " + settings.operatingSystem + " " + text(ProductInfo::architecture()))
            .toStdString(),
        Msg::Type::Default, "");
}

juce::URL Backend::getAPIURL(const juce::String& endpoint) const {
    return juce::URL(settings.apiRoot + "/v01/" + endpoint);
}

void Backend::checkForUpdate() {
    if (settings.apiRoot.isEmpty())
        return;
    const auto url = getAPIURL("versioncheck.php")
                         .withParameter("p", text(ProductInfo::versionServiceCode))
                         .withParameter("v", text(ProductInfo::fullVersion));
    const auto headers = "Content-Type: application/json\r\nX-From-Service: Orvale-"
                         + text(ProductInfo::versionServiceCode) + "Version";
    // The lambda does not capture this; the target keeps the Delivery alive, not the backend.
    launchRequest([url, headers, post = settings.postToMessageThread, target = delivery] {
        int status = 0;
        const auto stream = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                                      .withExtraHeaders(headers)
                                                      .withConnectionTimeoutMs(connectionTimeoutMs)
                                                      .withStatusCode(&status));
        if (stream == nullptr || status != 200)
            return;
        juce::MemoryBlock body;
        // Reads one byte more than allowed: a body of 65536 bytes passes, while one of 65537 shows
        // that the reply is too long without the rest being read.
        stream->readIntoMemoryBlock(body, maxReplyBytes + 1);
        const std::string_view bodyText(static_cast<const char*>(body.getData()), body.getSize());
        // The size is tested first, so the nesting scan does not run over an oversized body.
        if (body.getSize() > static_cast<std::size_t>(maxReplyBytes) || !jsonNestsWithin(bodyText, maxReplyNesting))
            return;
        // The reply is passed by value; the backend may be gone by the time it arrives.
        post([target, reply = body.toString()] { target->deliver(reply); });
    });
}

juce::String Backend::makeEventBody(const juce::String& deviceId, const juce::var& params) {
    // The device id is written as a JSON string, so no character of it can break the document.
    return "{\"client_id\":" + juce::JSON::toString(deviceId, true)
           + ",\"non_personalized_ads\":false,\"events\":[{\"name\":\"orvale_vst_event\",\"params\": "
           + juce::JSON::toString(params, true) + "}]}";
}

void Backend::sendStat(std::string measurementId, std::string apiSecret,
                       juce::ReferenceCountedObjectPtr<juce::DynamicObject>& params) {
    // params refers to the caller's own pointer, so a null one is replaced by a new object that
    // the caller sees too. The members below overwrite existing ones of the same name, and they
    // are set even when no event is sent afterwards.
    if (params == nullptr)
        params = new juce::DynamicObject();
    params->setProperty("engagement_time_msec", "1");
    params->setProperty("orvale_product_name", text(ProductInfo::name));
    params->setProperty("orvale_product_version", text(ProductInfo::fullVersion));
    params->setProperty("orvale_host_name", settings.hostDescription);
    params->setProperty("orvale_os_name", settings.operatingSystem);
    params->setProperty("orvale_os_arch", text(ProductInfo::architecture()));
    params->setProperty("orvale_user_type", "user");

    if (settings.analyticsRoot.isEmpty() || measurementId.empty() || apiSecret.empty())
        return;
    // Asked only here, when the event is really sent.
    const auto deviceId = settings.deviceId.isNotEmpty() ? settings.deviceId : uniqueDeviceId();
    // Serialised on the calling thread, so the request thread gets finished text and the caller
    // may go on changing params.
    const auto body = makeEventBody(deviceId, juce::var(params.get()));
    const auto url = juce::URL(settings.analyticsRoot + "/mp/collect")
                         .withParameter("measurement_id", text(measurementId))
                         .withParameter("api_secret", text(apiSecret))
                         .withPOSTData(juce::MemoryBlock(body.toRawUTF8(), body.getNumBytesAsUTF8()));
    // Opening the stream is what sends the request; the response is discarded. With inAddress the
    // two parameters stay in the query string, and the JSON alone forms the POST body.
    launchRequest([url] {
        url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                  .withExtraHeaders("Content-Type: application/json")
                                  .withConnectionTimeoutMs(connectionTimeoutMs));
    });
}

void Backend::openProductURL() { openStorePage(settings.storeRoot, settings.launcher); }

// The count drops after the work and just before its thread ends. Zero therefore means that no
// request is at work, though a posted reply may still be waiting for the message thread.
int Backend::requestsInFlight() { return runningRequests.load(); }

void installBackendServices() {
    setBackendFactory([](Frontend& frontend) { return std::make_unique<Backend>(&frontend); });
}

// Needs no Backend instance: the store root is built from the service settings at each call.
void openProductURL() { openStorePage(root(ServiceSettings::storeHost()), &PlatformLauncher::system()); }

} // namespace Orvale
