#!/usr/bin/python3
"""Where the band balance comes from: the octave-band balance (relative to 1 kHz) of each stage's
signal, from the taps that `plumora-soundcheck --taps` keeps for the pink burst.

For every preset asked for, prints one row per stage: the stage's own contribution (its output
balance minus its input's) and the balance so far, at 125 Hz, 250 Hz, 4 kHz and 8 kHz. Where a
stage is a fixed filter, the row also gives what its formula predicts for the signal it really
received (the measured input spectrum times the filter's power response), so a stage that does
not do what its formula says stands out. The output stage is followed filter by filter: its Style
filter and EQ bands are recomputed here from the Style value and band lists (not from the
coefficients the code used), applied to the measured wet signal, and compared with the shaped
output.

    /usr/bin/python3 tools/soundcheck/stages.py <folder written with --taps> <preset index>...

The tables of matrix cells, allpass delays, cross-feed settings and EQ bands below are the factory
settings for Sphere keys 1 and 2, the two the factory presets use; the Style filter is designed for
the preset's Style value with the range of type 0, the only type the patch selects.
"""

import math
import sys

import numpy as np
from scipy import signal
from scipy.io import wavfile

RATE = 48000
BANDS = [125, 250, 1000, 4000, 8000]
SHOWN = [125, 250, 4000, 8000]


def band_power_from_spectrum(power, freqs):
    return np.array([power[(freqs >= c / math.sqrt(2)) & (freqs < c * math.sqrt(2))].sum() for c in BANDS])


def spectrum(x):
    """Power spectrum summed over the given channels (columns)."""
    return (np.abs(np.fft.rfft(x, axis=0)) ** 2).sum(axis=1)


def balance(power, freqs):
    p = band_power_from_spectrum(power, freqs)
    return 10.0 * np.log10(p / p[BANDS.index(1000)])


def one_pole_power(a, freqs):
    """|H|^2 of y = a x + (1 - a) y[n-1]."""
    w = 2.0 * math.pi * freqs / RATE
    b = 1.0 - a
    return a * a / (1.0 - 2.0 * b * np.cos(w) + b * b)


def biquad_response(c, freqs):
    z = np.exp(-1j * 2.0 * math.pi * freqs / RATE)
    return (c[0] + c[1] * z + c[2] * z * z) / (1.0 + c[3] * z + c[4] * z * z)


def interpolated_delay(delay, freqs):
    """z^-D of a delay line read with linear interpolation between its two neighbouring samples."""
    z = np.exp(-1j * 2.0 * math.pi * freqs / RATE)
    whole = math.floor(delay)
    frac = delay - whole
    return z ** whole * ((1.0 - frac) + frac * z)


def allpass_section(ms, gain, freqs):
    """y[n] = x[n-D] - g x[n] + g y[n-D], both reads interpolated."""
    d = interpolated_delay(ms * RATE * 0.001, freqs)
    return (d - gain) / (1.0 - gain * d)


def filtered(x, response):
    """x (samples by channels) through a response given on the rfft grid of its length."""
    return np.fft.irfft(np.fft.rfft(x, axis=0) * response[:, None], n=x.shape[0], axis=0)


# Gain matrix cells per Sphere key, (row, column): gain, and the chains' allpass delay factors (ms per
# unit of the size control) and cross-feed settings (cutoff Hz, gain); loop time 1 ms everywhere.
MATRICES = {
    1: {"A": {(0, 1): 0.501187, (1, 0): 0.707946, (2, 1): 1, (4, 1): 0.707946, (5, 0): 0.501187, (6, 0): 1},
        "B": {(0, 0): 1, (1, 1): 0.354813, (3, 1): 0.501187, (4, 0): 0.354813, (5, 1): 1, (7, 0): 0.501187},
        "C": {(2, 0): 0.251189, (3, 0): 0.501187, (6, 1): 0.251189, (7, 1): 0.501187}},
    2: {"A": {(1, 0): 1, (4, 1): 1},
        "B": {(0, 0): 1, (1, 1): 0.354813, (3, 1): 0.501187, (4, 0): 0.354813, (5, 1): 1, (7, 0): 0.501187},
        "C": {(0, 1): 0.398107, (2, 0): 0.595662, (3, 0): 0.501187, (5, 0): 0.398107, (6, 1): 0.595662,
              (7, 1): 0.501187}},
}
ALLPASS_FACTORS = {1: {"A": 0, "B": 17, "C": 25}, 2: {"A": 0, "B": 28, "C": 44}}
CROSS_FEED = {1: {"A": (1500, 0.354813), "B": (1500, 0.281838), "C": (1500, 0.446684)},
              2: {"A": (3000, 0.446684), "B": (3000, 0.354813), "C": (3000, 0.562341)}}


