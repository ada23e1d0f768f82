#!/usr/bin/python3
"""The sound report: renders every factory preset (tools/soundcheck/plumora_soundcheck.cpp) and
measures what a listener would compare between reverbs.

For each preset, from the impulse response (both channels): reverberation time T30 per octave
band 63 Hz - 8 kHz and the broadband early decay time EDT, both from Schroeder's backward
integral of the energy of the two channels summed; the interaural cross-correlation of the tail
(80 ms after the first arrival to 1 s, |lag| <= 1 ms). From the response to a 2 s pink-noise
burst at -18 dBFS: the octave-band balance relative to the 1 kHz band (output power over input
power per band, both channels summed), the peak and the RMS while the burst plays.

Writes <out>/report.md (table and acceptance summary), <out>/report.csv and one PNG per preset in
<out>/plots (energy decay curves per band, and the band balance). Needs numpy, scipy and
matplotlib from Debian (scripts/bootstrap-extra soundcheck), hence the system interpreter.
"""

import argparse
import concurrent.futures
import csv
import math
import os
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy import signal  # noqa: E402
from scipy.io import wavfile  # noqa: E402

RATE = 48000
BANDS = [63, 125, 250, 500, 1000, 2000, 4000, 8000]
BALANCE_LIMIT_DB = 6.0          # band balance 125 Hz - 8 kHz against the 1 kHz band
LIMITER_PEAK_DBFS = -0.1        # the limiter's ceiling is 0 dBFS: a peak this close means it acts
NOISE_SECONDS = 2.0


def render(renderer, out, indices, extra):
    """Runs the renderer once per preset, in parallel; returns {index: (latency, name)}."""
    def one(index):
        result = subprocess.run([renderer, out, *extra, str(index)], check=True, capture_output=True, text=True)
        k, latency, name = result.stdout.strip().split("\t", 2)
        return int(k), int(latency), name

    found = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for k, latency, name in pool.map(one, indices):
            found[k] = (latency, name)
            print(f"  rendered {k:2d} {name}", flush=True)
    return found


def read(path):
    rate, data = wavfile.read(path)
    assert rate == RATE and data.ndim == 2 and data.shape[1] == 2, path
    return data.astype(np.float64)


def octave(x, centre):
    """Octave band (third-order Butterworth, edges at centre / sqrt 2 and centre * sqrt 2)."""
    sos = signal.butter(3, [centre / math.sqrt(2), centre * math.sqrt(2)], btype="bandpass", fs=RATE, output="sos")
    return signal.sosfilt(sos, x, axis=0)


def schroeder_db(x):
    """Backward-integrated energy of both channels, in dB relative to the total."""
    energy = (x ** 2).sum(axis=1)
    edc = np.cumsum(energy[::-1])[::-1]
    with np.errstate(divide="ignore"):
        return 10.0 * np.log10(edc / edc[0])


def decay_time(edc, start_db, end_db):
    """Time for 60 dB from a line fitted to the curve between start_db and end_db. When the render
    ends before end_db is reached (the last tenth is left out, where cutting the render bends the
    curve), the fit takes what there is, down to at least 10 dB, and the value is marked."""
    usable = edc[: int(len(edc) * 0.9)]
    low = max(end_db, usable.min())
    if low > start_db - 10.0:
        return math.nan, True
    region = np.where((usable <= start_db) & (usable >= low))[0]
    t = region / RATE
    slope = np.polyfit(t, usable[region], 1)[0]
    return (-60.0 / slope if slope < 0 else math.inf), low > end_db


def first_arrival(x):
    level = np.abs(x).max(axis=1)
    return int(np.argmax(level >= 0.01 * level.max()))


def iacc(x):
    """Largest normalised cross-correlation of the two channels within +-1 ms."""
    left, right = x[:, 0], x[:, 1]
    norm = math.sqrt((left ** 2).sum() * (right ** 2).sum())
    if norm == 0.0:
        return math.nan
    lags = int(0.001 * RATE)
    full = signal.correlate(left, right, mode="full", method="fft")
    centre = len(right) - 1
    return float(np.abs(full[centre - lags: centre + lags + 1]).max() / norm)


