/*
 * Puts a shell between the host and the framework's VST3 component: calls are checked where the
 * framework would take something on trust, then passed on to the wrapped object. Setup and
 * activation record the accepted block length, the sample format and the channels of each bus in
 * atomics, which the audio call reads to judge a block before the framework touches it. A block
 * within the accepted length goes straight through, a longer one is cut into pieces, and an
 * unusable one is answered with silence and a failure code. State and connection messages are
 * screened in the same way before they are forwarded.
 */
#include "bundles/Vst3ComponentShell.h"

#include "bundles/Vst3HandlerShell.h"
#include "bundles/Vst3OwnControllers.h"
#include "plugin/PlumoraAudioPath.h"
#include "plugin/host/PatchkitAudioProcessor.h"
#include "plugin/host/StateRestoreWatch.h"
#include "runtime/Log.h"

#include <pluginterfaces/base/ibstream.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace Orvale::vst3 {
namespace {

/** The framework keeps a few bytes of its own after the processor's chunk in the stream. */
constexpr int64 maxStateStreamBytes = static_cast<int64>(Orvale::PatchkitAudioProcessor::maxStateBytes) + (64 << 10);

/** The attribute in which the framework's controller sends its address to its component. */
constexpr const char* controllerAddressKey = "JuceVST3EditController";

/** Silences every output channel of the host's block that it can reach. */
void silenceOutputs(Vst::ProcessData& data) noexcept {
    // A null bus list or a block without frames leaves everything as it is, the silence flags
    // included.
    if (data.outputs == nullptr || data.numSamples <= 0) return;
    const auto samples = static_cast<std::size_t>(data.numSamples);
    for (int32 b = 0; b < data.numOutputs; ++b) {
        Vst::AudioBusBuffers& bus = data.outputs[b];
        for (int32 c = 0; c < bus.numChannels; ++c) {
            if (data.symbolicSampleSize == Vst::kSample64) {
                if (bus.channelBuffers64 != nullptr && bus.channelBuffers64[c] != nullptr)
                    std::fill_n(bus.channelBuffers64[c], samples, 0.0);
            } else if (bus.channelBuffers32 != nullptr && bus.channelBuffers32[c] != nullptr) {
                std::fill_n(bus.channelBuffers32[c], samples, 0.0f);
            }
        }
        // One bit per channel, the lowest for channel 0: two channels give (1 << 2) - 1 = 3.
        // Shifting a 64-bit value by 64 is undefined, so from 64 channels on every bit is set
        // directly.
        bus.silenceFlags = bus.numChannels >= 64 ? ~uint64{0} : (uint64{1} << bus.numChannels) - 1;
    }
}

/** Whether every bus the host hands over has its channels where it declares them: no null list
    of buses or of channels, and no null channel among the channels the component reads. A block
    of no frames (a host handing over parameter changes alone) reads no channel. */
template <std::size_t n>
bool busesUsable(const Vst::AudioBusBuffers* buses, int32 count, int32 frames, bool doubles,
                 const std::array<std::atomic<int32>, n>& declared) noexcept {
    // A null list is fine as long as the host declares no buses with it. This holds for blocks
    // without frames too, so it is tested before they are let through.
    if (count < 0 || (count > 0 && buses == nullptr)) return false;
    if (frames == 0) return true;
    for (int32 b = 0; b < count; ++b) {
        const Vst::AudioBusBuffers& bus = buses[b];
        if (bus.numChannels < 0) return false;
        if (bus.numChannels == 0) continue;
        // Both pointer lists are viewed as untyped pointers because they are only compared with
        // null here, never read through.
        void* const* channels = doubles ? reinterpret_cast<void* const*>(bus.channelBuffers64)
                                        : reinterpret_cast<void* const*>(bus.channelBuffers32);
        if (channels == nullptr) return false;
        // Channels beyond the declared layout may be null: with 2 declared and 4 handed over, only
        // the first two are looked at. With 1 handed over, only that one is, so the host's list is
        // not read past its end. A bus past the recorded ones has no channel checked.
        const int32 read = static_cast<std::size_t>(b) < n ? std::min(bus.numChannels, declared[b].load()) : 0;
        for (int32 c = 0; c < read; ++c)
            if (channels[c] == nullptr) return false;
    }
    return true;
}

// A double carries both the integer block length and the rate. With %.15g, a whole number such as
// 16384 prints without decimals and a fractional rate keeps its own.
void logSetupRefusal(const char* what, double value) {
    char row[256];
    std::snprintf(row, sizeof row,
                  "Processing setup refused, nothing changed: %s is %.15g; the plug-in runs blocks of 1 to %d samples "
                  "at rates above 0 up to %.0f Hz",
                  what, value, PlumoraAudioPath::largestBlockLength, PlumoraAudioPath::highestSampleRate);
    Orvale::Error(row, "VST3");
}

} // namespace

