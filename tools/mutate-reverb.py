#!/usr/bin/env python3
"""Changes one constant or connection of the plate tank or the input diffuser at a time, rebuilds
the reverb tests and runs them; every change must make at least one test fail.

    tools/mutate-reverb.py [build dir, default build/debug] [--only SUBSTRING]... [--name NAME]...
                           [--shard K/N] [--list]

Not part of CI: each change costs a rebuild, so run it in a copy of the tree; --shard K/N takes
every N-th change from the K-th (1-based), for N copies side by side. --only (substring) and
--name (whole description) may be given several times; a change runs when any of them matches.
--list prints the descriptions and exits. The tests stop at the first
failure. The sources are restored after every change, also when the run is interrupted (Ctrl-C). Prints one line per change and exits non-zero when a change went
unnoticed or could not be applied (the source no longer holds the text it looks for).
"""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# (file, text as it stands, text after the change, what the change means)
MUTATIONS = [
    # Long blocks: delay times, each side.
    ("patch/reverb/LongTankBlock.cpp", ".inputAllpassMs = 22.58", ".inputAllpassMs = 22.68", "left long input allpass time"),
    ("patch/reverb/LongTankBlock.cpp", ".combMs = 149.6", ".combMs = 149.7", "left long comb time"),
    ("patch/reverb/LongTankBlock.cpp", ".outputAllpassMs = 60.48", ".outputAllpassMs = 60.58", "left long output allpass time"),
    ("patch/reverb/LongTankBlock.cpp", ".outputDelayMs = 125.0", ".outputDelayMs = 125.5", "left long output delay time"),
    ("patch/reverb/LongTankBlock.cpp", ".inputAllpassMs = 30.51", ".inputAllpassMs = 30.61", "right long input allpass time"),
    ("patch/reverb/LongTankBlock.cpp", ".combMs = 141.7", ".combMs = 141.8", "right long comb time"),
    ("patch/reverb/LongTankBlock.cpp", ".outputAllpassMs = 89.24", ".outputAllpassMs = 89.34", "right long output allpass time"),
    ("patch/reverb/LongTankBlock.cpp", ".outputDelayMs = 106.28", ".outputDelayMs = 106.38", "right long output delay time"),
    ("patch/reverb/LongTankBlock.cpp", ".outputAllpassMs = 60.48,\n    .outputDelayMs = 125.0",
     ".outputAllpassMs = 125.0,\n    .outputDelayMs = 60.48", "left long output allpass and output delay times swapped"),
    ("patch/reverb/LongTankBlock.cpp", ".outputAllpassMs = 89.24,\n    .outputDelayMs = 106.28",
     ".outputAllpassMs = 106.28,\n    .outputDelayMs = 89.24", "right long output allpass and output delay times swapped"),
    # Long blocks: gains, return line, noise.
    ("patch/reverb/LongTankBlock.h", "inputAllpassGain = 0.7;", "inputAllpassGain = 0.71;", "long input allpass gain"),
    ("patch/reverb/LongTankBlock.h", "outputAllpassGain = 0.5;", "outputAllpassGain = 0.51;", "long output allpass gain"),
    ("patch/reverb/LongTankBlock.h", "combFeedbackGain = 0.1;", "combFeedbackGain = 0.11;", "long comb feedback gain"),
    ("patch/reverb/LongTankBlock.h", "combInputGain = 0.1;", "combInputGain = 0.11;", "long comb input gain"),
    ("patch/reverb/LongTankBlock.h", "returnDelayMs = 0.5;", "returnDelayMs = 0.6;", "return line 0.5 ms"),
    ("patch/reverb/LongTankBlock.h", "returnLimit = 1.0;", "returnLimit = 1.5;", "return line limit"),
    ("patch/reverb/LongTankBlock.h", "combNoise{ModulationNoise::slowPole}", "combNoise{ModulationNoise::fastPole}",
     "long comb noise pole"),
    ("patch/reverb/LongTankBlock.h", "outputNoise{ModulationNoise::fastPole}", "outputNoise{ModulationNoise::slowPole}",
     "long output delay noise pole"),
    ("patch/reverb/LongTankBlock.cpp", "const double combNoiseSample = combNoise.tick();\n        const double outputNoiseSample = outputNoise.tick();",
     "const double outputNoiseSample = combNoise.tick();\n        const double combNoiseSample = outputNoise.tick();",
     "long block's two noise generators swapped"),
    # Short blocks.
    ("patch/reverb/ShortTankBlock.h", "inputAllpassGain = 0.7;", "inputAllpassGain = 0.71;", "short input allpass gain"),
    ("patch/reverb/ShortTankBlock.h", "outputAllpassGain = 0.5;", "outputAllpassGain = 0.51;", "short output allpass gain"),
    ("patch/reverb/ShortTankBlock.h", "combFeedbackGain = 0.5;", "combFeedbackGain = 0.51;", "short comb feedback gain"),
    ("patch/reverb/ShortTankBlock.h", "combInputGain = 0.1;", "combInputGain = 0.11;", "short comb input gain"),
    ("patch/reverb/ShortTankBlock.h", "combMs = 141.7;", "combMs = 141.8;", "short comb time"),
    ("patch/reverb/ShortTankBlock.h", "combDepthFactor = 3.0;", "combDepthFactor = 3.1;", "short comb depth factor"),
    ("patch/reverb/ShortTankBlock.h", "combDivisor = 20.0;", "combDivisor = 21.0;", "short comb divisor"),
    ("patch/reverb/ShortTankBlock.h", "cutoffDivisor = 1.5;", "cutoffDivisor = 1.4;", "short cutoff divisor"),
    ("patch/reverb/ShortTankBlock.h", "frontScaleFactor = 0.5;", "frontScaleFactor = 0.55;", "short front size factor"),
    ("patch/reverb/ShortTankBlock.h", "frontSizeLimit = 0.5;", "frontSizeLimit = 0.45;", "short front size limit"),
    ("patch/reverb/ShortTankBlock.h", "backSizeLimit = 0.2;", "backSizeLimit = 0.25;", "short back size limit"),
    ("patch/reverb/ShortTankBlock.h", "backScaleDivisor = 10.0;", "backScaleDivisor = 11.0;", "short back size divisor"),
    ("patch/reverb/ShortTankBlock.cpp", ".inputAllpassMs = 3.05", ".inputAllpassMs = 3.15", "left short input allpass time"),
    ("patch/reverb/ShortTankBlock.cpp", ".outputAllpassMs = 89.24", ".outputAllpassMs = 89.34", "left short output allpass time"),
    ("patch/reverb/ShortTankBlock.cpp", ".outputDelayMs = 106.28", ".outputDelayMs = 106.38", "left short output delay time"),
    ("patch/reverb/ShortTankBlock.cpp", ".inputAllpassMs = 2.26", ".inputAllpassMs = 2.36", "right short input allpass time"),
    ("patch/reverb/ShortTankBlock.cpp", ".outputAllpassMs = 80.0", ".outputAllpassMs = 81.0", "right short output allpass time"),
    ("patch/reverb/ShortTankBlock.cpp", ".outputDelayMs = 125.0", ".outputDelayMs = 126.0", "right short output delay time"),
    ("patch/reverb/ShortTankBlock.h", "noise{ModulationNoise::slowPole}", "noise{ModulationNoise::fastPole}", "short noise pole"),
    # Noise generators.
    ("patch/reverb/ModulationNoise.h", "slowPole{0.999875118184492,", "slowPole{0.999875218184492,", "slow pole radius"),
    ("patch/reverb/ModulationNoise.h", "fastPole{0.9993753055889615,", "fastPole{0.9993763055889615,", "fast pole radius"),
    ("patch/reverb/PlateTank.cpp", "return {&longLeft.firstModulation(), &longLeft.secondModulation(),",
     "return {&longLeft.secondModulation(), &longLeft.firstModulation(),", "seeding order of the left long block's generators"),
    ("patch/reverb/PlateTank.cpp", "&longRight.secondModulation(), &shortLeft.modulation(), &shortRight.modulation()}",
     "&longRight.secondModulation(), &shortRight.modulation(), &shortLeft.modulation()}", "seeding order of the short blocks"),
    # Couplers and the tank's connections.
    ("patch/reverb/TankCoupler.h", "couplingGain = 0.7;", "couplingGain = 0.71;", "coupler gain 0.7"),
    ("patch/reverb/TankCoupler.cpp", "ownInput[n] = coupledAllpass;\n        ownLowpass[n] = coupledFirstTaps;\n        otherInput[n] = coupledDelay;",
     "ownInput[n] = coupledDelay;\n        ownLowpass[n] = coupledFirstTaps;\n        otherInput[n] = coupledAllpass;", "coupler outputs 1 and 3 swapped"),
    ("patch/reverb/TankCoupler.cpp", "(inputAllpass[n] * g1) * couplingGain + (comb[n] * g2) * couplingGain",
     "(inputAllpass[n] * g1) * couplingGain + 0.0 * comb[n] * g2", "coupler drops the comb tap"),
    ("patch/reverb/PlateTank.cpp", "out[InputSumRight][i] = (in[RoomOneRight][i] + k3[i]) + j1[i];",
     "out[InputSumRight][i] = (in[RoomOneRight][i] + k1[i]) + j1[i] + 0.0 * k3[i];", "right input sum takes K1 instead of K3"),
    ("patch/reverb/PlateTank.cpp", "out[InputSumLeft][i] = (in[RoomOneLeft][i] + k1[i]) + j3[i];",
     "out[InputSumLeft][i] = (in[RoomOneLeft][i] + k1[i]) + j1[i] + 0.0 * j3[i];", "left input sum takes J1 instead of J3"),
    ("patch/reverb/PlateTank.cpp", "in[DampingCutoffHz], j2, in[LoopGain]}", "in[DampingCutoffHz], (static_cast<void>(j2), k2), in[LoopGain]}",
     "right long lowpass feed from the left coupler"),
    ("patch/reverb/PlateTank.cpp", "in[DampingCutoffHz], k2, in[LoopGain]}", "in[DampingCutoffHz], (static_cast<void>(k2), j2), in[LoopGain]}",
     "left long lowpass feed from the right coupler"),
    ("patch/reverb/PlateTank.cpp", "shortLeft.process({in[RoomTwoLeft], in[InputGainControl]",
     "shortLeft.process({in[RoomTwoRight], in[InputGainControl]", "left short block hears the right room path"),
    ("patch/reverb/PlateTank.cpp", "shortRight.process({in[RoomTwoRight], in[InputGainControl], in[SizeControl], in[ModulationDepth], in[DampingCutoffHz]}",
     "shortRight.process({in[RoomTwoRight], in[InputGainControl], in[SizeControl], in[ModulationDepth], in[SizeControl]}",
     "right short block's cutoff input"),
    ("patch/reverb/PlateTank.cpp", "longLeft.process({from[InputSumLeft], in[SizeControl], in[ModulationDepth]",
     "longLeft.process({from[InputSumLeft], in[InputGainControl], in[ModulationDepth]", "left long block's size input"),
    ("patch/reverb/PlateTank.cpp", "bankInputs[CombBank::scaleInput] = in[CombScale];", "bankInputs[CombBank::scaleInput] = in[LoopGain];",
     "comb scale input"),
    ("patch/reverb/PlateTank.cpp", "sum[i] = longTap[i] + shortTap[i];", "sum[i] = longTap[i] + 0.5 * shortTap[i];",
     "tap sums halve the short taps"),
    ("patch/reverb/PlateTank.cpp", "std::tuple{&combRight, std::size_t{7}, std::size_t{4}}",
     "std::tuple{&combRight, std::size_t{6}, std::size_t{4}}", "right bank reads the router from output 7"),
    ("patch/reverb/PlateTank.cpp", "j2, in[LoopGain]}", "j2, in[InputGainControl]}", "right long block's loop gain input"),
    ("patch/reverb/PlateTank.cpp", "longRight.process({from[InputSumRight], in[SizeControl], in[ModulationDepth]",
     "longRight.process({from[InputSumRight], in[SizeControl], in[CombScale]", "right long block's modulation depth input"),
    ("patch/reverb/PlateTank.cpp", "shortLeft.process({in[RoomTwoLeft], in[InputGainControl], in[SizeControl], in[ModulationDepth]",
     "shortLeft.process({in[RoomTwoLeft], in[InputGainControl], in[SizeControl], in[CombScale]",
     "left short block's modulation depth input"),
    # The pass-through only copies, so reading the short taps before it changes nothing: an
    # equivalent change, listed to show that it is one.
    ("patch/reverb/PlateTank.cpp", "const double* shortTap = from[PassedTaps + k];", "const double* shortTap = from[ShortLeftTaps + k];",
     "tap sums read the short taps before the pass-through"),
    # Inside the blocks.
    ("patch/reverb/LongTankBlock.cpp", "combLines.write(diffused, combed);", "combLines.write(combed, diffused);",
     "long comb lines swapped"),
    ("patch/reverb/LongTankBlock.cpp", "writeTaps(taps, n, diffused, combed, smeared, delayed);",
     "writeTaps(taps, n, combed, diffused, smeared, delayed);", "long block's first two taps swapped"),
    ("patch/reverb/LongTankBlock.cpp", "outputDelay.write(smeared);", "outputDelay.write(outputAllpassIn);",
     "long output delay takes the allpass input"),
    ("patch/reverb/ShortTankBlock.cpp", "combLines.write(diffused, combed);", "combLines.write(combed, diffused);",
     "short comb lines swapped"),
    ("patch/reverb/ShortTankBlock.cpp", "writeTaps(taps, n, diffused, combed, smeared, delayed);",
     "writeTaps(taps, n, diffused, combed, delayed, smeared);", "short block's last two taps swapped"),
    # Router and comb banks.
    ("patch/reverb/ShuffleRouter.h", "{1, 11},           // input 2 -> output 12", "{1, 10},           // input 2 -> output 12",
     "router input 2 to output 11"),
    ("patch/reverb/CombBank.cpp", ".delayFactorMs = {110.0, 160.0, 50.0, 25.0, 69.0, 80.0, 75.0}",
     ".delayFactorMs = {110.0, 161.0, 50.0, 25.0, 69.0, 80.0, 75.0}", "left comb 2 factor"),
    ("patch/reverb/CombBank.cpp", ".delayFactorMs = {110.0, 135.0, 55.0, 3.0, 35.0, 27.0, 52.0}",
     ".delayFactorMs = {110.0, 135.0, 55.0, 30.0, 35.0, 27.0, 52.0}", "right comb 4 factor 3 -> 30"),
    ("patch/reverb/CombBank.cpp", ".summedCombs = {2, 4, 5, 6},", ".summedCombs = {2, 4, 5, 5},", "left summed combs"),
    # Comb 3 then belongs to neither the direct outputs nor the sum: the bank writes past its
    # work buffers, so this one is caught by the test binary stopping, not by a wrong sample.
    ("patch/reverb/CombBank.h", "directCombs{0, 1, 3};", "directCombs{0, 1, 2};", "combs feeding outputs 1 to 3"),
    ("patch/reverb/CombBank.h", "directCombs{0, 1, 3};", "directCombs{1, 0, 3};", "combs 1 and 2 feed outputs 2 and 1"),
    ("patch/reverb/CombBank.h", "directCombs{0, 1, 3};", "directCombs{0, 3, 1};", "combs 2 and 4 feed outputs 3 and 2"),
    ("patch/reverb/CombBank.cpp", "summed[n] = -sum * outputScale;", "summed[n] = sum * outputScale;", "summed combs' sign"),
    ("patch/reverb/ShuffleRouter.h", "{6, 5}, {6, 9},", "{6, 5}, {6, 10},", "router input 7 to output 11 instead of 10"),
    ("patch/reverb/CombBank.h", "outputScale = 0.355;", "outputScale = 0.36;", "comb output scale"),
    ("patch/reverb/CombSection.h", "feedForwardGain = 0.99;", "feedForwardGain = 0.98;", "comb feed-forward gain"),
    ("patch/reverb/CombSection.h", "feedbackGain = 0.5;", "feedbackGain = 0.49;", "comb feedback gain"),
    ("patch/reverb/CombSection.h", "inputGain = 0.5;", "inputGain = 0.49;", "comb input gain"),
    # Input diffuser.
    ("patch/reverb/InputDiffuser.h", "{4.76, 0.75}", "{4.86, 0.75}", "diffuser 4.76 ms stage"),
    ("patch/reverb/InputDiffuser.h", "{3.58, 0.75}", "{3.68, 0.75}", "diffuser 3.58 ms stage"),
    ("patch/reverb/InputDiffuser.h", "{12.73, 0.625}", "{12.83, 0.625}", "diffuser 12.73 ms stage"),
    ("patch/reverb/InputDiffuser.h", "{9.3, 0.625}", "{9.4, 0.625}", "diffuser 9.3 ms stage"),
    ("patch/reverb/InputDiffuser.h", "{4.76, 0.75}, {3.58, 0.75}", "{4.76, 0.7}, {3.58, 0.75}", "diffuser first gain"),
    ("patch/reverb/InputDiffuser.h", "{12.73, 0.625}, {9.3, 0.625}", "{12.73, 0.625}, {9.3, 0.6}", "diffuser last gain"),
    ("patch/reverb/InputDiffuser.h", "{7, 6, 5, 4}, // right", "{6, 7, 5, 4}, // right", "right diffuser chain order"),
    ("patch/reverb/InputDiffuser.h", "{3, 2, 1, 0}, // left", "{3, 2, 1, 4}, // left", "left chain borrows a right section"),
]


