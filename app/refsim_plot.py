#!/usr/bin/python3
"""Plot a refsim results file (CSV or MATLAB .mat) to a PNG figure.

    refsim_plot.py RESULTS [SIGNAL ...] [--output PNG]

Without signals: an overview of every condenser in the run (blocks recognised by a signal "<block>.P" or
"<block>.P_out"): pressure, zone lengths, heat flows, outlet subcooling, outlet temperatures and mode.
With signals: the named signals against time, signals of one unit sharing a panel.  A signal is named in
full ("cond.P_out") or by its last part ("P_out") when only one block has it.

Writes RESULTS with the suffix .png unless --output is given, and prints the path written; the output
must not be the results file itself.  RESULTS must be a regular file of at most 1 GiB (a FIFO is
refused without waiting for a writer).  Any error is
one line on stderr and exit status 1.
"""

import argparse
import difflib
import os
import stat
import sys

PROG = "refsim_plot"
# Results files beyond this are refused before they are read: plotting holds the whole file in memory
# several times over.
MAX_RESULTS_BYTES = 1 << 30


class PlotError(Exception):
    pass


# ---- units ----------------------------------------------------------------------------------------------

def port_description_folders():
    """Folders whose <Type>.ports.json give the units: REFSIM_PORT_DESCRIPTIONS (os.pathsep-separated),
    then the plug-in folder next to this script."""
    extra = [f for f in os.environ.get("REFSIM_PORT_DESCRIPTIONS", "").split(os.pathsep) if f]
    return extra + [os.path.join(os.path.dirname(os.path.abspath(__file__)), "plugins")]


def load_units():
    """Base unit of each signal by its last name part, from the plug-ins' port descriptions: "mode" for
    a block's mode, "dK" for a temperature difference, "-" for a dimensionless signal."""
    import glob
    import json
    units = {}
    for folder in port_description_folders():
        for path in sorted(glob.glob(os.path.join(folder, "*.ports.json"))):
            try:
                with open(path) as f:
                    d = json.load(f)
            except (OSError, ValueError):
                continue
            if not isinstance(d, dict):
                continue
            given = d.get("units") or {}
            differences = set(d.get("differences") or [])
            for key in ("outputs", "inputs"):
                for names, port_units in zip(d.get(key) or [], given.get(key) or []):
                    for name, unit in zip(names or [], port_units or []):
                        if not isinstance(name, str) or not isinstance(unit, str) or not unit:
                            continue
                        if unit == "1":
                            unit = "-"
                        if unit == "K" and name in differences:
                            unit = "dK"
                        units.setdefault(name, unit)
            if isinstance(d.get("mode"), str):
                units[d["mode"]] = "mode"
    return units


UNITS = load_units()


def base_unit(name):
    """Base unit of a signal by its last name part; derivatives "d<x>dt" get the unit of <x> per second."""
    short = name.rsplit(".", 1)[-1]
    if short in UNITS:
        return UNITS[short]
    if short.startswith("d") and short.endswith("dt") and short[1:-2] in UNITS:
        unit = UNITS[short[1:-2]]
        return {"dK": "K", "-": "1"}.get(unit, unit) + "/s"
    return None


def panel_scale(unit, arrays):
    """(factor, offset, axis label) that show values of one base unit, the same for every line of a panel
    so that lines sharing an axis stay comparable: shown = values * factor + offset."""
    import numpy as np
    if unit == "Pa":
        return 1e-5, 0.0, "bar"
    if unit == "K":
        return 1.0, -273.15, "°C"
    if unit == "dK":
        return 1.0, 0.0, "K"
    if unit == "W":
        finite = [np.abs(a[np.isfinite(a)]) for a in arrays]
        largest = max((float(f.max()) for f in finite if f.size), default=0.0)
        return (1e-3, 0.0, "kW") if largest >= 1000.0 else (1.0, 0.0, "W")
    if unit == "J/kg":
        return 1e-3, 0.0, "kJ/kg"
    if unit in ("-", "mode", None):
        return 1.0, 0.0, ""
    return 1.0, 0.0, unit


# ---- reading results ------------------------------------------------------------------------------------