// No reference is added to the component here, yet the destructor releases one, so the caller's
// reference passes to the shell. An interface the component lacks stays null, and queryInterface
// then does not offer it.
ComponentShell::ComponentShell(Vst::IComponent* inner, Patchkit::JuceAudioProcessor* plugin)
    : inner(inner), plugin(plugin) {
    processor = innerInterface<Vst::IAudioProcessor>(inner);
    connection = innerInterface<Vst::IConnectionPoint>(inner);
    units = innerInterface<Vst::IUnitInfo>(inner);
    contextRequirements = innerInterface<Vst::IProcessContextRequirements>(inner);
}

ComponentShell::~ComponentShell() {
    // The queried interfaces go back first, in the reverse of the order they were fetched in; the
    // component's own reference is held to the end.
    releaseInner(contextRequirements);
    releaseInner(units);
    releaseInner(connection);
    releaseInner(processor);
    inner->release();
}

tresult PLUGIN_API ComponentShell::queryInterface(const TUID iid, void** obj) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        // The shell inherits FUnknown through several interfaces, so this request is always
        // answered through the IComponent base. Hosts compare FUnknown pointers to tell whether
        // two interfaces belong to one object, and it must be the same pointer each time.
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, Vst::IComponent::iid))
            return handOut(static_cast<Vst::IComponent*>(this), obj);
        // The audio methods below call processor without a null check and rely on this condition;
        // connection and contextRequirements are used in the same way.
        if (sameIid(iid, Vst::IAudioProcessor::iid) && processor != nullptr)
            return handOut(static_cast<Vst::IAudioProcessor*>(this), obj);
        if (sameIid(iid, Vst::IConnectionPoint::iid) && connection != nullptr)
            return handOut(static_cast<Vst::IConnectionPoint*>(this), obj);
        if (sameIid(iid, Vst::IUnitInfo::iid) && units != nullptr) return handOut(static_cast<Vst::IUnitInfo*>(this), obj);
        if (sameIid(iid, Vst::IProcessContextRequirements::iid) && contextRequirements != nullptr)
            return handOut(static_cast<Vst::IProcessContextRequirements*>(this), obj);
        // An unknown interface is not asked of the wrapped component: its pointer would let the
        // host call past the shell.
        return kNoInterface;
    });
}

tresult PLUGIN_API ComponentShell::initialize(FUnknown* context) {
    return shielded<tresult>(kInternalError, [&] { return inner->initialize(context); });
}
tresult PLUGIN_API ComponentShell::terminate() {
    return shielded<tresult>(kInternalError, [&] { return inner->terminate(); });
}
tresult PLUGIN_API ComponentShell::getControllerClassId(TUID classId) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (classId == nullptr) return kInvalidArgument;
        return inner->getControllerClassId(classId);
    });
}
tresult PLUGIN_API ComponentShell::setIoMode(Vst::IoMode mode) {
    return shielded<tresult>(kInternalError, [&] { return inner->setIoMode(mode); });
}
// The return value has no room for an error code, so a failure reads as no buses.
int32 PLUGIN_API ComponentShell::getBusCount(Vst::MediaType type, Vst::BusDirection dir) {
    return shielded<int32>(0, [&] { return inner->getBusCount(type, dir); });
}
tresult PLUGIN_API ComponentShell::getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) {
    return shielded<tresult>(kInternalError, [&] { return inner->getBusInfo(type, dir, index, bus); });
}
tresult PLUGIN_API ComponentShell::getRoutingInfo(Vst::RoutingInfo& in, Vst::RoutingInfo& out) {
    return shielded<tresult>(kInternalError, [&] { return inner->getRoutingInfo(in, out); });
}
tresult PLUGIN_API ComponentShell::activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) {
    return shielded<tresult>(kInternalError, [&] { return inner->activateBus(type, dir, index, state); });
}
tresult PLUGIN_API ComponentShell::setActive(TBool state) {
    return shielded<tresult>(kInternalError, [&] {
        // Arrangements may have changed since the last setup, so the channel counts are taken
        // again before the component becomes active and blocks arrive. Deactivation leaves the
        // recorded counts alone.
        if (state != 0) takeLayout();
        return inner->setActive(state);
    });
}

