/*
 * Implements a patch that logs the calls the engine makes and lets tests step in through optional
 * callbacks. An entry point packs its arguments into one Call record before any callback runs, so
 * a call that then throws is still in the log. Parameter events also go on to change a stored
 * value and report it to the engine. The describe() functions turn records into text, and the
 * preset functions at the end work on keys made of "p" and the parameter index.
 */
#include "RecordingTarget.h"

#include "runtime/PatcherStateInterface.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Patchkit::test {

namespace {

const char* kindName(Call::Kind kind) {
    // Without a default case, a compiler can warn when a new kind is not listed; a value outside
    // the enum ends at the "?" below.
    switch (kind) {
        case Call::Midi: return "midi";
        case Call::Clock: return "clock";
        case Call::NormalizedParameter: return "normparam";
        case Call::Parameter: return "param";
        case Call::Outlet: return "outlet";
        case Call::OutletNow: return "outletnow";
        case Call::DataView: return "dataview";
        case Call::NumMessage: return "num";
        case Call::ListMessage: return "list";
        case Call::BangMessage: return "bang";
        case Call::Tempo: return "tempo";
        case Call::Transport: return "transport";
        case Call::BeatTime: return "beattime";
        case Call::TimeSignature: return "timesig";
        case Call::BBU: return "bbu";
        case Call::ParameterBang: return "parambang";
        case Call::Process: return "process";
        case Call::Prepare: return "prepare";
        case Call::Initialize: return "initialize";
        case Call::SetPreset: return "setpreset";
        case Call::GetPreset: return "getpreset";
    }
    return "?";
}

} // namespace

// The general form is kind, index, value and time, so a time signature of 6/8 at 0 reads "timesig
// 6 8 @0". A record's sender or payload pointer and its last number are not printed; tests have to
// check those on the record itself.
std::string describe(const Call& call) {
    std::ostringstream out;
    out << kindName(call.kind);
    switch (call.kind) {
        case Call::Process: out << " " << call.value << " @" << call.time; break;
        // Prepare keeps the rate as its value and the block size as its index, which gives
        // "prepare 48000 64".
        case Call::Prepare: out << " " << call.value << " " << call.index; break;
        case Call::Initialize: break;
        case Call::Parameter:
        case Call::NormalizedParameter:
        case Call::Clock: out << " " << call.index << "=" << call.value << " @" << call.time; break;
        default: out << " " << call.index << " " << call.value << " @" << call.time; break;
    }
    return out.str();
}

std::string describe(const std::vector<Call>& calls) {
    std::string text;
    for (const auto& call : calls) {
        if (!text.empty()) {
            text += ", ";
        }
        text += describe(call);
    }
    return text;
}

RecordingPatcher::RecordingPatcher(SampleIndex inputs, SampleIndex outputs, ParameterIndex parameters)
    : values(parameters, 0.0), numInputs(inputs), numOutputs(outputs) {
    // Recording during a block does not allocate until these sizes are exceeded.
    calls.reserve(8192);
    firstInputSamples.reserve(8192);
}

RecordingPatcher::~RecordingPatcher() {
    if (onDestroy) {
        onDestroy();
    }
    // The flag belongs to the test and must still exist when the engine destroys the patcher.
    if (destroyedFlag != nullptr) {
        *destroyedFlag = true;
    }
}

std::vector<Call> RecordingPatcher::callsOf(Call::Kind kind) const {
    std::vector<Call> found;
    // Returns copies in call order, so the result stays usable after the log has been cleared.
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found), [kind](const Call& c) { return c.kind == kind; });
    return found;
}

void RecordingPatcher::record(Call call) {
    calls.push_back(call);
}

ParameterValue RecordingPatcher::constrainParameterValue(ParameterIndex, ParameterValue value) const {
    // The same range holds for all parameters: 150 becomes 100 and -1 becomes 0.
    return std::clamp(value, 0.0, 100.0);
}

