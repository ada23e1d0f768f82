#pragma once
// VirtualSourceVoice ("p_obj-226", six of them): one virtual source's direction, derived from the
// patch's azimuth, elevation and width and the voice's own offsets. Voices are numbered 1 to 6 by
// the root's initialize. Stand-in: keeps what it receives.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"
#include "runtime/List.h"

#include <array>

namespace Patchkit {

/** AngleWrap ("modulo") with its two children "p_obj-60" and "p_obj-61". */
inline constexpr std::array<const char*, 2> angleWrapChildNames{"p_obj-60", "p_obj-61"};
using AngleWrap = StandInGroup<2, angleWrapChildNames>;

class VirtualSourceVoice final : public PatcherBase {
public:
    using PatchkitSubpatcher_695 = AngleWrap;
    using PatchkitSubpatcher_693 = StandInLeaf;
    using PatchkitSubpatcher_694 = StandInLeaf;

    VirtualSourceVoice() : PatcherBase(PatcherShape{}) {}

    std::span<const ChildSlot> children() const override { return slots; }
    /** Only voice 1 reports parameters upward: the six share one parameter range. */
    void sendParameter(ParameterIndex index, bool ignoreValue) override {
        if (number == 1) PatcherBase::sendParameter(index, ignoreValue);
    }
    void initializeObjects() override {}

    /** The voice number 1..6 (0 before the root numbers it), also given to its nested children. */
    void setVoiceNumber(int voiceNumber) { number = voiceNumber; }
    int voiceNumber() const { return number; }

    void receiveAzimuth(double degrees, MillisecondTime eventTime) { receive("azimuth", degrees, eventTime, azimuthValue); }
    void receiveElevation(double degrees, MillisecondTime eventTime) { receive("elevation", degrees, eventTime, elevationValue); }
    void receiveWidth(double percent, MillisecondTime eventTime) { receive("width", percent, eventTime, widthValue); }
    /** A [azimuth, elevation, azimuth, elevation] list from a sphere-keyed table. */
    void receiveLayout(int part, const list& directions) {
        if (number == 1) standin::record(getMemberName(), part == 0 ? "layout1" : (part == 1 ? "layout2" : "layout3"), directions);
    }
    double azimuth() const { return azimuthValue; }
    double elevation() const { return elevationValue; }
    double width() const { return widthValue; }

protected:
    void assignDefaults() override {
        number = 0;
        azimuthValue = elevationValue = widthValue = 0.0;
    }

private:
    void receive(const char* what, double value, MillisecondTime eventTime, double& store) {
        alignEventTime(eventTime);
        store = value;
        if (number == 1) standin::record(getMemberName(), what, {value});
    }

    AngleWrap angleWrap;
    const std::array<ChildSlot, 1> slots{ChildSlot{"modulo", &angleWrap}};
    int number = 0;
    double azimuthValue = 0.0;
    double elevationValue = 0.0;
    double widthValue = 0.0;
};

} // namespace Patchkit
