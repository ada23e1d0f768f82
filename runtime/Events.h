#pragma once
// The sixteen event records. Every record except the message and preset events is plain data,
// copied bit for bit; those two share their payload (a list, a state tree) with every copy
// through atomically counted owners, so copies may be released on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/Types.h"

namespace Patchkit {

template <typename T, std::size_t N> class listbase;
class EventTarget;
class PatcherEventTarget;
class EngineLink;
class ParameterEventInterface;
class PatcherState;

struct EmptyEvent {};

/** A clock tick an object of the patch set for itself. */
struct ClockEvent {
    ClockId clockIndex = 0;
    MillisecondTime time = 0.0;
    ParameterValue value = 0.0;
    bool hasValue = false;
    EventTarget* target = nullptr;
};

/** A data reference changed. Type 1 is a data-view update; no other type is made. */
struct DataRefEvent {
    static constexpr std::int32_t DataViewUpdate = 1;

    std::int64_t dataRefIndex = 0;
    MillisecondTime time = 0.0;
    std::int32_t type = DataViewUpdate;
    PatcherEventTarget* target = nullptr;
};

/** One MIDI message of 1 to 3 bytes; also the element of the host's MIDI lists. */
struct MidiEvent {
    MillisecondTime time = 0.0;
    std::int32_t port = 0;
    std::uint64_t length = 0;
    unsigned char data[3] = {0, 0, 0};
    EventTarget* target = nullptr;
};

/** A sub-patcher's outlet fired; delivered to its parent. */
struct OutletEvent {
    MillisecondTime time = 0.0;
    EngineLink* sender = nullptr;
    std::uint64_t outletIndex = 0;
    ParameterValue value = 0.0;
    PatcherEventTarget* target = nullptr;
};

/** A parameter change. The source is the channel that caused it, null when none did. */
struct ParameterEvent {
    ParameterIndex index = INVALID_INDEX;
    MillisecondTime time = 0.0;
    ParameterValue value = 0.0;
    ParameterEventInterface* source = nullptr;
    PatcherEventTarget* target = nullptr;
    /** The number of the action whose value this is, in the engine's one order of actions (see
        ValueLedger); 0 for a value no action numbered. */
    std::uint64_t action = 0;
};

/** Carried for completeness; nothing makes or reads one. */
struct UniversalEvent {
    MillisecondTime time = 0.0;
    PatcherEventTarget* target = nullptr;
};

/** A number, list or bang message for a tag and an object. A copy carries only the payload its
    type uses. */
struct MessageEvent {
    enum Type : std::int32_t { Number = 0, List = 1, Bang = 2 };
    using ListPtr = std::shared_ptr<listbase<double, 0>>;

    MessageTag tag = 0;
    MessageTag objectId = 0;
    MillisecondTime time = 0.0;
    Type type = Number;
    ParameterValue numValue = 0.0;
    ListPtr listValue;
    PatcherEventTarget* target = nullptr;

    MessageEvent() = default;
    MessageEvent(MessageTag tag_, MessageTag objectId_, MillisecondTime time_, double number,
                 PatcherEventTarget* target_ = nullptr) noexcept
        : tag(tag_), objectId(objectId_), time(time_), type(Number), numValue(number), target(target_) {}
    MessageEvent(MessageTag tag_, MessageTag objectId_, MillisecondTime time_, ListPtr list,
                 PatcherEventTarget* target_ = nullptr) noexcept
        : tag(tag_), objectId(objectId_), time(time_), type(List), listValue(std::move(list)), target(target_) {}
    /** A bang. */
    MessageEvent(MessageTag tag_, MessageTag objectId_, MillisecondTime time_,
                 PatcherEventTarget* target_ = nullptr) noexcept
        : tag(tag_), objectId(objectId_), time(time_), type(Bang), target(target_) {}

    MessageEvent(const MessageEvent& other) noexcept { copyFrom(other); }
    MessageEvent& operator=(const MessageEvent& other) noexcept {
        if (this != &other) {
            copyFrom(other);
        }
        return *this;
    }
    MessageEvent(MessageEvent&&) noexcept = default;
    MessageEvent& operator=(MessageEvent&&) noexcept = default;
    ~MessageEvent() = default;

private:
    void copyFrom(const MessageEvent& other) noexcept {
        tag = other.tag;
        objectId = other.objectId;
        time = other.time;
        type = other.type;
        target = other.target;
        numValue = other.type == Number ? other.numValue : 0.0;
        listValue = other.type == List ? other.listValue : nullptr;
    }
};

/** A preset request (Set, Get) or notice (Touched, SettingBegin, SettingEnd). A moved-from
    event has type Invalid, no tree and no callback. */
struct PresetEvent {
    enum Type : std::int32_t { Invalid = -1, Set = 0, Touched = 1, Get = 2, SettingBegin = 3, SettingEnd = 4 };
    using Callback = std::function<void(std::shared_ptr<PatcherState>)>;

    MillisecondTime time = 0.0;
    Type type = Invalid;
    std::shared_ptr<PatcherState> preset;
    Callback callback;

    PresetEvent() = default;
    PresetEvent(MillisecondTime time_, Type type_, std::shared_ptr<PatcherState> preset_ = nullptr,
                Callback callback_ = nullptr)
        : time(time_), type(type_), preset(std::move(preset_)), callback(std::move(callback_)) {}

    PresetEvent(const PresetEvent&) = default;
    PresetEvent& operator=(const PresetEvent&) = default;
    PresetEvent(PresetEvent&& other) noexcept
        : time(other.time), type(other.type), preset(std::move(other.preset)), callback(std::move(other.callback)) {
        other.clearAfterMove();
    }
    PresetEvent& operator=(PresetEvent&& other) noexcept {
        if (this != &other) {
            time = other.time;
            type = other.type;
            preset = std::move(other.preset);
            callback = std::move(other.callback);
            other.clearAfterMove();
        }
        return *this;
    }
    ~PresetEvent() = default;

private:
    void clearAfterMove() noexcept {
        type = Invalid;
        preset.reset();
        callback = nullptr;
    }
};

struct TempoEvent {
    MillisecondTime time = 0.0;
    double tempo = 0.0;
};

struct TransportEvent {
    MillisecondTime time = 0.0;
    TransportState state = TransportState::Stopped;
};

struct BeatTimeEvent {
    MillisecondTime time = 0.0;
    double beatTime = 0.0;
};

struct TimeSignatureEvent {
    MillisecondTime time = 0.0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
};

/** Brackets the patch's start-up actions after an installation. */
struct StartupEvent {
    enum Type : std::int32_t { Begin = 0, End = 1 };

    MillisecondTime time = 0.0;
    Type type = Begin;
};

/** Re-applies a parameter's current value (the patch's start-up bangs). */
struct ParameterBangEvent {
    ParameterIndex index = INVALID_INDEX;
    MillisecondTime time = 0.0;
    PatcherEventTarget* target = nullptr;
};

/** A position in bars, beats and units. */
struct BBUEvent {
    MillisecondTime time = 0.0;
    double bars = 0.0;
    double beats = 0.0;
    double units = 0.0;
};

} // namespace Patchkit