class Results:
    def __init__(self, path, time, columns):
        self.path = path
        self.time = time
        self.columns = columns  # name -> numpy array, in file order

    def names(self):
        return list(self.columns)

    def resolve(self, wanted):
        if wanted in self.columns:
            return wanted
        by_suffix = [n for n in self.columns if n.endswith("." + wanted)]
        if len(by_suffix) == 1:
            return by_suffix[0]
        if len(by_suffix) > 1:
            raise PlotError("signal '%s' is ambiguous: %s" % (wanted, ", ".join(by_suffix)))
        close = difflib.get_close_matches(wanted, self.names(), n=5, cutoff=0.5)
        shorts = difflib.get_close_matches(wanted, [n.rsplit(".", 1)[-1] for n in self.names()], n=5, cutoff=0.5)
        close += [n for n in self.names() if n.rsplit(".", 1)[-1] in shorts]
        hint = "; close matches: " + ", ".join(list(dict.fromkeys(close))[:8]) if close else ""
        raise PlotError("unknown signal '%s' in %s%s" % (wanted, self.path, hint))


def open_results(path, error=PlotError):
    """The results file opened for reading: without blocking (a FIFO at the name cannot hang us), a regular
    file of at most MAX_RESULTS_BYTES, checked on the file opened rather than on its name."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | getattr(os, "O_NOCTTY", 0))
    except FileNotFoundError:
        raise error("results file %s does not exist" % path)
    except OSError as e:
        raise error("cannot read %s: %s" % (path, e.strerror or e))
    try:
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            raise error("%s is a folder, not a results file" % path)
        if not stat.S_ISREG(st.st_mode):
            raise error("%s is not a regular file" % path)
        if st.st_size > MAX_RESULTS_BYTES:
            raise error("%s is %d bytes, beyond the limit of %d bytes" % (path, st.st_size, MAX_RESULTS_BYTES))
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def read_csv(path):
    import csv
    import numpy as np
    with open_results(path) as f:
        data = f.read(MAX_RESULTS_BYTES + 1)  # and no further, should the file grow meanwhile
    if len(data) > MAX_RESULTS_BYTES:
        raise PlotError("%s is larger than the limit of %d bytes" % (path, MAX_RESULTS_BYTES))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise PlotError("%s is not a refsim results file (not a text file)" % path)
    if "\0" in text:
        raise PlotError("%s is not a refsim results file (not a text file)" % path)
    lines = text.splitlines(keepends=True)
    if not lines:
        raise PlotError("%s is empty" % path)
    try:
        header = next(csv.reader([lines[0]]))
    except (csv.Error, StopIteration) as e:
        raise PlotError("%s is not a refsim results file (%s)" % (path, e))
    if not header or header[0] != "time":
        raise PlotError("%s is not a refsim results file (its first column is not 'time')" % path)
    body = lines[1:]
    if body and not body[-1].endswith("\n"):
        body = body[:-1]  # a line cut short by a killed run
    if not body:
        raise PlotError("%s holds no rows" % path)
    try:
        data = np.loadtxt(body, delimiter=",", ndmin=2, dtype=float)
    except ValueError as e:
        raise PlotError("cannot read %s: %s" % (path, e))
    if data.shape[1] != len(header):
        raise PlotError("%s: rows have %d values but the header names %d" % (path, data.shape[1], len(header)))
    columns = {name: data[:, i] for i, name in enumerate(header[1:], start=1)}
    return Results(path, data[:, 0], columns)


def cell_text(x):
    import numpy as np
    while isinstance(x, np.ndarray):
        if x.size == 0:
            return ""
        x = x.ravel()[0]
    return str(x)


def read_mat(path):
    try:
        import scipy.io
    except ImportError:
        raise PlotError("reading .mat files needs SciPy (Debian: apt install python3-scipy); "
                        "or write the results as .csv")
    import numpy as np
    try:
        with open_results(path) as f:
            mat = scipy.io.loadmat(f)
    except PlotError:
        raise
    except Exception as e:  # SciPy raises several kinds for a damaged or foreign file
        raise PlotError("cannot read %s: %s" % (path, e))
    if "time" not in mat:
        raise PlotError("%s is not a refsim results file (it has no variable 'time')" % path)
    time = np.asarray(mat["time"], dtype=float).ravel()
    columns = {}
    table = mat.get("signal_names")
    if table is not None and table.ndim == 2 and table.shape[1] == 2:
        for k in range(table.shape[0]):
            variable, signal = cell_text(table[k, 0]), cell_text(table[k, 1])
            if variable in mat:
                columns[signal] = np.asarray(mat[variable], dtype=float).ravel()
    else:
        for key, value in mat.items():
            if not key.startswith("__") and key != "time" and isinstance(value, np.ndarray) \
                    and value.dtype.kind == "f":
                columns[key] = value.ravel()
    if time.size == 0:
        raise PlotError("%s holds no rows" % path)
    return Results(path, time, columns)


def read_results(path):
    if path.lower().endswith(".mat"):
        return read_mat(path)
    return read_csv(path)


# ---- writing --------------------------------------------------------------------------------------------

def write_output(path, data, error=PlotError):
    """Writes the bytes `data` as the file `path`.  Run by refsim, the bytes go to the in-memory file it
    handed over ($REFSIM_OUTPUT_FD) with the file's name ($REFSIM_OUTPUT_NAME_FD), and refsim writes the
    file as it writes every file it makes.  On its own, through a fresh temporary file beside `path`
    (O_EXCL: never through a link) and a rename: readers see the old file or the whole new one."""
    fd, name_fd = os.environ.get("REFSIM_OUTPUT_FD"), os.environ.get("REFSIM_OUTPUT_NAME_FD")
    if fd and name_fd:
        with os.fdopen(int(fd), "wb", closefd=False) as f:
            f.write(data)
        with os.fdopen(int(name_fd), "wb", closefd=False) as f:
            f.write(os.fsencode(path))
        return
    import tempfile
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    except OSError as e:
        raise error("cannot write %s: %s" % (path, e.strerror or e))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise error("cannot write %s: %s" % (path, e.strerror or e))
        raise


# ---- figures --------------------------------------------------------------------------------------------

def condenser_prefixes(results):
    prefixes = []
    for name in results.names():
        for suffix in (".P", ".P_out"):
            if name.endswith(suffix):
                prefix = name[: -len(suffix)]
                if prefix and prefix not in prefixes:
                    prefixes.append(prefix)
    return prefixes


OVERVIEW_PANELS = [
    ("Pressure", ["P", "P_out"]),
    ("Zone lengths", ["L1_used", "L2", "L3"]),
    ("Heat flows", ["Q1", "Q2", "Q3", "Q_total"]),
    ("Outlet subcooling", ["dT_sub"]),
    ("Outlet temperatures", ["T_sec_out", "T_out"]),
    ("Mode", ["mode"]),
]


def evaporator_prefixes(results):
    """Blocks that log an evaporator's signals (its superheat beside its charge)."""
    return [n[: -len(".superheat")] for n in results.names()
            if n.endswith(".superheat") and n[: -len(".superheat")] + ".M" in results.columns]