tresult PLUGIN_API ComponentShell::setState(IBStream* state) {
    return shielded<tresult>(kResultFalse, [&]() -> tresult {
        if (state == nullptr) return kInvalidArgument;
        // The restore may move the processor's parameters and program; the host hears of it
        // after this call (hosts hold locks around it).
        const HostLockedCall locked;
        // The size first: a stream that no state within the limit fills is refused before
        // the framework reads it (the framework seeks back to the start itself).
        int64 end = 0;
        // The limit applies only when the stream can tell its end; one that cannot seek there goes
        // on to the framework unmeasured.
        if (state->seek(0, IBStream::kIBSeekEnd, &end) == kResultTrue && end > maxStateStreamBytes) {
            Orvale::Error("Host state not restored, the current state is kept: the state stream is " + std::to_string(end) +
                              " bytes, above the " + std::to_string(Orvale::PatchkitAudioProcessor::maxStateBytes >> 20) +
                              " MiB a state may hold; it was not read",
                          "VST3");
            return kResultFalse;
        }
        // The watch has to exist before the restore starts, since it reports on what happens
        // during the call. If the restore never reached the processor, the framework's own result
        // stands.
        Orvale::StateRestoreWatch watch;
        const tresult result = inner->setState(state);
        // The processor logged why it refused.
        return result == kResultOk && watch.reached() && watch.refused() ? kResultFalse : result;
    });
}
tresult PLUGIN_API ComponentShell::getState(IBStream* state) {
    return shielded<tresult>(kResultFalse, [&]() -> tresult {
        if (state == nullptr) return kInvalidArgument;
        return inner->getState(state);
    });
}

tresult PLUGIN_API ComponentShell::setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                                      Vst::SpeakerArrangement* outputs, int32 numOuts) {
    return shielded<tresult>(kResultFalse, [&]() -> tresult {
        // Null lists are accepted with a count of 0. The channel counts used by process are not
        // updated here but at the next setup or activation.
        if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
            return kInvalidArgument;
        return processor->setBusArrangements(inputs, numIns, outputs, numOuts);
    });
}
tresult PLUGIN_API ComponentShell::getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) {
    return shielded<tresult>(kResultFalse, [&] { return processor->getBusArrangement(dir, index, arr); });
}
tresult PLUGIN_API ComponentShell::canProcessSampleSize(int32 symbolicSampleSize) {
    return shielded<tresult>(kResultFalse, [&] { return processor->canProcessSampleSize(symbolicSampleSize); });
}
uint32 PLUGIN_API ComponentShell::getLatencySamples() {
    return shielded<uint32>(0, [&] { return processor->getLatencySamples(); });
}

tresult PLUGIN_API ComponentShell::setupProcessing(Vst::ProcessSetup& setup) {
    return shielded<tresult>(kResultFalse, [&]() -> tresult {
        // The framework would size its buffers by any maximum (none for 0 or less, and the next
        // block overruns them) and prepare for any rate (the processor then stays silent).
        if (setup.maxSamplesPerBlock < 1 || setup.maxSamplesPerBlock > PlumoraAudioPath::largestBlockLength) {
            logSetupRefusal("the maximum block", setup.maxSamplesPerBlock);
            return kResultFalse;
        }
        if (!PlumoraAudioPath::isUsableSampleRate(setup.sampleRate)) {
            logSetupRefusal("the sample rate", setup.sampleRate);
            return kResultFalse;
        }
        const tresult result = processor->setupProcessing(setup);
        if (result == kResultOk) {
            // Stored only after the framework accepted the setup, so a refused one leaves the
            // audio call working with the values of the last accepted one.
            maxBlock.store(setup.maxSamplesPerBlock);
            sampleSize.store(setup.symbolicSampleSize);
            takeLayout();
        }
        return result;
    });
}
tresult PLUGIN_API ComponentShell::setProcessing(TBool state) {
    return shielded<tresult>(kResultFalse, [&] { return processor->setProcessing(state); });
}

