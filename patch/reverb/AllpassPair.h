#pragma once
// AllpassPair ("pre-A", "pre-B", "pre-C"): closes one of the three chains after the plate tank.
// Each channel of the chain's gain-matrix pair passes one allpass section whose delay and gain
// follow a control signal c (the size control, or a constant, as the source selector says),
// scaled per channel by the settings the store sends:
//   delay = c x delay factor (ms),  gain = c / 1.6 x gain factor,  output = allpass x output gain.
// With the store's tables every gain factor is 0 and every output gain 1, so each pair is a plain
// delay of c x delay factor ms, at least one sample; the Size setting stretches all three chains.
//
// Inputs: the matrix's left and right, then c as a signal inlet. Outputs: left, right.

#include "patch/PatcherBase.h"
#include "patch/dsp/AllpassSection.h"
#include "patch/reverb/ControlMonitor.h"
#include "runtime/List.h"

#include <array>
#include <limits>
#include <span>
#include <vector>

namespace Patchkit {

/** The data-reference names of a pair's lines: channel 1 feedForward, feedBack, channel 2 alike. */
using AllpassPairLineNames = std::array<const char*, 4>;

class AllpassPair : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2, .signalInlets = 1};
    static constexpr std::size_t controlInlet = 2;
    static constexpr std::size_t channelCount = 2;
    /** The pair numbers its lines 2 to 5, after the root's own 0 and 1. */
    static constexpr std::int64_t firstDataRefIndex = 2;
    static constexpr std::int64_t dataRefCount = 4;
    /** c / 1.6 scales the gain: the size control's top value gives the full gain factor. */
    static constexpr double gainControlScale = 1.6;
    /** The source selector picks: [1, 2) the control inlet, [2, 3) the constant, else 0. */
    static constexpr double selectControlInlet = 1.0;
    static constexpr double selectConstant = 2.0;

    struct ChannelSettings {
        double delayFactorMs = 0.0;  // ms of delay per unit of control
        double gainFactor = 0.0;
        double outputGain = 1.0;
    };

    /** Lines requested (the root's object initialisation); the constant control becomes 1. */
    void initializeObjects() override;

    /**
     * For an owner whose control times delay factor never exceeds longestDelayMs: from the next
     * request on (initialisation, preparation), the lines hold only what that delay reads at the
     * prepared rate. NaN, the default, keeps the whole lines.
     */
    void limitDelay(double longestDelayMs) noexcept { delayLimitMs = longestDelayMs; }
    double getDelayLimitMs() const noexcept { return delayLimitMs; }

    // --- From the settings store, aligned to the event time given; read once per block, so a
    // value handled before a block applies from its first sample. Allocate nothing.
    /** [delay factor, gain factor, output gain] for both channels; a shorter list sets only the
     *  values it holds, a longer one ignores the rest. A non-finite element leaves its value. */
    void receiveSettingsList(const list& settings, MillisecondTime eventTime);
    /** A single number: both delay factors (a non-finite one is ignored). */
    void receiveDelayFactor(double msPerUnit, MillisecondTime eventTime);
    /** The source selector, from a number or a list's first element (0 for an empty list). */
    void receiveSourceSelector(double selector, MillisecondTime eventTime);
    void receiveSourceSelectorList(const list& selector, MillisecondTime eventTime);

    std::int64_t getNumDataRefs() const override { return dataRefCount; }
    /** Index 2 and 3: channel 1 feedForward and feedBack; 4 and 5 channel 2; else none. */
    DataRef* getDataRef(std::int64_t index) override;

    double getSourceSelector() const { return sourceSelector; }
    double getConstantControl() const { return constantControl; }
    const ChannelSettings& settings(std::size_t ch) const { return channels[ch]; }
    const dsp::AllpassSection& section(std::size_t ch) const { return sections[ch]; }

protected:
    explicit AllpassPair(const AllpassPairLineNames& names) noexcept : PatcherBase(shapeOfClass), lineNames(names) {}

    void nameDataRefs() override;
    void assignDefaults() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    std::span<std::vector<double>> frameBuffers() override { return scratch; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;

    /** Called after every block with the control signal the block used. */
    virtual void controlBlockDone(const double* /*control*/, SampleIndex /*frames*/) {}

private:
    /** Passes the delay limit, in samples at the current rate, to both sections. */
    void limitSectionReads() noexcept;
    /** c[i] as the source selector says, into the control scratch. */
    void renderControl(const double* controlInput, SampleIndex frames);

    const AllpassPairLineNames& lineNames;
    std::array<dsp::AllpassSection, channelCount> sections{};
    std::array<ChannelSettings, channelCount> channels{};
    double sourceSelector = selectControlInlet;
    double constantControl = 1.0;
    double delayLimitMs = std::numeric_limits<double>::quiet_NaN();
    // The control signal, then one channel's delays and gains.
    enum Scratch : std::size_t { Control, DelayMs, Gain, scratchCount };
    std::array<std::vector<double>, scratchCount> scratch;
};

/** "pre-A": the first chain's pair, with the monitor of its control signal. */
class AllpassPairA final : public AllpassPair {
public:
    static constexpr AllpassPairLineNames lines{
        "allpass_tilde_01_feedForward_bufferobj", "allpass_tilde_01_feedBack_bufferobj",
        "allpass_tilde_02_feedForward_bufferobj", "allpass_tilde_02_feedBack_bufferobj"};
    /** The monitor's object path, which its messages address. */
    static constexpr const char* monitorPath = "pre-A/number~_obj-21";
    /** The clock the monitor's reports go out on; private to this instance. */
    static constexpr ClockId monitorReportClock = 1;

    AllpassPairA() noexcept : AllpassPair(lines) {}

    /** As every pair, and the monitor copies the control signal. */
    void initializeObjects() override;
    const ControlMonitor& monitor() const { return controlMonitor; }

protected:
    void assignDefaults() override;
    void prepareObjects(const PrepareChange& change) override;
    void controlBlockDone(const double* control, SampleIndex frames) override;
    const char* ownTagName(MessageTag tag) const override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;

private:
    ControlMonitor controlMonitor;
};

/** "pre-B": the second chain's pair. */
class AllpassPairB final : public AllpassPair {
public:
    static constexpr AllpassPairLineNames lines{
        "allpass_tilde_19_feedForward_bufferobj", "allpass_tilde_19_feedBack_bufferobj",
        "allpass_tilde_20_feedForward_bufferobj", "allpass_tilde_20_feedBack_bufferobj"};
    AllpassPairB() noexcept : AllpassPair(lines) {}
};

/** "pre-C": the third chain's pair. */
class AllpassPairC final : public AllpassPair {
public:
    static constexpr AllpassPairLineNames lines{
        "allpass_tilde_21_feedForward_bufferobj", "allpass_tilde_21_feedBack_bufferobj",
        "allpass_tilde_22_feedForward_bufferobj", "allpass_tilde_22_feedBack_bufferobj"};
    AllpassPairC() noexcept : AllpassPair(lines) {}
};

} // namespace Patchkit
