/*
 * Models the left ear's response on a spherical head from geometry alone. The direction is reduced
 * to one angle from the ear's axis, which sets both the delay of a bandlimited impulse and the
 * gain of the first-order filter run over it. Directions with equal angles, such as front and
 * back, therefore give equal responses.
 */
#include "SphereHeadModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumora::hrirgen {

namespace {

constexpr double degreesToRadians = std::numbers::pi / 180.0;

}  // namespace

double SphereHeadModel::travelDelaySeconds(double incidenceRadians) {
    const double radiusSeconds = headRadiusMetres / speedOfSoundMetresPerSecond;
    const double halfPi = std::numbers::pi / 2.0;
    // The path is straight up to 90 degrees and follows the surface beyond; both branches give
    // about 0.255 ms there, so the delay has no jump.
    if (incidenceRadians < halfPi)
        return radiusSeconds * (1.0 - std::cos(incidenceRadians));
    return radiusSeconds * (1.0 + incidenceRadians - halfPi);
}

double SphereHeadModel::shadowGain(double incidenceRadians) {
    // At 150 degrees the cosine is -1, giving 1.05 - 0.95 = 0.1. Beyond that the gain rises again,
    // to about 0.28 at 180 degrees.
    const double ratio = incidenceRadians / (deepestShadowDegrees * degreesToRadians);
    return (1.0 + minimumShadowGain / 2.0) + (1.0 - minimumShadowGain / 2.0) * std::cos(ratio * std::numbers::pi);
}

std::vector<double> SphereHeadModel::leftEarResponse(double azimuthDegrees, double elevationDegrees,
                                                     double sampleRateHz, std::size_t length, double startSamples,
                                                     const BandlimitedKernel& kernel) const {
    // The left ear's axis is +y; the source direction's y component is the cosine of the angle
    // between them.
    const double towardEar = std::cos(elevationDegrees * degreesToRadians) * std::sin(azimuthDegrees * degreesToRadians);
    const double incidence = std::acos(std::clamp(towardEar, -1.0, 1.0));

    const double arrival = startSamples + travelDelaySeconds(incidence) * sampleRateHz;
    std::vector<double> impulse(length);
    for (std::size_t n = 0; n < length; ++n)
        impulse[n] = kernel(static_cast<double>(n) - arrival);

    // H(s) = (alpha·s + 2·w0) / (s + 2·w0), w0 = c / a, through the bilinear transform.
    const double twoW0 = 2.0 * speedOfSoundMetresPerSecond / headRadiusMetres;
    const double k = 2.0 * sampleRateHz;
    const double alpha = shadowGain(incidence);
    // Dividing by twoW0 + k makes the leading feedback coefficient 1. The gain is 1 at DC whatever
    // alpha is, and alpha at the Nyquist frequency.
    const double b0 = (twoW0 + alpha * k) / (twoW0 + k);
    const double b1 = (twoW0 - alpha * k) / (twoW0 + k);
    const double a1 = (twoW0 - k) / (twoW0 + k);

    std::vector<double> response(length);
    double previousIn = 0.0;
    double previousOut = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double out = b0 * impulse[n] + b1 * previousIn - a1 * previousOut;
        previousIn = impulse[n];
        previousOut = out;
        response[n] = out;
    }
    return response;
}

}  // namespace plumora::hrirgen
