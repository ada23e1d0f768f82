#pragma once
// VirtualSourceVoice ("p_obj-226", six of them): the direction of one virtual source. The patch's
// Azimuth and Elevation plus the voice's own pair of layout offsets, scaled by Width / 100, go
// through the voice's AngleWrap; whenever the resulting [azimuth, elevation] differs from the
// last one passed on, the voice reports [voice number, azimuth, elevation] to its host (the
// root's direction router). A voice has no signals and no parameters: it works in its message
// handlers only, on the thread that applies parameters, messages and presets.
//
// Until its load-bang (the first block's clock event) a voice is muted, ignores layout lists
// and reports its directions without its voice number.

#include "patch/PatcherBase.h"
#include "patch/spatial/AngleWrap.h"
#include "patch/spatial/PoleFold.h"
#include "runtime/List.h"

#include <array>
#include <cmath>
#include <span>

namespace Patchkit {

class VirtualSourceVoice final : public PatcherBase, private AngleWrap::Outputs {
public:
    using PatchkitSubpatcher_695 = AngleWrap;  // "modulo"
    using PatchkitSubpatcher_693 = PoleFold;   // "modulo"/"p_obj-60"
    using PatchkitSubpatcher_694 = PoleFold;   // "modulo"/"p_obj-61"

    static constexpr double maxWidthPercent = 200.0;
    /** The layout offsets are given for this width. */
    static constexpr double layoutWidthPercent = 100.0;
    static constexpr double azimuthRangeDegrees = 180.0;
    static constexpr double elevationRangeDegrees = 90.0;
    /** Display format that passes decimals on; every other format truncates toward zero. */
    static constexpr int decimalFormat = 6;

    /** The voice array's side of a voice: where reports and mute announcements go. */
    class Host {
    public:
        /** [voice number, azimuth, elevation]; [azimuth, elevation] before the load-bang. The
         *  list lives in the voice and is valid for the call only. */
        virtual void voiceDirectionChanged(const list& report) = 0;
        /** The pair [target voice, muted]: target 0 addresses every voice. */
        virtual void voiceMuteAnnounced(double targetVoice, double muted) = 0;

    protected:
        ~Host() = default;
    };

    /** A number box of the voice: keeps its value and passes it on, truncated toward zero
     *  unless its format is the decimal one. */
    struct NumberBox {
        double value = 0.0;
        int format = decimalFormat;

        double take(double x) {
            value = x;
            return format == decimalFormat ? x : std::trunc(x);
        }
        /** The "format" message: above 6 gives 6, otherwise at least 0, truncated. */
        void setFormat(double f);
    };

    /** The map [inLow, inHigh] -> [outLow, outHigh] with exponent 1, extrapolating outside. */
    struct LinearScale {
        double inLow, inHigh, outLow, outHigh;

        double operator()(double x) const {
            const double span = inHigh - inLow;
            const double t = span == 0.0 ? 0.0 : (x - inLow) * (1.0 / span);
            return (outHigh - outLow) * t + outLow;
        }
    };

    /** Picks the element of a layout list that belongs to the voice: [i + base, value] is
     *  taken when i + base equals the selector (the voice number after the load-bang). */
    struct LayoutPicker {
        double selector = 0.0;
        double indexBase = 1.0;
        double addend = 0.0;
    };

    VirtualSourceVoice();

    /** Installed by the root in initialize; a voice without a host keeps its reports and
     *  applies its own mute announcement to itself. */
    void setHost(Host* voiceArray) { host = voiceArray; }
    std::span<const ChildSlot> children() const override { return slots; }

    /** Only voice 1 reports parameters upward: the six share one parameter range. */
    void sendParameter(ParameterIndex index, bool ignoreValue) override;
    /** The two layout boxes pass whole degrees (format 0); the other boxes keep decimals. */
    void initializeObjects() override;

    /** The voice number 1..6 (0 before the root numbers it). It survives initialize. */
    void setVoiceNumber(int voiceNumber) { number = voiceNumber; }
    int voiceNumber() const { return number; }
    bool isMuted() const { return muted; }
    void setMuted(bool mute) { muted = mute; }

    /** Applies a mute announcement to the voices of an array: target 0 reaches all of them,
     *  1 ... 6 the voice of that number, anything else none. */
    static void applyMuteAnnouncement(std::span<VirtualSourceVoice> voices, double targetVoice, double muted);
    /** The array's parameter setter: voice 1, then voices 2 to 6. The voices have no
     *  parameters, so it changes nothing. */
    static void setPolyParameterValue(std::span<VirtualSourceVoice> voices, ParameterIndex index,
                                      ParameterValue value, MillisecondTime time);

    // --- The receives the voice array delivers (the array aligns the voice's time first). A
    // non-finite azimuth, elevation or layout offset changes nothing; a NaN width likewise.
    /** Receive "azimuth": the patch's azimuth in degrees. */
    void receiveAzimuth(double degrees);
    /** Receive "elevation": the patch's elevation in degrees. */
    void receiveElevation(double degrees);
    /** Receive "width": the width box takes the percentage (clamped to 0 ... 200). */
    void receiveWidth(double percent);
    /** The voice layout list [azimuth offset, elevation offset] x 6: voice n takes elements
     *  2n - 2 and 2n - 1, elevation first. Elements a short list lacks keep their offsets. */
    void listdelace_01_input_set(const list& layout);

