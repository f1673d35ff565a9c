#!/usr/bin/env python3
"""Whole-process speed of every example before and after each speed lever, measured interleaved in one run.

    python3 bench/levers.py --build build/release [--rounds 5] [--json FILE] [--examples FILE...]

Columns (each adds one lever to the one before):
  before     CoolProp 6.6.0, its own PropsSI (the blocks' library until the front end became the default)
  front end  CoolProp 6.6.0 behind the property front end, no reuse (REFSIM_FAST_PROPERTIES_REUSE=0)
  reuse      the same with kept states and the cache of repeated queries
  7.2        CoolProp 7.2.0 (as tools/build_coolprop.sh builds it) behind the front end with reuse: the default
  interp.    the same, logging from the solver's interpolant (--output-mode interpolate); only when the
             refsim program has --output-mode, and then the columns before it run with --output-mode stop
  newton     the same with the front end's Newton P-H flash (the front end's default; the other columns
             use CoolProp's own flash, REFSIM_FAST_FLASH=0)
  tabular    the last column with the model's "properties": {"backend": "BICUBIC&HEOS"}
  interp66   (with --version-check) interpolated logging on CoolProp 6.6.0 behind the front end with reuse,
             beside the interp. column, for the choice of version

With --identity the CSVs of every example on CoolProp 7.2.0 through its own PropsSI and through the front
end (with reuse, CoolProp's own P-H flash) are compared byte for byte, in every output mode (untimed runs, in
parallel).

For every example and column: the whole process's real-time factor (stop time ÷ wall time, median of the
rounds; each round runs every example in every column, the columns in a rotating order), the start-up
(`refsim eval`, the same rounds), property calls per simulated second (counted by libCoolProp-counting.so in
front of the library under test, one extra run), the largest error of the key outputs against a tight
reference (bdf, rel_tol 1e-8, abs_tol 1e-10, CoolProp 7.2.0 behind the front end), and whether the CSV is
byte-identical to the one of the column it shares a CoolProp with (front end and reuse against before).
The steady real-time factor of the air-cooled example comes from two run lengths: (T2 − T1) ÷ (W2 − W1).

The CoolProp libraries come from tools/build_coolprop.sh --cache-only (built once per machine if missing).
"""

import argparse
import filecmp
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_benchmarks as rb  # noqa: E402

ROOT = rb.ROOT
REFERENCE = ["--rel-tol", "1e-8", "--abs-tol", "1e-10"]


