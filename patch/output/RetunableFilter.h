#pragma once
// A filter coefficient object whose owner can follow a change of sample rate. The coefficient
// cache designs for the rate it is evaluated at; an owner that only evaluates when its settings
// arrive would keep filters designed for the old rate after the host re-prepares (a 7.5 kHz shelf
// designed at 44.1 kHz acts at about 16.3 kHz at 96 kHz). retune() designs the last design again
// at the new rate, from the settings it was made with, so settings stored since (an EQ band's
// filter type takes effect only at the next update) still wait for their turn.

#include "patch/dsp/FilterCoefficients.h"

namespace Patchkit::output {

class RetunableFilter {
public:
    explicit RetunableFilter(dsp::FilterType type = dsp::FilterType::off) noexcept : startType(type), filter(type) {}

    /** Start values: 1000 Hz, gain 1, Q 1, the start type, coefficients 0, nothing designed. */
    void reset() noexcept {
        filter = dsp::FilterCoefficients(startType);
        designed = {};
        hasDesign = false;
    }

    void setFrequency(double hz) noexcept { filter.setFrequency(hz); }
    void setGain(double linear) noexcept { filter.setGain(linear); }
    void setQ(double q) noexcept { filter.setQ(q); }
    void setFilterType(dsp::FilterType type) noexcept { filter.setFilterType(type); }
    double frequency() const noexcept { return filter.getFrequency(); }
    double gain() const noexcept { return filter.getGain(); }
    double q() const noexcept { return filter.getQ(); }
    dsp::FilterType filterType() const noexcept { return filter.getFilterType(); }

    /** The coefficient update: designs when the settings (or the rate) changed, and returns the
     *  coefficients to copy into the biquads, whether or not it designed. */
    const dsp::BiquadCoefficients& evaluate(double sampleRate) noexcept {
        if (filter.evaluate(sampleRate)) {
            designed = {filter.getFrequency(), filter.getGain(), filter.getQ(), filter.getFilterType()};
            hasDesign = true;
        }
        return filter.coefficients();
    }

    /** The last design again at sampleRate; false (nothing changes) when there was none yet. */
    bool retune(double sampleRate) noexcept {
        if (!hasDesign) return false;
        const Settings current{filter.getFrequency(), filter.getGain(), filter.getQ(), filter.getFilterType()};
        apply(designed);
        filter.evaluate(sampleRate);
        apply(current);
        return true;
    }

    const dsp::BiquadCoefficients& coefficients() const noexcept { return filter.coefficients(); }

private:
    struct Settings {
        double frequencyHz = 0.0;
        double gainLinear = 1.0;
        double q = 1.0;
        dsp::FilterType type = dsp::FilterType::off;
    };
    void apply(const Settings& s) noexcept {
        filter.setFrequency(s.frequencyHz);
        filter.setGain(s.gainLinear);
        filter.setQ(s.q);
        filter.setFilterType(s.type);
    }

    dsp::FilterType startType;
    dsp::FilterCoefficients filter;
    Settings designed;
    bool hasDesign = false;
};

} // namespace Patchkit::output