def band_powers(x):
    spectrum = np.abs(np.fft.rfft(x, axis=0)) ** 2
    power = spectrum.sum(axis=1) if spectrum.ndim == 2 else spectrum
    freqs = np.fft.rfftfreq(x.shape[0], 1.0 / RATE)
    return np.array([power[(freqs >= c / math.sqrt(2)) & (freqs < c * math.sqrt(2))].sum() for c in BANDS])


def measure(out, index, latency, name):
    stem = os.path.join(out, f"preset{index:02d}")
    impulse = read(stem + "_impulse.wav")
    pink = read(stem + "_pink.wav")
    start = first_arrival(impulse)
    tail = impulse[start:]
    row = {"index": index, "name": name, "latency": latency}
    curves = {}
    for centre in BANDS:
        edc = schroeder_db(octave(impulse, centre)[start:])
        curves[centre] = edc
        row[f"T30 {centre}"], row[f"T30 {centre} marked"] = decay_time(edc, -5.0, -35.0)
    broadband = schroeder_db(tail)
    curves["broadband"] = broadband
    edt, _ = decay_time(broadband, 0.0, -10.0)
    row["EDT"] = edt
    row["IACC"] = iacc(tail[int(0.08 * RATE): int(1.0 * RATE)])

    onset = first_arrival(pink)
    playing = pink[onset: onset + int(NOISE_SECONDS * RATE)]
    powers = band_powers(pink) / band_powers(read(os.path.join(out, "pink_input.wav")))
    reference = powers[BANDS.index(1000)]
    for centre, p in zip(BANDS, powers):
        row[f"bal {centre}"] = 10.0 * math.log10(p / reference) if p > 0 else -math.inf
    row["peak"] = 20.0 * math.log10(np.abs(pink).max())
    row["RMS"] = 20.0 * math.log10(math.sqrt((playing ** 2).mean(axis=0).max()))
    plot(out, row, curves)
    return row


def plot(out, row, curves):
    fig, (decay, balance) = plt.subplots(1, 2, figsize=(12, 4.5), gridspec_kw={"width_ratios": [3, 2]})
    colours = plt.cm.viridis(np.linspace(0.0, 0.95, len(BANDS)))
    longest = 0.0
    for centre, colour in zip(BANDS, colours):
        edc = curves[centre]
        t = np.arange(len(edc)) / RATE
        shown = edc > -80.0
        longest = max(longest, t[shown][-1] if shown.any() else 0.0)
        t30 = row[f"T30 {centre}"]
        decay.plot(t[shown], edc[shown], color=colour, lw=1.2,
                   label=f"{centre} Hz  T30 {t30:.2f} s{'*' if row[f'T30 {centre} marked'] else ''}")
    edc = curves["broadband"]
    t = np.arange(len(edc)) / RATE
    shown = edc > -80.0
    decay.plot(t[shown], edc[shown], color="black", lw=1.0, ls="--", label=f"broadband  EDT {row['EDT']:.2f} s")
    decay.set_xlim(0.0, max(0.5, longest))
    decay.set_ylim(-80.0, 2.0)
    decay.set_xlabel("time after the first arrival (s)")
    decay.set_ylabel("energy decay (dB)")
    decay.grid(alpha=0.3)
    decay.legend(fontsize=7, loc="upper right")
    decay.set_title("Energy decay curves per octave band (impulse)", fontsize=9)

    values = [row[f"bal {c}"] for c in BANDS]
    positions = np.arange(len(BANDS))
    balance.axhspan(-BALANCE_LIMIT_DB, BALANCE_LIMIT_DB, color="green", alpha=0.08)
    balance.bar(positions, values, color=["grey"] + ["tab:blue"] * (len(BANDS) - 1))
    balance.axhline(0.0, color="black", lw=0.8)
    balance.set_xticks(positions, [f"{c}" if c < 1000 else f"{c // 1000}k" for c in BANDS])
    balance.set_ylim(min(-12.0, min(values) - 2.0), max(12.0, max(values) + 2.0))
    balance.set_xlabel("octave band (Hz)")
    balance.set_ylabel("level relative to 1 kHz (dB)")
    balance.grid(axis="y", alpha=0.3)
    balance.set_title(f"Band balance (pink burst)  peak {row['peak']:.1f} dBFS, RMS {row['RMS']:.1f} dBFS",
                      fontsize=9)
    fig.suptitle(f"{row['index']:02d}  {row['name']}   IACC tail {row['IACC']:.2f}", fontsize=11)
    fig.tight_layout()
    safe = row["name"].replace("Factory/", "").replace("/", " - ")
    fig.savefig(os.path.join(out, "plots", f"{row['index']:02d} {safe}.png"), dpi=90)
    plt.close(fig)


