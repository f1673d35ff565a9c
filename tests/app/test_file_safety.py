"""Every file refsim writes, against links, a full disk, FIFO inputs and outputs that name an input.

    test_file_safety.py REFSIM FULL_DISK_PRELOAD EXAMPLES

Each command below writes some files (the results with their scratch and lock names, the run record,
the report, the audit's account, the plot, an FMU).  Each runs in a copy of a folder that holds a short
run's results and record, under four kinds of trouble:
  links    links at every name the command writes (final, ".part", ".lock"), to files outside the folder
           and to names outside that do not exist;
  full     the disk full for one of those files (full_disk.c, preloaded);
  fifo     an input replaced by a FIFO with no writer;
  same     the output naming an input, directly, through a symbolic link and through a hard link.
After every case: nothing outside the folder changed, no scratch or lock file is left, a results file
and its run record agree (or the record is absent), a failure is one line on stderr with a non-zero
exit, and a refused command left its inputs as they were.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

REFSIM, PRELOAD, EXAMPLES = sys.argv[1:4]


def sanitizer_runtimes(program):
    """The sanitizer runtimes a sanitizer build of the program links, which must come first in LD_PRELOAD."""
    try:
        out = subprocess.run(["ldd", program], capture_output=True, text=True, check=False).stdout
    except OSError:
        return []
    return [line.split("=>")[1].split()[0] for line in out.splitlines()
            if "=>" in line and ("libasan" in line or "libubsan" in line) and line.split("=>")[1].split()]


# Under a sanitizer build the preloaded runtime reaches the report's and plot's Python too, whose own
# allocations its leak check would count: the full-disk runs check file handling, not leaks.
SANITIZED = sanitizer_runtimes(REFSIM)
PRELOAD = " ".join(SANITIZED + [PRELOAD])
FULL_DISK_ENV = {"ASAN_OPTIONS": "detect_leaks=0"} if SANITIZED else {}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def model_json():
    with open(os.path.join(EXAMPLES, "air_cooled_step.json")) as f:
        model = json.load(f)
    model["stop_time"] = 2.0
    model["output"] = {"interval": 0.5, "file": "r.csv"}
    return model


# name -> (command, the files it writes, its inputs)
COMMANDS = {
    "run": (["run", "m.json", "--no-progress"], ["r.csv", "r.csv.run.json"], ["m.json"]),
    "run_mat": (["run", "m.json", "--no-progress", "-o", "r.mat"], ["r.mat", "r.mat.run.json"], ["m.json"]),
    "run_report": (["run", "m.json", "--no-progress", "--report"], ["r.csv", "r.csv.run.json", "r.html"], ["m.json"]),
    "report": (["report", "r.csv", "-o", "r.html"], ["r.html"], ["r.csv"]),
    "plot": (["plot", "r.csv", "-o", "p.png"], ["p.png"], ["r.csv"]),
    "audit": (["audit", "r.csv", "--model", "m.json", "-o", "a.csv"], ["a.csv"], ["r.csv", "m.json"]),
    "fmu": (["fmu", "m.json", "-o", "x.fmu"], ["x.fmu"], ["m.json"]),
}
# Outputs naming an input: (command, the input it names).
SAME = [
    (["run", "m.json", "--no-progress", "-o", "{}"], "m.json"),
    (["report", "r.csv", "-o", "{}"], "r.csv"),
    (["report", "r.csv", "-o", "{}"], "r.csv.run.json"),
    (["plot", "r.csv", "-o", "{}"], "r.csv"),
    (["audit", "r.csv", "--model", "m.json", "-o", "{}"], "r.csv"),
    (["audit", "r.csv", "--model", "m.json", "-o", "{}"], "m.json"),
]


def snapshot(folder):
    """Every entry below `folder`: name -> (kind, contents or link target)."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[rel] = ("file", f.read())
            else:
                out[rel] = ("other", None)
    return out


def run(folder, args, env=None, timeout=120):
    e = dict(os.environ)
    e.update(env or {})
    try:
        return subprocess.run([REFSIM] + args, cwd=folder, capture_output=True, text=True, timeout=timeout, env=e)
    except subprocess.TimeoutExpired:
        return None


def rows_of(path):
    with open(path, "rb") as f:
        return max(0, f.read().count(b"\n") - 1)


def check_after(what, folder, p, before):
    if p is None:
        check(False, "%s: did not end (blocked?)" % what)
        return
    err = p.stderr.strip().splitlines()
    if p.returncode != 0:
        check(len(err) == 1, "%s: exit %d with %d lines on stderr: %r" % (what, p.returncode, len(err), p.stderr))
    stale = [n for n in os.listdir(folder)
             if (n.endswith(".part") or n.endswith(".lock") or ".tmp" in n or n.startswith("."))
             and not os.path.islink(os.path.join(folder, n)) and n not in before]
    check(not stale, "%s: stale files left: %s" % (what, stale))
    for results in ("r.csv",):
        path, record = os.path.join(folder, results), os.path.join(folder, results + ".run.json")
        if os.path.isfile(path) and not os.path.islink(path) and os.path.isfile(record) and not os.path.islink(record):
            with open(record) as f:
                recorded = json.load(f)["run"]["rows"]
            check(recorded == rows_of(path), "%s: the run record says %s rows, %s holds %d" %
                  (what, recorded, results, rows_of(path)))