void RecordingPatcher::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime) {
    // An index beyond the last parameter is ignored without a notice.
    if (index >= values.size()) {
        return;
    }
    const double constrained = constrainParameterValue(index, value);
    // Has to be worked out before the store. It compares the constrained value, so setting 150
    // when 100 is stored counts as no change.
    const bool changed = constrained != values[index];
    values[index] = constrained;
    // Sent even when the value is unchanged; only the touched notice below depends on a change.
    // The store comes first because sendParameter() asks for the current value.
    sendParameter(index, reportWithIgnoreValue);
    if (changed && getEngine() != nullptr) {
        getEngine()->presetTouched();
    }
}

void RecordingPatcher::sendParameter(ParameterIndex index, bool ignoreValue) {
    // A patcher without an engine has nobody to tell, so its values can be set before it is
    // attached.
    if (getEngine() != nullptr) {
        getEngine()->notifyParameterValueChanged(index, getParameterValue(index), ignoreValue);
    }
}

void RecordingPatcher::initialize() {
    record({Call::Initialize});
    // A failing initialize leaves its record behind but never reaches the onInitialize callback.
    if (throwInInitialize) {
        throw std::runtime_error("initialize failed");
    }
    if (onInitialize) {
        onInitialize(*this);
    }
}

void RecordingPatcher::prepareToProcess(double rate, SampleIndex maxBlock, bool) {
    record({Call::Prepare, 0.0, static_cast<std::int64_t>(maxBlock), rate});
    sampleRate = rate;
    maxBlockSize = maxBlock;
}

void RecordingPatcher::process(const double* const* inputs, SampleIndex ins, double* const* outputs, SampleIndex outs,
                               SampleIndex frames) {
    // Keeps one sample for each block, the first of input channel 0, and nothing when there is no
    // input to read.
    if (ins > 0 && frames > 0 && inputs[0] != nullptr) {
        firstInputSamples.push_back(inputs[0][0]);
    }
    // The value is the number of frames and the last field the number of outputs. The time is the
    // engine's current time, or 0 without an engine.
    record({Call::Process, getEngine() != nullptr ? getEngine()->getCurrentTime() : 0.0, 0,
            static_cast<double>(frames), nullptr, static_cast<double>(outs)});
    largestBlockSeen = std::max(largestBlockSeen, frames);
    for (SampleIndex ch = 0; ch < outs; ++ch) {
        // Each channel gets a constant, by default its number counted from 1: channel 0 is filled
        // with 1.0 and channel 1 with 2.0, so swapped channels can be told apart.
        std::fill_n(outputs[ch], frames, ch < outputValues.size() ? outputValues[ch] : static_cast<double>(ch + 1));
    }
    if (onProcess) {
        onProcess(*this);
    }
}

void RecordingPatcher::processMidiEvent(MillisecondTime time, int port, const unsigned char* data, std::uint64_t length) {
    // Only the first byte and the length are kept, so the message must hold at least one byte.
    record({Call::Midi, time, port, static_cast<double>(data[0]), nullptr, static_cast<double>(length)});
}

void RecordingPatcher::processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) {
    // The value is recorded even when hasValue is false; the last field, 1 or 0, tells the cases
    // apart.
    record({Call::Clock, time, index, value, nullptr, hasValue ? 1.0 : 0.0});
    if (onClock) {
        onClock(*this, time, index);
    }
}

void RecordingPatcher::processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    // Recorded only: unlike a plain parameter event, a normalized one leaves the stored values as
    // they are.
    record({Call::NormalizedParameter, time, static_cast<std::int64_t>(index), value});
}

void RecordingPatcher::processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    // The log keeps the value as it arrived while the store is constrained: 150 is logged as 150
    // and stored as 100.
    record({Call::Parameter, time, static_cast<std::int64_t>(index), value});
    setParameterValue(index, value, time);
}

void RecordingPatcher::processOutletEvent(EngineLink* sender, std::uint64_t outlet, ParameterValue value,
                                          MillisecondTime time) {
    record({Call::Outlet, time, static_cast<std::int64_t>(outlet), value, sender});
}