def cross_feed(pair, cutoff, gain, freqs):
    """The chain's two channels plus the network's crossed signal, for a 1 ms loop and 1 ms cross
    delay (whole samples at 48 kHz): a = -0.5 (z^-L in2 + z^-(L+C) b), b = -0.5 (z^-L in1 + z^-(L+C) a),
    each output the one-pole lowpass of a or b times the gain."""
    z = np.exp(-1j * 2.0 * math.pi * freqs / RATE)
    loop = z ** round(RATE * 0.001)
    cross = z ** round(RATE * 0.001)
    x1, x2 = np.fft.rfft(pair[:, 0]), np.fft.rfft(pair[:, 1])
    # a = -0.5 loop x2 - 0.5 loop cross b ; b = -0.5 loop x1 - 0.5 loop cross a
    k = loop * cross
    a = (-0.5 * loop * x2 + 0.25 * k * loop * x1) / (1.0 - 0.25 * k * k)
    b = (-0.5 * loop * x1 + 0.25 * k * loop * x2) / (1.0 - 0.25 * k * k)
    c = math.exp(-2.0 * math.pi * cutoff / RATE)
    lowpass = (1.0 - c) / (1.0 - c * z)
    n = pair.shape[0]
    return np.stack([pair[:, 0] + np.fft.irfft(gain * lowpass * a, n=n),
                     pair[:, 1] + np.fft.irfft(gain * lowpass * b, n=n)], axis=1)


# --- the output stage's filters, designed from their settings as the product's documents say ---

def style_coefficients(x):
    """First-stage tilt for the designer input x (Style value scaled and offset): levels
    [e0, e1, e2, e3] = [-3 - 0.057|x|, 0.12x, -3, 0.12x - 6] dB; a 1 kHz shelf between e2 and e3
    and a 250 Hz shelf between e1 and e2, each the prewarped bilinear first-order shelf."""
    e0, e1, e2, e3 = -3.0 - 0.057 * abs(x), 0.12 * x, -3.0, 0.12 * x - 6.0
    k1 = math.tan(math.pi * 1000.0 / RATE)
    k2 = math.tan(math.pi * 250.0 / RATE)
    f = 10 ** (0.05 * (e2 - e3))
    u = k1 / math.sqrt(f)
    w, v, r = (u - 1) / (1 + u), (f * u - 1) / (1 + f * u), (f * u + 1) / (1 + u)
    e = 10 ** (0.05 * (e1 - e2))
    o = k2 / math.sqrt(e)
    m, l, s = (o - 1) / (1 + o), (o * e - 1) / (1 + o * e), (o * e + 1) / (1 + o)
    g0 = s * 10 ** (0.05 * e3) * r
    g = 10 ** (0.05 * e0)
    return [g * g0, g * (l + v) * g0, g * v * l * g0, m + w, m * w]


def cookbook(kind, f, gain_db, q):
    """Lowpass (0), highpass (1), peaking (4), low shelf (5) and high shelf (6) of the audio-EQ
    cookbook, normalised."""
    a = math.sqrt(10 ** (gain_db / 20.0))
    w = 2.0 * math.pi * min(max(f, 1.0), RATE / 2) / RATE
    s, c = math.sin(w), math.cos(w)
    alpha = 0.5 * s / q
    if kind in (0, 1):
        sign = 1 if kind == 0 else -1
        b = [(1 - sign * c) / 2, sign * (1 - sign * c), (1 - sign * c) / 2]
        d = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == 4:
        b = [1 + alpha * a, -2 * c, 1 - alpha * a]
        d = [1 + alpha / a, -2 * c, 1 - alpha / a]
    else:
        t = math.sqrt(max((a * a + 1) / q - (a - 1) ** 2, 0.0)) * s
        if kind == 5:
            b = [a * ((a + 1) - (a - 1) * c + t), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - t)]
            d = [(a + 1) + (a - 1) * c + t, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - t]
        else:
            b = [a * ((a + 1) + (a - 1) * c + t), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - t)]
            d = [(a + 1) - (a - 1) * c + t, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - t]
    return [b[0] / d[0], b[1] / d[0], b[2] / d[0], d[1] / d[0], d[2] / d[0]]


# The factory EQ band settings per Sphere key: (mid type, Hz, dB, Q), (side type, Hz, dB, Q).
EQ_BANDS = {
    1: [((5, 150, 0, 1), (5, 150, 5, 1)), ((4, 500, -5, 1.5), (4, 500, 0, 1)), ((6, 7500, 0, 1), (6, 7500, 11, 1))],
    2: [((5, 150, 0, 1), (5, 150, 5, 1)), ((4, 500, -5, 1.5), (4, 500, 0, 1.5)), ((6, 7500, 0, 1), (6, 7500, 11, 1))],
}


