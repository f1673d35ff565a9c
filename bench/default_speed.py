#!/usr/bin/env python3
"""The default setting's whole-process speed (the front end's Newton P-H flash), and with CoolProp's own
P-H flash (REFSIM_FAST_FLASH=0), in one interleaved run.

  - the air-cooled example (examples/air_cooled_step.json) and the evaporator example
    (examples/evaporator_air.json): whole process, real-time factor of the best and of the median of the
    rounds, with the start-up (`refsim eval`, median) beside it; the Newton flash (the default) and
    CoolProp's P-H flash, the columns alternating from round to round;
  - steady real-time factors of the air-cooled example, exact (HEOS) and tabular (the model's
    "properties": {"backend": "BICUBIC&HEOS"}): (T2 - T1) / (W2 - W1) from runs of 10x and 100x its stop
    time (--steady 10,100), medians of three.  The long runs keep the difference well above the spread of
    the start-up (the tabular backend's table load varies by more than the 2700 s between 1x and 10x cost).

    python3 bench/default_speed.py --build build/release [--rounds 5] [--steady 10,100]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd, cwd, env):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--steady", default="10,100", help="the two run lengths of the steady figures, in stop times")
    a = ap.parse_args()
    short, long_ = (float(x) for x in a.steady.split(","))
    refsim = os.path.join(ROOT, a.build, "bin", "refsim")
    work = tempfile.mkdtemp(prefix="refsim-default-")
    os.symlink(os.path.join(ROOT, "Frevalt_files"), os.path.join(work, "Frevalt_files"))
    base = {k: v for k, v in os.environ.items() if k != "REFSIM_FAST_FLASH"}
    envs = {"flash": base, "plain flash": dict(base, REFSIM_FAST_FLASH="0")}

    examples = {}
    for name in ("air_cooled_step", "evaporator_air"):
        with open(os.path.join(ROOT, "examples", name + ".json")) as f:
            m = json.load(f)
        examples[name] = (m["stop_time"], os.path.join(ROOT, "examples", name + ".json"))
    with open(os.path.join(ROOT, "examples", "air_cooled_step.json")) as f:
        tab = json.load(f)
    tab["properties"] = {"backend": "BICUBIC&HEOS"}
    tab_file = os.path.join(work, "air_cooled_tabular.json")
    with open(tab_file, "w") as f:
        json.dump(tab, f)
    # The tables are built once per machine; a first run loads them into the file cache.  The steady
    # figures are the default's.
    subprocess.run([refsim, "eval", tab_file], cwd=work, env=base, check=True, stdout=subprocess.DEVNULL)

    whole = {(n, c): [] for n in examples for c in envs}
    start = {(n, c): [] for n in examples for c in envs}
    steady = {(k, x): [] for k in ("exact", "tabular") for x in (short, long_)}
    columns = list(envs)
    for r in range(a.rounds):
        for n, (stop, model) in examples.items():
            for c in (columns if r % 2 == 0 else columns[::-1]):
                whole[(n, c)].append(timed([refsim, "run", model, "--no-progress", "-o", "out.csv"], work, envs[c]))
                start[(n, c)].append(timed([refsim, "eval", model], work, envs[c]))
        if r < 3:
            stop = examples["air_cooled_step"][0]
            for k, model in (("exact", examples["air_cooled_step"][1]), ("tabular", tab_file)):
                for x in (short, long_):
                    steady[(k, x)].append(timed([refsim, "run", model, "--no-progress", "-o", "steady.csv",
                                                 "--stop-time", str(stop * x)], work, base))

    print("| Example | P-H flash | RTF, best | RTF, median | wall, best | wall, median | start-up (eval) |")
    print("|---|---|---|---|---|---|---|")
    for n, (stop, _) in examples.items():
        for c in columns:
            w = whole[(n, c)]
            print("| %s | %s | %.0f | %.0f | %.3f s | %.3f s | %.3f s |" % (
                n, "Newton (the default)" if c == "flash" else "CoolProp's (REFSIM_FAST_FLASH=0)", stop / min(w),
                stop / statistics.median(w), min(w), statistics.median(w), statistics.median(start[(n, c)])))
        a_, b_ = statistics.median(whole[(n, "plain flash")]), statistics.median(whole[(n, "flash")])
        print("| %s | ratio | | %.2f | | | |" % (n, a_ / b_))
    stop = examples["air_cooled_step"][0]
    for k in ("exact", "tabular"):
        w1, w2 = statistics.median(steady[(k, short)]), statistics.median(steady[(k, long_)])
        print("\nSteady real-time factor, %s: %.0f (runs of %g s and %g s: %.3f s and %.3f s)" % (
            k, (long_ - short) * stop / (w2 - w1), short * stop, long_ * stop, w1, w2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