def number(value, digits=2):
    if isinstance(value, float) and math.isnan(value):
        return "–"
    if isinstance(value, float) and math.isinf(value):
        return "∞"
    return f"{value:.{digits}f}"


def write_report(out, rows, title):
    headers = (["#", "preset"] + [f"T30 {c}" for c in BANDS] + ["EDT"] + [f"bal {c}" for c in BANDS if c != 1000]
               + ["IACC", "peak dBFS", "RMS dBFS"])
    lines = [f"# {title}", "",
             "T30 and EDT in seconds (impulse, both channels' energy; * = fitted on less than the 30 dB range "
             "because the render ended first). bal = octave band level relative to 1 kHz in dB (pink burst, "
             "output over input power). IACC of the tail 80 ms - 1 s. Peak and RMS of the response to a 2 s "
             "pink burst at -18 dBFS RMS (loudest channel).", "",
             "| " + " | ".join(headers) + " |", "|" + "---|" * len(headers)]
    for row in rows:
        cells = [str(row["index"]), row["name"].replace("Factory/", "")]
        cells += [number(row[f"T30 {c}"]) + ("*" if row[f"T30 {c} marked"] else "") for c in BANDS]
        cells += [number(row["EDT"])]
        cells += [number(row[f"bal {c}"], 1) for c in BANDS if c != 1000]
        cells += [number(row["IACC"]), number(row["peak"], 1), number(row["RMS"], 1)]
        lines.append("| " + " | ".join(cells) + " |")

    outside = [(r["name"], c, r[f"bal {c}"]) for r in rows for c in BANDS[1:]
               if abs(r[f"bal {c}"]) > BALANCE_LIMIT_DB]
    limited = [(r["name"], r["peak"]) for r in rows if r["peak"] >= LIMITER_PEAK_DBFS]
    lines += ["", "## Acceptance", "",
              f"- Band balance 125 Hz - 8 kHz within ±{BALANCE_LIMIT_DB:.0f} dB of 1 kHz: "
              + ("every preset holds." if not outside else
                 f"{len(outside)} band(s) outside: " + "; ".join(f"{n} {c} Hz {v:+.1f} dB" for n, c, v in outside)),
              f"- No preset reaches the limiter on the -18 dBFS pink burst (peak below {LIMITER_PEAK_DBFS} dBFS): "
              + ("holds, loudest peak " + number(max(r["peak"] for r in rows), 1) + " dBFS." if not limited else
                 "; ".join(f"{n} peaks at {p:.1f} dBFS" for n, p in limited))]
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "report.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)
    print("\n".join(lines[-3:]))
    return not outside and not limited


def main():
    global args
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--renderer", required=True)
    parser.add_argument("--out", default="build/soundcheck")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--impulse-seconds", type=float, default=30.0)
    parser.add_argument("--set", action="append", default=[], help="id=value applied after each preset")
    parser.add_argument("--title", default="Sound report: factory presets at 48 kHz")
    parser.add_argument("indices", nargs="*", type=int)
    args = parser.parse_args()
    os.makedirs(os.path.join(args.out, "plots"), exist_ok=True)
    extra = ["--impulse-seconds", str(args.impulse_seconds)]
    for setting in args.set:
        extra += ["--set", setting]
    indices = args.indices or list(range(38))
    found = render(args.renderer, args.out, indices, extra)
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(measure, args.out, k, *found[k]) for k in sorted(found)]
        rows = [f.result() for f in futures]
    write_report(args.out, rows, args.title + (" (" + ", ".join(args.set) + ")" if args.set else ""))
    print(f"report: {os.path.join(args.out, 'report.md')}, plots in {os.path.join(args.out, 'plots')}")


if __name__ == "__main__":
    sys.exit(main())