EVAPORATOR_PANELS = [
    ("Pressure", ["P"]),
    ("Zone lengths", ["L1", "L2"]),
    ("Heat flows", ["Q1", "Q2", "Q_total"]),
    ("Outlet superheat", ["superheat"]),
    ("Outlet quality", ["x_out"]),
    ("Temperatures", ["T_sat", "T_out", "T_sec_out"]),
    ("Refrigerant held", ["M"]),
    ("Mode", ["mode"]),
]


def overview_panels(results):
    evaporators = evaporator_prefixes(results)
    prefixes = [p for p in condenser_prefixes(results) if p not in evaporators]
    if not prefixes and not evaporators:
        raise PlotError("%s holds no condenser or evaporator signals (no '<block>.P' or '<block>.P_out'); "
                        "name the signals to plot" % results.path)
    if not prefixes:
        panels = []
        for title, shorts in EVAPORATOR_PANELS:
            names = [p + "." + s for p in evaporators for s in shorts if p + "." + s in results.columns]
            if names:
                panels.append((title, names))
        return panels, "Evaporator run" + ("s " if len(evaporators) > 1 else " ") + ", ".join(evaporators)
    panels = []
    for title, shorts in OVERVIEW_PANELS:
        names = [p + "." + s for p in prefixes for s in shorts if p + "." + s in results.columns]
        if title == "Zone lengths":  # the fitted length when logged, else the state
            for p in prefixes:
                if p + ".L1_used" not in results.columns and p + ".L1" in results.columns:
                    names.insert(0, p + ".L1")
        if names:
            panels.append((title, names))
    return panels, "Condenser run" + ("s " if len(prefixes) > 1 else " ") + ", ".join(prefixes)