void RecordingPatcher::processOutletAtCurrentTime(EngineLink* sender, std::uint64_t outlet, ParameterValue value) {
    // This call brings no time, so the 0 in the record is only a filler.
    record({Call::OutletNow, 0.0, static_cast<std::int64_t>(outlet), value, sender});
}

void RecordingPatcher::processDataViewUpdate(std::int64_t index, MillisecondTime time) {
    record({Call::DataView, time, index});
}

void RecordingPatcher::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double payload) {
    // For messages the index field holds the tag and the last field the object id.
    record({Call::NumMessage, time, tag, payload, nullptr, static_cast<double>(objectId)});
}

void RecordingPatcher::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                          const listbase<double, 0>& payload) {
    // Stores the address of the list and not its contents, so it may be followed only while the
    // caller's list exists.
    record({Call::ListMessage, time, tag, 0.0, &payload, static_cast<double>(objectId)});
}

void RecordingPatcher::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) {
    record({Call::BangMessage, time, tag, 0.0, nullptr, static_cast<double>(objectId)});
}

void RecordingPatcher::processTempoEvent(MillisecondTime time, double tempo) {
    record({Call::Tempo, time, 0, tempo});
}

void RecordingPatcher::processTransportEvent(MillisecondTime time, TransportState state) {
    record({Call::Transport, time, static_cast<std::int64_t>(state)});
}

void RecordingPatcher::processBeatTimeEvent(MillisecondTime time, double beatTime) {
    record({Call::BeatTime, time, 0, beatTime});
}

void RecordingPatcher::processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) {
    record({Call::TimeSignature, time, numerator, static_cast<double>(denominator)});
}

void RecordingPatcher::processBBUEvent(MillisecondTime time, double bars, double beats, double units) {
    // Bars are cut to a whole number, 2.75 to 2. Units go into the last field, which describe()
    // does not print.
    record({Call::BBU, time, static_cast<std::int64_t>(bars), beats, nullptr, units});
}

void RecordingPatcher::processParameterBangEvent(ParameterIndex index, MillisecondTime time) {
    record({Call::ParameterBang, time, static_cast<std::int64_t>(index)});
}

void RecordingPatcher::getPreset(PatcherStateInterface& preset) {
    record({Call::GetPreset});
    // Without a callback the preset is left as it came in.
    if (onGetPreset) {
        onGetPreset(preset);
    }
}

void RecordingPatcher::setPreset(MillisecondTime time, PatcherStateInterface& preset) {
    record({Call::SetPreset, time});
    // The values change only if the callback changes them; without one the call is just logged.
    if (onSetPreset) {
        onSetPreset(time, preset);
    }
}

bool RecordingPatcher::checkPreset(PatcherStateInterface&) const { return predictsPresets; }

// Works out what the values would be after the preset without touching the stored ones. The caller
// fills the array with the current values first, because an entry without a key is left alone:
// with only p1 = 150 in the preset, values[1] becomes 100 and the rest stay.
bool RecordingPatcher::valuesAfterPreset(PatcherStateInterface& preset, ParameterValue* values,
                                         ParameterIndex count) const {
    // The parameter hides the member of the same name, hence this->. A shorter array is refused
    // before anything is written.
    if (!predictsPresets || count < this->values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < this->values.size(); ++i) {
        const std::string key = "p" + std::to_string(i);
        // Reading a missing name throws, so the key is looked up first.
        if (preset.containsValue(key.c_str())) {
            values[i] = constrainParameterValue(i, preset.getDouble(key.c_str()));
        }
    }
    return true;
}

// The counterpart of valuesAfterPreset(): it writes the same keys, one for each parameter, and
// takes the given values without constraining them.
bool RecordingPatcher::writePresetOfValues(PatcherStateInterface& preset, const ParameterValue* values,
                                           ParameterIndex count) const {
    // The loop reads one entry for each stored parameter, so a shorter array would be read past
    // its end.
    if (!predictsPresets || count < this->values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < this->values.size(); ++i) {
        preset.add(("p" + std::to_string(i)).c_str(), values[i]);
    }
    return true;
}

} // namespace Patchkit::test
