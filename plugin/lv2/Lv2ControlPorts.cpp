#include "plugin/lv2/Lv2ControlPorts.h"

#include "plugin/host/FloatParameter.h"
#include "plugin/host/JuceAudioProcessor.h"
#include "runtime/Log.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace Orvale::lv2 {

ControlPorts::ControlPorts(juce::AudioProcessor& plugin, std::uint32_t firstPort, Clock clock_)
    : owner(plugin), patchkit(dynamic_cast<Patchkit::JuceAudioProcessor*>(&plugin)), first(firstPort), clock(clock_) {
    const auto* bypass = plugin.getBypassParameter();
    const auto& parameters = plugin.getParameters();
    std::vector<juce::RangedAudioParameter*> ported;
    for (auto* parameter : parameters) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (parameter == bypass || ranged == nullptr) continue;
        ported.push_back(ranged);
    }
    ports = std::vector<Port>(ported.size());
    portOfIndex.assign(static_cast<std::size_t>(parameters.size()), -1);
    for (std::size_t k = 0; k < ported.size(); ++k) {
        ports[k].parameter = ported[k];
        if (patchkit != nullptr) ports[k].bound = dynamic_cast<const Patchkit::FloatParameter*>(ported[k]);
        ports[k].seen.store(plainValue(k), std::memory_order_relaxed);
        const int index = ported[k]->getParameterIndex();
        if (index >= 0 && index < static_cast<int>(portOfIndex.size()))
            portOfIndex[static_cast<std::size_t>(index)] = static_cast<int>(k);
    }
}

void ControlPorts::connect(std::uint32_t port, const float* data) noexcept {
    if (owns(port)) ports[port - first].data = data;
}

float ControlPorts::plainValue(std::size_t k) const noexcept {
    if (const auto* bound = ports[k].bound)
        return static_cast<float>(patchkit->getCore().getParameterValue(bound->getPatchIndex()));
    const auto& parameter = *ports[k].parameter;
    return parameter.convertFrom0to1(parameter.getValue());
}

double ControlPorts::plainValueOf(std::size_t k, float normalised) const noexcept {
    const auto* bound = ports[k].bound;
    if (bound == nullptr) return ports[k].parameter->convertFrom0to1(normalised);
    auto& core = patchkit->getCore();
    const auto index = bound->getPatchIndex();
    const double plain = core.getParameterValue(index);
    // The page's proportion and the patch's own may part in the last bits of a float; a value
    // set since (the patch moved on) is further away than that.
    constexpr double sameChange = 1e-6;
    if (std::abs(core.convertToNormalizedParameterValue(index, plain) - static_cast<double>(normalised)) <= sameChange)
        return plain;
    return core.convertFromNormalizedParameterValue(index, std::clamp(static_cast<double>(normalised), 0.0, 1.0));
}

int ControlPorts::portOfParameterIndex(int parameterIndex) const noexcept {
    if (parameterIndex < 0 || parameterIndex >= static_cast<int>(portOfIndex.size())) return -1;
    return portOfIndex[static_cast<std::size_t>(parameterIndex)];
}

