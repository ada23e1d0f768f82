#pragma once
// The host parameters as LV2 control input ports. LV2 hosts show, automate and save control
// ports themselves; a value the plug-in only announces as a property (patch:Set) is shown by
// some hosts and dropped by others. So every host parameter except the one the host's
// lv2:enabled port drives gets a port of its own after the framework's ports, in the order of
// the processor's parameters, holding the plain value (50 for Decay 50 %).
//
// The host's port values are the truth for the ported parameters, as LV2 has it: a state the host
// restores does not get the last word over them (hosts restore port values beside the state, and a
// state copied without them must not leave the plug-in playing what the host does not show).
//
// Three parts, one per thread that touches them:
//   - ControlPorts::applyHostValues, audio thread: a port value the host changed since it was
//     last seen, or any value after a restore, reaches its parameter. The UI takes values the
//     same way from port events and, when it opens, from the connected ports, but only while the
//     host runs no plug-in (hosts that stop processing while stopped): while it runs, a port
//     event may be older than the port (a host that queues events for its UI delivers those of a
//     preset loaded just before the current one), and two readers of one port would hand the
//     patch its values by two roads, out of order;
//   - PortWriteBack, editor thread: a value changed in the plug-in (its editor, a program) is
//     written to the port, as an LV2 UI does, so the host's control follows; a value the host
//     set or restored is never written back;
//   - removePatchSets, audio thread: the framework's own value announcements leave the
//     notification port, since the ports now carry the values.
//
// Values cross in plain form both ways, never as a single-precision proportion of the range: the
// port gets the float nearest the patch's value (30 typed on the page is 30 on the port, not
// 30.0000019), the patch gets the port's float as it is. The port's echo of a value the plug-in
// wrote is not news: the patch keeps the double it holds (33.3 typed, not the port's 33.2999992).

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace Patchkit {
class FloatParameter;
class JuceAudioProcessor;
} // namespace Patchkit

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Orvale::lv2 {

class ControlPorts {
public:
    /** A steady clock in nanoseconds, any thread, no system call beyond the clock's own. */
    using Clock = std::int64_t (*)() noexcept;
    static std::int64_t steadyNow() noexcept;

    /** The ports of every parameter but the bypass one, numbered from firstPort. Off the audio
        thread; the starting values are the parameters' current ones. `clock` tells hostRuns
        when the host ran last. */
    ControlPorts(juce::AudioProcessor& plugin, std::uint32_t firstPort, Clock clock = &steadyNow);

    std::uint32_t firstPort() const noexcept { return first; }
    std::size_t size() const noexcept { return ports.size(); }
    bool owns(std::uint32_t port) const noexcept { return port >= first && port - first < ports.size(); }
    /** A port of ours gets the host's buffer; null disconnects it. */
    void connect(std::uint32_t port, const float* data) noexcept;

    /** Audio thread, before the block: takeHostValue for every connected port, each value waiting
        for the next processing block in its parameter's pending slot (newest wins). No lock, no
        allocation. */
    void applyHostValues() noexcept;
    /** The UI thread, when the UI opens in a host that may not run the plug-in while stopped:
        the same for the connected ports now (none while the host runs: the audio thread reads
        them). Which ports were taken, one bit each. */
    std::uint64_t takeConnectedValues() noexcept;
    /** Any thread: the host's value for port k (plain, taken into the parameter's range) sets the
        parameter when it differs from the value last seen, or whatever it is while the port's
        value is unknown (after a restore). The echo of the value last written to the port
        (noteWritten) sets nothing but what was written. NaN is ignored. Whether it was taken. */
    bool takeHostValue(std::size_t k, float value) noexcept;
    /** The UI thread, a port event carrying the host's value for port k. A connected port is
        the audio thread's to read while the host runs the plug-in: the event then waits, and is
        taken by takeWaitingEvents only if no run comes after it. Whether it was taken now. */
    bool takePortEvent(std::size_t k, float value) noexcept;
    /** The UI thread, from its idle callback: the events that waited for a run that has not
        come, now that the host runs no plug-in. Which ports were taken, one bit each. */
    std::uint64_t takeWaitingEvents() noexcept;
    /** Whether the host ran the plug-in lately: within four of its recent intervals between
        runs, and 100 ms at least. Any thread. */
    bool hostRuns() const noexcept;

    /** The UI thread, a change notice of port k's parameter (its normalised value): whether it is
        of a value the host's port gave the parameter (one of the last few given, none older than
        the last such notice). */
    bool cameFromHost(std::size_t k, float normalised) noexcept;

    /** The UI thread, before it writes the float of plain to port k: the port's echo of it is the
        plug-in's own value, not the host's. */
    void noteWritten(std::size_t k, double plain) noexcept;

    /** Brackets the host's state restore (before and after it): every port's value counts as
        unknown until it is taken again, so at the latest at the next block the parameters are the
        ports' values again, whatever the state held. */
    void hostRestoresState() noexcept;
    /** Whether port k's value is unknown since a restore. */
    bool awaitsHostValue(std::size_t k) const noexcept { return ports[k].unknown.load(std::memory_order_acquire); }
    /** Counts restores; the write-back drops what it held when this moves. */
    std::uint32_t restoreCount() const noexcept { return restores.load(std::memory_order_acquire); }

    /** The plain value the host's port held when last seen (the starting value before any run). */
    float lastHostValue(std::size_t k) const noexcept { return ports[k].seen.load(std::memory_order_relaxed); }
    /** Whether port k holds value as far as the plug-in knows: its own last write while no host
        value has come since, else the host's value last seen. A host that runs no plug-in never
        shows the plug-in its write, so the value seen is older than the port then. */
    bool portHolds(std::size_t k, float value) const noexcept;
    juce::AudioProcessor& processor() const noexcept { return owner; }
    juce::RangedAudioParameter& parameter(std::size_t k) const noexcept { return *ports[k].parameter; }
    /** The parameter's current value as the port shows it. */
    float plainValue(std::size_t k) const noexcept;
    /** The plain value a change notified as normalised stands for: the patch's own double when it
        is that change (a value typed on the page), else the normalised value's plain form. */
    double plainValueOf(std::size_t k, float normalised) const noexcept;
    /** The port of a processor parameter index, or -1. */
    int portOfParameterIndex(int parameterIndex) const noexcept;

private:
    struct Port {
        juce::RangedAudioParameter* parameter = nullptr;
        const Patchkit::FloatParameter* bound = nullptr; // the same, when it is the patch's
        const float* data = nullptr;
        std::atomic<float> seen{0.0f};
        std::atomic<bool> unknown{false};
        std::atomic<double> written{std::numeric_limits<double>::quiet_NaN()}; // NaN: none pending
        // The UI thread's alone: an event that came while the host ran, and the run count then.
        float eventWaiting = std::numeric_limits<float>::quiet_NaN();
        std::uint64_t runsAtEvent = 0;
        // The values the port last gave the parameter, numbered from 1: (number << 32) | float bits.
        static constexpr std::uint32_t recentCount = 8;
        std::array<std::atomic<std::uint64_t>, recentCount> recent{};
        std::atomic<std::uint32_t> given{0};
        std::atomic<std::uint32_t> noticed{0}; // the newest of them whose change notice came
    };
    static_assert(std::atomic<double>::is_always_lock_free);

    /** Sets port k's parameter to plain (taken into its range, which `given` gets). Whether the
        value changed. */
    bool setPlain(std::size_t k, double plain, double* given = nullptr) noexcept;

    juce::AudioProcessor& owner;
    Patchkit::JuceAudioProcessor* patchkit; // null for another processor
    std::uint32_t first;
    Clock clock;
    std::atomic<std::uint32_t> restores{0};
    std::atomic<std::uint64_t> runs{0};
    std::atomic<std::int64_t> lastRunNs{0}; // steady clock; 0 before the first run
    std::atomic<std::int64_t> runIntervalNs{0};
    std::vector<Port> ports;
    std::vector<int> portOfIndex;
};

/** Keeps the host's ports in step with values the plug-in changes itself. Listens to the
    ported parameters (any thread; keeps the plain value and a mark, nothing else); flush, called
    from the UI's idle callback, writes each marked parameter's last notified value unless the
    host's port holds it already (portHolds: the plug-in's own last write counts, so a value set
    back to what the host last showed is written while the host runs no plug-in). The notified value, not the parameter's value at the flush: a stale
    port value the audio thread applies in between (the echo of an earlier write while the editor
    moves on) must not become the value the host is left with.
    Only changes notified while the UI is open count, and none that a restore brings (its values
    are the host's to set through the ports): what the host set or restored never comes back. */
class PortWriteBack : private juce::AudioProcessorParameter::Listener {
public:
    using Write = void (*)(void* controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                           const void* buffer);

    /** Nothing is marked at the start: the host's ports hold the truth when the UI opens. */
    PortWriteBack(ControlPorts& ports, Write write, void* controller);
    ~PortWriteBack() override;
    PortWriteBack(const PortWriteBack&) = delete;
    PortWriteBack& operator=(const PortWriteBack&) = delete;

    /** UI thread. */
    void flush();

private:
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    ControlPorts& ports;
    Write write;
    void* controller;
    std::unique_ptr<std::atomic<bool>[]> marked;
    std::unique_ptr<std::atomic<double>[]> notified; // plain
    std::uint32_t restoresSeen;
};

/** The URIDs removePatchSets needs. */
struct PatchSetUrids {
    explicit PatchSetUrids(const LV2_URID_Map& map);
    LV2_URID sequence, object, blank, patchSet;
};

/** Removes every patch:Set event from a sequence in place, keeping the others in their order.
    Anything but a well-formed sequence is left alone. Audio thread: no allocation. */
void removePatchSets(LV2_Atom_Sequence* sequence, const PatchSetUrids& urids) noexcept;

} // namespace Orvale::lv2
