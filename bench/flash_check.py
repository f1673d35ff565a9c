#!/usr/bin/env python3
"""The front end's Newton P-H flash against CoolProp's own, over every query of every example.

For each example: one run with REFSIM_FAST_FLASH_CHECK, in which every P-H query the Newton flash
answers is also flashed by CoolProp and the largest relative differences (of the solved state's T and
of each output asked) are kept; then runs with the flash on and off (the default / REFSIM_FAST_FLASH=0),
interleaved, for the whole-process time (medians) and the largest relative difference between the two
results files, over all columns and over the key outputs.

    python3 bench/flash_check.py --build build/release [--rounds 3] [--examples examples/a.json ...]
"""
import argparse
import csv
import glob
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = ("P", "h_out", "L1", "L2", "L3", "P_suc", "h_dis")


def run(refsim, model, out, env, cwd):
    start = time.perf_counter()
    subprocess.run([refsim, "run", model, "--no-progress", "-o", out], cwd=cwd, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def columns(path):
    with open(path) as f:
        rows = list(csv.reader(f))
    names = rows[0]
    data = [[float(x) if x not in ("", "nan") else float("nan") for x in r] for r in rows[1:]]
    return names, data


def largest_difference(a, b):
    na, da = columns(a)
    nb, db = columns(b)
    if na != nb or len(da) != len(db):
        return float("inf"), float("inf")
    every = key = 0.0
    for j, name in enumerate(na):
        col_a = [r[j] for r in da]
        col_b = [r[j] for r in db]
        scale = max((abs(x) for x in col_a if x == x), default=0.0) or 1.0
        d = max((abs(x - y) / scale for x, y in zip(col_a, col_b) if x == x and y == y), default=0.0)
        every = max(every, d)
        if name.split(".")[-1] in KEY:
            key = max(key, d)
    return every, key


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--examples", nargs="*")
    a = ap.parse_args()
    refsim = os.path.join(ROOT, a.build, "bin", "refsim")
    examples = a.examples or sorted(glob.glob(os.path.join(ROOT, "examples", "*.json")))
    work = tempfile.mkdtemp(prefix="refsim-flash-")
    files = os.path.join(work, "Frevalt_files")
    os.mkdir(files)
    os.symlink(os.path.join(ROOT, a.build, "lib", "libCoolProp-fast.so"), os.path.join(files, "libCoolProp.so"))
    os.symlink(os.path.realpath(os.path.join(ROOT, "Frevalt_files", "libCoolProp-real.so")),
               os.path.join(files, "libCoolProp-real.so"))
    base = dict(os.environ)
    on, off = {k: v for k, v in base.items() if k != "REFSIM_FAST_FLASH"}, dict(base, REFSIM_FAST_FLASH="0")
    print("| Example | P-H queries | by Newton | state T | outputs asked (count, largest) | results, all columns | key outputs | wall off | wall on | x |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for model in examples:
        name = os.path.splitext(os.path.basename(model))[0]
        check = os.path.join(work, name + ".check")
        run(refsim, model, os.path.join(work, name + ".check.csv"), dict(on, REFSIM_FAST_FLASH_CHECK=check), work)
        with open(check) as f:
            c = json.loads(f.readline())
        walls = {"on": [], "off": []}
        for r in range(a.rounds):
            for mode in (["on", "off"] if r % 2 == 0 else ["off", "on"]):
                walls[mode].append(run(refsim, model, os.path.join(work, "%s.%s.csv" % (name, mode)),
                                       on if mode == "on" else off, work))
        every, key = largest_difference(os.path.join(work, name + ".off.csv"), os.path.join(work, name + ".on.csv"))
        outputs = ", ".join("%s %d %.1e" % (k, v[0], v[1]) for k, v in sorted(c["outputs"].items()))
        w_off, w_on = statistics.median(walls["off"]), statistics.median(walls["on"])
        print("| %s | %d | %d | %.1e | %s | %.1e | %.1e | %.3f s | %.3f s | %.2f |" % (
            name, c["queries"], c["answered"], c["state_T"], outputs, every, key, w_off, w_on, w_off / w_on))
    return 0


if __name__ == "__main__":
    sys.exit(main())