def run(command, **kwargs):
    return subprocess.run(command, cwd=ROOT, capture_output=True, text=True, **kwargs)


def main():
    args = sys.argv[1:]
    if "--list" in args:
        for _, _, _, what in MUTATIONS:
            print(what)
        return 0
    only, names = [], []
    for flag, into in (("--only", only), ("--name", names)):
        while flag in args:
            at = args.index(flag)
            into.append(args[at + 1])
            del args[at:at + 2]
    unknown = [n for n in names if n not in {what for _, _, _, what in MUTATIONS}]
    if unknown:
        print(f"no change is called {', '.join(unknown)}")
        return 2
    shard, shards = 1, 1
    if "--shard" in args:
        at = args.index("--shard")
        shard, shards = (int(x) for x in args[at + 1].split("/"))
        del args[at:at + 2]
    build = pathlib.Path(args[0]) if args else ROOT / "build" / "debug"
    binary = build / "tests" / "test_patch_reverb"
    cache = build / "CMakeCache.txt"
    if cache.exists() and "PLUMORA_WERROR:BOOL=ON" in cache.read_text():
        # A changed connection that leaves a variable unused would not build; the changes below
        # keep every variable in use, but a new one may not.
        print(f"note: {build} builds with warnings as errors; a change that does not build is reported as such")
    caught = missed = broken = 0
    for number, (file, before, after, what) in enumerate(MUTATIONS):
        if (only or names) and not (what in names or any(o in what for o in only)):
            continue
        if number % shards != shard - 1:
            continue
        path = ROOT / file
        original = path.read_text()
        if original.count(before) != 1:
            print(f"NOT APPLIED  {what}: {file} holds the text {original.count(before)} times")
            broken += 1
            continue
        try:
            path.write_text(original.replace(before, after))
            built = run(["cmake", "--build", str(build), "-j2", "--target", "test_patch_reverb"])
            if built.returncode != 0:
                print(f"NOT BUILT    {what}")
                broken += 1
                continue
            tested = run([str(binary), "--gtest_brief=1", "--gtest_fail_fast"], timeout=900)
            failed = [line.split("]", 1)[1].strip() for line in tested.stdout.splitlines() if line.startswith("[  FAILED  ]")
                      and "," not in line and "listed below" not in line]
            if tested.returncode != 0:
                caught += 1
                # No failed test named: the binary stopped on its own (a crash, an abort).
                how = ', '.join(sorted(set(failed))[:4]) or f"the test binary ended with {tested.returncode}" + \
                    "".join(f"; {line}" for line in (tested.stdout + tested.stderr).splitlines()[-2:])
                print(f"caught       {what}: {how}")
            else:
                missed += 1
                print(f"MISSED       {what}")
        finally:
            path.write_text(original)
        sys.stdout.flush()
    print(f"{caught} caught, {missed} missed, {broken} not applied or not built")
    run(["cmake", "--build", str(build), "-j2", "--target", "test_patch_reverb"])
    return 0 if missed == 0 and broken == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
