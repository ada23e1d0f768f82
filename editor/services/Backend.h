#pragma once
// The processor's service object: the header of the diagnostic log when an instance is created,
// the update check against the vendor's version service, the usage event for the analytics
// collection service, and opening the product's store page.
//
// Network work runs on one-shot background threads that nothing waits for. A version-check reply
// travels by value to the message thread and reaches the processor only while it is alive; a
// reply that arrives later is dropped.

#include "editor/services/PlatformLauncher.h"
#include "plugin/host/BackendServices.h"
#include "plugin/host/Frontend.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Orvale {

/** Where the backend's requests go and what they say; the build's settings by default. */
struct BackendSettings {
    /** Scheme and host (and port) of each service, without a trailing "/"; empty: off. */
    juce::String apiRoot;
    juce::String storeRoot;
    juce::String analyticsRoot;
    /** The host's name ("Unknown" when not recognised) and the operating system's. */
    juce::String hostDescription;
    juce::String operatingSystem;
    /** The usage event's client id; empty: the framework's device id, asked when the event is sent. */
    juce::String deviceId;
    /** Runs a function on the message thread; returns false when it cannot (shutting down). */
    std::function<bool(std::function<void()>)> postToMessageThread;
    PlatformLauncher* launcher = nullptr;

    /** https:// and the build's hosts, the running host and system, JUCE's message queue. */
    static BackendSettings standard();
};

class Backend final : public BackendServices {
public:
    /** Writes the log header when logging is on. frontend must outlive the backend. */
    explicit Backend(Frontend* frontend, BackendSettings settings = BackendSettings::standard());
    ~Backend() override;

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    /** The API URL of an endpoint: the API root, "/v01/" and the endpoint. */
    juce::URL getAPIURL(const juce::String& endpoint) const;

    /** Asks the version service on a background thread; returns at once. */
    void checkForUpdate() override;

    /** Adds the standard members to params and posts the usage event from a background thread;
        returns at once. Without measurement id, secret or analytics host nothing is sent. */
    void sendStat(std::string measurementId, std::string apiSecret,
                  juce::ReferenceCountedObjectPtr<juce::DynamicObject>& params) override;

    /** Opens the store page in the default browser; a failed launch is not reported. */
    void openProductURL();

    /** The usage event's body for a parameter object (already holding the standard members). */
    static juce::String makeEventBody(const juce::String& deviceId, const juce::var& params);

    /** Background requests still running, in this process (for orderly tests and shutdown). */
    static int requestsInFlight();

    /** The largest version-check reply taken; longer ones are dropped. */
    static constexpr int maxReplyBytes = 64 * 1024;
    /** The deepest nesting of arrays and objects a reply may have; deeper ones are dropped. */
    static constexpr int maxReplyNesting = 64;

private:
    struct Delivery;

    void writeLogHeader() const;

    BackendSettings settings;
    std::shared_ptr<Delivery> delivery;
};

/** Makes every processor created from now on use a Backend with the build's settings (its
    service object); the plug-in's entry calls it once, on the message thread. */
void installBackendServices();

/** Opens the store page with the build's settings: the native function openProductURL. */
void openProductURL();

/** The log header's time: local date and time with milliseconds and the UTC offset
    ("2026-12-16T10:05:03.042+02:00", or "...Z" at offset zero). */
std::string formatLogTime(std::int64_t millisecondsSinceEpoch, long utcOffsetSeconds);

} // namespace Orvale
