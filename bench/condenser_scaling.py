#!/usr/bin/env python3
"""N uncoupled condensers in one model: the run part's cost against one condenser's, for BDF's coloured
Jacobian and for CVODE's dense one.

The model is examples/air_cooled_step.json with its condenser copied N times onto the same sources (so
the copies share no state).  The run part is the whole process of the full run less that of the same
model run for a moment (--stop-time 1e-6: loading, CoolProp, initialisation, the first rows), medians
over the rounds; every round runs every (N, Jacobian) pair in a rotating order.  It also checks that the
coloured and the dense Jacobian give byte-identical results files.

    python3 bench/condenser_scaling.py --build build/release [--rounds 5] [--counts 1,2,4,8]
"""
import argparse
import copy
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def model_with(n):
    with open(os.path.join(ROOT, "examples", "air_cooled_step.json")) as f:
        m = json.load(f)
    cond = m["blocks"].pop("cond")
    conns = [c for c in m["connections"] if not c["to"].startswith("cond:")]
    to_cond = [c for c in m["connections"] if c["to"].startswith("cond:")]
    for i in range(n):
        name = "cond%d" % (i + 1)
        m["blocks"][name] = copy.deepcopy(cond)
        for c in to_cond:
            conns.append({"from": c["from"], "to": name + c["to"][4:]})
    m["connections"] = conns
    m["output"]["file"] = "results.csv"
    return m


def wall(cmd, cwd):
    """Wall-clock and CPU (user + system) seconds of one whole process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return elapsed, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--counts", default="1,2,4,8")
    a = ap.parse_args()
    refsim = os.path.join(ROOT, a.build, "bin", "refsim")
    counts = [int(x) for x in a.counts.split(",")]
    work = tempfile.mkdtemp(prefix="refsim-scaling-")
    os.symlink(os.path.join(ROOT, "Frevalt_files"), os.path.join(work, "Frevalt_files"))
    for n in counts:
        with open(os.path.join(work, "n%d.json" % n), "w") as f:
            json.dump(model_with(n), f)
    jacobians = ["coloured", "dense"]
    cases = [(n, j) for n in counts for j in jacobians]
    full = {c: [] for c in cases}
    start = {c: [] for c in cases}
    for r in range(a.rounds):
        k = r % len(cases)
        for n, j in cases[k:] + cases[:k]:
            base = [refsim, "run", "n%d.json" % n, "--no-progress", "--jacobian", j]
            full[(n, j)].append(wall(base + ["-o", "n%d.%s.csv" % (n, j)], work))
            start[(n, j)].append(wall(base + ["-o", "start.csv", "--stop-time", "1e-6"], work))
    def med(runs, k):
        return statistics.median(r[k] for r in runs)

    run = {c: [med(full[c], k) - med(start[c], k) for k in (0, 1)] for c in cases}
    print("| condensers | Jacobian | whole run | start-up | run part | x one condenser | run part, CPU | x one, CPU | results |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in counts:
        for j in jacobians:
            same = open(os.path.join(work, "n%d.coloured.csv" % n), "rb").read() == \
                open(os.path.join(work, "n%d.dense.csv" % n), "rb").read()
            one = run[(counts[0], j)]
            print("| %d | %s | %.3f s | %.3f s | %.3f s | %.2f | %.3f s | %.2f | %s |" % (
                n, j, med(full[(n, j)], 0), med(start[(n, j)], 0), run[(n, j)][0], run[(n, j)][0] / one[0] * counts[0],
                run[(n, j)][1], run[(n, j)][1] / one[1] * counts[0], "identical" if same else "DIFFER"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
