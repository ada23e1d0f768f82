#pragma once
// "p_obj-71": the user EQ. Both channels pass three biquads in series: a highpass at the low cut,
// a lowpass at the high cut and a peaking band at the mid frequency with the mid gain, all with
// Q 0.7 once the three start-up messages have set it.
//
// The receive "USER-EQ" takes [low cut Hz, high cut Hz, mid frequency Hz, mid gain dB] and applies
// it from the last element to the first: the mid gain is only stored, and each frequency runs its
// filter's coefficient update into both channels. The biquads are silent until the first list.

#include "patch/PatcherBase.h"
#include "patch/dsp/Biquad.h"
#include "patch/output/RetunableFilter.h"
#include "runtime/List.h"

#include <array>

namespace Patchkit {

class UserEq final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    /** The Q the three start-up message boxes hold. */
    static constexpr double startupQValue = 0.7;

    enum Stage : std::size_t { LowCut, HighCut, Mid, stageCount };

    UserEq() : PatcherBase(shapeOfClass) {}

    /** The receive "USER-EQ" at eventTime. Frequencies are limited by the design to [1 Hz,
     *  Nyquist]; a non-finite value keeps that filter's previous coefficients. Audio thread; no
     *  allocation. */
    void receiveSettings(const list& settings, MillisecondTime eventTime);

    /** The start-up message box of a stage: its Q becomes the box's first element (0 for an
     *  empty box); nothing is computed until that filter's next update. */
    void applyStartupQ(Stage stage);

    /** The display box "OUT/p_obj-71/message_obj-10": the last list, never sent on. */
    const list& displayList() const { return message_obj_10; }
    void setDisplayList(const list& values);

    /** The three stages' biquads side by side (left in lane 0), low cut first, for a loop of the
     *  output stage that runs them; after it, finishBlock keeps their state and moves the time as
     *  process() would. */
    std::array<dsp::Biquad::LanePair, stageCount> lanePairs() const;
    void finishBlock(const dsp::Biquad::LanePair* pairs, SampleIndex frames);

    const output::RetunableFilter& filter(Stage stage) const { return filters[stage]; }
    const dsp::Biquad& biquad(std::size_t ch, Stage stage) const { return biquads[ch][stage]; }

protected:
    void assignDefaults() override;
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    void updateStage(Stage stage);

    std::array<output::RetunableFilter, stageCount> filters{
        output::RetunableFilter{dsp::FilterType::highpass}, output::RetunableFilter{dsp::FilterType::lowpass},
        output::RetunableFilter{dsp::FilterType::peaking}};
    std::array<std::array<dsp::Biquad, stageCount>, 2> biquads;
    std::array<list, stageCount> startupLists;  // "loadmess_obj-22", "loadmess_obj-9", "loadmess_obj-21"
    list message_obj_10;
};

} // namespace Patchkit