void ComponentShell::takeLayout() {
    const auto take = [this](Vst::BusDirection direction, std::array<std::atomic<int32>, maxPieceBuses>& channels) {
        const int32 buses = inner->getBusCount(Vst::kAudio, direction);
        // Every slot is written each time, so a bus that has gone falls back to 0 instead of
        // keeping an old count. One stereo input gives 2 followed by zeros, and a slot of 0 makes
        // busesUsable check no channel there.
        for (int32 b = 0; b < maxPieceBuses; ++b) {
            Vst::BusInfo info{};
            const bool known = b < buses && inner->getBusInfo(Vst::kAudio, direction, b, info) == kResultOk;
            channels[static_cast<std::size_t>(b)].store(known ? std::max(info.channelCount, int32{0}) : 0);
        }
    };
    take(Vst::kInput, inputChannels);
    take(Vst::kOutput, outputChannels);
}

bool ComponentShell::buffersUsable(const Vst::ProcessData& data) const noexcept {
    if (data.numSamples < 0) return false;
    // The format is the one of the accepted setup, not the field in the block.
    const bool doubles = sampleSize.load(std::memory_order_relaxed) == Vst::kSample64;
    return busesUsable(data.inputs, data.numInputs, data.numSamples, doubles, inputChannels) &&
           busesUsable(data.outputs, data.numOutputs, data.numSamples, doubles, outputChannels);
}

tresult PLUGIN_API ComponentShell::process(Vst::ProcessData& data) {
    return Orvale::entry::audioShielded(
        "VST3", "process", "the block is silent",
        [&]() -> tresult {
            // This comes before everything else because the code that cuts a block into pieces
            // dereferences the bus and channel lists without checks of its own.
            if (!buffersUsable(data)) {
                silenceOutputs(data);
                return kResultFalse;
            }
            const int32 most = maxBlock.load(std::memory_order_relaxed);
            if (data.numSamples == 0) {
                // A flush of parameter changes without audio: the framework hands them to the
                // parameters and plays nothing, so the patch would take them only with audio.
                const tresult result = processor->process(data);
                // The order matters: the framework's call first gives the changes to the
                // parameters, and only then is there something pending to apply.
                if (plugin != nullptr) plugin->applyPendingChanges();
                return result;
            }
            if (data.numSamples <= most) return processor->process(data);
            return processInPieces(data, most);
        },
        [&] {
            // Output written before the exception is overwritten, so the host does not play a
            // half-finished block.
            silenceOutputs(data);
            return tresult{kResultFalse};
        });
}

