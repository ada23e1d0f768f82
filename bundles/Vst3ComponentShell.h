#pragma once
// The framework's VST3 component behind our guard: every interface a host gets of it is ours
// (IComponent, IAudioProcessor, IConnectionPoint, IUnitInfo, IProcessContextRequirements), one
// object answering for all, as hosts expect of a component; none of the framework's own objects
// is handed out.
//
// What the framework's component would take badly is refused first: a processing setup for a
// block length or a sample rate the plug-in is not made for, a block with null buffers, a
// connection message that does not come from one of this binary's edit controllers (the
// framework takes its integer for the controller's address). A block longer than the set-up
// maximum is played in pieces of the maximum, so the host hears what it would in allowed blocks.

#include "bundles/Vst3UnitInfoShell.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <array>
#include <atomic>

namespace Patchkit {
class JuceAudioProcessor;
}

namespace Orvale::vst3 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class ComponentShell final : public Shell<Vst::IComponent, Vst::IAudioProcessor, Vst::IConnectionPoint,
                                          UnitInfoShell, Vst::IProcessContextRequirements> {
public:
    /** Takes over the caller's reference to inner; plugin is the processor inside it (null when
        unknown), which blocks of no frames reach so a host's parameter flush takes effect. */
    explicit ComponentShell(Vst::IComponent* inner, Patchkit::JuceAudioProcessor* plugin = nullptr);
    ~ComponentShell() override;
    ComponentShell(const ComponentShell&) = delete;
    ComponentShell& operator=(const ComponentShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;

    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    tresult PLUGIN_API getControllerClassId(TUID classId) override;
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override;
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& in, Vst::RoutingInfo& out) override;
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override;
    /** A state the processor refuses is reported as refused (the framework answers success). */
    tresult PLUGIN_API setState(IBStream* state) override;
    tresult PLUGIN_API getState(IBStream* state) override;

    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs,
                                          int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 PLUGIN_API getLatencySamples() override;
    /** Refuses (kResultFalse, nothing changed) a maximum block below 1 or above
        PlumoraAudioPath::largestBlockLength and a sample rate the plug-in cannot run at. */
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override;
    /** An audio thread's call, run marked as one (the host's parameter changes the framework
        applies there take the parameters' non-allocating path); nothing here allocates or locks.
        A block with null buffers where the host declares channels is refused (kResultFalse) with
        every output it can reach silent; a failure inside is noted without allocating, and the
        block is silent. */
    tresult PLUGIN_API process(Vst::ProcessData& data) override;
    uint32 PLUGIN_API getTailSamples() override;

    tresult PLUGIN_API connect(Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint* other) override;
    /** Passes on a message only when its controller address, if it names one, is one of this
        binary's live edit controllers; a message without attributes is refused. */
    tresult PLUGIN_API notify(Vst::IMessage* message) override;

    uint32 PLUGIN_API getProcessContextRequirements() override;

private:
    /** The most buses and channels per bus a block is split for. */
    static constexpr int maxPieceBuses = 8;
    static constexpr int maxPieceChannels = 32;

    bool buffersUsable(const Vst::ProcessData& data) const noexcept;
    tresult processInPieces(Vst::ProcessData& data, int32 piece) noexcept;
    /** The channel counts of the component's audio buses, for the checks in process. */
    void takeLayout();

    Vst::IComponent* inner;
    Patchkit::JuceAudioProcessor* plugin;
    /** Each null when the framework's component has none. */
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IProcessContextRequirements* contextRequirements = nullptr;

    /** The framework prepares for blocks of 1024 until the host's setup says otherwise. */
    std::atomic<int32> maxBlock{1024};
    std::atomic<int32> sampleSize{Vst::kSample32};
    std::array<std::atomic<int32>, maxPieceBuses> inputChannels{}, outputChannels{};

    // A piece's buses and channel pointers; only the process call uses them.
    std::array<Vst::AudioBusBuffers, maxPieceBuses> pieceInputs{}, pieceOutputs{};
    template <typename Sample>
    using PieceChannels = std::array<std::array<Sample*, maxPieceChannels>, maxPieceBuses>;
    PieceChannels<Vst::Sample32> pieceInputs32{}, pieceOutputs32{};
    PieceChannels<Vst::Sample64> pieceInputs64{}, pieceOutputs64{};
};

#pragma GCC diagnostic pop

} // namespace Orvale::vst3
