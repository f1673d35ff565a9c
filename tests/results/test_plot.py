"""The plot script: overview and named-signal figures as PNG, and one-line errors with exit status 1.

    test_plot.py REFSIM_PLOT_PY WRITE_SAMPLE_RESULTS
Exit status 77 when matplotlib is not installed.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

try:
    import matplotlib  # noqa: F401
except ImportError:
    print("matplotlib is not installed for %s; skipped" % sys.executable)
    sys.exit(77)

SCRIPT, WRITER = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def plot(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def png_dpi(path):
    """Dots per inch recorded in the PNG, or None when the file is not a PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"pHYs":
            x, _, unit = struct.unpack(">IIB", data[pos + 8:pos + 17])
            return round(x * 0.0254) if unit == 1 else 0
        pos += 12 + length
    return 0


def check_png(result, path, what):
    check(result.returncode == 0, "%s: exit status %d, stderr %r" % (what, result.returncode, result.stderr))
    check(result.stdout.strip() == path, "%s: prints the written path, got %r" % (what, result.stdout))
    check(os.path.exists(path) and png_dpi(path) == 120, "%s: %s is a PNG at 120 dpi" % (what, path))


def check_error(result, words, what):
    lines = result.stderr.strip().splitlines()
    check(result.returncode == 1, "%s: exit status 1, got %d" % (what, result.returncode))
    check(len(lines) == 1 and all(w in lines[0] for w in words),
          "%s: one line naming %s, got %r" % (what, words, result.stderr))


def condenser_csv(path, cut_last_line=False):
    """A synthetic condenser run of 60 s that switches to two zones at 30 s."""
    names = ["cond.L1", "cond.P", "cond.h3", "cond.L3", "cond.gamma", "cond.P_out", "cond.L1_used", "cond.L2",
             "cond.Q1", "cond.Q2", "cond.Q3", "cond.Q_total", "cond.dT_sub", "cond.T_sec_out", "cond.T_out",
             "cond.mode", "air.y0[0]"]
    lines = ["time," + ",".join(names)]
    for k in range(121):
        t = 0.5 * k
        two_zones = t >= 30.0
        L3 = 0.0 if two_zones else 0.2 * math.exp(-t / 20.0)
        L1 = 0.15
        P = 1.74e6 - 2e4 * (1.0 - math.exp(-t / 10.0))
        Q1, Q2, Q3 = 300.0, 1800.0 - 5.0 * t, 0.0 if two_zones else 150.0
        row = [L1, P, 2.4e5, L3, 0.8, P - 1.5e4, L1, 1.0 - L1 - L3, Q1, Q2, Q3, Q1 + Q2 + Q3,
               0.0 if two_zones else 5.0 * L3 / 0.2, 308.0 + 0.01 * t, 318.0 - 0.1 * t, 2.0 if two_zones else 1.0,
               float("nan") if k == 7 else 0.35]
        lines.append(",".join(repr(v) if v == v else "nan" for v in [t] + row))
    text = "\n".join(lines) + "\n"
    if cut_last_line:
        text += "60.5,0.15,17"  # a row cut short by a killed run
    with open(path, "w") as f:
        f.write(text)


# Lines sharing an axis share its scale: a 300 W and a 2.25 kW heat flow are both drawn in kW.
sys.dont_write_bytecode = True  # leave no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(SCRIPT)))
import numpy  # noqa: E402
import refsim_plot  # noqa: E402
check(refsim_plot.panel_scale("W", [numpy.array([300.0]), numpy.array([2250.0, numpy.nan])])[::2] == (1e-3, "kW"),
      "heat flows of one panel share the kW scale")
check(refsim_plot.panel_scale("W", [numpy.array([300.0, -900.0])])[::2] == (1.0, "W"), "small heat flows in W")

