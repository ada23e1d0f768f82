#pragma once
// reverbpatch: the whole signal patch as one object. It holds the 28 parameters, the top level's
// own objects and, in member order, the 30 sub-patcher members (the voices an array of six, so
// 35 instances). Sub-patcher classes keep their generated names as aliases of the readable
// module classes in patch/reverb, patch/spatial, patch/output and patch/store.
//
// The root's member functions are split by owner: lifecycle and block here and in
// reverbpatch.cpp; the writes into a subsystem's modules beside that subsystem.

#include "patch/CompensationDelay.h"
#include "patch/GlobalTransport.h"
#include "patch/LineRamp.h"
#include "patch/NumberBoxes.h"
#include "patch/PatcherBase.h"
#include "patch/PredelayLine.h"
#include "patch/SizeSmoother.h"
#include "patch/output/OutputStage.h"
#include "patch/reverb/AllpassPair.h"
#include "patch/reverb/CrossFeedDiffuser.h"
#include "patch/reverb/DampingFilter.h"
#include "patch/reverb/EqualPowerMix.h"
#include "patch/reverb/InputDiffuser.h"
#include "patch/reverb/PlateTank.h"
#include "patch/reverb/RampedGain.h"
#include "patch/reverb/RampedMatrix.h"
#include "patch/reverb/RouteGates.h"
#include "patch/spatial/BinauralSlot.h"
#include "patch/spatial/VirtualSourceVoice.h"
#include "patch/spatial/VoiceRouting.h"
#include "patch/store/SettingsStore.h"
#include "patch/store/SlotTable.h"
#include "patch/store/TriggerRelay.h"
#include "runtime/List.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace Patchkit {

class reverbpatch final : public PatcherBase {
public:
    using PatchkitSubpatcher_696 = AllpassPairA;       // "pre-A"
    using PatchkitSubpatcher_697 = PlateTank;          // "p_obj-293"
    using PatchkitSubpatcher_698 = RouteGates;         // "Sandrel-bypass"
    using PatchkitSubpatcher_699 = RampedGain;         // "p_obj-123"
    using PatchkitSubpatcher_700 = BinauralSlot;       // the generated part of "Sandrel"
    using PatchkitSubpatcher_Sandrel = BinauralSlot;   // "Sandrel"
    using PatchkitSubpatcher_701 = CrossFeedDiffuserA; // "p_obj-73"
    using PatchkitSubpatcher_702 = RampedMatrix;       // "mtrx-A"
    using PatchkitSubpatcher_703 = InputDiffuser;      // "Blur~"
    using PatchkitSubpatcher_704 = RoomOneDamping;     // "Damp~[1]"
    using PatchkitSubpatcher_705 = EqualPowerMix;      // "Mix~"
    using PatchkitSubpatcher_706 = RampedGain;         // "p_obj-122"
    using PatchkitSubpatcher_707 = CrossFeedDiffuserB; // "p_obj-65"
    using PatchkitSubpatcher_708 = RampedGain;         // "p_obj-120"
    using PatchkitSubpatcher_709 = OutputStage;        // "OUT"
    using PatchkitSubpatcher_710 = AllpassPairB;       // "pre-B"
    using PatchkitSubpatcher_711 = RampedMatrix;       // "mtrx-B"
    using PatchkitSubpatcher_712 = RampedGain;         // "p_obj-119"
    using PatchkitSubpatcher_713 = RoomTwoDamping;     // "Damp~"
    using PatchkitSubpatcher_714 = RampedGain;         // "p_obj-110"
    using PatchkitSubpatcher_715 = CrossFeedDiffuserC; // "p_obj-47"
    using PatchkitSubpatcher_716 = AllpassPairC;       // "pre-C"
    using PatchkitSubpatcher_717 = RampedMatrix;       // "mtrx-C"
    using PatchkitSubpatcher_718 = RampedGain;         // "p_obj-108"
    using PatchkitSubpatcher_719 = SettingsStore;      // "STORE"
    using PatchkitSubpatcher_720 = VirtualSourceVoice; // "p_obj-226", six voices
    using PatchkitSubpatcher_721 = SlotTable;          // "s[2]"
    using PatchkitSubpatcher_722 = SlotTable;          // "s[1]"
    using PatchkitSubpatcher_723 = SlotTable;          // "s"
    using PatchkitSubpatcher_724 = TriggerRelay;       // "p_obj-145"
    using PatchkitSubpatcher_725 = SlotTable;          // "c"

