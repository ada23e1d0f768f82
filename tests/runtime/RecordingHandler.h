/*
 * Turns the events delivered to it into lines of text. A wake-up only raises a counter; the log
 * fills when a test calls drain(), which makes the channel deliver what it holds.
 */
#pragma once
// A client of the engine that records what its channel delivers.

#include <atomic>
#include <string>
#include <vector>

#include "runtime/EventHandler.h"
#include "runtime/ParameterEventInterface.h"

namespace Patchkit::test {

class RecordingHandler : public EventHandler {
public:
    void eventsAvailable() override { ++available; }
    void handleParameterEvent(const ParameterEvent& e) override {
        log.push_back("param " + std::to_string(e.index) + "=" + number(e.value));
        parameters.push_back(e);
    }
    void handlePresetEvent(const PresetEvent& e) override {
        // Indexed by the numeric value of the event type, so the order must match that enum.
        static const char* names[] = {"set", "touched", "get", "begin preset", "end preset"};
        log.push_back(e.type >= 0 && e.type <= 4 ? names[e.type] : "preset ?");
    }
    void handleStartupEvent(const StartupEvent& e) override {
        log.push_back(e.type == StartupEvent::Begin ? "begin startup" : "end startup");
    }
    void drain() {
        // Does nothing while no channel is attached.
        if (parameterInterface != nullptr) {
            parameterInterface->drainEvents();
        }
    }
    void clear() {
        log.clear();
        parameters.clear();
        available = 0;
    }
    std::string text() const {
        std::string all;
        for (const auto& line : log) {
            all += (all.empty() ? "" : ", ") + line;
        }
        return all;
    }
    // to_string prints six decimals, so the zeros removed are always behind the point: 0.500000
    // becomes 0.5, and 10.000000 becomes 10. and then 10.
    static std::string number(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') {
            s.pop_back();
        }
        return s;
    }

    /** Told from the audio thread and from every thread that sets a value. */
    std::atomic<int> available{0};
    std::vector<std::string> log;
    std::vector<ParameterEvent> parameters;
};

} // namespace Patchkit::test
