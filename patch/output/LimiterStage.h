#pragma once
// "LIM": the mode logic around the look-ahead limiter "lim". Per channel a selector chooses the
// unprocessed input (1), the limited signal (2) or silence (anything else), and "lim" runs only
// when the mode asks for the limited signal.
//
// The limiter settings list (the settings store sends [0, 0, 5, 0, 5, 1500, 1, 2] at start-up):
//   0 input gain dB, 1 output gain dB, 2 look-ahead ms, 3 ceiling dB, 4 gain smoothing ms,
//   5 release ms, 6 stereo link, 7 mode.
// The mode is always the list's last element, whatever its length: a shorter list sets the roles
// of the elements it has and also takes its last element as the mode.

#include "patch/PatcherBase.h"
#include "patch/output/LookaheadLimiter.h"
#include "runtime/List.h"

#include <array>
#include <vector>

namespace Patchkit {

class LimiterStage final : public PatcherBase {
public:
    using PatchkitSubpatcher_644 = LookaheadLimiter;  // "lim"

    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    /** How many trailing elements of a settings list form the mode part. */
    static constexpr std::size_t modePartLength = 1;

    LimiterStage() : PatcherBase(shapeOfClass) {}
    std::span<const ChildSlot> children() const override { return slots; }
    void initializeObjects() override { limiter.initializeObjects(); }

    /** A limiter settings list at eventTime (the caller has aligned "OUT"). Audio thread; no
     *  allocation. An empty list sets both selectors to 0 and mutes "lim". */
    void receiveSettings(const list& settings, MillisecondTime eventTime);

    double selector(std::size_t ch) const { return selectors[ch]; }
    const list& lastSettings() const { return settingsCopies[0]; }
    LookaheadLimiter& lim() { return limiter; }
    const LookaheadLimiter& lim() const { return limiter; }

protected:
    void assignDefaults() override;
    std::span<std::vector<double>> frameBuffers() override { return limiterOutputs; }
    void processBlock(const BoundBlock& block) override;

private:
    void applyMode(const list& settings);

    LookaheadLimiter limiter;
    const std::array<ChildSlot, 1> slots{ChildSlot{"lim", &limiter}};

    std::array<list, 2> settingsCopies;  // one per inlet of the generated splitter; read by nothing
    double subtrahend = 1.0;
    double reference = 1.0;
    double mode = 0.0, reducedMode = 0.0, modeDifference = 0.0;
    std::array<double, 2> selectors{1.0, 1.0};
    std::array<std::vector<double>, 3> limiterOutputs;  // "lim" outputs 1, 2 and its gain sum
};

} // namespace Patchkit