def cached_coolprop(version):
    env = dict(os.environ, REFSIM_COOLPROP_VERSION=version)
    env.pop("REFSIM_COOLPROP_LIBRARY", None)
    r = subprocess.run(["bash", os.path.join(ROOT, "tools", "build_coolprop.sh"), "--cache-only"], env=env,
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("levers: cannot build CoolProp %s:\n%s" % (version, r.stderr[-3000:]))
    return r.stdout.strip().splitlines()[-1]


class Column:
    def __init__(self, key, label, coolprop, front_end, reuse=True, extra=(), tabular=False, flash=False):
        self.key, self.label, self.coolprop, self.front_end = key, label, coolprop, front_end
        self.flash = flash  # the front end's Newton P-H flash; off (REFSIM_FAST_FLASH=0): CoolProp's own
        self.reuse, self.extra, self.tabular = reuse, list(extra), tabular


class Folder:
    """A scratch working folder whose Frevalt_files/libCoolProp.so is the column's library; with
    counting=True the counting library stands in front of it."""

    def __init__(self, tree, column, scratch, counting=False):
        self.path = tempfile.mkdtemp(prefix="lv-", dir=scratch)
        files = os.path.join(self.path, "Frevalt_files")
        os.mkdir(files)
        self.env = dict(os.environ)
        for v in ("REFSIM_COOLPROP_BACKEND_LIBRARY", "REFSIM_FAST_PROPERTIES_REUSE", "REFSIM_COUNTING_TARGET",
                  "REFSIM_FAST_FLASH"):
            self.env.pop(v, None)
        self.env["REFSIM_FAST_FLASH"] = "1" if column.flash else "0"
        if not column.reuse:
            self.env["REFSIM_FAST_PROPERTIES_REUSE"] = "0"
        if column.front_end:
            shutil.copy(tree.front_end, os.path.join(files, "libCoolProp-fast.so"))
            os.symlink(column.coolprop, os.path.join(files, "libCoolProp-real.so"))
            served = os.path.join(files, "libCoolProp-fast.so")
        else:
            served = column.coolprop
        target = os.path.join(files, "libCoolProp.so")
        if counting:
            shutil.copy(tree.counting, target)
            self.env["REFSIM_COUNTING_TARGET"] = served
            self.report = os.path.join(self.path, "calls.txt")
            self.env["REFSIM_COUNTING_REPORT"] = self.report
        else:
            os.symlink(served, target)

    def calls(self):
        total = 0
        if os.path.exists(self.report):
            with open(self.report) as f:
                total = sum(int(line.split()[1]) for line in f if line.startswith("calls "))
            os.remove(self.report)
        return total


def model_for(column, model, scratch):
    """The model as the column runs it: with the tabular backend, and its file paths absolute."""
    with open(model) as f:
        m = json.load(f)
    base = os.path.dirname(os.path.abspath(model))
    for b in m.get("blocks", {}).values():
        if isinstance(b, dict) and isinstance(b.get("file"), str) and not os.path.isabs(b["file"]):
            b["file"] = os.path.join(base, b["file"])
    if column.tabular:
        m["properties"] = {"backend": "BICUBIC&HEOS"}
    m.get("output", {}).pop("file", None)
    path = os.path.join(scratch, "%s-%s" % (column.key, os.path.basename(model)))
    with open(path, "w") as f:
        json.dump(m, f, indent=1)
    return path


def run(tree, folder, args):
    code, out, err, wall, rss = rb.run_with_rusage([tree.refsim] + args, folder.path, folder.env)
    if code != 0:
        sys.exit("levers: %s failed in %s:\n%s" % (" ".join(args), folder.path, err[-2000:]))
    return wall, rss


def has_output_mode(tree):
    r = subprocess.run([tree.refsim, "run", "--help"], capture_output=True, text=True)
    return "--output-mode" in r.stdout + r.stderr


def ratio(x, y):
    return "–" if not x or not y else ("%.3g" % (x / y) if x / y < 100 else "%.0f" % (x / y))


def identity(tree, examples, coolprop, modes):
    scratch = tempfile.mkdtemp(prefix="refsim-identity-")
    try:
        plain = Column("plain72", "", coolprop, False)
        fast = Column("fast72", "", coolprop, True)
        folders = {c.key: Folder(tree, c, scratch) for c in (plain, fast)}
        procs = []
        for m in examples:
            model = model_for(fast, m, scratch)
            for i, mode in enumerate(modes):
                for c in (plain, fast):
                    out = os.path.join(scratch, "%s-%d-%s.csv" % (c.key, i, os.path.basename(m)))
                    procs.append(subprocess.Popen([tree.refsim, "run", model, "-o", out, "--no-progress"] + mode,
                                                  cwd=folders[c.key].path, env=folders[c.key].env,
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for pr in procs:
            if pr.wait() != 0:
                sys.exit("levers: a run failed: %s" % " ".join(pr.args))
        print("## PropsSI and the front end on CoolProp 7.2.0\n")
        print("| Example | Output mode | CSV byte-identical |")
        print("|---|---|---|")
        for m in examples:
            for i, mode in enumerate(modes):
                a, b = [os.path.join(scratch, "%s-%d-%s.csv" % (k, i, os.path.basename(m))) for k in ("plain72", "fast72")]
                print("| %s | %s | %s |" % (os.path.basename(m)[:-5], mode[-1] if mode else "default",
                                           "yes" if filecmp.cmp(a, b, shallow=False) else "**no**"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--rounds", type=int, default=5, help="interleaved rounds (default 5)")
    p.add_argument("--examples", nargs="*", help="model files (default examples/*.json)")
    p.add_argument("--steady", type=float, default=10.0,
                   help="the longer run of the steady figure, as a multiple of the stop time (default 10)")
    p.add_argument("--json", help="also write every figure to this file")
    p.add_argument("--columns", help="only these columns (comma-separated keys; 'before' is always run)")
    p.add_argument("--version-check", action="store_true", help="add the interp66 column")
    p.add_argument("--identity", action="store_true",
                   help="compare the CSVs of PropsSI and the front end on CoolProp 7.2.0, then stop")
    args = p.parse_args()

    tree = rb.Tree(args.build)
    tree.need(tree.refsim, tree.front_end, tree.counting)
    examples = args.examples or sorted(rb.glob.glob(os.path.join(ROOT, "examples", "*.json")))
    old, new = cached_coolprop("6.6.0"), cached_coolprop("7.2.0")
    interp = has_output_mode(tree)
    stop = ["--output-mode", "stop"] if interp else []
    columns = [
        Column("before", "before (6.6, PropsSI)", old, False, extra=stop),
        Column("frontend", "front end (6.6)", old, True, reuse=False, extra=stop),
        Column("reuse", "+ reuse (6.6)", old, True, extra=stop),
        Column("v72", "+ CoolProp 7.2", new, True, extra=stop),
    ]
    if interp:
        columns.append(Column("interp", "+ interpolated logging", new, True, extra=["--output-mode", "interpolate"]))
        columns.append(Column("newton", "+ Newton P-H flash", new, True, extra=["--output-mode", "interpolate"],
                              flash=True))
    last = columns[-1]
    columns.append(Column("tabular", "+ BICUBIC&HEOS", new, True, extra=last.extra, tabular=True))
    if args.version_check and interp:
        columns.append(Column("interp66", "interpolated logging on 6.6", old, True, extra=["--output-mode", "interpolate"]))
    if args.columns:
        keep = set(args.columns.split(",")) | {"before"}
        columns = [c for c in columns if c.key in keep]
        last = [c for c in columns if c.key in ("interp", "v72")][-1]
    if args.identity:
        identity(tree, examples, new, [stop, ["--output-mode", "interpolate"]] if interp else [[]])
        return

    scratch = tempfile.mkdtemp(prefix="refsim-levers-")
    try:
        folders = {c.key: Folder(tree, c, scratch) for c in columns}
        models = {(c.key, m): model_for(c, m, scratch) for c in columns for m in examples}
        # First use builds the tables of the tabular backend (once per machine) and warms the caches.
        for m in examples:
            if "tabular" in folders:
                run(tree, folders["tabular"], ["eval", models[("tabular", m)]])

        wall = {(c.key, m): [] for c in columns for m in examples}
        start = {(c.key, m): [] for c in columns for m in examples}
        rss = {}
        csv = {}
        for r in range(args.rounds):
            for m in examples:
                order = columns[r % len(columns):] + columns[:r % len(columns)]
                for c in order:
                    rb.say("round %d/%d: %s, %s" % (r + 1, args.rounds, os.path.basename(m), c.key))
                    out = os.path.join(scratch, "%s-%s.csv" % (c.key, os.path.basename(m)))
                    w, mem = run(tree, folders[c.key], ["run", models[(c.key, m)], "-o", out, "--no-progress"] + c.extra)
                    wall[(c.key, m)].append(w)
                    rss[(c.key, m)] = mem
                    csv[(c.key, m)] = out
                    w, _ = run(tree, folders[c.key], ["eval", models[(c.key, m)]])
                    start[(c.key, m)].append(w)

        figures = {"machine": rb.machine(), "rounds": args.rounds, "examples": {}}
        calls, errors = {}, {}
        for m in examples:
            stop_time = rb.stop_time_of(m)
            ref_csv = os.path.join(scratch, "reference-" + os.path.basename(m) + ".csv")
            ref_col = next(c for c in columns if c.coolprop == new and not c.tabular)
            run(tree, folders[ref_col.key], ["run", models[(ref_col.key, m)], "-o", ref_csv, "--no-progress"]
                + REFERENCE + last.extra)
            ref = rb.read_results(ref_csv)
            for c in columns:
                counter = Folder(tree, c, scratch, counting=True)
                run(tree, counter, ["run", models[(c.key, m)], "-o", os.path.join(scratch, "count.csv"), "--no-progress"]
                    + c.extra)
                calls[(c.key, m)] = counter.calls() / stop_time
                errs = rb.key_errors(rb.read_results(csv[(c.key, m)]), ref)
                errors[(c.key, m)] = max(errs.values()) if errs else None

        # Steady real-time factor of the air-cooled example: two run lengths.
        air = [m for m in examples if "air_cooled" in os.path.basename(m)]
        steady = {}
        for m in air:
            t1 = rb.stop_time_of(m)
            t2 = t1 * args.steady
            for c in columns:
                if c.key in ("before", "frontend"):
                    continue
                w1, w2 = [], []
                for _ in range(3):
                    w1.append(run(tree, folders[c.key], ["run", models[(c.key, m)], "-o", os.path.join(scratch, "s1.csv"),
                                                         "--no-progress"] + c.extra)[0])
                    w2.append(run(tree, folders[c.key], ["run", models[(c.key, m)], "-o", os.path.join(scratch, "s2.csv"),
                                                         "--no-progress", "--stop-time", repr(t2)] + c.extra)[0])
                d = statistics.median(w2) - statistics.median(w1)
                steady[c.key] = (t2 - t1) / d if d > 0 else None

        # ---- the table ----
        print("## Every example, before and after each lever\n")
        print("Machine: %(cpu)s, %(logical_cpus)d logical CPUs, %(os)s, kernel %(kernel)s, %(compiler)s." % figures["machine"])
        print("Medians of %d interleaved rounds. RTF = real-time factor of the whole process (simulated ÷ wall "
              "seconds, start-up included); × = RTF ÷ the before column's; start-up = `refsim eval`; calls = "
              "property calls per simulated second; error = largest key-output error against bdf at "
              "rel_tol 1e-8 (CoolProp 7.2); = : CSV byte-identical to the before column's.\n" % args.rounds)
        head = "| Example | What |" + "".join(" %s |" % c.label for c in columns)
        print(head)
        print("|---|---|" + "---|" * len(columns))
        for m in examples:
            name = os.path.basename(m)[:-5]
            stop_time = rb.stop_time_of(m)
            med = {c.key: statistics.median(wall[(c.key, m)]) for c in columns}
            rtf = {k: stop_time / v for k, v in med.items()}
            su = {c.key: statistics.median(start[(c.key, m)]) for c in columns}
            same = {c.key: filecmp.cmp(csv[(c.key, m)], csv[("before", m)], shallow=False) for c in columns}
            rows = [
                ("RTF", lambda c: "%.0f" % rtf[c.key]),
                ("× before", lambda c: ratio(rtf[c.key], rtf["before"])),
                ("wall", lambda c: "%.2f s" % med[c.key]),
                ("start-up", lambda c: "%.2f s" % su[c.key]),
                ("calls / s", lambda c: "%.0f" % calls[(c.key, m)]),
                ("error", lambda c: rb.fmt_err(errors[(c.key, m)]) + (" =" if same[c.key] and c.key != "before" else "")),
                ("peak memory", lambda c: "%.0f MiB" % rss[(c.key, m)]),
            ]
            for i, (what, cell) in enumerate(rows):
                print("| %s | %s |" % (name if i == 0 else "", what) + "".join(" %s |" % cell(c) for c in columns))
            figures["examples"][name] = {
                c.key: {"wall": wall[(c.key, m)], "startup": start[(c.key, m)], "rtf": rtf[c.key],
                        "calls_per_s": calls[(c.key, m)], "error": errors[(c.key, m)], "identical_to_before": same[c.key],
                        "peak_mib": rss[(c.key, m)]} for c in columns}
        if steady:
            print("\nSteady real-time factor, air-cooled example (runs of %g× and 1× its stop time, medians of 3): " %
                  args.steady + ", ".join("%s %s" % (c.label, "%.0f" % steady[c.key] if steady.get(c.key) else "–")
                                          for c in columns if c.key in steady) + ".")
            figures["steady_rtf"] = steady
        if args.json:
            with open(args.json, "w") as f:
                json.dump(figures, f, indent=1)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
