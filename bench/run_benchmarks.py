#!/usr/bin/env python3
"""Runs the benchmarks of a built tree and prints one table (Markdown) of the figures.

    python3 bench/run_benchmarks.py --build build/release [--quick] [--json FILE] [--only SECTIONS]

Sections (all by default; --only takes a comma-separated list):
  properties  cost of one property query per input pair: PropsSI, low-level HEOS and BICUBIC&HEOS,
              the fast front end on both (bench_properties)
  agreement   largest relative difference from PropsSI of the front end, over a grid of the blocks'
              queries and over the queries recorded from block steps (bench_properties --compare)
  blocks      one block step, its property calls, the overhead ratio and the block's own work, with each
              property library (bench_blocks)
  solvers     every example with every solver at several tolerances or steps: wall time, output and
              derivative passes and property calls per simulated second, peak memory, error of the key
              outputs against a reference run at tight tolerance, and the recommended default
  speedup     the air-cooled example with CoolProp's PropsSI, the front end on HEOS and on BICUBIC&HEOS:
              wall time, speed-up and the largest difference of the key outputs

The blocks open their property library from the working folder, so every run gets a scratch folder whose
Frevalt_files/ holds the library under test (CoolProp itself, the front end, or the counting library in
front of the front end).  CoolProp is taken from Frevalt_files/libCoolProp-real.so (installed beside the
front end by tools/setup.sh), else Frevalt_files/libCoolProp.so.
"""

import argparse
import csv
import glob
import json
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Key outputs: signal names (after "block.") whose error against the reference decides a solver setting.
KEY_SIGNALS = ["P", "h_out", "L1", "L2", "L3", "P_suc", "h_dis"]
ACCURACY = 1e-3  # relative error the recommended setting must reach on every key output


def say(*args):
    print(*args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- libraries and folders

def exports(lib, symbol):
    try:
        out = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return False
    return any(line.split()[-1] == symbol for line in out.splitlines() if line.strip())


def coolprop_path():
    files = os.path.join(ROOT, "Frevalt_files")
    for name in ("libCoolProp-real.so", "libCoolProp.so"):
        p = os.path.join(files, name)
        if os.path.exists(p) and exports(p, "AbstractState_factory"):
            return os.path.realpath(p)
    sys.exit("run_benchmarks: CoolProp is not installed in %s; run tools/setup.sh" % files)


class Tree:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.bench_properties = os.path.join(self.build, "bin", "bench_properties")
        self.bench_blocks = os.path.join(self.build, "bin", "bench_blocks")
        self.refsim = os.path.join(self.build, "bin", "refsim")
        self.front_end = os.path.join(self.build, "lib", "libCoolProp-fast.so")
        self.counting = os.path.join(self.build, "lib", "libCoolProp-counting.so")
        self.coolprop = coolprop_path()

    def need(self, *paths):
        for p in paths:
            if not os.path.exists(p):
                sys.exit("run_benchmarks: %s is missing; build the tree first (cmake --build %s)" % (p, self.build))


class WorkingFolder:
    """A scratch folder whose Frevalt_files/libCoolProp.so is the library under test:
    "coolprop" (CoolProp itself), "fastprops" (the front end) or "counting" (the counting library in
    front of the front end)."""

    def __init__(self, tree, kind, scratch):
        self.path = tempfile.mkdtemp(prefix="wf-", dir=scratch)
        files = os.path.join(self.path, "Frevalt_files")
        os.mkdir(files)
        self.env = dict(os.environ)
        self.env.pop("REFSIM_COOLPROP_BACKEND_LIBRARY", None)
        target = os.path.join(files, "libCoolProp.so")
        if kind == "coolprop":
            os.symlink(tree.coolprop, target)
            return
        shutil.copy(tree.front_end, os.path.join(files, "libCoolProp-fast.so"))
        os.symlink(tree.coolprop, os.path.join(files, "libCoolProp-real.so"))
        if kind == "fastprops":
            os.symlink("libCoolProp-fast.so", target)
        else:
            shutil.copy(tree.counting, target)
            self.env["REFSIM_COUNTING_TARGET"] = os.path.join(files, "libCoolProp-fast.so")
            self.report = os.path.join(self.path, "calls.txt")
            self.env["REFSIM_COUNTING_REPORT"] = self.report

    def calls(self):
        total = 0
        try:
            with open(self.report) as f:
                for line in f:
                    if line.startswith("calls "):
                        total += int(line.split()[1])
            os.remove(self.report)
        except FileNotFoundError:
            pass
        return total


def run_with_rusage(cmd, cwd, env):
    """Runs a command; returns (exit status, stdout, stderr, wall seconds, the child's peak resident
    memory in MiB from wait4)."""
    start = time.perf_counter()
    out_f = tempfile.TemporaryFile(mode="w+")
    err_f = tempfile.TemporaryFile(mode="w+")
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out_f, stderr=err_f, text=True)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    out_f.seek(0)
    err_f.seek(0)
    return proc.returncode, out_f.read(), err_f.read(), wall, usage.ru_maxrss / 1024.0


