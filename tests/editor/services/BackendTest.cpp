/*
 * Runs the backend against a loopback HTTP server, a recording launcher and a message queue that
 * the test drains by hand, then checks what the frontend, the server and the log file received. A
 * check or a usage event starts a request in the background; the test waits until none is in
 * flight, then runs the queue so that posted replies reach the frontend. That order matters: a
 * queue run too early delivers nothing, and a server answer changed too early reaches the wrong
 * request. The later tests need no server: they cover the standard settings, child processes and
 * the log header.
 */
#include "editor/services/Backend.h"

#include "FakeProgramHost.h"
#include "LocalHttpServer.h"
#include "TempDataFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

using plumora::test::LocalHttpServer;
using plumora::test::TempDataFolder;

// Replies are kept in delivery order without a lock, so read them on the thread that runs the
// queue or after that thread is joined.
struct RecordingFrontend : Orvale::Frontend {
    virtual ~RecordingFrontend() = default;
    void onUpdateCheck(const juce::String& reply) override { replies.add(reply); }
    juce::StringArray replies;
};

// The test thread plays the message thread: posted functions wait here until it runs them.
class MessageQueue {
public:
    // Called from the thread that finished a request, hence the lock. False means the function was
    // refused and will never run.
    bool post(std::function<void()> function) {
        const std::scoped_lock guard(lock);
        if (shuttingDown)
            return false;
        queue.push_back(std::move(function));
        return true;
    }
    void runAll() {
        // The queue is swapped out so that the functions run with the lock released. The mutex is
        // not recursive: a function that posted again under it would deadlock. Whatever is posted
        // meanwhile waits for the next runAll.
        std::deque<std::function<void()>> taken;
        {
            const std::scoped_lock guard(lock);
            taken.swap(queue);
        }
        for (auto& function : taken)
            function();
    }
    std::mutex lock;
    std::deque<std::function<void()>> queue;
    // Set this while no request is in flight; post reads it on other threads.
    bool shuttingDown = false;
};

class BackendServices : public ::testing::Test {
protected:
    // Each call returns a fresh copy that a test may alter before it builds a backend. Both
    // request roots point at the local server, so no check or event leaves the machine. The store
    // root is never fetched, just handed to the launcher.
    Orvale::BackendSettings settings() {
        auto s = Orvale::BackendSettings::standard();
        s.apiRoot = server.root();
        s.analyticsRoot = server.root();
        s.storeRoot = "https://store.example";
        s.deviceId = "device-1";
        // The function and the launcher pointer refer to the fixture, so a backend built from
        // these settings must not outlive it. Backends are locals of the test bodies, which end
        // first.
        s.postToMessageThread = [this](std::function<void()> f) { return messages.post(std::move(f)); };
        s.launcher = &launcher;
        return s;
    }

    // The counter is static and so covers every backend in the process, including destroyed ones.
    // The tests rely on it reaching zero after the reply was posted, as they run the queue right
    // afterwards. The 15 second limit turns a hang into a failure; the ASSERT leaves this helper,
    // not the calling test.
    static void waitUntilIdle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Orvale::Backend::requestsInFlight() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(Orvale::Backend::requestsInFlight(), 0);
    }

    TempDataFolder data;
    LocalHttpServer server;
    MessageQueue messages;
    RecordingFrontend frontend;
    plumora::test::RecordingLauncher launcher;
};

