"""SciPy loads a MAT results file: every variable, bit for bit, and the signal-name table.

    test_mat_scipy.py WRITE_SAMPLE_RESULTS
Exit status 77 when SciPy is not installed.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sample_values import NAMES, expected, same  # noqa: E402

try:
    import scipy.io
except ImportError:
    print("SciPy is not installed for %s; skipped" % sys.executable)
    sys.exit(77)

VARIABLES = ["cond_P", "cond_P_out", "cond_L1_used", "cond_L2", "cond_L3", "cond_Q1", "cond_Q2", "cond_Q3",
             "cond_Q_total", "cond_dT_sub", "cond_T_sec_out", "cond_T_out", "cond_mode", "odd_name", "cond_y0_3", "evap_T"]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory() as d:
    subprocess.run([sys.argv[1], d], check=True)
    path = os.path.join(d, "sample.mat")
    mat = scipy.io.loadmat(path)
    check(mat["__header__"].startswith(b"MATLAB 5.0 MAT-file"), "level-5 header")
    times, columns = expected()
    check(mat["time"].shape == (len(times), 1), "time is a column of %d" % len(times))
    check(all(same(a, b) for a, b in zip(mat["time"].ravel(), times)), "time values")
    for variable, name in zip(VARIABLES, NAMES):
        value = mat.get(variable)
        check(value is not None and value.shape == (len(times), 1) and value.dtype.kind == "f",
              "%s is a double column" % variable)
        if value is not None:
            check(all(same(a, b) for a, b in zip(value.ravel(), columns[name])), "values of %s" % variable)
    table = mat["signal_names"]
    check(table.shape == (len(NAMES), 2), "signal_names is %d x 2" % len(NAMES))
    pairs = [(str(table[k, 0][0]), str(table[k, 1][0])) for k in range(table.shape[0])]
    check(pairs == list(zip(VARIABLES, NAMES)), "signal_names pairs: %s" % pairs)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
