#pragma once
// "p_obj-74": turns the Style filter value s from the settings store into the coefficients of the
// first-stage biquads of "OUT" (the Style filter). s is scaled by 0.75 when it lies in [-100, 0],
// offset by 24.4, and handed to the level-list builder "p_obj-6", whose every update the designer
// "p_obj-29" turns into coefficients. Carries no audio.

#include "patch/PatcherBase.h"
#include "patch/output/StyleFilterDesigner.h"
#include "patch/output/StyleListBuilder.h"
#include "runtime/List.h"

#include <array>

namespace Patchkit {

class StyleFilterControl final : public PatcherBase, private StyleListBuilder::Listener {
public:
    using PatchkitSubpatcher_662 = StyleFilterDesigner;  // "p_obj-29"
    using PatchkitSubpatcher_663 = StyleListBuilder;     // "p_obj-6"

    static constexpr double rangeLow = -100.0, rangeHigh = 0.0;  // values scaled ...
    static constexpr double scaledLow = -75.0, scaledHigh = 0.0; // ... onto this range
    static constexpr double offset = 24.4;
    static constexpr double startupValue = 75.0;  // "OUT/p_obj-74/loadmess_obj-17"

    StyleFilterControl();
    std::span<const ChildSlot> children() const override { return slots; }
    void setTarget(StyleFilterDesigner::Target* target) { designer.setTarget(target); }

    /** Inlet 2: the Style filter value s (the caller has aligned this control's time). */
    void receiveStyleFilterValue(double s);
    /** The start-up message box: its first element to inlet 1 of "p_obj-6". */
    void loadmess_06_message_bang();

    const StyleListBuilder& listBuilder() const { return builder; }
    const StyleFilterDesigner& filterDesigner() const { return designer; }

protected:
    void assignDefaults() override;
    void processBlock(const BoundBlock& block) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    void styleLevelsChanged(std::span<const double> levels, MillisecondTime time) override;

    StyleFilterDesigner designer;
    StyleListBuilder builder;
    const std::array<ChildSlot, 2> slots{ChildSlot{"p_obj-29", &designer}, ChildSlot{"p_obj-6", &builder}};
    list startupList;  // the message box's list
};

} // namespace Patchkit