TEST_F(BackendServices, UpdateCheckHandsTheWholeReplyToTheFrontendOnTheMessageThread) {
    const std::string reply = R"({"status": "success", "data": {"version": "1.0.6", "timestamp": "1791358050"}})";
    server.respond(200, reply);
    Orvale::Backend backend(&frontend, settings());
    backend.checkForUpdate();
    waitUntilIdle();
    EXPECT_TRUE(frontend.replies.isEmpty()); // not before the message thread runs it
    messages.runAll();
    EXPECT_EQ(frontend.replies, juce::StringArray({juce::String(reply)}));

    // The server records a request after it has sent the answer, so the backend can be idle
    // slightly before the record exists. Waiting for one request closes that gap.
    const auto requests = server.waitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v01/versioncheck.php?p=PLUMORA&v=1.0.5.1");
    // The server stores the header lines with their line ends; including \r\n in the search pins
    // the whole value, not just its start.
    EXPECT_NE(requests[0].headers.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(requests[0].headers.find("X-From-Service: Orvale-PLUMORAVersion\r\n"), std::string::npos);
}

TEST_F(BackendServices, RepliesThatAreNotJsonOrNestModeratelyArePassedOnAsTheyAre) {
    Orvale::Backend backend(&frontend, settings());
    // The string inside the 64 arrays holds ]]]]\"[[[[, so a depth count must skip brackets within
    // strings and must not take the escaped quote for the string's end. Counting them wrongly
    // would misjudge the depth of a reply that has to pass.
    const std::string nested = std::string(64, '[') + "\"]]]]\\\"[[[[\"" + std::string(64, ']');
    for (const std::string& reply : {std::string("not json"), nested}) {
        server.respond(200, reply);
        backend.checkForUpdate();
        // The server picks its answer when a request has been read, so each check must end before
        // the next respond call replaces that answer.
        waitUntilIdle();
    }
    messages.runAll();
    ASSERT_EQ(frontend.replies.size(), 2);
    EXPECT_EQ(frontend.replies[0], "not json");
    EXPECT_EQ(frontend.replies[1].toStdString(), nested);
}

TEST_F(BackendServices, TwoChecksDeliverTwoReplies) {
    server.respond(200, "{}");
    Orvale::Backend backend(&frontend, settings());
    backend.checkForUpdate();
    waitUntilIdle();
    backend.checkForUpdate();
    waitUntilIdle();
    messages.runAll();
    // Two equal replies stay two deliveries; they are not merged.
    EXPECT_EQ(frontend.replies, juce::StringArray({"{}", "{}"}));
}

TEST_F(BackendServices, FailedChecksDeliverNothing) {
    // One backend meets five kinds of failure in turn: two error statuses, a closed connection, an
    // oversized body and extreme nesting. The 500 carries valid JSON, so its status alone must
    // stop it.
    Orvale::Backend backend(&frontend, settings());
    server.respond(404, "missing");
    backend.checkForUpdate();
    waitUntilIdle();
    server.respond(500, "{}");
    backend.checkForUpdate();
    waitUntilIdle();
    server.hangUp();
    backend.checkForUpdate();
    waitUntilIdle();
    // One byte over the limit is the smallest reply that must be dropped for its size.
    server.respond(200, std::string(Orvale::Backend::maxReplyBytes + 1, 'x'));
    backend.checkForUpdate();
    waitUntilIdle();
    // Balanced brackets, so depth is the reason for the drop: 10000 levels here against the 64
    // that pass in the test above.
    server.respond(200, std::string(10000, '[') + std::string(10000, ']'));
    backend.checkForUpdate();
    waitUntilIdle();
    // Exactly one request per check. It shows that the silence below comes from dropped replies,
    // not from checks that never went out, and that none was repeated.
    EXPECT_EQ(server.waitForRequests(5).size(), 5u);

    auto unreachable = settings();
    unreachable.apiRoot = "http://127.0.0.1:1"; // nothing listens there
    Orvale::Backend other(&frontend, unreachable);
    other.checkForUpdate();
    waitUntilIdle();

    messages.runAll();
    EXPECT_TRUE(frontend.replies.isEmpty());
}

TEST_F(BackendServices, ReplyArrivingAfterTheProcessorIsGoneIsDropped) {
    server.respond(200, "{}");
    {
        Orvale::Backend backend(&frontend, settings());
        backend.checkForUpdate();
        waitUntilIdle();
    }
    // The reply was queued while the backend lived and runs after its end. The frontend still
    // exists, so a wrong delivery would show up in its list.
    messages.runAll();
    EXPECT_TRUE(frontend.replies.isEmpty());

    // And a message system that is shutting down takes nothing.
    messages.shuttingDown = true;
    // Here post returns false. The request must still leave the in-flight count, or waitUntilIdle
    // would fail after its limit.
    Orvale::Backend backend(&frontend, settings());
    backend.checkForUpdate();
    waitUntilIdle();
    EXPECT_TRUE(messages.queue.empty());
}

// Processors come and go while replies arrive and the message thread delivers them.
TEST_F(BackendServices, RaceOfRepliesAgainstProcessorsBeingDestroyed) {
    server.respond(200, "{}");
    std::atomic<bool> running{true};
    // This thread takes the message thread's part, so a delivery can overlap the destructor of the
    // backend it belongs to.
    std::thread messageThread([this, &running] {
        while (running) {
            messages.runAll();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        // Declared outside the inner block, so it outlives its backend but not the iteration. A
        // delivery that ignored the backend's end would touch a destroyed object. Replies are not
        // counted, as both delivery and dropping are allowed.
        RecordingFrontend local;
        {
            auto s = settings();
            s.postToMessageThread = [this](std::function<void()> f) { return messages.post(std::move(f)); };
            Orvale::Backend backend(&local, s);
            backend.checkForUpdate();
            // Pauses of 0, 1, 2 and 3 ms in turn move the destructor to different moments of the
            // request.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
        }
        waitUntilIdle();
        // Delivered before the backend went, or dropped: never to a gone frontend.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop must see the flag before join can return. Replies posted after its last pass are
    // still queued, and the final runAll runs them with every backend gone.
    running = false;
    messageThread.join();
    messages.runAll();
}

TEST_F(BackendServices, WithoutAnApiHostNoCheckIsMade) {
    auto off = settings();
    off.apiRoot = {};
    Orvale::Backend backend(&frontend, off);
    backend.checkForUpdate();
    // Checked without waiting: with an empty root the call must return without having started a
    // request.
    EXPECT_EQ(Orvale::Backend::requestsInFlight(), 0);
}

TEST_F(BackendServices, UsageEventPostsTheLoadEventToTheCollectionEndpoint) {
    auto s = settings();
    // A quote in the id shows that the body is escaped; pasted in raw, it would break the JSON
    // parsed below.
    s.deviceId = "dev\"ice";
    Orvale::Backend backend(&frontend, s);
    juce::ReferenceCountedObjectPtr<juce::DynamicObject> params(new juce::DynamicObject());
    params->setProperty("orvale_type", "load");
    backend.sendStat("G-TEST123", "s3cr3t_Secret-value", params);
    const auto requests = server.waitForRequests(1);
    waitUntilIdle();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/mp/collect?measurement_id=G-TEST123&api_secret=s3cr3t_Secret-value");
    EXPECT_NE(requests[0].headers.find("Content-Type: application/json\r\n"), std::string::npos);
    // sendStat adds its fields to the caller's object, so building the body again from params
    // afterwards gives the text that was sent.
    EXPECT_EQ(requests[0].body, Orvale::Backend::makeEventBody("dev\"ice", juce::var(params.get())).toStdString());

    const auto event = juce::JSON::parse(juce::String(requests[0].body));
    EXPECT_EQ(event["client_id"].toString(), "dev\"ice");
    EXPECT_EQ(event["non_personalized_ads"], juce::var(false));
    EXPECT_EQ(event["events"][0]["name"].toString(), "orvale_vst_event");
    // Written on one line, the object shows its properties in insertion order: the caller's
    // orvale_type first, then the fields sendStat added. The engagement time is the string "1",
    // not a number.
    EXPECT_EQ(juce::JSON::toString(event["events"][0]["params"], true),
              juce::String(R"({"orvale_type": "load", "engagement_time_msec": "1", "orvale_product_name": )"
                           R"("Plumora Reverb Vode", "orvale_product_version": "1.0.5.1", "orvale_host_name": )"
                           R"("Unknown", "orvale_os_name": ")")
                  + juce::SystemStats::getOperatingSystemName() + R"(", "orvale_os_arch": "x64", )"
                  + R"("orvale_user_type": "user"})");
    // Parsing hides spacing and key order, so the raw text is compared too: the outer object is
    // compact, while a space follows "params":.
    EXPECT_TRUE(requests[0].body.starts_with(R"({"client_id":"dev\"ice","non_personalized_ads":false,"events":[{"name":"orvale_vst_event","params": {)"));
    EXPECT_TRUE(requests[0].body.ends_with("}]}"));
}

TEST_F(BackendServices, UsageEventNeedsMeasurementIdAndSecret) {
    Orvale::Backend backend(&frontend, settings());
    juce::ReferenceCountedObjectPtr<juce::DynamicObject> params(new juce::DynamicObject());
    backend.sendStat("", "secret", params);
    backend.sendStat("G-TEST123", "", params);
    EXPECT_EQ(Orvale::Backend::requestsInFlight(), 0);
    // The common fields are added even when an empty id or secret stops the request.
    EXPECT_EQ(params->getProperty("orvale_user_type").toString(), "user");
}

TEST_F(BackendServices, StorePageOpensInTheBrowserWithoutAShell) {
    Orvale::Backend backend(&frontend, settings());
    backend.openProductURL();
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(launcher.launched[0], Orvale::openLinkCommand("https://store.example/get/plumora/"));
    // The address is one whole argument at the end of the command, so no shell gets to split or
    // interpret it.
    EXPECT_EQ(launcher.launched[0].back(), "https://store.example/get/plumora/");

    auto off = settings();
    off.storeRoot = {};
    Orvale::Backend without(&frontend, off);
    without.openProductURL();
    // Still the one launch from before: an empty store root starts nothing.
    EXPECT_EQ(launcher.launched.size(), 1u);
}

TEST(BackendStandardSettings, ApiUrlUsesHttpsAndTheVersionPath) {
    auto s = Orvale::BackendSettings::standard();
    s.apiRoot = "https://api.example.com";
    RecordingFrontend frontend;
    Orvale::Backend backend(&frontend, s);
    EXPECT_EQ(backend.getAPIURL("versioncheck.php").toString(true), "https://api.example.com/v01/versioncheck.php");
    // Outside a host the framework recognises none.
    EXPECT_EQ(s.hostDescription, "Unknown");
}

// Children of this process, finished or not (a child never waited for stays as a zombie).
int childProcessCount() {
    // Linux only: it scans /proc and compares each process's parent id with this process's id.
    int count = 0;
    const auto self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes have no readable stat line, and a process may vanish
        // during the scan; both are passed over.
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid: the name may hold spaces, so read after its last ')'.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        // For "812 (my app) S 400 1" the rest is " S 400 1", giving state S and parent 400.
        // Splitting from the start would take "app)" for the state.
        std::string state, parent;
        fields >> state >> parent;
        if (parent == self)
            ++count;
    }
    return count;
}

TEST(BackendStandardSettings, ABackendThatSendsNoEventStartsNoProcess) {
    const int before = childProcessCount();
    const auto s = Orvale::BackendSettings::standard();
    EXPECT_TRUE(s.deviceId.isEmpty());
    RecordingFrontend frontend;
    Orvale::Backend backend(&frontend, s);
    // A null pointer: sendStat has to cope with it when id and secret are empty.
    juce::ReferenceCountedObjectPtr<juce::DynamicObject> params;
    backend.sendStat("", "", params); // the build's defaults: no measurement id, no secret
    EXPECT_EQ(childProcessCount(), before);
}

TEST(LogHeader, TimeHasMillisecondsAndTheUtcOffset) {
    struct Case {
        std::int64_t ms;
        long offset;
        const char* text;
    };
    // The offset is in seconds and shifts the printed clock: 23:31:30 plus 7200 is 01:31:30 on the
    // next day, and -19800 is five and a half hours back, 18:01:30. Milliseconds are the remainder
    // by 1000, so 999 is kept and not rounded up. Offset zero prints Z.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00.000Z"},
        {1234567890123, 0, "2009-02-13T23:31:30.123Z"},
        {1234567890123, 7200, "2009-02-14T01:31:30.123+02:00"},
        {1234567890123, -19800, "2009-02-13T18:01:30.123-05:30"},
        {1234567890999, 3600, "2009-02-14T00:31:30.999+01:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Orvale::formatLogTime(c.ms, c.offset), c.text);
}

TEST(LogHeader, WithLoggingOnANewInstanceEmptiesTheLogAndWritesThreeRows) {
    TempDataFolder data(true);
    Orvale::Log("older row", Orvale::Msg::Type::Default, "");
    RecordingFrontend frontend;
    auto s = Orvale::BackendSettings::standard();
    s.hostDescription = "Reaper";
    s.operatingSystem = "Linux";
    Orvale::Backend backend(&frontend, s);
    Orvale::Log("newer row", Orvale::Msg::Type::Default, "");

    const auto log = data.log();
    EXPECT_EQ(log.find("older row"), std::string::npos);
    const auto version = log.find("Plumora Reverb Vode v1.0.5.1");
    const auto host = log.find("Reaper on Linux x64");
    const auto newer = log.find("newer row");
    ASSERT_NE(version, std::string::npos) << log;
    // A missing host row would give npos, the largest value, and fail the second comparison.
    EXPECT_LT(version, host);
    EXPECT_LT(host, newer);
    std::size_t rows = 0;
    for (auto at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
        ++rows;
    // Each row ends in \r\n: three header rows and "newer row". A surviving older row would make
    // five.
    EXPECT_EQ(rows, 4u);
}

TEST(LogHeader, WithLoggingOffALogFileMadeAfterLoadIsLeftAlone) {
    TempDataFolder data(false);
    // The file is written after logging was settled as off, so a backend that emptied the log
    // regardless would lose this text.
    TempDataFolder::writeFile(data.folder / "log.html", "kept");
    RecordingFrontend frontend;
    Orvale::Backend backend(&frontend, Orvale::BackendSettings::standard());
    EXPECT_EQ(TempDataFolder::readFile(data.folder / "log.html"), "kept");
}

} // namespace