def google_benchmark(cmd, quick, scratch):
    out = os.path.join(scratch, "gb-%d.json" % time.monotonic_ns())
    reps = ["--benchmark_min_time=0.1"] if quick else [
        "--benchmark_min_time=0.5", "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"]
    full = cmd + reps + ["--benchmark_out=" + out, "--benchmark_out_format=json"]
    r = subprocess.run(full, capture_output=True, text=True, cwd=scratch)
    if r.returncode != 0:
        sys.exit("run_benchmarks: %s failed:\n%s" % (" ".join(cmd), r.stderr[-3000:]))
    with open(out) as f:
        data = json.load(f)
    results = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            results[b["run_name"]] = {"error": b.get("error_message", "error")}
            continue
        name = b.get("run_name", b["name"])
        name = re.sub(r"/manual_time$", "", name)
        results[name] = b
    return results, data.get("context", {})


def ns(b):
    """Time of one iteration in ns."""
    unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * unit


def fmt_time(t_ns):
    if t_ns is None or (isinstance(t_ns, float) and math.isnan(t_ns)):
        return "–"
    if t_ns >= 1e6:
        return "%.2f ms" % (t_ns / 1e6)
    if t_ns >= 1e3:
        return "%.2f µs" % (t_ns / 1e3)
    return "%.0f ns" % t_ns


def fmt_ratio(x):
    return "–" if x is None else ("%.3g×" % x if x < 100 else "%.0f×" % x)


def fmt_err(x):
    if x is None:
        return "–"
    if x == 0:
        return "0"
    return "%.1e" % x


# ---------------------------------------------------------------- sections