def read_taps(folder, index):
    stem = f"{folder}/preset{index:02d}_taps"
    names, coefficients, values = [], {}, {}
    for row in open(stem + ".txt"):
        kind, name, *rest = row.rstrip("\n").split("\t")
        if kind == "tap":
            names.append(name)
        elif kind == "biquad":
            coefficients[name] = [float(v) for v in rest]
        else:
            values[name] = float(rest[0])
    rate, data = wavfile.read(stem + ".wav")
    assert rate == RATE and data.shape[1] == len(names)
    return {name: data[:, k].astype(np.float64) for k, name in enumerate(names)}, coefficients, values


def group(taps, *names):
    return np.stack([taps[n] for n in names], axis=1)


def report(folder, index):
    taps, coefficients, values = read_taps(folder, index)
    # Chain B's allpass delay factor tells the Sphere key (7, 17, 28, 35 ms for keys 0 to 3).
    sphere_key = {7.0: 0, 17.0: 1, 28.0: 2, 35.0: 3}[values["chain B delay factor"]]
    if sphere_key not in MATRICES:
        print(f"preset {index}: Sphere key {sphere_key} is not in this script's tables")
        return
    n = len(taps["input L"])
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    spectra = {}

    def sp(name, *channels):
        spectra[name] = spectrum(group(taps, *channels))
        return spectra[name]

    sp("input", "input L", "input R")
    sp("damp1", "damp1 L", "damp1 R")
    sp("room1", "room1 L", "room1 R")
    sp("room2", "room2 L", "room2 R")
    sp("rooms", "room1 L", "room1 R", "room2 L", "room2 R")
    sp("tank", *[f"tank {k}" for k in range(1, 9)])
    sp("matrices", *[f"matrix {c} {s}" for c in "ABC" for s in "LR"])
    sp("allpasses", *[f"allpass {c} {s}" for c in "ABC" for s in "LR"])
    sp("binaural", *[f"gated {c} {s}" for c in "ABC" for s in "LR"])
    sp("crossfed", *[f"crossfed {c} {s}" for c in "ABC" for s in "LR"])
    sp("wet", "wet L", "wet R")
    sp("shaped", "shaped L", "shaped R")

    cutoff = values["damping cutoff"]
    a1 = min(max(1 - math.exp(-2 * math.pi * cutoff / RATE), 1e-5), 0.99999)
    a2 = min(max(1 - math.exp(-2 * math.pi * cutoff / 1.8 / RATE), 1e-5), 0.99999)

    # Output stage, recomputed from the settings on the measured wet signal.
    wet = group(taps, "wet L", "wet R")
    # Designer input: Style -50..50 as s = 0..1, scale 1 (55 down to 0), plus 24.4.
    x = 55.0 * (1.0 - (values["style parameter"] + 50.0) / 100.0) + 24.4
    style = style_coefficients(x)
    styled = signal.lfilter(style[:3], [1.0, *style[3:]], wet, axis=0)
    band_state = styled
    bands = EQ_BANDS[sphere_key]
    for mid, side in bands:
        m = 0.707 * (band_state[:, 0] + band_state[:, 1])
        s = 0.707 * (band_state[:, 0] - band_state[:, 1])
        cm, cs = cookbook(*mid), cookbook(*side)
        m = signal.lfilter(cm[:3], [1.0, *cm[3:]], m)
        s = signal.lfilter(cs[:3], [1.0, *cs[3:]], s)
        band_state = np.stack([0.707 * (m + s), 0.707 * (m - s)], axis=1)
    spectra["styled (formula)"] = spectrum(styled)
    spectra["EQ (formula)"] = spectrum(band_state)
    # The user EQ at its defaults: 20 Hz highpass and 20 kHz lowpass, Q 0.7 (the mid band at 0 dB
    # passes the signal unchanged).
    for design in (cookbook(1, 20, 0, 0.7), cookbook(0, 20000, 0, 0.7)):
        band_state = signal.lfilter(design[:3], [1.0, *design[3:]], band_state, axis=0)
    spectra["user EQ (formula)"] = spectrum(band_state)

    size = values["size control"]
    blur = np.ones(len(freqs), dtype=complex)
    for ms, g in ((4.76, 0.75), (3.58, 0.75), (12.73, 0.625), (9.3, 0.625)):
        blur *= allpass_section(ms, g, freqs)
    formulas = {"room1": spectrum(filtered(group(taps, "damp1 L", "damp1 R"), blur))}
    tank = group(taps, *[f"tank {k}" for k in range(1, 9)])
    matrices, delayed, crossed = [], [], []
    for chain in "ABC":
        cells = MATRICES[sphere_key][chain]
        pair = np.stack([sum(g * tank[:, r] for (r, c), g in cells.items() if c == col) for col in (0, 1)], axis=1)
        matrices.append(pair)
        factor = ALLPASS_FACTORS[sphere_key][chain]
        delay = max(factor * size * RATE * 0.001, 1.0)
        measured = group(taps, f"matrix {chain} L", f"matrix {chain} R")
        delayed.append(filtered(measured, interpolated_delay(delay, freqs)))
        crossed.append(cross_feed(group(taps, f"gated {chain} L", f"gated {chain} R"), *CROSS_FEED[sphere_key][chain],
                                  freqs))
    formulas["matrices"] = spectrum(np.concatenate(matrices, axis=1))
    formulas["allpasses"] = spectrum(np.concatenate(delayed, axis=1))
    formulas["crossfed"] = spectrum(np.concatenate(crossed, axis=1))
    formulas["damp1"] = spectra["input"] * one_pole_power(a1, freqs)
    formulas["room2"] = spectra["input"] * one_pole_power(a2, freqs)

    b = {k: balance(v, freqs) for k, v in spectra.items()}
    f = {k: balance(v, freqs) for k, v in formulas.items()}
    rows = [
        ("Damp~[1] one-pole", "damp1", "input"),
        ("Blur~ allpasses (interpolated reads)", "room1", "damp1"),
        ("Damp~ one-pole (cutoff / 1.8)", "room2", "input"),
        ("both room paths (tank input)", "rooms", "input"),
        ("plate tank", "tank", "rooms"),
        ("gain matrices", "matrices", "tank"),
        ("allpass pairs (interpolated delays)", "allpasses", "matrices"),
        ("binaural + gates", "binaural", "allpasses"),
        ("cross-feed diffusers", "crossfed", "binaural"),
        ("chain sum (wet)", "wet", "crossfed"),
        ("Style filter (formula)", "styled (formula)", "wet"),
        ("EQ bands (formula)", "EQ (formula)", "styled (formula)"),
        ("user EQ (formula)", "user EQ (formula)", "EQ (formula)"),
        ("contour, gains, limiter (rest)", "shaped", "user EQ (formula)"),
        ("whole output stage", "shaped", "wet"),
    ]
    print(f"preset {index}: Sphere key {sphere_key}, Style {values['style parameter']:g}, damping cutoff "
          f"{cutoff:.1f} Hz, loop gain {values['loop gain']:.3f}, size {values['size control']:.3f}")
    head = "  ".join(f"{c:>6}" for c in SHOWN)
    print(f"  {'stage':38} | own: {head} | so far: {head} | formula: {head}")

    def cells(v):
        return "  ".join(f"{v[BANDS.index(c)]:+6.1f}" for c in SHOWN)

    for label, stage, before in rows:
        own = b[stage] - b[before]
        so_far = b[stage] - b["input"]
        # What the stage's formula gives for the input it really had, as the stage's own part.
        predicted = cells(f[stage] - b[before]) if stage in f else ""
        print(f"  {label:38} | own: {cells(own)} | so far: {cells(so_far)} | formula: {predicted}")
    # The code's own Style coefficients against the formula's.
    code = coefficients.get("style 1")
    if code:
        print("  Style coefficients, code:   " + " ".join(f"{v:+.9f}" for v in code))
        print("  Style coefficients, design: " + " ".join(f"{v:+.9f}" for v in style))
    for band in (1, 2, 3):
        for ch in (1, 2):
            name = f"eq band {band} ch{ch}"
            if name in coefficients:
                design = cookbook(*bands[band - 1][ch - 1])
                worst = max(abs(u - v) for u, v in zip(coefficients[name], design))
                print(f"  {name}: " + " ".join(f"{v:+.6f}" for v in coefficients[name])
                      + f"  |code - cookbook| <= {worst:.1e}"
                      + f"  out {values[f'eq band {band} output selector ch{ch}']:.0f}"
                      + f" proc {values[f'eq band {band} processed selector ch{ch}']:.0f}"
                      + f" in {values[f'eq band {band} filter input selector ch{ch}']:.0f}"
                      + f" ms-muted {values[f'eq band {band} mid-side muted']:.0f}")


def main():
    folder = sys.argv[1]
    for arg in sys.argv[2:]:
        report(folder, int(arg))


if __name__ == "__main__":
    main()