    // --- Generated members that carry the steps
    /** Width box output: both scales follow the width, then both stored raw offsets are
     *  applied again, elevation first. */
    void numberobj_16_output_set(double widthPercent);
    /** The azimuth offset from a raw layout offset, then the AngleWrap's azimuth input. */
    void scale_11_input_set(double rawOffsetDegrees);
    /** The elevation offset from a raw layout offset, then the AngleWrap's elevation input. */
    void scale_12_input_set(double rawOffsetDegrees);
    /** An azimuth layout offset arrives at the azimuth layout box. */
    void receive_106_output_number_set(double rawOffsetDegrees);
    /** An elevation layout offset arrives at the elevation layout box. */
    void receive_110_output_number_set(double rawOffsetDegrees);
    /** The change filter: passes prefix + direction on when the direction differs from the
     *  last one (a NaN never equals). */
    void listchange_01_input_set(const list& direction);
    /** The mute announcement [voice number, value] to the array. */
    void voice_01_mute_number_set(double value);
    /** The AngleWrap's inlets. */
    void p_60_in1_number_set(double azimuthSumDegrees);
    void p_60_in2_number_set(double elevationSumDegrees);
    /** The load-bang: unmutes the voice and makes it answer to its voice number. */
    void loadBang();

    // --- Read access
    double azimuth() const { return directionList[0]; }
    double elevation() const { return directionList[1]; }
    const list& direction() const { return directionList; }
    double width() const { return widthPercent; }
    double lastAzimuthInput() const { return azimuthInputDegrees; }
    double lastElevationInput() const { return elevationInputDegrees; }
    double azimuthOffset() const { return azimuthOffsetDegrees; }
    double elevationOffset() const { return elevationOffsetDegrees; }
    double rawAzimuthLayoutOffset() const { return rawAzimuthOffsetDegrees; }
    double rawElevationLayoutOffset() const { return rawElevationOffsetDegrees; }
    const NumberBox& box(int k) const { return boxes[static_cast<std::size_t>(k)]; }
    const AngleWrap& angleWrapper() const { return angleWrap; }

    /** The boxes in the order of their patch names below. */
    enum Box { AzimuthLayoutBox, ElevationLayoutBox, WidthBox, AzimuthOutputBox, ElevationOutputBox, boxCount };
    static constexpr std::array<const char*, boxCount> boxNames{
        "p_obj-226/number_obj-59", "p_obj-226/number_obj-60", "p_obj-226/number_obj-147",
        "p_obj-226/number_obj-164", "p_obj-226/number_obj-182"};
    static constexpr const char* loadBangName = "p_obj-226/loadbang_obj-2";
    /** The clock id of the load-bang scheduled by startup. */
    static constexpr ClockId loadBangClock = 1;

protected:
    void assignDefaults() override;
    void processBlock(const BoundBlock& block) override;
    void scheduleStartupEvents() override;
    void handleClockEvent(ClockId id, bool hasValue, ParameterValue value) override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleBangMessage(MessageTag tag, MessageTag objectId) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    // AngleWrap::Outputs: the two output boxes.
    void elevationResult(double degrees) override;
    void azimuthResult(double degrees) override;

    void azimuthLayoutBoxInput(double degrees);
    void elevationLayoutBoxInput(double degrees);
    void widthBoxInput(double percent);
    void followWidth(LinearScale& scale, double rangeDegrees, double widthPercent);

    AngleWrap angleWrap;
    const std::array<ChildSlot, 1> slots{ChildSlot{"modulo", &angleWrap}};
    Host* host = nullptr;

    int number = 0;
    bool muted = true;
    double muteValue = 0.0;
    double azimuthInputDegrees = 0.0;
    double elevationInputDegrees = 0.0;
    double widthPercent = 0.0;
    double rawAzimuthOffsetDegrees = 0.0;
    double rawElevationOffsetDegrees = 0.0;
    double azimuthOffsetDegrees = 0.0;
    double elevationOffsetDegrees = 0.0;
    LinearScale scale_11{-azimuthRangeDegrees, azimuthRangeDegrees, -azimuthRangeDegrees, azimuthRangeDegrees};
    LinearScale scale_12{-elevationRangeDegrees, elevationRangeDegrees, -elevationRangeDegrees, elevationRangeDegrees};
    LayoutPicker azimuthPicker;
    LayoutPicker elevationPicker;
    std::array<NumberBox, boxCount> boxes{};

    // Lists keep their storage from initialize on, so the handlers never allocate.
    list directionList;      // [azimuth, elevation]
    list previousDirection;  // the change filter's last list; [0] at first
    bool hasPrefix = false;  // the change filter's prefix: [voice number] after the load-bang
    list report;             // prefix + direction, handed to the host
};

} // namespace Patchkit
