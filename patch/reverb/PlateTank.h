#pragma once
// PlateTank ("p_obj-293"): the late reverberation of the patch. Two short blocks carry the second
// room path; their taps reach both long blocks through the couplers and the outputs through the
// pass-through. Two long blocks recirculate the first room path plus the coupled taps. The eight
// sums of corresponding taps pass the shuffle router and the two comb banks, whose outputs are the
// tank's eight outputs, read by all three gain matrices.
//
//   room 2 L -> short L (gen_03) -> taps SL -> coupler "p_obj-287" -> K1, K2, K3
//   room 2 R -> short R (gen_04) -> taps SR -> coupler "p_obj-288" -> J1, J2, J3
//   room 1 R + K3 + J1, J2 before the lowpass -> long R (gen_02) -> taps LR
//   room 1 L + K1 + J3, K2 before the lowpass -> long L (gen_01) -> taps LL
//   LL + SL, LR + SR (SL, SR through "p_obj-290") -> "Shuffle~" -> "CombL~" -> outputs 1 to 4
//                                                              -> "CombR~" -> outputs 5 to 8

#include "patch/PatcherBase.h"
#include "patch/reverb/CombBank.h"
#include "patch/reverb/LongTankBlock.h"
#include "patch/reverb/PassThrough.h"
#include "patch/reverb/ShortTankBlock.h"
#include "patch/reverb/ShuffleRouter.h"
#include "patch/reverb/TankCoupler.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Patchkit {

class PlateTank final : public PatcherBase {
public:
    using PatchkitSubpatcher_636 = ShuffleRouter; // "Shuffle~"
    using PatchkitSubpatcher_637 = CombBank;      // "CombL~"
    using PatchkitSubpatcher_638 = CombBank;      // "CombR~"
    using PatchkitSubpatcher_639 = PassThrough;   // "p_obj-290"
    using PatchkitSubpatcher_640 = TankCoupler;   // "p_obj-287"
    using PatchkitSubpatcher_641 = TankCoupler;   // "p_obj-288"

    static constexpr PatcherShape shapeOfClass{.audioInputs = 4, .audioOutputs = 8, .signalInlets = 6};

    /** The ten input signals of process. */
    enum Input {
        RoomOneLeft,
        RoomOneRight,
        RoomTwoLeft,
        RoomTwoRight,
        SizeControl,      // 0.06 ... 1.6, ramped
        CombScale,        // the settings store's second signal
        LoopGain,         // Decay mapped to 0.05 ... 0.8
        DampingCutoffHz,  // the settings store's third signal
        ModulationDepth,  // the settings store's first signal
        InputGainControl, // 0.4 ... 0.8, ramped
    };
    static constexpr std::int64_t firstDataRefIndex = 2;
    static constexpr std::int64_t ownDataRefCount = 22;

    PlateTank();

    std::span<const ChildSlot> children() const override { return slots; }
    /** Requests the tank's 22 lines and the comb banks' lines, and seeds the six noise generators
     *  from the process clock and the runtime's global generator (the patch's object
     *  initialisation; takes the global generator's lock, never on the audio thread). */
    void initializeObjects() override;

    /** The largest control values the owner sends; each bounds some delays. */
    struct ControlLimits {
        double size;              // the size control, at most
        double combScale;         // the comb scale, at most
        double modulationDepthMs; // the modulation depth, within 0 and this
    };
    /**
     * From the next request on (initialisation, preparation at a new rate), every line whose
     * delays these bound holds only what they reach at the prepared rate: the long blocks' lines
     * but the return line, the short blocks' combs and every comb of both banks. Positions and
     * clamps stay those of the whole lines, so each read is the same. NaN limits, the default,
     * keep the whole lines.
     */
    void limitControls(const ControlLimits& limits) noexcept;

    /** Seeds the six generators from seedWord, seedWord + 1, ... instead of the clock, so that a
     *  render can be repeated exactly (tests, reference renders). Off the audio thread. */
    void seedModulation(std::uint64_t seedWord) noexcept;

    /** With true, the tank's own loops and its gen blocks run on their baseline builds even where
     *  the processor has AVX (the same samples, bit for bit; for tests that compare the two). */
    void useBaselineBuild(bool baseline) noexcept;

    std::int64_t getNumDataRefs() const override { return ownDataRefCount; }
    /** Indices 2 to 23: gen_01 2-7, gen_02 8-13, gen_03 14-18, gen_04 19-23. */
    DataRef* getDataRef(std::int64_t index) override;

    /** The receive "room1to2_debug": the tank's and then each coupler's time is aligned to the
     *  event, and all four input gains of both couplers become gain from the next block on. */
    void setCouplerInputGains(double gain, MillisecondTime eventTime);
    const TankCoupler& coupler(int k) const { return k == 0 ? couplerLeft : couplerRight; }

    const ShortTankBlock& shortBlock(int side) const { return side == 0 ? shortLeft : shortRight; }
    const LongTankBlock& longBlock(int side) const { return side == 0 ? longLeft : longRight; }
    const CombBank& combBank(int side) const { return side == 0 ? combLeft : combRight; }

protected:
    void nameDataRefs() override;
    void assignDefaults() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    std::span<std::vector<double>> frameBuffers() override { return signals; }
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;

private:
    /** Every gen line asks for its memory at the current rate. */
    void requestLines() noexcept;
    /** The six generators in seeding order: gen_01 first and second, gen_02 first and second,
     *  gen_03, gen_04. */
    std::array<ModulationNoise*, 6> modulationSources() noexcept;

    // The signals between the tank's stages, named after the diagram.
    enum Signal : std::size_t {
        ShortLeftTaps,                                // SL1..SL4
        ShortRightTaps = ShortLeftTaps + 4,           // SR1..SR4
        CoupledLeft = ShortRightTaps + 4,             // K1..K3
        CoupledRight = CoupledLeft + 3,               // J1..J3
        InputSumLeft = CoupledRight + 3,              // uL
        InputSumRight,                                // uR
        LongLeftTaps,                                 // LL1..LL4
        LongRightTaps = LongLeftTaps + 4,             // LR1..LR4
        PassedTaps = LongRightTaps + 4,               // Q1..Q8
        TapSums = PassedTaps + 8,                     // A1..A8
        Shuffled = TapSums + 8,                       // the router's 14 outputs
        SignalCount = Shuffled + 14,
    };

    // The four gen blocks, in the order they run.
    ShortTankBlock shortLeft{ShortTankBlock::leftLayout};   // gen_03
    ShortTankBlock shortRight{ShortTankBlock::rightLayout}; // gen_04
    LongTankBlock longRight{LongTankBlock::rightLayout};    // gen_02
    LongTankBlock longLeft{LongTankBlock::leftLayout};      // gen_01

    ShuffleRouter shuffle;
    CombBank combLeft{CombBank::leftLayout};
    CombBank combRight{CombBank::rightLayout};
    PassThrough passThroughStage;
    TankCoupler couplerLeft;
    TankCoupler couplerRight;
    const std::array<ChildSlot, 6> slots{ChildSlot{"Shuffle~", &shuffle},          ChildSlot{"CombL~", &combLeft},
                                         ChildSlot{"CombR~", &combRight},          ChildSlot{"p_obj-290", &passThroughStage},
                                         ChildSlot{"p_obj-287", &couplerLeft},     ChildSlot{"p_obj-288", &couplerRight}};

    std::array<std::vector<double>, SignalCount> signals;
    bool baselineOnly = false;
};

} // namespace Patchkit