def main():
    top = tempfile.mkdtemp(prefix="refsim-file-safety-")
    try:
        base = os.path.join(top, "base")
        os.mkdir(base)
        with open(os.path.join(base, "m.json"), "w") as f:
            json.dump(model_json(), f)
        p = run(base, ["run", "m.json", "--no-progress"])
        if p is None or p.returncode != 0:
            print("the baseline run failed:", p and p.stderr)
            return 1
        count = [0]

        def case(label):
            count[0] += 1
            folder = os.path.join(top, "case%03d" % count[0])
            shutil.copytree(base, folder, symlinks=True)
            outside = os.path.join(top, "outside%03d" % count[0])
            os.mkdir(outside)
            with open(os.path.join(outside, "victim"), "w") as f:
                f.write("keep me")
            return folder, outside

        for name, (args, writes, inputs) in COMMANDS.items():
            # Links at every name written, some to an existing file outside, some dangling.
            for scratch_only in (False, True):
                folder, outside = case(name)
                before = set(os.listdir(folder))
                names = [w + s for w in writes for s in ((".part", ".lock") if scratch_only else ("", ".part", ".lock"))]
                for k, n in enumerate(names):
                    path = os.path.join(folder, n)
                    if os.path.lexists(path):
                        os.unlink(path)
                    os.symlink(os.path.join(outside, "victim" if k % 2 == 0 else "created%d" % k), path)
                outside_before = snapshot(outside)
                p = run(folder, args)
                what = "%s, links at %s" % (name, "the scratch and lock names" if scratch_only else "every name")
                check_after(what, folder, p, before)
                check(snapshot(outside) == outside_before, "%s: the folder outside changed" % what)
                # A link at the model's results name is refused (it leads outside the model's folder);
                # every other link is replaced.
                refused = p is not None and "outside the model's folder" in p.stderr and not scratch_only
                if p is not None and not refused:
                    check(p.returncode == 0, "%s: exit %d: %s" % (what, p.returncode, p.stderr))
                    for w in writes:
                        check(os.path.isfile(os.path.join(folder, w)) and not os.path.islink(os.path.join(folder, w)),
                              "%s: %s is not a file of its own" % (what, w))

            # A full disk for each file written, one at a time; for the results also after the header.
            full = [w + ".part" for w in writes] + (["r.csv"] if "r.csv" in writes else [])
            for target in full:
                folder, outside = case(name)
                before_files = snapshot(folder)
                p = run(folder, args, env={"LD_PRELOAD": PRELOAD, "REFSIM_TEST_FULL_DISK": "/" + target, **FULL_DISK_ENV})
                what = "%s, full disk at %s" % (name, target)
                check_after(what, folder, p, set(before_files))
                if p is not None:
                    check(p.returncode != 0, "%s: exit 0" % what)
                    check("space" in p.stderr.lower(), "%s: the error does not say why: %r" % (what, p.stderr))
                # The previous file stays; a run record goes with the results it describes.
                final = target[:-len(".part")] if target.endswith(".part") else None
                if final and final in before_files and not final.endswith(".run.json"):
                    after = snapshot(folder)
                    check(after.get(final) == before_files[final], "%s: the previous %s changed" % (what, final))

            # Each input a FIFO with no writer: refused at once.
            for i in inputs:
                folder, outside = case(name)
                os.unlink(os.path.join(folder, i))
                os.mkfifo(os.path.join(folder, i))
                before = set(os.listdir(folder))
                p = run(folder, args, timeout=30)
                what = "%s, %s a FIFO" % (name, i)
                check_after(what, folder, p, before)
                if p is not None:
                    check(p.returncode != 0, "%s: exit 0" % what)

        # Outputs naming an input: directly, through a symbolic link, through a hard link.
        for args, source in SAME:
            for how in ("name", "symlink", "hardlink"):
                folder, outside = case(args[0])
                output = source
                if how == "symlink":
                    output = "alias-" + source
                    os.symlink(source, os.path.join(folder, output))
                elif how == "hardlink":
                    output = "hard-" + source
                    os.link(os.path.join(folder, source), os.path.join(folder, output))
                before = snapshot(folder)
                p = run(folder, [a.replace("{}", output) for a in args])
                what = "%s -o %s (%s of %s)" % (args[0], output, how, source)
                check_after(what, folder, p, set(before))
                if p is not None:
                    check(p.returncode != 0, "%s: exit 0" % what)
                check(snapshot(folder).get(source) == before[source], "%s: %s changed" % (what, source))

        # --report beside results named like a file the model reads.
        folder, outside = case("run_report")
        shutil.move(os.path.join(folder, "m.json"), os.path.join(folder, "r.html"))
        before = snapshot(folder)
        p = run(folder, ["run", "r.html", "--no-progress", "--report"])
        check_after("run --report with the model named r.html", folder, p, set(before))
        check(p is not None and p.returncode != 0, "run --report over its model file: not refused")
        check(snapshot(folder).get("r.html") == before["r.html"], "run --report replaced its model file")
        print("%d cases" % count[0])
    finally:
        shutil.rmtree(top, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
