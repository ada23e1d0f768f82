#include "patch/GlobalTransport.h"

#include <cmath>

namespace Patchkit {

namespace {

constexpr double ticksPerQuarter = 480.0;
// Milliseconds x beats per minute x this = beats.
constexpr double beatsPerMillisecondMinute = 0.008 / ticksPerQuarter;

double ticksPerBeat(double denominator) { return 4.0 / denominator * ticksPerQuarter; }

// Moves whole beats out of u into k until u is at most one beat. Done by division rather than
// by repeated subtraction, so a huge tick count returns at once.
void carryTicks(double& u, double& k, double tpb) {
    if (!(u > tpb)) return;
    const double whole = std::ceil(u / tpb) - 1.0;
    u -= whole * tpb;
    k += whole;
    if (u > tpb) {  // rounding in the division
        u -= tpb;
        k += 1.0;
    }
}

bool finite(std::initializer_list<double> values) {
    for (const double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

} // namespace

double GlobalTransport::sampleIndex(const TransportBlock& block, MillisecondTime t) {
    const double ahead = t - block.now;
    // Cut toward zero, unlike the rounding of event offsets.
    return std::trunc((ahead > 0.0 ? ahead : 0.0) * block.sampleRate * 0.001);
}

double GlobalTransport::signalAt(const TransportBlock& block, std::span<const double> signal, double last,
                                 MillisecondTime t) {
    const double i = sampleIndex(block, t);
    if (i < static_cast<double>(block.frames) && i < static_cast<double>(signal.size())) {
        return signal[static_cast<std::size_t>(i)];
    }
    return last;
}

double GlobalTransport::beatTimeAt(const TransportBlock& block, MillisecondTime t) const {
    // The last anchor whose time is not after t; the first when none is.
    std::size_t anchor = 0;
    for (std::size_t k = 2; k + 1 < beatTimeChanges.length(); k += 2) {
        if (beatTimeChanges[k + 1] > t) break;
        anchor = k;
    }
    double beatTime = beatTimeChanges[anchor];
    if (signalAt(block, block.stateSignal, state, t) != 0.0) {
        beatTime += (t - beatTimeChanges[anchor + 1]) * signalAt(block, block.tempoSignal, tempo, t) *
                    beatsPerMillisecondMinute;
    }
    return beatTime;
}

std::array<double, 2> GlobalTransport::timeSignatureAt(MillisecondTime t) const {
    std::size_t found = 0;
    for (std::size_t k = 3; k + 2 < timeSignatureChanges.length(); k += 3) {
        if (timeSignatureChanges[k + 2] > t) break;
        found = k;
    }
    return {timeSignatureChanges[found], timeSignatureChanges[found + 1]};
}

bool GlobalTransport::tempoEvent(const TransportBlock& block, MillisecondTime t, double newTempo) {
    return changeSignal(block, t, newTempo, block.tempoSignal, tempo, tempoNeedsRefill);
}

bool GlobalTransport::transportEvent(const TransportBlock& block, MillisecondTime t, double newState) {
    return changeSignal(block, t, newState, block.stateSignal, state, stateNeedsRefill);
}

bool GlobalTransport::changeSignal(const TransportBlock& block, MillisecondTime t, double value,
                                   std::span<double> signal, double& last, bool& needsRefill) {
    if (!finite({t, value}) || value == signalAt(block, signal, last, t)) return false;
    // Anchored with what was in force until now: a start anchors the stopped beat time, a stop
    // the beat time reached while running, a tempo change the beat time at the old tempo.
    const double beatTime = beatTimeAt(block, t);
    beatTimeChanges.push(beatTime);
    beatTimeChanges.push(t);
    const std::size_t end = std::min<std::size_t>(block.frames, signal.size());
    for (auto i = static_cast<std::size_t>(sampleIndex(block, t)); i < end; ++i) signal[i] = value;
    last = value;
    needsRefill = true;
    return true;
}

bool GlobalTransport::beatTimeEvent(const TransportBlock& block, MillisecondTime t, double beatTime) {
    if (!finite({t, beatTime})) return false;
    const double current = beatTimeAt(block, t);
    // A jump of at most 0.001 beats is recorded but not worth telling the members about.
    const bool jumped = std::fabs(beatTime - current) > 0.001;
    beatTimeChanges.push(jumped ? beatTime : current);
    beatTimeChanges.push(t);
    return jumped;
}

bool GlobalTransport::timeSignatureEvent(const TransportBlock& block, MillisecondTime t, std::int64_t numerator,
                                         std::int64_t denominator) {
    // A count of zero or less beats, or beats of no length, names no bar.
    if (!std::isfinite(t) || numerator < 1 || denominator < 1) return false;
    const double n = static_cast<double>(numerator);
    const double d = static_cast<double>(denominator);
    const auto [p, q] = timeSignatureAt(t);
    if (n == p && d == q) return false;

    // The current position in the old signature.
    const double b = beatTimeAt(block, t);
    const double x = 0.25 * q * b + barOffset;
    const double tq = ticksPerBeat(q);
    double bars = std::trunc(x / p);
    const double rem = x - bars * p;
    double beatIndex = 0.0;
    double ticks = 0.0;
    if (x >= 0.0) {
        beatIndex = std::trunc(rem);
        ticks = (rem - beatIndex) * tq;
    } else if (rem != 0.0) {
        bars -= 1.0;
        const double r = std::trunc(rem);
        ticks = (rem - r) * tq;
        beatIndex = p + r;
        if (ticks != 0.0) {
            ticks += tq;
            beatIndex -= 1.0;
        }
    }
    placeBar(bars + 1.0, beatIndex + 1.0, ticks, n, d, b);

    timeSignatureChanges.push(n);
    timeSignatureChanges.push(d);
    timeSignatureChanges.push(t);
    return true;
}

bool GlobalTransport::bbuEvent(const TransportBlock& block, MillisecondTime t, double bars, double beats,
                               double units) {
    if (!finite({t, bars, beats, units})) return false;
    const auto [n, d] = timeSignatureAt(t);
    placeBar(bars, beats, units, n, d, beatTimeAt(block, t));
    return true;
}

void GlobalTransport::placeBar(double bar, double beat, double ticks, double n, double d, double b) {
    const double tpb = ticksPerBeat(d);
    double k = beat - 1.0;
    double u = ticks;
    carryTicks(u, k, tpb);
    barOffset = u / tpb + (bar - 1.0) * n + k - 0.25 * d * b;
}

} // namespace Patchkit