namespace {
std::uint32_t floatBits(float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
float floatOf(std::uint32_t bits) noexcept {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

std::int64_t ControlPorts::steadyNow() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ControlPorts::applyHostValues() noexcept {
    // The parameters then keep the values for the next processing block without allocating,
    // however many host blocks come before it.
    const Orvale::AudioThreadScope audioThread;
    const std::int64_t now = clock();
    const std::int64_t last = lastRunNs.exchange(now, std::memory_order_acq_rel);
    if (last != 0) runIntervalNs.store(now - last, std::memory_order_relaxed);
    runs.fetch_add(1, std::memory_order_acq_rel);
    for (std::size_t k = 0; k < ports.size(); ++k)
        if (ports[k].data != nullptr) takeHostValue(k, *ports[k].data);
}

bool ControlPorts::hostRuns() const noexcept {
    const std::int64_t last = lastRunNs.load(std::memory_order_acquire);
    if (last == 0) return false;
    constexpr std::int64_t atLeast = 100'000'000;
    return clock() - last < std::max(atLeast, 4 * runIntervalNs.load(std::memory_order_relaxed));
}

bool ControlPorts::takePortEvent(std::size_t k, float value) noexcept {
    auto& port = ports[k];
    if (port.data != nullptr && hostRuns()) {
        port.eventWaiting = value;
        port.runsAtEvent = runs.load(std::memory_order_acquire);
        return false;
    }
    port.eventWaiting = std::numeric_limits<float>::quiet_NaN();
    return takeHostValue(k, value);
}

std::uint64_t ControlPorts::takeWaitingEvents() noexcept {
    if (hostRuns()) return 0;
    std::uint64_t taken = 0;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        auto& port = ports[k];
        if (std::isnan(port.eventWaiting)) continue;
        const float value = std::exchange(port.eventWaiting, std::numeric_limits<float>::quiet_NaN());
        // A run after the event read the port itself.
        if (port.runsAtEvent != runs.load(std::memory_order_acquire)) continue;
        if (takeHostValue(k, value) && k < 64) taken |= std::uint64_t{1} << k;
    }
    return taken;
}

std::uint64_t ControlPorts::takeConnectedValues() noexcept {
    if (hostRuns()) return 0; // the audio thread reads them
    std::uint64_t taken = 0;
    for (std::size_t k = 0; k < ports.size() && k < 64; ++k)
        if (ports[k].data != nullptr && takeHostValue(k, *ports[k].data)) taken |= std::uint64_t{1} << k;
    return taken;
}

bool ControlPorts::takeHostValue(std::size_t k, float value) noexcept {
    auto& port = ports[k];
    if (std::isnan(value)) return false;
    if (!port.unknown.load(std::memory_order_acquire)) {
        if (value == port.seen.load(std::memory_order_relaxed)) return false;
        double mine = port.written.load(std::memory_order_acquire);
        if (value == static_cast<float>(mine)) {
            // The echo of the plug-in's own write. The patch holds what was written, unless a
            // stale port value came in between; either way it holds the written double again.
            port.seen.store(value, std::memory_order_relaxed);
            return setPlain(k, mine);
        }
        // The host's own value: the write it answers is gone (unless a newer one came meanwhile).
        port.written.compare_exchange_strong(mine, std::numeric_limits<double>::quiet_NaN(),
                                             std::memory_order_acq_rel);
    }
    port.seen.store(value, std::memory_order_relaxed);
    port.unknown.store(false, std::memory_order_release);
    double given = static_cast<double>(value);
    setPlain(k, given, &given);
    {
        // Its change notice comes later, maybe once the port has moved on: it is the host's. Also
        // when the parameter held the value already: a restore waiting for the block may change
        // it in between, and that block then reports the port's value.
        const std::uint32_t n = port.given.fetch_add(1, std::memory_order_acq_rel) + 1;
        const float normalised = port.bound != nullptr
                                     ? static_cast<float>(patchkit->getCore().convertToNormalizedParameterValue(
                                           port.bound->getPatchIndex(), given))
                                     : port.parameter->convertTo0to1(static_cast<float>(given));
        port.recent[n % Port::recentCount].store(std::uint64_t{n} << 32 | floatBits(normalised),
                                                 std::memory_order_release);
    }
    return true;
}

bool ControlPorts::cameFromHost(std::size_t k, float normalised) noexcept {
    auto& port = ports[k];
    const std::uint32_t newest = port.given.load(std::memory_order_acquire);
    const std::uint32_t noticed = port.noticed.load(std::memory_order_relaxed);
    // The oldest value given whose notice has not come: notices come in order, a later one may
    // stand for several values given within one processing block.
    for (std::uint32_t n = std::max(noticed + 1, newest >= Port::recentCount ? newest - Port::recentCount + 1 : 1u);
         n != newest + 1; ++n) {
        const std::uint64_t entry = port.recent[n % Port::recentCount].load(std::memory_order_acquire);
        // The notice's proportion is the patch's value made single precision again.
        constexpr float sameValue = 1e-6f;
        if (static_cast<std::uint32_t>(entry >> 32) == n &&
            std::abs(floatOf(static_cast<std::uint32_t>(entry)) - normalised) <= sameValue) {
            port.noticed.store(n, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

bool ControlPorts::setPlain(std::size_t k, double plain, double* given) noexcept {
    auto& port = ports[k];
    const auto& range = port.parameter->getNormalisableRange();
    // An infinity goes to the nearer end of the range.
    plain = std::clamp(plain, static_cast<double>(range.start), static_cast<double>(range.end));
    if (port.bound == nullptr) {
        const float normalised = port.parameter->convertTo0to1(static_cast<float>(plain));
        if (given != nullptr) *given = port.parameter->convertFrom0to1(normalised);
        if (normalised == port.parameter->getValue()) return false;
        port.parameter->setValue(normalised);
        return true;
    }
    auto& core = patchkit->getCore();
    const auto index = port.bound->getPatchIndex();
    plain = core.constrainParameterValue(index, plain);
    if (given != nullptr) *given = plain;
    if (!std::isfinite(plain)) return false;
    // The parameter answers the last action on it, whoever made it (a restore waiting for the
    // next block included): the same value again is no new action.
    if (plain == core.getParameterValue(index)) return false;
    // The audio thread's road takes a normalised value; its double carries the plain one within
    // far less than a float's step.
    if (Orvale::IsAudioThread())
        core.setParameterValueNormalizedFromAudioThread(index, core.convertToNormalizedParameterValue(index, plain));
    else
        core.setParameterValue(index, plain, 0.0);
    return true;
}

bool ControlPorts::portHolds(std::size_t k, float value) const noexcept {
    const double mine = ports[k].written.load(std::memory_order_acquire);
    return value == (std::isnan(mine) ? ports[k].seen.load(std::memory_order_relaxed) : static_cast<float>(mine));
}

void ControlPorts::noteWritten(std::size_t k, double plain) noexcept {
    ports[k].written.store(plain, std::memory_order_release);
}

void ControlPorts::hostRestoresState() noexcept {
    restores.fetch_add(1, std::memory_order_acq_rel);
    for (auto& port : ports) {
        port.unknown.store(true, std::memory_order_release);
        port.written.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_release);
    }
}

PortWriteBack::PortWriteBack(ControlPorts& ports_, Write write_, void* controller_)
    : ports(ports_), write(write_), controller(controller_), marked(new std::atomic<bool>[ports_.size()]),
      notified(new std::atomic<double>[ports_.size()]), restoresSeen(ports_.restoreCount()) {
    for (std::size_t k = 0; k < ports.size(); ++k) {
        notified[k].store(ports.plainValue(k), std::memory_order_relaxed);
        marked[k].store(false, std::memory_order_release);
        ports.parameter(k).addListener(this);
    }
}

PortWriteBack::~PortWriteBack() {
    for (std::size_t k = 0; k < ports.size(); ++k) ports.parameter(k).removeListener(this);
}

void PortWriteBack::parameterValueChanged(int parameterIndex, float newValue) {
    const int k = ports.portOfParameterIndex(parameterIndex);
    // A restore's values reach the parameters while their ports await the host's values.
    if (k < 0 || ports.awaitsHostValue(static_cast<std::size_t>(k))) return;
    const auto port = static_cast<std::size_t>(k);
    // The notice of a value the port gave: the host's, whatever the port holds by now. A change
    // marked before it is superseded by it.
    if (ports.cameFromHost(port, newValue)) {
        marked[port].store(false, std::memory_order_release);
        return;
    }
    notified[port].store(ports.plainValueOf(port, newValue), std::memory_order_relaxed);
    marked[port].store(true, std::memory_order_release);
}

void PortWriteBack::flush() {
    if (write == nullptr) return;
    // Changes marked before a restore are superseded by it.
    const std::uint32_t restoresNow = ports.restoreCount();
    const bool restored = restoresNow != restoresSeen;
    restoresSeen = restoresNow;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        if (!marked[k].exchange(false, std::memory_order_acquire) || restored || ports.awaitsHostValue(k)) continue;
        const double plain = notified[k].load(std::memory_order_relaxed);
        const auto value = static_cast<float>(plain);
        if (ports.portHolds(k, value)) continue;
        // Noted first: a host may answer with the port's event before the write returns.
        ports.noteWritten(k, plain);
        write(controller, ports.firstPort() + static_cast<std::uint32_t>(k), sizeof(float), 0, &value);
    }
}

PatchSetUrids::PatchSetUrids(const LV2_URID_Map& map)
    : sequence(map.map(map.handle, LV2_ATOM__Sequence)), object(map.map(map.handle, LV2_ATOM__Object)),
      blank(map.map(map.handle, LV2_ATOM__Blank)), patchSet(map.map(map.handle, LV2_PATCH__Set)) {}

void removePatchSets(LV2_Atom_Sequence* sequence, const PatchSetUrids& urids) noexcept {
    if (sequence == nullptr || sequence->atom.type != urids.sequence ||
        sequence->atom.size < sizeof(LV2_Atom_Sequence_Body))
        return;
    // Events are read through copies of their headers: some hosts (jalv 1.6) hand sequences that
    // are only 4-byte aligned, below an event's 8-byte alignment.
    const auto field = [](const std::uint8_t* at) {
        std::uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    constexpr std::size_t bodyAt = offsetof(LV2_Atom_Event, body);
    auto* const body = reinterpret_cast<std::uint8_t*>(&sequence->body);
    std::uint8_t* const end = body + sequence->atom.size;
    std::uint8_t* read = body + sizeof(LV2_Atom_Sequence_Body);
    std::uint8_t* kept = read;
    while (static_cast<std::size_t>(end - read) >= sizeof(LV2_Atom_Event)) {
        const std::uint32_t bodySize = field(read + bodyAt + offsetof(LV2_Atom, size));
        const std::uint32_t bodyType = field(read + bodyAt + offsetof(LV2_Atom, type));
        const std::size_t size = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(bodySize);
        if (size > static_cast<std::size_t>(end - read)) break; // a torn event ends the sequence
        const bool isObject = bodyType == urids.object || bodyType == urids.blank;
        const bool isPatchSet = isObject && bodySize >= sizeof(LV2_Atom_Object_Body) &&
                                field(read + sizeof(LV2_Atom_Event) + offsetof(LV2_Atom_Object_Body, otype)) ==
                                    urids.patchSet;
        if (!isPatchSet) {
            if (kept != read) std::memmove(kept, read, size);
            kept += size;
        }
        read += size;
    }
    sequence->atom.size = static_cast<std::uint32_t>(kept - body);
}

} // namespace Orvale::lv2
