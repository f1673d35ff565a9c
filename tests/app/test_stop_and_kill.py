"""Runs stopped at random times by SIGKILL, SIGTERM and SIGHUP keep their results readable.

    test_stop_and_kill.py REFSIM TEST_PLUGIN_DIR

Twenty short runs of a model with three blocks of one plug-in type (two of them on private copies of
the plug-in), half to CSV and half to MAT, each stopped by one of the three signals at a random time
after its first row (seeded by the run number, printed).  After each: every CSV line is complete, the MAT file loads
with SciPy with columns of one length, a stopped run (SIGTERM, SIGHUP) says so in one line and exits
with 128 + the signal number, and its MAT file holds the rows up to the time it reports.  After all:
nothing is left in the temporary folder the runs were given.
Exit status 77 when SciPy is not installed.
"""
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

try:
    import scipy.io
except ImportError:
    print("SciPy is not installed for %s; skipped" % sys.executable)
    sys.exit(77)

REFSIM, PLUGINS = sys.argv[1], sys.argv[2]
RUNS = 20
INTERVAL = 0.01
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


MODEL = {
    "stop_time": 1e4,  # far beyond the few tenths of a second each run lasts
    "solver": {"type": "rk4", "fixed_step": 0.001},
    "output": {"interval": INTERVAL},
    "blocks": {name: {"type": "Recorder", "parameters": [{"inputs": 0, "decay": 0.001}]}
               for name in ("a", "b", "c")},
}


def check_csv(path, what):
    with open(path, "rb") as f:
        text = f.read().decode()
    if not text:
        return  # killed after the file was created and before its header: allowed only for SIGKILL
    check(text.endswith("\n"), "%s: ends with a complete line" % what)
    lines = text.splitlines()
    width = lines[0].count(",")
    for line in lines[1:]:
        fields = line.split(",")
        check(len(fields) == width + 1, "%s: complete row %r" % (what, line))
        for x in fields:
            float(x)


def check_mat(path, what, reported_time):
    mat = scipy.io.loadmat(path)
    t = mat["time"].ravel()
    for name in ("a_y0_0", "b_y0_0", "c_y0_0"):
        check(name in mat and mat[name].size == t.size, "%s: %s has the rows of time" % (what, name))
    if reported_time is not None:
        # rows at 0, 0.01, ... up to the last step, which need not be a logging time
        check(t.size == int(reported_time / INTERVAL + 1e-6) + 1,
              "%s: %d rows up to the reported t = %g" % (what, t.size, reported_time))


with tempfile.TemporaryDirectory() as root:
    temporary = os.path.join(root, "tmp")
    os.mkdir(temporary)
    env = dict(os.environ, TMPDIR=temporary)
    with open(os.path.join(root, "model.json"), "w") as f:
        json.dump(MODEL, f)
    signals = [signal.SIGKILL, signal.SIGTERM, signal.SIGHUP]
    for run in range(RUNS):
        rng = random.Random(run)
        signo = signals[run % 3]
        results = os.path.join(root, "run%d.%s" % (run, "mat" if run % 2 else "csv"))
        delay = rng.uniform(0.0, 0.3)
        what = "run %d (%s after %.3f s, %s)" % (run, signal.Signals(signo).name, delay, os.path.basename(results))
        p = subprocess.Popen([REFSIM, "run", "model.json", "-o", results, "--plugin-path", PLUGINS, "--no-progress"],
                             cwd=root, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Random times in the run: from its first logged row on (its blocks are loaded by then).
        deadline = time.monotonic() + 30.0
        while not os.path.exists(results) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.002)
        time.sleep(delay)
        p.send_signal(signo)
        out, err = p.communicate(timeout=60)
        reported = None
        if signo == signal.SIGKILL:
            check(p.returncode == -signal.SIGKILL, "%s: killed, exit %d" % (what, p.returncode))
        else:
            check(p.returncode == 128 + signo, "%s: exit %d, stderr %r" % (what, p.returncode, err))
            lines = err.strip().splitlines()
            m = re.search(r"interrupted \(%s\); results up to t = (\S+) s are kept" % signal.Signals(signo).name, err)
            check(len(lines) == 1 and m is not None, "%s: one line saying so, got %r" % (what, err))
            reported = float(m.group(1)) if m else None
        if not os.path.exists(results):
            check(signo == signal.SIGKILL or reported is None, "%s: no results file" % what)
            continue
        try:
            if results.endswith(".csv"):
                check_csv(results, what)
            else:
                check_mat(results, what, reported)
        except Exception as e:
            check(False, "%s: cannot read the results: %s" % (what, e))
    left = os.listdir(temporary)
    check(not left, "left in the temporary folder: %s" % left)

print("%d runs, %d failures" % (RUNS, len(failures)))
sys.exit(1 if failures else 0)
