#pragma once
// CrossFeedDiffuser ("p_obj-73", "p_obj-65", "p_obj-47"): closes each reverb chain. It passes the
// chain's two channels unchanged and adds the output of its cross-feed network, so each channel
// also carries the other's signal, delayed, inverted, halved at every crossing and lowpassed.
// The network's settings come from the settings store as [mute, cutoff Hz, gain, loop time ms];
// "D-Crosstalk_debug" and the first element of those lists mute it, whichever came last. While
// muted the network is not run and keeps its lines and states for when it is unmuted.
//
// The toggle ("valin") and the message display ("listin", the settings inlet) are kept for the
// patch's messages; they control nothing and report nothing.

#include "patch/PatcherBase.h"
#include "patch/reverb/CrossFeedNetwork.h"
#include "runtime/List.h"

#include <array>
#include <span>
#include <vector>

namespace Patchkit {

/** What tells the three diffusers apart. */
struct CrossFeedDiffuserInstance {
    const char* togglePath;            // "<box>/toggle_obj-2"
    const char* messagePath;           // "<box>/message_obj-3"
    CrossFeedLineNames networkLines;   // its network's data-reference names
    std::span<const double> initialDisplay;
    bool displayHoldsWholeList;        // else only the network part [cutoff, gain, loop time]
};

class CrossFeedDiffuser : public PatcherBase {
public:
    // The generated classes of the three diffusers' networks, one per container.
    using PatchkitSubpatcher_642 = CrossFeedNetwork;  // in "p_obj-73"
    using PatchkitSubpatcher_643 = CrossFeedNetwork;  // in "p_obj-65"
    using PatchkitSubpatcher_669 = CrossFeedNetwork;  // in "p_obj-47"

    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    /** Elements of a settings list before this index form the mute part, the rest the network's. */
    static constexpr std::size_t splitPoint = 1;
    /** Room the message display keeps from initialisation on, so the settings inlet and "listin"
     *  messages of ordinary length never allocate on the audio thread. */
    static constexpr std::size_t reservedDisplayLength = 16;

    std::span<const ChildSlot> children() const override { return slots; }
    /** The network's lines and states, then the message display's first content. */
    void initializeObjects() override;

    /** "D-Crosstalk_debug" (x): mutes the network when x is not 0 and sets the toggle alike, from
     *  the event time given. */
    void setMuted(double x, MillisecondTime eventTime);
    bool isMuted() const { return network.isMuted(); }

    /**
     * The settings inlet, from the settings store's table: [mute, cutoff Hz, gain, loop time ms].
     * The network takes the values the list holds (non-finite ones ignored) from its next block;
     * the mute flag is the first element's (cleared by an empty list). Allocates nothing for lists
     * of up to reservedDisplayLength elements.
     */
    void receiveSettings(const list& settings, MillisecondTime eventTime);
    /** A single number arrives as the one-element list [value]. */
    void receiveSettings(double value, MillisecondTime eventTime);

    double getToggle() const { return toggle; }
    const list& messageDisplay() const { return display; }
    const CrossFeedNetwork& getNetwork() const { return network; }

protected:
    explicit CrossFeedDiffuser(const CrossFeedDiffuserInstance& instance) noexcept
        : PatcherBase(shapeOfClass), names(instance), network(instance.networkLines) {
        network.addInputsToOutputs(true);
    }

    void assignDefaults() override;
    std::span<std::vector<double>> frameBuffers() override { return crossed; }
    void processBlock(const BoundBlock& block) override;
    const char* ownTagName(MessageTag tag) const override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;

private:
    void applySettings(std::span<const double> settings);
    void showInDisplay(std::span<const double> values);

    const CrossFeedDiffuserInstance& names;
    CrossFeedNetwork network;
    const std::array<ChildSlot, 1> slots{ChildSlot{"p_obj-9", &network}};
    double toggle = 0.0;
    list display;
    std::array<std::vector<double>, 2> crossed;  // the network's two outputs
};

/** One diffuser instance: its box's constants, fixed at compile time. */
template <const CrossFeedDiffuserInstance& Instance>
class CrossFeedDiffuserOf final : public CrossFeedDiffuser {
public:
    CrossFeedDiffuserOf() noexcept : CrossFeedDiffuser(Instance) {}
};

namespace crossfeed {

inline constexpr std::array<double, 3> displayA{1500, 0.354813, 0.75};
inline constexpr std::array<double, 3> displayB{1500, 0.281838, 0.75};
inline constexpr std::array<double, 4> displayC{0, 1500, 0.446684, 0.75};

/** "p_obj-73", closing chain A; its network is the generated PatchkitSubpatcher_642. */
inline constexpr CrossFeedDiffuserInstance chainA{
    "p_obj-73/toggle_obj-2", "p_obj-73/message_obj-3",
    {"gen_05_delay_1_bufferobj", "gen_05_delay_2_bufferobj", "gen_05_delay_3_bufferobj", "gen_05_delay_5_bufferobj"},
    displayA, false};
/** "p_obj-65", closing chain B; its network is PatchkitSubpatcher_643. */
inline constexpr CrossFeedDiffuserInstance chainB{
    "p_obj-65/toggle_obj-2", "p_obj-65/message_obj-3",
    {"gen_06_delay_1_bufferobj", "gen_06_delay_2_bufferobj", "gen_06_delay_3_bufferobj", "gen_06_delay_5_bufferobj"},
    displayB, false};
/** "p_obj-47", closing chain C; its network is PatchkitSubpatcher_669 and its display shows the
 *  whole settings list. */
inline constexpr CrossFeedDiffuserInstance chainC{
    "p_obj-47/toggle_obj-2", "p_obj-47/message_obj-3",
    {"gen_09_delay_1_bufferobj", "gen_09_delay_2_bufferobj", "gen_09_delay_3_bufferobj", "gen_09_delay_5_bufferobj"},
    displayC, true};

} // namespace crossfeed

using CrossFeedDiffuserA = CrossFeedDiffuserOf<crossfeed::chainA>;
using CrossFeedDiffuserB = CrossFeedDiffuserOf<crossfeed::chainB>;
using CrossFeedDiffuserC = CrossFeedDiffuserOf<crossfeed::chainC>;

} // namespace Patchkit