with tempfile.TemporaryDirectory() as d:
    run = os.path.join(d, "run.csv")
    condenser_csv(run)

    check_png(plot(run), os.path.join(d, "run.png"), "overview")

    custom = os.path.join(d, "custom.png")
    check_png(plot(run, "P_out", "cond.Q1", "Q_total", "mode", "air.y0[0]", "--output", custom), custom,
              "named signals")

    cut = os.path.join(d, "cut.csv")
    condenser_csv(cut, cut_last_line=True)
    check_png(plot(cut, "-o", os.path.join(d, "cut.png")), os.path.join(d, "cut.png"), "run cut short")

    check_error(plot(run, "cond.P_outt"), ["cond.P_outt", "cond.P_out"], "unknown signal lists close matches")
    check_error(plot(os.path.join(d, "missing.csv")), ["missing.csv"], "missing file")
    check_error(plot(run, "--output", os.path.join(d, "no-folder", "x.png")), ["x.png"], "unwritable output")

    # Inputs that are not results files: one line each, never a traceback, and nothing read without bound.
    garbage = os.path.join(d, "garbage.csv")
    with open(garbage, "wb") as f:
        f.write(bytes(range(256)) * 64)
    os.symlink("/dev/zero", os.path.join(d, "zero.csv"))
    os.mkdir(os.path.join(d, "folder.csv"))
    os.mkfifo(os.path.join(d, "fifo.csv"))
    with open(os.path.join(d, "garbage.mat"), "wb") as f:
        f.write(b"MATLAB 5.0" + bytes(200))
    for name, words in [("garbage.csv", ["garbage.csv", "not a refsim results file"]),
                        ("zero.csv", ["zero.csv", "not a regular file"]),
                        ("folder.csv", ["folder.csv", "is a folder"]),
                        ("fifo.csv", ["fifo.csv", "not a regular file"]),
                        ("garbage.mat", ["garbage.mat"])]:
        result = plot(os.path.join(d, name), "-o", os.path.join(d, "never.png"))
        check_error(result, words, "input " + name)
        check("Traceback" not in result.stderr, "input %s: no traceback, got %r" % (name, result.stderr))

    # The output may not be the input, by the same name or through a link; the input is left as it was.
    with open(run, "rb") as f:
        before = f.read()
    os.symlink(run, os.path.join(d, "link.png"))
    for output in [run, os.path.join(d, "link.png"), os.path.join(d, ".", "run.csv")]:
        check_error(plot(run, "-o", output), ["is the results file itself"], "output " + output)
    as_png = os.path.join(d, "results.png")
    with open(as_png, "wb") as f:
        f.write(before)
    check_error(plot(as_png), ["results.png", "is the results file itself"], "default output of a .png input")
    with open(run, "rb") as f:
        check(f.read() == before, "the results file is left as it was")

    plain = os.path.join(d, "plain.csv")
    with open(plain, "w") as f:
        f.write("time,src.y0[0]\n0,1\n1,2\n")
    check_error(plot(plain), ["plain.csv", "condenser"], "overview without a condenser")
    check_png(plot(plain, "src.y0[0]"), os.path.join(d, "plain.png"), "generic signal")

    # Files written by the simulator's own sinks, CSV and MAT (the MAT through its signal-name table).
    subprocess.run([WRITER, d], check=True)
    check_png(plot(os.path.join(d, "sample.csv"), "-o", os.path.join(d, "sample_csv.png")),
              os.path.join(d, "sample_csv.png"), "overview of a CSV results file")
    try:
        import scipy.io  # noqa: F401
        check_png(plot(os.path.join(d, "sample.mat")), os.path.join(d, "sample.png"), "overview of a MAT results file")
        check_png(plot(os.path.join(d, "sample.mat"), "odd,name", "-o", os.path.join(d, "odd.png")),
                  os.path.join(d, "odd.png"), "MAT signal by its logged name")
    except ImportError:
        check_error(plot(os.path.join(d, "sample.mat")), ["SciPy"], "MAT file without SciPy")

sys.exit(1 if failures else 0)
