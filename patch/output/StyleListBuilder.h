#pragma once
// "p_obj-6": keeps the Style level list [overall gain, low level, mid level, high level] (dB) and
// updates it from the Style filter value x (inlet 2) and from the start-up value (inlet 1). Every
// update is handed over to the designer at once, so one Style value designs three times, the
// last time from the complete list. After start-up, x gives
//   [-3 - 0.057 |x|, 0.12 x, -3, 0.12 x - 6].

#include "patch/PatcherBase.h"

#include <array>
#include <span>

namespace Patchkit {

class StyleListBuilder final : public PatcherBase {
public:
    /** Receives the list after every update, at the builder's time. */
    class Listener {
    public:
        virtual void styleLevelsChanged(std::span<const double> levels, MillisecondTime time) = 0;

    protected:
        ~Listener() = default;
    };

    static constexpr std::array<double, 4> startLevelsDb{-12.0, 0.0, -3.0, -6.0};
    static constexpr double slope = 0.12;            // dB of low and high level per unit of x
    static constexpr double highLevelOffsetDb = 6.0;
    static constexpr double lowLevelFactor = 1.0;
    static constexpr double styleTermFactor = -0.057;
    static constexpr double gainOffsetDb = 12.0;
    static constexpr double startupSlope = 0.12;     // level offset per unit of the start-up value

    StyleListBuilder() : PatcherBase(PatcherShape{}) {}
    void setListener(Listener* listener) { levelListener = listener; }

    /** Inlet 2, p_28_in2_number_set: the high level, the low level, then the overall gain. */
    void p_28_in2_number_set(double x);
    /** Inlet 1: the start-up value sets the level offset, then the overall gain. */
    void startupValueSet(double value);

    const std::array<double, 4>& levels() const { return levelsDb; }
    double levelOffset() const { return levelOffsetDb; }

protected:
    void assignDefaults() override;

private:
    void handOver();

    Listener* levelListener = nullptr;
    std::array<double, 4> levelsDb = startLevelsDb;
    double levelOffsetDb = 0.0;  // L
    double styleTermDb = 0.0;    // T
};

} // namespace Patchkit