// Works in the shell's own arrays so that the audio thread allocates nothing, which is why buses
// and channels are limited. Those arrays are shared between calls, so two blocks of one instance
// must not overlap. The piece must be at least 1 or the loop would not advance; setupProcessing
// accepts no smaller maximum.
tresult ComponentShell::processInPieces(Vst::ProcessData& data, int32 piece) noexcept {
    if (data.numInputs > maxPieceBuses || data.numOutputs > maxPieceBuses) {
        silenceOutputs(data);
        return kResultFalse;
    }
    // Both directions are checked before the first piece plays, so a refused block has not moved
    // the plug-in forward by a part of its length.
    for (int32 b = 0; b < data.numInputs; ++b)
        if (data.inputs[b].numChannels > maxPieceChannels) return silenceOutputs(data), kResultFalse;
    for (int32 b = 0; b < data.numOutputs; ++b)
        if (data.outputs[b].numChannels > maxPieceChannels) return silenceOutputs(data), kResultFalse;

    const bool doubles = sampleSize.load(std::memory_order_relaxed) == Vst::kSample64;
    // Each piece's buses point into the host's at the piece's start.
    const auto place = [doubles](const Vst::AudioBusBuffers* host, int32 count, Vst::AudioBusBuffers* pieces,
                                 auto& channels32, auto& channels64, int32 start) {
        for (int32 b = 0; b < count; ++b) {
            const auto bus = static_cast<std::size_t>(b);
            // The copy brings the channel count and silence flags along; only the list of channel
            // pointers is replaced below.
            pieces[b] = host[b];
            for (int32 c = 0; c < host[b].numChannels; ++c) {
                const auto channel = static_cast<std::size_t>(c);
                // The offset counts samples, not bytes: for the piece starting at 512, each
                // pointer leads to sample 512 of the host's channel.
                if (doubles) channels64[bus][channel] = host[b].channelBuffers64[c] + start;
                else channels32[bus][channel] = host[b].channelBuffers32[c] + start;
            }
            // Such a bus keeps the host's own pointer, which may be null, as busesUsable does not
            // look at it.
            if (host[b].numChannels == 0) continue;
            if (doubles) pieces[b].channelBuffers64 = channels64[bus].data();
            else pieces[b].channelBuffers32 = channels32[bus].data();
        }
    };

    // The copy keeps the fields that are the same for each piece, such as the bus counts and the
    // sample format; the loop sets the rest.
    Vst::ProcessData pieceData = data;
    pieceData.inputs = pieceInputs.data();
    pieceData.outputs = pieceOutputs.data();
    Vst::ProcessContext context{};
    std::array<uint64, maxPieceBuses> silent{};
    // Starts with all bits set because the pieces are combined with AND: a channel counts as
    // silent only if it was silent in each piece. Flags of 3 and then 1 leave 1, so only channel 0
    // is reported silent.
    silent.fill(~uint64{0});
    // With an allowed length of 512, a block of 1200 frames runs as 512, 512 and 176, starting at
    // 0, 512 and 1024.
    for (int32 start = 0; start < data.numSamples; start += piece) {
        const int32 frames = std::min(piece, data.numSamples - start);
        const bool first = start == 0, last = start + frames == data.numSamples;
        place(data.inputs, data.numInputs, pieceInputs.data(), pieceInputs32, pieceInputs64, start);
        place(data.outputs, data.numOutputs, pieceOutputs.data(), pieceOutputs32, pieceOutputs64, start);
        pieceData.numSamples = frames;
        // The host's changes and events take effect with the first piece, as with the first of
        // the allowed blocks; what the plug-in reports goes back with the last.
        pieceData.inputParameterChanges = first ? data.inputParameterChanges : nullptr;
        pieceData.inputEvents = first ? data.inputEvents : nullptr;
        pieceData.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
        pieceData.outputEvents = last ? data.outputEvents : nullptr;
        if (data.processContext != nullptr) {
            // Copied afresh from the host's context each time, so the offsets do not add up and
            // the host's own copy stays unchanged. A project time of 48000 becomes 48512 for the
            // second piece and 49024 for the third.
            context = *data.processContext;
            context.projectTimeSamples += start;
            context.continousTimeSamples += start;
            pieceData.processContext = &context;
        }
        const tresult result = processor->process(pieceData);
        if (result != kResultOk) {
            // The whole block is silenced, including pieces that had already played, so the host
            // gets no fragment along with the failure.
            silenceOutputs(data);
            return result;
        }
        for (int32 b = 0; b < data.numOutputs; ++b) silent[static_cast<std::size_t>(b)] &= pieceOutputs[static_cast<std::size_t>(b)].silenceFlags;
    }
    // The framework set the flags on the piece's copies of the buses, so the host's own buses
    // receive the combined result only here.
    for (int32 b = 0; b < data.numOutputs; ++b) data.outputs[b].silenceFlags = silent[static_cast<std::size_t>(b)];
    return kResultOk;
}

uint32 PLUGIN_API ComponentShell::getTailSamples() {
    // After a failure the host is told there is no tail, so it does not wait for sound that may
    // not come.
    return shielded<uint32>(Vst::kNoTail, [&] { return processor->getTailSamples(); });
}

tresult PLUGIN_API ComponentShell::connect(Vst::IConnectionPoint* other) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (other == nullptr) return kInvalidArgument;
        return connection->connect(other);
    });
}
tresult PLUGIN_API ComponentShell::disconnect(Vst::IConnectionPoint* other) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (other == nullptr) return kInvalidArgument;
        return connection->disconnect(other);
    });
}
tresult PLUGIN_API ComponentShell::notify(Vst::IMessage* message) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (message == nullptr) return kInvalidArgument;
        Vst::IAttributeList* attributes = message->getAttributes();
        if (attributes == nullptr) return kResultFalse;
        int64 address = 0;
        // A message without the address attribute goes on unchanged. One that carries it holds a
        // pointer as a plain integer, which the framework's component would use as its controller,
        // so it is forwarded only through the check for our own controllers and is otherwise
        // answered with kResultFalse.
        if (attributes->getInt(controllerAddressKey, address) != kResultTrue) return connection->notify(message);
        return OwnControllers::ifOwn(address, [&] { return connection->notify(message); }, tresult{kResultFalse});
    });
}

uint32 PLUGIN_API ComponentShell::getProcessContextRequirements() {
    // A failure gives 0, which asks the host for no context fields.
    return shielded<uint32>(0, [&] { return contextRequirements->getProcessContextRequirements(); });
}

} // namespace Orvale::vst3