    static constexpr ParameterIndex parameterCount = 28;
    static constexpr std::size_t memberCount = 30;
    static constexpr std::size_t voiceCount = 6;
    static constexpr std::size_t instanceCount = memberCount - 1 + voiceCount;
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 4, .midiInputs = 1};

    /** Builds the whole tree in place; allocates nothing and calls no engine. */
    reverbpatch();
    ~reverbpatch() override;

    // --- Set-up
    void initialize() override;
    /** Nothing carries over from a replaced patch: starts from its own start values. */
    void initialize(PatcherStateInterface& /*state*/) override { initialize(); }
    /** Starting state of the root's objects and of every member, in member order. */
    void initializeObjects() override;

    // --- Parameters (indices 0 to 27 own, larger ones offered to the members)
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    /** A NaN from the host changes nothing (the conversion alone would make it the minimum). */
    void setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    /** Reports a parameter to the engine: its value, or 0 with ignoreValue. */
    void sendParameter(ParameterIndex index, bool ignoreValue) override;
    /** 28 plus the counts of the members before member (first voice for the array); 0 for
     *  anything that is not a member. */
    ParameterIndex getParameterOffset(const PatcherBase& member) const;

    // --- Structure
    ParameterIndex getNumMessages() const override { return 1; }
    const MessageInfo& getMessageInfo(ParameterIndex index) const override;
    /** Own table, then the members (voices through the first), then the empty text. */
    const char* resolveTag(MessageTag tag) const override;
    std::span<const ChildSlot> children() const override { return childTable; }

    // --- Presets (reverbpatch_presets.cpp): "__presetid", the 28 parameter values, and the
    // members' sub-states under "__sps".
    void getPreset(PatcherStateInterface& preset) override;
    /** Applies the members' sub-states, then the present parameters in the fixed order, each
     *  through its setter. The tree is only read. A tree with a non-empty parameter sub-state
     *  that holds no finite number under "value" applies nothing: on an audio thread it is
     *  dropped and counted, elsewhere InvalidPresetError tells the caller. */
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    /** The preset holds only the parameter values: written from the given ones, any thread. */
    bool writePresetOfValues(PatcherStateInterface& preset, const ParameterValue* values,
                             ParameterIndex count) const override;
    /** Throws InvalidPresetError for a tree setPreset would refuse; any thread. */
    bool checkPreset(PatcherStateInterface& preset) const override;
    /** Each parameter the tree names takes its constrained value; any thread. */
    bool valuesAfterPreset(PatcherStateInterface& preset, ParameterValue* values, ParameterIndex count) const override;
    bool setPresetValues(MillisecondTime time, const ParameterValue* values, ParameterIndex count) override;
    /** Malformed presets dropped on an audio thread since construction. */
    std::uint64_t droppedPresetCount() const { return droppedPresets.load(std::memory_order_relaxed); }

    // --- Transport (reverbpatch_transport.cpp): folded into the global transport, then handed to
    // the members when it changed something.
    void processTempoEvent(MillisecondTime time, double tempo) override;
    void processTransportEvent(MillisecondTime time, Patchkit::TransportState state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;
    void processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override;
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override;
    /** The beat time at time, in quarter notes. */
    double globaltransport_getBeatTime(MillisecondTime time);
    /** The time signature in force at time, [numerator, denominator]. */
    std::array<double, 2> globaltransport_getTimeSignature(MillisecondTime time) const;

    // --- MIDI (reverbpatch_midi.cpp)
    /** Control changes set their mapped parameters through the parameters' setters; every other
     *  message, and one shorter than three bytes, is ignored. Not handed to the members. */
    void processMidiEvent(MillisecondTime time, int port, const unsigned char* data, std::uint64_t length) override;

    // --- Start-up replay order
    /** Sorts values[low..high] ascending (Lomuto, last element as pivot, not stable), applying
     *  every exchange to companion too. */
    template <typename List>
    static void listquicksort(List& values, List& companion, std::int64_t low, std::int64_t high, bool ascending);
    template <typename List>
    static void listswapelements(List& values, std::int64_t a, std::int64_t b);

    std::int64_t getNumDataRefs() const override { return 2; }
    DataRef* getDataRef(std::int64_t index) override;

    // --- Start-up sends, fired by their clock events in the first block
    void loadmess_07_message_bang();
    void loadmess_08_message_bang();
    void loadmess_09_message_bang();
    void loadmess_10_message_bang();
    void loadmess_11_message_bang();
    void loadmess_12_message_bang();
    void loadmess_13_message_bang();
    void loadmess_14_message_bang();
    void loadmess_15_message_bang();
    void loadmess_16_message_bang();
    void loadmess_17_message_bang();
    void loadmess_18_message_bang();
    /** Rise and fall lengths of the Size smoothers from the current sample rate. */
    void sampleRateStep();
    /** Tells the tank and the allpass pairs the largest control values this patch gives them at
     *  the current rate, so their delay memories hold only what those reach. */
    void limitDelayMemories() noexcept;

    // --- Parameter setters (reverbpatch_parameters.cpp, reverbpatch_diagnostics.cpp). Each
    // constrains and stores its value, reports it, marks the preset touched when it changed and
    // drives its chain; a non-finite value changes nothing.
    void param_01_value_set(double v);  // Bypass
    void param_03_value_set(double v);  // Predelay_Std
    void param_04_value_set(double v);  // Lowcut_Std
    void param_05_value_set(double v);  // Highcut_Std
    void param_06_value_set(double v);  // Mid-freq_Std
    void param_07_value_set(double v);  // Elevation
    void param_09_value_set(double v);  // Mid-gain_Std
    void param_10_value_set(double v);  // D-room1to2_debug
    void param_16_value_set(double v);  // Volume
    void param_18_value_set(double v);  // Decay
    void param_21_value_set(double v);  // Sphere_Std
    void param_24_value_set(double v);  // Sphere_Vode
    void param_25_value_set(double v);  // Mod_Std
    void param_27_value_set(double v);  // Style_Std

    // --- Chains the setters, number boxes and start-up sends share
    /** What a number box does with a value it receives: its format (and range), then its
     *  destination. A non-finite value is ignored. */
    void numberBoxValueSet(NumberBox box, double v);
    /** The bypass toggle: 1 for any value but 0, ramped over the time in "message_obj-211"
     *  (the ramp keeps its time when that box is empty). */
    void toggle_01_value_set(double v);
    void numberobj_27_value_set(double amountPercent);
    void numberobj_38_value_set(double v);
    void numberobj_49_value_set(double contour);
    void expr_174_in1_set(double v);
    void expr_178_in1_set(double sizeNormalized);
    void send_29_input_number_set(double v);
    void send_30_input_number_set(double v);
    void send_31_input_number_set(double v);
    void send_27_input_number_set(double mode);
    void send_37_input_number_set(double x);
    void trigger_19_out1_bang();
    /** The segment inputs of the four ramps (Bypass, predelay frames, Amount, Decay): a list of
     *  [target, duration ms] pairs, a last target without a duration taking the ramp's time. The
     *  caller has aligned the patch's time to the event. */
    void linetilde_07_segments_set(const list& segments);
    void linetilde_08_segments_set(const list& segments);
    void linetilde_09_segments_set(const list& segments);
    void linetilde_10_segments_set(const list& segments);
    /** Sets element of the user EQ list and sends the whole list to "OUT". */
    void setUserEqElement(std::size_t element, double value);
    /** Both volume factors of "OUT", from the current event time on. */
    void setOutputVolume(double gain);
    void p_62_target_room1to2_debug_number_set(double gain);
    void p_74_target_USERu45EQ_list_set(const list& settings);
    void p_84_target_sphere_number_set(double key);
    void p_84_target_style_number_set(double style);
    void p_84_target_Jitteru45fact_number_set(double factor);
    void p_84_target_type_number_set(double key);
    void p_84_target_store_list_set(const list& message);

    // Voice routing (patch/spatial/reverbpatch_voices.cpp): values to the six voices, the
    // layout join behind the tables "s[2]", "s[1]", "s", and the voices' reports on their way
    // to the binaural slot.
    void p_85_target_azimuth_number_set(double degrees);
    void p_85_target_elevation_number_set(double degrees);
    void p_85_target_width_number_set(double percent);
    void p_85_in1_list_set(const list& layout);
    void p_86_target_sphere_number_set(double key);
    void p_87_target_sphere_number_set(double key);
    void p_88_target_sphere_number_set(double key);
    /** A layout part sent by "s[2]", "s[1]" or "s" respectively. */
    void p_86_out1_list_set(const list& part);
    void p_87_out1_list_set(const list& part);
    void p_88_out1_list_set(const list& part);
    void route_09_input_list_set(const list& report);
    void send_25_input_list_set(const list& sources);

    /** Clock ids of the thirteen start-up events, in scheduling order. */
    static constexpr std::array<ClockId, 13> startupClockIds{
        -617739833, -1481234744, -1720259695, -856764784, 870225038, 1950237641, 6730127,
        29237386, -1697752436, 1733719949, -834257525, 892732297, -871642103};

    /** Named signals of one block, after the diagram. */
    enum Signal : std::size_t {
        HalfLeft, HalfRight, BypassRamp, PredelayRamp, DelayedLeft, DelayedRight, Store1, Store2, Store3,
        DampedLeft, DampedRight, RoomOneLeft, RoomOneRight, RoomTwoLeft, RoomTwoRight, AmountRamp, DecayRamp,
        SizeControl, InputGainControl, Tank1, Tank2, Tank3, Tank4, Tank5, Tank6, Tank7, Tank8,
        MatrixALeft, MatrixARight, MatrixBLeft, MatrixBRight, MatrixCLeft, MatrixCRight,
        AllpassALeft, AllpassARight, AllpassBLeft, AllpassBRight, AllpassCLeft, AllpassCRight,
        Binaural1, Binaural2, Binaural3, Binaural4, Binaural5, Binaural6,
        Gated1, Gated2, Gated3, Gated4, Gated5, Gated6,
        WetALeft, WetARight, WetBLeft, WetBRight, WetCLeft, WetCRight, WetLeft, WetRight,
        ShapedLeft, ShapedRight, MixedLeft, MixedRight, DryLeft, DryRight,
        TransportTempo, TransportState,
        signalCount
    };

    // Read access for tests and tools.
    const LineRamp& ramp(int k) const { return k == 7 ? linetilde_07 : k == 8 ? linetilde_08 : k == 9 ? linetilde_09 : linetilde_10; }
    const PredelayLine& predelayLine(int k) const { return k == 0 ? delaytilde_03 : delaytilde_04; }
    const SizeSmoother& sizeSmoother(int k) const { return k == 0 ? sizeSmoother1 : sizeSmoother2; }
    const list& userEq() const { return userEqList; }
    const VoiceRouting& routing() const { return voiceRouting; }
    const NumberBoxes& numberBoxes() const { return boxes; }
    const GlobalTransport& globalTransport() const { return transport; }
    const list& bypassTimeBox() const { return message_obj_211; }
    const list& spareMessageBox() const { return message_obj_89; }
    /** A signal of the block processed last (valid frames: that block's length). */
    const double* blockSignal(Signal s) const { return signals[s].data(); }
    /** Samples by which the dry signal is held back to leave with the wet one. */
    std::int64_t dryDelaySamples() const { return dryDelay[0].delay(); }
    /** 0 passes neither Sphere parameter, 1 Sphere_Std, 2 Sphere_Vode. */
    double sphereSourceSwitch() const { return sphereSwitch; }

protected:
    ParameterIndex ownParameterCount() const override { return parameterCount; }
    void assignDefaults() override;
    const char* ownTagName(MessageTag tag) const override;
    void nameDataRefs() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    std::span<std::vector<double>> frameBuffers() override { return signals; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;
    // Messages to the top level's objects (reverbpatch_messages.cpp); the base hands every
    // message on to the members afterwards.
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;

private:
    /** The store's writes into the root and the modules it holds (patch/store/reverbpatch_store.cpp). */
    class StoreHost final : public SettingsStore::Host {
    public:
        explicit StoreHost(reverbpatch& owner) : root(owner) {}
        void setRoomTwoStyleGains(double gain, MillisecondTime storeTime) override;
        void sendContourList(const list& settings, MillisecondTime storeTime) override;
        void sendContourNumber(double value, MillisecondTime storeTime) override;
        void sendEqBandList(const list& bandList, MillisecondTime storeTime) override;
        void sendLimiterSettings(const list& settings, MillisecondTime storeTime) override;
        void sendMakeupGain(const list& gains, MillisecondTime storeTime) override;
        void sendStyleGain(double gain, MillisecondTime storeTime) override;
        void sendStyleFilterValue(double value, MillisecondTime storeTime) override;
        void sendAllpassSettings(std::size_t chain, const list& settings, MillisecondTime storeTime) override;
        void sendAllpassDelayFactor(std::size_t chain, double msPerUnit, MillisecondTime storeTime) override;
        void sendAllpassSourceList(const list& selector, MillisecondTime storeTime) override;
        void sendAllpassSource(double selector, MillisecondTime storeTime) override;
        void sendCrossFeedSettings(std::size_t chain, const list& settings, MillisecondTime storeTime) override;
        void sendCrossFeedNumber(std::size_t chain, double value, MillisecondTime storeTime) override;
        void sendMatrixCell(std::size_t chain, std::span<const double> cell, MillisecondTime storeTime) override;

    private:
        AllpassPair& allpass(std::size_t chain);
        CrossFeedDiffuser& crossFeed(std::size_t chain);
        RampedMatrix& matrix(std::size_t chain);

        reverbpatch& root;
    };

    /** The outlets of the top-level tables (patch/store/reverbpatch_store.cpp): "s[2]", "s[1]"
     *  and "s" replace their part of the voice layout, a recalled list or a stored value [v];
     *  "c" only brings the root's clock up to date. */
    class TopTableOutlet final : public SlotTable::Outlet {
    public:
        /** part 0..2 is a layout part; any other part marks the outlet of "c". */
        TopTableOutlet(reverbpatch& owner, const SlotTable& source, std::size_t layoutPart)
            : root(owner), table(source), part(layoutPart) {}
        void slotListOut(const list& values) override;
        void slotNumberOut(double value) override;

    private:
        reverbpatch& root;
        const SlotTable& table;
        std::size_t part;
    };
    static constexpr std::size_t contourOutletPart = 3;

    /** The voices' reports and mute announcements, back into the root. */
    class VoiceHost final : public VirtualSourceVoice::Host {
    public:
        explicit VoiceHost(reverbpatch& owner) : root(owner) {}
        void voiceDirectionChanged(const list& report) override;
        void voiceMuteAnnounced(double targetVoice, double muted) override;

    private:
        reverbpatch& root;
    };

    /** Numbers the voices 1 to 6, links them to the root and resets the voice routing. */
    void initializeVoices();
    void alignVoices();
    void scheduleParameterBangs();
    /** Runs the setter of parameter index 0..27. */
    void applyParameter(ParameterIndex index, double value);
    /** First steps of every setter: constrain, store, report. False for a non-finite value,
     *  which changes nothing and reports nothing. */
    bool storeParameter(ParameterIndex index, double value);
    /** The preset touch: once per change of the stored value. */
    void touchIfChanged(ParameterIndex index);
    /** The plain setter: store, report, touch, then the stored value into a number box. */
    void setThroughBox(ParameterIndex index, double value, NumberBox box);
    double storedValue(ParameterIndex index) const { return parameterValues[index].load(std::memory_order_relaxed); }
    /** Setters of the ten diagnostic switches (reverbpatch_diagnostics.cpp). */
    void applyDiagnosticSwitch(ParameterIndex index, double value);
    double* signal(Signal s) { return signals[s].data(); }

    // Signal objects of the top level.
    LineRamp linetilde_07;  // Bypass, 0 processed .. 1 bypassed
    LineRamp linetilde_08;  // predelay in frames
    LineRamp linetilde_09;  // Amount, the wet share
    LineRamp linetilde_10;  // Decay control of the tank
    PredelayLine delaytilde_03;
    PredelayLine delaytilde_04;
    SizeSmoother sizeSmoother1;  // scaled Size: tank size and allpass control
    SizeSmoother sizeSmoother2;  // clipped Size: tank input gain
    double smootherSampleRate = 0.0;
    std::array<CompensationDelay, 2> dryDelay;  // the dry signal, held back by the wet path's latency
    std::array<std::vector<double>, signalCount> signals;

    // Message-level objects.
    list userEqList;           // [low cut Hz, high cut Hz, mid Hz, mid gain dB] for "USER-EQ"
    list message_obj_211;      // Bypass ramp time in ms
    list message_obj_89;
    std::array<list, 12> startupMessages;  // loadmess_07 .. loadmess_18
    NumberBoxes boxes;
    GlobalTransport transport;

    // The sphere chains: which Sphere parameter passes, and the key each last produced.
    double sphereSwitch = 0.0;
    double sphereStdKey = 0.0;
    double sphereVodeKey = 0.0;

    // The 28 parameter values. The engine may read them from another thread while a block runs.
    std::array<std::atomic<double>, parameterCount> parameterValues{};
    std::array<double, parameterCount> lastTouchedValues{};

    // Room path gains: room 1 after "Blur~", room 2 after "Damp~" (debug gain and style gain).
    double roomOneGainLeft = 1.0, roomOneGainRight = 1.0;
    double roomTwoDebugGainLeft = 1.0, roomTwoDebugGainRight = 1.0;
    double roomTwoStyleGainLeft = 1.0, roomTwoStyleGainRight = 1.0;

    // The inport "version".
    double versionLeftOperand = 0.0, versionRightOperand = 1.0;

    // Parameter start-up replay: indices and their orders.
    listbase<std::uint64_t, 0> startupParameterIndices;
    listbase<std::uint64_t, 0> startupParameterOrders;

    std::atomic<std::uint64_t> droppedPresets{0};

    /** The block in hand, for the transport. */
    TransportBlock transportBlock();
    /** The message box an object id names, or null. */
    list* messageBox(MessageTag objectId);
    /** The inport's sum to "p_obj-145". */
    void sendVersionSum();

public:
    // --- The 30 sub-patcher members in member order (destroyed in reverse). Public so that the
    // owning subsystems' seams and the tests can reach them by what they are.
    AllpassPairA preA;
    PlateTank plateTank;
    RouteGates routeGates;
    RampedGain gainA1;
    BinauralSlot binauralSlot;
    CrossFeedDiffuserA crossFeedA;
    RampedMatrix matrixA;
    InputDiffuser inputDiffuser;
    RoomOneDamping dampRoom1;
    EqualPowerMix dryWetMix;
    RampedGain gainA2;
    CrossFeedDiffuserB crossFeedB;
    RampedGain gainB1;
    OutputStage outputStage;
    AllpassPairB preB;
    RampedMatrix matrixB;
    RampedGain gainB2;
    RoomTwoDamping dampRoom2;
    RampedGain gainC1;
    CrossFeedDiffuserC crossFeedC;
    AllpassPairC preC;
    RampedMatrix matrixC;
    RampedGain gainC2;
    SettingsStore store;
    std::array<VirtualSourceVoice, voiceCount> voices;
    SlotTable tableS2;
    SlotTable tableS1;
    SlotTable tableS;
    TriggerRelay versionRelay;
    SlotTable tableC;

private:
    std::array<ChildSlot, instanceCount> childTable{};
    StoreHost storeHost{*this};
    std::array<TopTableOutlet, 4> topTableOutlets{{{*this, tableS2, 0}, {*this, tableS1, 1}, {*this, tableS, 2},
                                                   {*this, tableC, contourOutletPart}}};
    list layoutNumberPart;  // a stored value's layout part [v], in room reserved at set-up
    VoiceRouting voiceRouting;
    VoiceHost voiceHost{*this};

public:
    // Read access for tests and tools.
    double roomOneGain(int channel) const { return channel == 0 ? roomOneGainLeft : roomOneGainRight; }
    double roomTwoDebugGain(int channel) const { return channel == 0 ? roomTwoDebugGainLeft : roomTwoDebugGainRight; }
    double roomTwoStyleGain(int channel) const { return channel == 0 ? roomTwoStyleGainLeft : roomTwoStyleGainRight; }
};

template <typename List>
void reverbpatch::listswapelements(List& values, std::int64_t a, std::int64_t b) {
    // Indices compare as unsigned, so a negative one counts as past the end (the list's
    // out-of-range cell absorbs the write).
    const auto first = values[static_cast<std::size_t>(a)];
    const auto second = values[static_cast<std::size_t>(b)];
    values[static_cast<std::size_t>(a)] = second;
    values[static_cast<std::size_t>(b)] = first;
}

template <typename List>
void reverbpatch::listquicksort(List& values, List& companion, std::int64_t low, std::int64_t high, bool ascending) {
    if (!ascending) return; // the patch only sorts ascending
    while (low < high) {
        const double pivot = static_cast<double>(values[static_cast<std::size_t>(high)]);
        std::int64_t i = low - 1;
        for (std::int64_t j = low; j < high; ++j) {
            if (static_cast<double>(values[static_cast<std::size_t>(j)]) <= pivot) {
                ++i;
                listswapelements(values, i, j);
                listswapelements(companion, i, j);
            }
        }
        listswapelements(values, i + 1, high);
        listswapelements(companion, i + 1, high);
        const std::int64_t p = i + 1;
        listquicksort(values, companion, low, p - 1, ascending);
        low = p + 1;
    }
}

} // namespace Patchkit
