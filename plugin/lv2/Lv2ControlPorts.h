#pragma once
// The host parameters as LV2 control input ports. LV2 hosts show, automate and save control
// ports themselves; a value the plug-in only announces as a property (patch:Set) is shown by
// some hosts and dropped by others. So every host parameter except the one the host's
// lv2:enabled port drives gets a port of its own after the framework's ports, in the order of
// the processor's parameters, holding the plain value (50 for Decay 50 %).
//
// Three parts, one per thread that touches them:
//   - ControlPorts::applyHostValues, audio thread: a port value the host changed since the last
//     run reaches its parameter;
//   - PortWriteBack, editor thread: a value changed in the plug-in (its editor, a program) is
//     written to the port, as an LV2 UI does, so the host's control follows;
//   - removePatchSets, audio thread: the framework's own value announcements leave the
//     notification port, since the ports now carry the values.

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Orvale::lv2 {

class ControlPorts {
public:
    /** The ports of every parameter but the bypass one, numbered from firstPort. Off the audio
        thread; the starting values are the parameters' current ones. */
    ControlPorts(juce::AudioProcessor& processor, std::uint32_t firstPort);

    std::uint32_t firstPort() const noexcept { return first; }
    std::size_t size() const noexcept { return ports.size(); }
    bool owns(std::uint32_t port) const noexcept { return port >= first && port - first < ports.size(); }
    /** A port of ours gets the host's buffer; null disconnects it. */
    void connect(std::uint32_t port, const float* data) noexcept;

    /** Audio thread, before the block: every connected port whose value differs from the one
        last seen sets its parameter (plain value, taken into the parameter's range; NaN is
        ignored). No lock, no allocation. */
    void applyHostValues() noexcept;

    /** The plain value the host's port held when last seen (the starting value before any run). */
    float lastHostValue(std::size_t k) const noexcept { return ports[k].seen.load(std::memory_order_relaxed); }
    juce::RangedAudioParameter& parameter(std::size_t k) const noexcept { return *ports[k].parameter; }
    /** The parameter's current value as the port shows it. */
    float plainValue(std::size_t k) const noexcept;
    /** The port of a processor parameter index, or -1. */
    int portOfParameterIndex(int parameterIndex) const noexcept;

private:
    struct Port {
        juce::RangedAudioParameter* parameter = nullptr;
        const float* data = nullptr;
        std::atomic<float> seen{0.0f};
    };
    std::uint32_t first;
    std::vector<Port> ports;
    std::vector<int> portOfIndex;
};

/** Keeps the host's ports in step with values the plug-in changes itself. Listens to the
    ported parameters (any thread; keeps the value and a mark, nothing else); flush, called from
    the UI's idle callback, writes each marked parameter's last notified value unless the host's
    port already holds it. The notified value, not the parameter's value at the flush: a stale
    port value the audio thread applies in between (the echo of an earlier write while the editor
    moves on) must not become the value the host is left with. */
class PortWriteBack : private juce::AudioProcessorParameter::Listener {
public:
    using Write = void (*)(void* controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                           const void* buffer);

    /** Every parameter starts marked, so a port the host left behind the plug-in is put right
        when the UI opens. */
    PortWriteBack(const ControlPorts& ports, Write write, void* controller);
    ~PortWriteBack() override;
    PortWriteBack(const PortWriteBack&) = delete;
    PortWriteBack& operator=(const PortWriteBack&) = delete;

    /** UI thread. */
    void flush();

private:
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    const ControlPorts& ports;
    Write write;
    void* controller;
    std::unique_ptr<std::atomic<bool>[]> marked;
    std::unique_ptr<std::atomic<float>[]> notified; // normalised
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