def named_panels(results, wanted):
    panels = []
    by_unit = {}
    for w in wanted:
        name = results.resolve(w)
        unit = base_unit(name)
        if unit is None or unit == "mode":
            panels.append((name, [name]))
            continue
        if unit not in by_unit:
            by_unit[unit] = len(panels)
            panels.append((None, []))
        if name not in panels[by_unit[unit]][1]:
            panels[by_unit[unit]][1].append(name)
    return [(title or ", ".join(names), names) for title, names in panels], None


def draw(results, panels, title, output):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    n = len(panels)
    cols = 2 if n > 3 else 1
    rows = (n + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, sharex=True, figsize=(6.4 * cols, 2.6 * rows + 0.6), squeeze=False)
    flat = axes.ravel(order="F") if cols > 1 else axes.ravel()
    t = results.time
    for ax, (panel_title, names) in zip(flat, panels):
        unit = base_unit(names[0])  # a panel holds signals of one unit
        factor, offset, label = panel_scale(unit, [results.columns[n] for n in names])
        for name in names:
            values = results.columns[name] * factor + offset
            if unit == "mode":
                ax.step(t, values, where="post", label=name)
                ax.set_yticks([1, 2])
                ax.set_yticklabels(["1 three zones", "2 two zones"])
                ax.set_ylim(0.5, 2.5)
            else:
                ax.plot(t, values, label=name, linewidth=1.2)
        ax.set_title(panel_title, fontsize=10)
        if label:
            ax.set_ylabel(label)
        ax.grid(True, alpha=0.4)
        if len(names) > 1 or panel_title != names[0]:
            ax.legend(fontsize=8, loc="best")
    for ax in flat[len(panels):]:
        ax.set_visible(False)
    for c in range(cols):  # the lowest visible panel of each column carries the time axis
        visible = [axes[r, c] for r in range(rows) if axes[r, c].get_visible()]
        if visible:
            visible[-1].set_xlabel("time [s]")
            visible[-1].xaxis.set_tick_params(labelbottom=True)
    finite_t = t[np.isfinite(t)]
    if finite_t.size > 1 and finite_t.max() > finite_t.min():
        flat[0].set_xlim(float(finite_t.min()), float(finite_t.max()))
    fig.suptitle((title + " — " if title else "") + os.path.basename(results.path), fontsize=11)
    fig.tight_layout()
    import io
    figure = io.BytesIO()
    try:
        fig.savefig(figure, dpi=120, format="png")
    finally:
        plt.close(fig)
    write_output(output, figure.getvalue())


def is_same_file(a, b):
    """Whether two names reach one file, also through links."""
    try:
        return os.path.samefile(a, b)
    except OSError:  # one of them does not exist
        return False


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise PlotError(message)


def main(argv):
    parser = Parser(prog=PROG, description="Plot a refsim results file (.csv or .mat) to PNG.")
    parser.add_argument("results", help="results file written by refsim run")
    parser.add_argument("signals", nargs="*", help="signals to plot (default: a condenser overview)")
    parser.add_argument("--output", "-o", help="PNG file to write (default: RESULTS with suffix .png)")
    args = parser.parse_args(argv)
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        raise PlotError("plotting needs matplotlib (Debian: apt install python3-matplotlib)")

    results = read_results(args.results)
    panels, title = named_panels(results, args.signals) if args.signals else overview_panels(results)
    output = args.output or os.path.splitext(args.results)[0] + ".png"
    if is_same_file(output, args.results):
        raise PlotError("the output %s is the results file itself; choose another --output" % output)
    if os.path.isdir(output):
        raise PlotError("%s is a folder; give the figure's file name" % output)
    draw(results, panels, title, output)
    print(output)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except PlotError as e:
        print("%s: error: %s" % (PROG, e), file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        sys.exit(130)
    except MemoryError:
        print("%s: error: out of memory" % PROG, file=sys.stderr)
        sys.exit(1)
    except Exception as e:  # a failure inside NumPy, SciPy or matplotlib: one line, no traceback
        text = " ".join(str(e).split())[:300]
        print("%s: error: plotting failed: %s%s" % (PROG, type(e).__name__, ": " + text if text else ""),
              file=sys.stderr)
        sys.exit(1)
