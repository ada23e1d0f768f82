#pragma once
// HRIR sets for sample rates that have no compiled-in set: the nearest compiled-in set,
// resampled. Each response is taken as the band-limited continuous response its samples stand
// for, low-pass filtered below half the lower of the two rates (so nothing folds back when the
// rate goes down, and no image appears when it goes up) and sampled at the new rate over the same
// duration. Positions and grid table stay those of the source, and so do the diffuse-field
// flatness and, through the engine's 44100 / rate output factor, the loudness in the band both
// rates carry.
//
// The responses keep the level the reader's normalisation gave the source (each ear's loudest
// sample 0.9 at the source's rate) rather than being brought to a peak of 0.9 again: a response
// low-passed for a low rate has a lower, broader peak, and scaling it back up would make the set
// louder than every other (16 dB at 8 kHz).
//
// Preparation only: deriving allocates and takes tens of milliseconds (see bench/README.md).

#include <numkit/hrirtools>

#include <cstdint>
#include <span>

namespace Sandrel {

class SetResampler {
public:
    /** The rates a set is derived for; outside them a rate without a set stays silent. */
    static constexpr std::int32_t lowestRate = 8000;
    static constexpr std::int32_t highestRate = 384000;
    /** The filter keeps this fraction of the lower rate (and at most the audible band) as it
        was, and stops everything from half that rate on. */
    static constexpr double passbandFraction = 0.45;
    static constexpr double audibleLimitHz = 20000.0;
    /** Attenuation of what would fold back or image, in decibels. */
    static constexpr double stopbandAttenuationDb = 90.0;

    /** Of `rates`, the one a set for `rate` is best derived from: the nearest by ratio, so that
        the least is invented or thrown away; on a tie the higher. 0 when `rates` is empty. */
    static std::int32_t nearestRate(std::int32_t rate, std::span<const std::int32_t> rates) noexcept;

    /** Taps of a response of `taps` taps at `fromRate` over the same duration at `toRate`. */
    static std::uint64_t tapsAt(std::uint64_t taps, std::int32_t fromRate, std::int32_t toRate) noexcept;

    /** The loaded set `source` resampled to `rate`, checked as a set read from a stream is and
        loaded. Throws std::invalid_argument for a source that is not loaded or a rate outside
        lowestRate ... highestRate, and numkit::failure as the reader's checks do. */
    static numkit::hrirtools resample(const numkit::hrirtools& source, std::int32_t rate);
};

} // namespace Sandrel