def section_properties(tree, args, scratch, report):
    tree.need(tree.bench_properties)
    say("properties: bench_properties")
    res, ctx = google_benchmark([tree.bench_properties], args.quick, scratch)
    apis = ["PropsSI", "lowlevel-HEOS", "lowlevel-BICUBIC", "fastprops-HEOS", "fastprops-BICUBIC"]
    rows = []
    table = {}
    for name, b in res.items():
        m = re.match(r"property/(.+)/(HEOS|BICUBIC)$", name)
        if not m:
            continue
        table.setdefault(m.group(1), {}).update({api: b[api] for api in apis if api in b})
    for pair, t in table.items():
        t = {api: t.get(api) for api in apis}
        def ratio(a, c):
            return t[a] / t[c] if t[a] and t[c] else None
        rows.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            pair, fmt_time(t["PropsSI"]), fmt_time(t["lowlevel-HEOS"]), fmt_time(t["fastprops-HEOS"]),
            fmt_time(t["lowlevel-BICUBIC"]), fmt_time(t["fastprops-BICUBIC"]),
            fmt_ratio(ratio("PropsSI", "fastprops-HEOS")), fmt_ratio(ratio("PropsSI", "fastprops-BICUBIC")),
            "%s / %s" % (fmt_ratio(ratio("fastprops-HEOS", "lowlevel-HEOS")), fmt_ratio(ratio("fastprops-BICUBIC", "lowlevel-BICUBIC")))))
    report["properties"] = table
    print("## One property query (R134a unless noted)\n")
    print("| Input pair | PropsSI | low-level HEOS | front end HEOS | low-level BICUBIC | front end BICUBIC "
          "| PropsSI ÷ front end HEOS | PropsSI ÷ front end BICUBIC | front end ÷ low-level (HEOS / BICUBIC) |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("\n".join(rows))
    print("\nOutputs: P–Q density, P–H temperature, P–T cp, P–S enthalpy; each a mean over eight states of the "
          "condenser's and the compressor's range.\n")


def section_agreement(tree, args, scratch, report):
    tree.need(tree.bench_properties, tree.bench_blocks)
    say("agreement: recording the blocks' queries, comparing")
    recorded = os.path.join(scratch, "block-queries.txt")
    r = subprocess.run([tree.bench_blocks, "--properties=coolprop", "--record=" + recorded, "--benchmark_filter=^$"],
                       capture_output=True, text=True, cwd=scratch)
    if r.returncode != 0:
        sys.exit("run_benchmarks: bench_blocks --record failed:\n" + r.stderr[-3000:])
    r = subprocess.run([tree.bench_properties, "--compare", recorded], capture_output=True, text=True, cwd=scratch)
    if r.returncode != 0:
        sys.exit("run_benchmarks: bench_properties --compare failed:\n" + r.stderr[-3000:])
    data = json.loads(r.stdout)
    report["agreement"] = data
    print("## Agreement with CoolProp's PropsSI\n")
    print("Largest relative difference |a − b| / max(|a|, |b|) from PropsSI on HEOS. Apart: queries outside the "
          "blocks' use (cp, cv, viscosity inside the two-phase dome; quality of a single-phase state, -1 from "
          "HEOS, -1000 from the tables), which the blocks never make.\n")
    print("| Queries | Count | front end, HEOS | front end, BICUBIC&HEOS | BICUBIC&HEOS worst query | Outside the blocks' use: count, HEOS, BICUBIC&HEOS |")
    print("|---|---|---|---|---|---|")
    for name, d in data.items():
        label = "grid of the blocks' queries" if name == "grid" else "recorded from the block steps"
        h, b = d["fastprops-HEOS"], d["fastprops-BICUBIC"]
        failures = ""
        if h["failed_only_here"] or b["failed_only_here"]:
            failures = " (failed only here: HEOS %d, BICUBIC %d)" % (h["failed_only_here"], b["failed_only_here"])
        print("| %s | %d | %s | %s | %s%s | %d, %s, %s |" % (
            label, h["compared"], fmt_err(h["largest"]), fmt_err(b["largest"]), b["where"], failures,
            b["outside_the_blocks_use"], fmt_err(h["largest_outside"]), fmt_err(b["largest_outside"])))
    per = data.get("grid", {}).get("fastprops-BICUBIC", {}).get("per_output", {})
    if per:
        print("\nBICUBIC&HEOS by output letter (grid): " +
              ", ".join("%s %s" % (k, fmt_err(v)) for k, v in sorted(per.items())) + "\n")


BLOCK_CASES = ["Condenser/output-mode1", "Condenser/derivatives-mode1", "Condenser/derivatives-mode2", "Compressor/output"]


def section_blocks(tree, args, scratch, report):
    tree.need(tree.bench_blocks)
    table = {}
    host_ns = None
    for props in ("coolprop", "fastprops", "fastprops-bicubic"):
        say("blocks: bench_blocks --properties=" + props)
        res, _ = google_benchmark([tree.bench_blocks, "--properties=" + props], args.quick, scratch)
        for case in BLOCK_CASES:
            b = res.get("block/" + case, {})
            own = res.get("own-work/" + case, {})
            if "real_time" not in b:
                table[(props, case)] = None
                continue
            table[(props, case)] = {
                "step_ns": ns(b), "calls": b.get("calls"), "replay_ns": b.get("replay_ns"), "ratio": b.get("ratio"),
                "own_ns": ns(own) if "real_time" in own else None}
        if "real_time" in res.get("host/callback", {}):
            host_ns = ns(res["host/callback"])
    report["blocks"] = {"%s %s" % k: v for k, v in table.items()}
    report["host_callback_ns"] = host_ns
    names = {"coolprop": "PropsSI", "fastprops": "front end, HEOS", "fastprops-bicubic": "front end, BICUBIC&HEOS"}
    print("## Block steps through the host\n")
    print("Overhead ratio = step time ÷ time of the same property calls replayed one after the other. "
          "Own work = the step with its property calls answered at once from a recording of the same step.\n")
    print("| Step | Property library | Calls | Step | Calls replayed | Ratio | Own work |")
    print("|---|---|---|---|---|---|---|")
    for case in BLOCK_CASES:
        for props in ("coolprop", "fastprops", "fastprops-bicubic"):
            v = table.get((props, case))
            if v is None:
                print("| %s | %s | failed | | | | |" % (case, names[props]))
                continue
            print("| %s | %s | %d | %s | %s | %.3f | %s |" % (case, names[props], round(v["calls"]), fmt_time(v["step_ns"]),
                                                          fmt_time(v["replay_ns"]), v["ratio"], fmt_time(v["own_ns"])))
    if host_ns is not None:
        print("\nOne callback through the host (a Constant source): %s.\n" % fmt_time(host_ns))


# ---------------------------------------------------------------- end-to-end runs

def read_results(path):
    with open(path) as f:
        rows = list(csv.reader(f))
    header, data = rows[0], rows[1:]
    cols = {h: [] for h in header}
    for row in data:
        for h, v in zip(header, row):
            try:
                cols[h].append(float(v))
            except ValueError:
                cols[h].append(float("nan"))
    return cols


def key_columns(cols):
    return [c for c in cols if "." in c and c.split(".", 1)[1] in KEY_SIGNALS]


def interp(t, ts, xs):
    # ts ascending; linear interpolation (repeated times: the later value)
    import bisect
    i = bisect.bisect_right(ts, t)
    if i <= 0:
        return xs[0]
    if i >= len(ts):
        return xs[-1]
    t0, t1 = ts[i - 1], ts[i]
    if t1 == t0:
        return xs[i]
    w = (t - t0) / (t1 - t0)
    return xs[i - 1] + w * (xs[i] - xs[i - 1])


def key_errors(cols, ref):
    """Largest error of each key output over the reference's logged times, relative to the key output's
    largest magnitude in the reference."""
    errs = {}
    ts = cols["time"]
    for c in key_columns(ref):
        if c not in cols:
            errs[c] = float("inf")
            continue
        scale = max(abs(x) for x in ref[c] if math.isfinite(x)) or 1.0
        worst = 0.0
        for t, xr in zip(ref["time"], ref[c]):
            if t > ts[-1] + 1e-9:
                worst = float("inf")
                break
            d = abs(interp(t, ts, cols[c]) - xr) / scale
            worst = max(worst, d if math.isfinite(d) else float("inf"))
        errs[c] = worst
    return errs


def mode_switches(stdout):
    """Switch times per mode signal, from refsim's notes."""
    switches = {}
    for line in stdout.splitlines():
        m = re.match(r"refsim: (\S+) switched (\d+) times?, at t = (.*)$", line)
        if m:
            switches[m.group(1)] = [float(x) for x in re.findall(r"([-+0-9.eE]+) \(", m.group(3))]
    return switches


def switch_error(sw, ref):
    """Largest difference of the switch times (s); None when there are none; inf when the counts differ."""
    worst = None
    for sig in set(sw) | set(ref):
        a, b = sw.get(sig, []), ref.get(sig, [])
        if len(a) != len(b):
            return float("inf")
        for x, y in zip(a, b):
            worst = max(worst or 0.0, abs(x - y))
    return worst


class Run:
    pass


def refsim_run(tree, model, folder, scratch, extra):
    out_csv = os.path.join(scratch, "run-%d.csv" % time.monotonic_ns())
    cmd = [tree.refsim, "run", model, "-o", out_csv, "--no-progress"] + extra
    code, out, err, wall, rss = run_with_rusage(cmd, folder.path, folder.env)
    r = Run()
    r.ok = code == 0
    r.error = err.strip().splitlines()[-1] if (code != 0 and err.strip()) else ""
    r.wall, r.rss, r.stdout = wall, rss, out
    m = re.search(r"(\d+) output and (\d+) derivative passes", out)
    r.output_passes, r.derivative_passes = (int(m.group(1)), int(m.group(2))) if m else (None, None)
    m = re.search(r"wall ([0-9.]+) s", out)
    r.refsim_wall = float(m.group(1)) if m else None
    r.calls = folder.calls() if hasattr(folder, "report") else None
    r.results = read_results(out_csv) if r.ok and os.path.exists(out_csv) else None
    r.switches = mode_switches(out)
    if os.path.exists(out_csv):
        os.remove(out_csv)
    return r


def stop_time_of(model):
    with open(model) as f:
        return float(json.load(f)["stop_time"])


def sweep_settings(quick):
    if quick:
        return [("bdf", ["--rel-tol", "1e-3"], "rel 1e-3"), ("bdf", ["--rel-tol", "1e-4"], "rel 1e-4"),
                ("dopri5", ["--rel-tol", "1e-4"], "rel 1e-4"), ("rk4", ["--fixed-step", "0.5"], "h 0.5 s"),
                ("euler", ["--fixed-step", "0.1"], "h 0.1 s")]
    s = []
    for solver in ("bdf", "dopri5"):
        for rel in ("1e-2", "1e-3", "1e-4", "1e-5", "1e-6"):
            s.append((solver, ["--rel-tol", rel, "--abs-tol", "1e-6"], "rel %s, abs 1e-6" % rel))
    for h in ("1", "0.5", "0.25", "0.1"):
        s.append(("rk4", ["--fixed-step", h], "h %s s" % h))
    for h in ("0.5", "0.2", "0.1", "0.05"):
        s.append(("euler", ["--fixed-step", h], "h %s s" % h))
    return s


REFERENCE = ("bdf", ["--rel-tol", "1e-8", "--abs-tol", "1e-10"], "rel 1e-8, abs 1e-10")
CROSS_CHECK = ("dopri5", ["--rel-tol", "1e-8", "--abs-tol", "1e-10"], "rel 1e-8, abs 1e-10")


def section_solvers(tree, args, scratch, report, examples):
    tree.need(tree.refsim, tree.front_end, tree.counting)
    settings = sweep_settings(args.quick)
    all_rows = {}
    print("## End to end: every example with every solver\n")
    print("Property library: the fast front end on HEOS (the same values as PropsSI, bit for bit), behind a "
          "counting library. Errors: largest difference of a key output from the reference run over the logged "
          "times, relative to the output's largest magnitude; mode switches: largest difference of the switch "
          "times (s).\n")
    for model in examples:
        T = stop_time_of(model)
        name = os.path.basename(model)
        say("solvers: %s reference" % name)
        folder = WorkingFolder(tree, "counting", scratch)
        ref = refsim_run(tree, model, folder, scratch, ["--solver", REFERENCE[0]] + REFERENCE[1])
        if not ref.ok:
            print("%s: the reference run failed: %s\n" % (name, ref.error))
            continue
        ref_check = None
        if args.cross_check:
            say("solvers: %s cross-check of the reference" % name)
            chk = refsim_run(tree, model, folder, scratch, ["--solver", CROSS_CHECK[0]] + CROSS_CHECK[1])
            if chk.ok:
                ref_check = max(key_errors(chk.results, ref.results).values())
        rows = []
        for solver, extra, label in settings:
            say("solvers: %s %s %s" % (name, solver, label))
            r = refsim_run(tree, model, folder, scratch, ["--solver", solver] + extra)
            row = {"solver": solver, "setting": label, "ok": r.ok, "error": r.error}
            if r.ok:
                errs = key_errors(r.results, ref.results)
                row.update({
                    "wall_per_s": r.wall / T, "output_per_s": r.output_passes / T, "derivative_per_s": r.derivative_passes / T,
                    "calls_per_s": r.calls / T, "rss_mib": r.rss, "errors": errs, "worst": max(errs.values()) if errs else 0.0,
                    "switch_error": switch_error(r.switches, ref.switches)})
            rows.append(row)
        all_rows[name] = {"stop_time": T, "rows": rows, "reference": REFERENCE[0] + " " + REFERENCE[2],
                          "reference_check": ref_check, "reference_switches": ref.switches,
                          "keys": key_columns(ref.results)}
        print("### %s (%g s simulated)\n" % (name, T))
        print("Reference: %s %s%s. Key outputs: %s. Reference mode switches: %s.\n" % (
            REFERENCE[0], REFERENCE[2],
            "" if ref_check is None else "; it differs from %s %s by %s" % (CROSS_CHECK[0], CROSS_CHECK[2], fmt_err(ref_check)),
            ", ".join(key_columns(ref.results)), json.dumps(ref.switches) if ref.switches else "none"))
        print("| Solver | Setting | Wall / sim. s | Output passes / s | Derivative passes / s | Property calls / s "
              "| Peak memory | Worst key error | Worst key | Switch times |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for row in rows:
            if not row["ok"]:
                print("| %s | %s | failed: %s | | | | | | | |" % (row["solver"], row["setting"], row["error"][:80]))
                continue
            worst_key = max(row["errors"], key=row["errors"].get) if row["errors"] else "–"
            se = row["switch_error"]
            print("| %s | %s | %s | %.1f | %.1f | %.0f | %.0f MiB | %s | %s | %s |" % (
                row["solver"], row["setting"], fmt_time(row["wall_per_s"] * 1e9), row["output_per_s"], row["derivative_per_s"],
                row["calls_per_s"], row["rss_mib"], fmt_err(row["worst"]), worst_key,
                "–" if se is None else ("count differs" if se == float("inf") else "%.3g s" % se)))
        print()
    report["solvers"] = all_rows
    recommend(all_rows, report)
    logging_cost(tree, scratch, report, examples)


def logging_cost(tree, scratch, report, examples):
    """The model's own solver with its logging interval and logging every step: every logging time is
    a stop of the solver, so the interval bounds the step."""
    print("## What the logging interval costs\n")
    print("The model's own solver settings, logging at the model's interval and at every step (`--output-interval 0`).\n")
    print("| Example | Logging | Major steps | Output + derivative passes / sim. s | Property calls / sim. s |")
    print("|---|---|---|---|---|")
    rows = []
    for model in examples:
        T = stop_time_of(model)
        folder = WorkingFolder(tree, "counting", scratch)
        for label, extra in (("model's interval", []), ("every step", ["--output-interval", "0"])):
            say("logging: %s %s" % (os.path.basename(model), label))
            r = refsim_run(tree, model, folder, scratch, extra)
            if not r.ok:
                print("| %s | %s | failed: %s | | |" % (os.path.basename(model), label, r.error[:80]))
                continue
            m = re.search(r"reached: (\d+) steps", r.stdout)
            steps = int(m.group(1)) if m else None
            rows.append({"example": os.path.basename(model), "logging": label, "steps": steps,
                         "passes_per_s": (r.output_passes + r.derivative_passes) / T, "calls_per_s": r.calls / T})
            print("| %s | %s | %s | %.1f | %.0f |" % (os.path.basename(model), label, steps,
                                                     (r.output_passes + r.derivative_passes) / T, r.calls / T))
    print()
    report["logging"] = rows


def recommend(all_rows, report):
    """The setting with the fewest property calls per simulated second (summed over the examples) among
    those that reach ACCURACY on every key output of every example and find the reference's mode
    switches to within ACCURACY of the run's duration.  An example on which no setting gets there is
    left out of the choice and named, with its best setting."""
    def qualifies(row, ex):
        if not row["ok"] or row["worst"] > ACCURACY:
            return False
        se = row.get("switch_error")
        return se is None or se <= ACCURACY * ex["stop_time"]

    print("## Recommended default solver\n")
    counted, left_out = {}, []
    for name, ex in all_rows.items():
        if not any(qualifies(r, ex) for r in ex["rows"]):
            done = [r for r in ex["rows"] if r["ok"]]
            best = min(done, key=lambda r: r["worst"]) if done else None
            left_out.append((name, best))
            continue
        counted[name] = ex
    totals = {}
    for name, ex in counted.items():
        for row in ex["rows"]:
            t = totals.setdefault((row["solver"], row["setting"]), {"ok": True, "calls": 0.0, "worst": 0.0})
            t["ok"] = t["ok"] and qualifies(row, ex)
            if row["ok"]:
                t["calls"] += row["calls_per_s"]
                t["worst"] = max(t["worst"], row["worst"])
    candidates = sorted((v["calls"], k, v["worst"]) for k, v in totals.items() if v["ok"])
    report["recommendation"] = None
    if not candidates:
        print("No setting reached a relative error of %g on every key output of the examples.\n" % ACCURACY)
    else:
        calls, (solver, setting), worst = candidates[0]
        report["recommendation"] = {"solver": solver, "setting": setting, "calls_per_s": calls, "worst": worst,
                                    "examples": list(counted)}
        print("**%s, %s**: %.0f property calls per simulated second (summed over %s), the fewest among the settings "
              "that reach %g on every key output%s; its worst key error there is %s.\n" % (
                  solver, setting, calls, ", ".join(counted), ACCURACY,
                  " and find the reference's mode switches" if any(e["reference_switches"] for e in counted.values()) else "",
                  fmt_err(worst)))
        print("| Setting | Property calls / sim. s (summed) | vs. the recommended | Worst key error |")
        print("|---|---|---|---|")
        for c, (so, se), w in candidates[:6]:
            print("| %s %s | %.0f | %+.1f %% | %s |" % (so, se, c, 100.0 * (c / calls - 1.0), fmt_err(w)))
        print()
    for name, best in left_out:
        report.setdefault("left_out", []).append({"example": name, "best": best and {k: best[k] for k in ("solver", "setting", "worst", "switch_error")}})
        if best is None:
            print("%s: every run failed; left out of the choice.\n" % name)
        else:
            print("%s: no setting reaches %g on every key output (best: %s %s, %s, switch times off by %s); left out of "
                  "the choice.\n" % (name, ACCURACY, best["solver"], best["setting"], fmt_err(best["worst"]),
                                      "–" if best["switch_error"] is None else "%.3g s" % best["switch_error"]))


def bicubic_model(model, scratch):
    """A copy of the model whose fluids are read from BICUBIC&HEOS tables, with its file paths absolute."""
    with open(model) as f:
        m = json.load(f)
    base = os.path.dirname(os.path.abspath(model))
    for name, b in m.get("blocks", {}).items():
        if not isinstance(b, dict):
            continue
        params = b.get("parameters")
        if b.get("type") == "Condenser":
            for i in (1, 2):
                if "::" not in params[i]:
                    params[i] = "BICUBIC&HEOS::" + params[i]
        elif b.get("type") == "Compressor":
            if "::" not in params[1]:
                params[1] = "BICUBIC&HEOS::" + params[1]
        if isinstance(b.get("file"), str) and not os.path.isabs(b["file"]):
            b["file"] = os.path.join(base, b["file"])
    path = os.path.join(scratch, "bicubic-" + os.path.basename(model))
    with open(path, "w") as f:
        json.dump(m, f, indent=1)
    return path


def section_speedup(tree, args, scratch, report, examples):
    tree.need(tree.refsim, tree.front_end)
    air = [m for m in examples if "air_cooled" in os.path.basename(m)] or examples[:1]
    if not air:
        print("## Front end speed-up\n\nNo example found.\n")
        return
    model = air[0]
    T = stop_time_of(model)
    repeats = 1 if args.quick else args.repeats
    configs = [("PropsSI (CoolProp)", "coolprop", model), ("front end, HEOS", "fastprops", model),
               ("front end, BICUBIC&HEOS", "fastprops", bicubic_model(model, scratch))]
    # Rounds over the three libraries in turn, so that a slow spell of a shared machine hits all of them;
    # the shortest run of each is the least disturbed.  Start-up (plug-ins, CoolProp's fluid data, the
    # tabular tables) is the shortest of runs that stop at once; the steady cost comes from one run long
    # enough that its steady part takes about 20 s of wall time.
    folders = [WorkingFolder(tree, kind, scratch) for _, kind, _ in configs]
    walls = [[] for _ in configs]
    starts = [[] for _ in configs]
    runs = [None] * len(configs)
    steady = [None] * len(configs)
    for i in range(repeats):
        for k, (label, _, m) in enumerate(configs):
            if runs[k] is not None and not runs[k].ok:
                continue
            say("speedup: %s run %d" % (label, i + 1))
            runs[k] = refsim_run(tree, m, folders[k], scratch, [])
            if runs[k].ok:
                walls[k].append(runs[k].wall)
                s0 = refsim_run(tree, m, folders[k], scratch, ["--stop-time", "1e-6"])
                if s0.ok:
                    starts[k].append(s0.wall)
    long_times = [None] * len(configs)
    for k, (label, _, m) in enumerate(configs):
        if not walls[k] or not starts[k]:
            continue
        per_s = max((min(walls[k]) - min(starts[k])) / T, 1e-6)
        L = T * min(1000, max(1, math.ceil(20.0 / per_s / T)))
        say("speedup: %s, %g s simulated" % (label, L))
        r = refsim_run(tree, m, folders[k], scratch, ["--stop-time", repr(L)])
        if r.ok:
            steady[k] = (r.wall - min(starts[k])) / L
            long_times[k] = L
    results = [(configs[k][0], runs[k], walls[k], steady[k], min(starts[k]) if starts[k] else None, long_times[k])
               for k in range(len(configs))]
    print("## Front end speed-up on %s (%g s simulated, the model's own solver settings)\n" % (os.path.basename(model), T))
    print("Whole run: the shortest wall time of %d runs. Start-up: the shortest of as many runs that stop at once "
          "(plug-ins, CoolProp's fluid data, tabular tables). Steady: (wall of one long run − start-up) ÷ its "
          "simulated time, the run's length in brackets. Differences: largest difference of a key output from the "
          "PropsSI run, relative to its largest magnitude.\n" % repeats)
    print("| Property library | Whole run | Start-up | Steady wall / sim. s | Speed-up (whole run) | Speed-up (steady) "
          "| Peak memory | Largest key-output difference | Worst key |")
    print("|---|---|---|---|---|---|---|---|---|")
    report["speedup"] = {"model": os.path.basename(model), "runs": []}
    base_run = results[0][1]
    base_wall = base_steady = None
    for label, run, walls, steady, start, long_time in results:
        if not run or not run.ok or not walls:
            print("| %s | failed: %s | | | | | | | |" % (label, run.error if run else ""))
            continue
        wall = min(walls)
        if base_wall is None:
            base_wall, base_steady = wall, steady
        errs = key_errors(run.results, base_run.results) if base_run and base_run.ok else {}
        worst = max(errs.values()) if errs else None
        worst_key = max(errs, key=errs.get) if errs and worst else "–"
        report["speedup"]["runs"].append({"library": label, "wall": wall, "startup": start, "steady_per_s": steady,
                                          "rss_mib": run.rss, "largest_difference": worst, "worst_key": worst_key})
        print("| %s | %.2f s | %s | %s | %s | %s | %.0f MiB | %s | %s |" % (
            label, wall, "–" if start is None else "%.2f s" % start,
            "–" if steady is None else "%s (%g s)" % (fmt_time(steady * 1e9), long_time),
            fmt_ratio(base_wall / wall), fmt_ratio(base_steady / steady if base_steady and steady else None),
            run.rss, fmt_err(worst), worst_key))
    print()


def machine():
    cpu = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        osname = dict(l.strip().split("=", 1) for l in open("/etc/os-release") if "=" in l).get("PRETTY_NAME", "").strip('"')
    except OSError:
        osname = platform.system()
    try:
        cxx = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        cxx = "unknown"
    return {"cpu": cpu, "logical_cpus": os.cpu_count(), "os": osname, "kernel": platform.release(), "compiler": cxx}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"), help="built tree (default build/release)")
    p.add_argument("--quick", action="store_true", help="short measurements and a few solver settings")
    p.add_argument("--only", default="properties,agreement,blocks,solvers,speedup", help="sections to run")
    p.add_argument("--examples", nargs="*", help="model files (default examples/*.json)")
    p.add_argument("--repeats", type=int, default=3, help="runs of each library in the speed-up section (default 3)")
    p.add_argument("--cross-check", action="store_true",
                   help="also run each example with %s %s and show how far it is from the reference" % CROSS_CHECK[::2])
    p.add_argument("--json", help="also write every figure to this file")
    args = p.parse_args()
    tree = Tree(args.build)
    examples = [os.path.abspath(e) for e in (args.examples or sorted(glob.glob(os.path.join(ROOT, "examples", "*.json"))))]
    sections = [s.strip() for s in args.only.split(",") if s.strip()]
    report = {"machine": machine(), "build": tree.build, "coolprop": tree.coolprop, "quick": args.quick}
    m = report["machine"]
    print("# Benchmarks\n")
    print("Machine: %s, %d logical CPUs; %s, kernel %s; %s. Build: %s. %s\n" % (
        m["cpu"], m["logical_cpus"], m["os"], m["kernel"], m["compiler"], tree.build,
        "Quick measurements." if args.quick else ""))
    scratch = tempfile.mkdtemp(prefix="refsim-bench-")
    try:
        for s in sections:
            if s == "properties":
                section_properties(tree, args, scratch, report)
            elif s == "agreement":
                section_agreement(tree, args, scratch, report)
            elif s == "blocks":
                section_blocks(tree, args, scratch, report)
            elif s == "solvers":
                section_solvers(tree, args, scratch, report, examples)
            elif s == "speedup":
                section_speedup(tree, args, scratch, report, examples)
            else:
                sys.exit("run_benchmarks: unknown section '%s'" % s)
            sys.stdout.flush()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1, default=str)


if __name__ == "__main__":
    main()
