#!/usr/bin/python3
"""Write an interactive HTML report of a refsim run.

    refsim_report.py RESULTS [--output HTML]

RESULTS is a results file of refsim run (.csv or .mat).  The run record beside it ("<RESULTS>.run.json",
written by refsim run) adds the model's description, the settings, the run summary, its notes and, for a
failed run, the error line and the time it stopped; without it the report shows the results alone.

The report is one HTML file that needs no network: plotly.js is embedded, the data with it.  It holds
  - the model, the settings (solver, tolerances, stop time, CoolProp version and backend) and the run
    summary (steps, passes, wall time, real-time factor);
  - for a whole cycle (a compressor, a Condenser, an ExpansionValve and an Evaporator, by block type),
    first the cycle overview: both pressures, superheat and subcooling, the valve opening, the flows, the
    heat flows, the compressor power, the COP, both modes and the total charge (refsim audit's
    inventory), as a table and as linked panels; the page of a model without a cycle holds not a byte
    of it;
  - the condenser overview (pressure, zone lengths, heat flows, subcooling, outlet temperatures, mode)
    as linked panels on one time axis, with zoom and a hover over all panels at once;
  - a signal picker: any logged signal, signals of one unit on one axis;
  - mode switches, failure sentinels and the run's other notes as markers on the time axis and as a list
    with their times (a click zooms to one);
  - for a failed or interrupted run, the error line and the stop time, with the data up to there.
Results with more rows than fit the data budget are shown decimated: the time span is cut into
COLUMNS columns (about one per pixel of a wide plot) and each signal keeps its minimum and maximum in
each column, so peaks survive.  A report stays under REPORT_LIMIT bytes for runs of up to
MAX_BUDGETED_SIGNALS signals, however many rows they have.

Written through a temporary file in the report's folder and a rename: a failed report leaves no file, and
a report never replaces the results or the run record it reads (also not through a link).  Writes RESULTS
with the suffix .html unless --output is given and prints the path written.  Any error is one line on
stderr and exit status 1.

plotly.js (plotly.min.js of the plotly 7.2.0 wheel, checked against its SHA-256) is looked for in
$REFSIM_PLOTLY_JS, next to this script, and in the cache that tools/fetch_plotly.sh fills.
"""

import argparse
import base64
import glob
import hashlib
import json
import math
import os
import re
import sys
import tempfile
import warnings

import refsim_plot as plot  # the results readers and the units of the plot script beside this one

PROG = "refsim_report"

PLOTLY_JS_SHA256 = "3b6e15d45dbb7fca5bd2094291e961ddc5472cd887009e6009a56dab668d721f"
PLOTLY_CACHE_FOLDER = "plotly-7.2.0-51ed86a5e71b"
PLOTLY_JS_BYTES = 4815814

COLUMNS = 2000                  # decimation columns over the whole time span
MIN_COLUMNS = 200               # fewer columns than this would hide too much; the budget gives way
DATA_BUDGET = 4 << 20           # bytes of embedded signal data (base64) at most
REPORT_LIMIT = 10 << 20         # stated bound of a report's size
MAX_BUDGETED_SIGNALS = 981     # signals whose MIN_COLUMNS still fit DATA_BUDGET
MAX_EVENTS = 500                # events listed and marked; more are counted
MAX_RECORD_BYTES = 64 << 20     # a run record beyond this is refused before it is parsed


class ReportError(Exception):
    pass


# ---- reading --------------------------------------------------------------------------------------------

def complete_lines(f):
    """The lines of a text file, without a last line that a killed run cut short."""
    previous = None
    for line in f:
        if previous is not None:
            yield previous
        previous = line
    if previous is not None and previous.endswith("\n"):
        yield previous


def read_csv(path):
    """A CSV results file, streamed: a million rows take their values' memory, not the text's twice."""
    import csv
    import numpy as np
    import io
    with io.TextIOWrapper(plot.open_results(path, ReportError), newline="", encoding="utf-8") as f:
        first = f.readline()
        if not first:
            raise ReportError("%s is empty" % path)
        try:
            header = next(csv.reader([first]))
        except csv.Error as e:
            raise ReportError("%s is not a refsim results file (%s)" % (path, e))
        if not header or header[0] != "time":
            raise ReportError("%s is not a refsim results file (its first column is not 'time')" % path)
        if not first.endswith("\n"):
            data = np.zeros((0, len(header)))
        else:
            try:
                with warnings.catch_warnings():  # no rows is a run that failed at once, not a warning
                    warnings.simplefilter("ignore", UserWarning)
                    data = np.loadtxt(complete_lines(f), delimiter=",", ndmin=2, dtype=float)
            except ValueError as e:
                raise ReportError("cannot read %s: %s" % (path, e))
    if data.size == 0:
        data = np.zeros((0, len(header)))
    if data.shape[1] != len(header):
        raise ReportError("%s: rows have %d values but the header names %d" % (path, data.shape[1], len(header)))
    columns = {name: data[:, i] for i, name in enumerate(header[1:], start=1)}
    return plot.Results(path, data[:, 0], columns)


def read_results(path):
    import numpy as np
    if not path.lower().endswith(".mat"):
        try:
            return read_csv(path)
        except UnicodeDecodeError:
            raise ReportError("%s is not a refsim results file (not UTF-8 text)" % path)
    try:
        return plot.read_mat(path)
    except plot.PlotError as e:
        if str(e).endswith("holds no rows"):  # a run that failed before its first row
            return plot.Results(path, np.zeros(0), {})
        raise ReportError(str(e))


def run_record_path(results_path):
    return results_path + ".run.json"


def read_run_record(results_path):
    path = run_record_path(results_path)
    if not os.path.isfile(path):
        return None
    try:
        with plot.open_results(path, ReportError) as f:
            text = f.read(MAX_RECORD_BYTES + 1)
        if len(text) > MAX_RECORD_BYTES:
            raise ReportError("the run record %s is beyond the limit of %d bytes" % (path, MAX_RECORD_BYTES))
        record = json.loads(text.decode("utf-8", errors="replace"))
    except (OSError, ValueError, RecursionError) as e:
        raise ReportError("cannot read the run record %s: %s" % (path, e))
    if not isinstance(record, dict) or record.get("record") != "refsim run record":
        raise ReportError("%s is not a refsim run record" % path)
    return record


def record_unit(entry):
    """A unit as the run record gives it, in the plot script's terms: "-" for a dimensionless signal,
    "dK" for a temperature difference."""
    unit = entry.get("unit")
    if not isinstance(unit, str) or not unit:
        return None
    if unit == "1":
        return "-"
    if unit == "K" and entry.get("difference"):
        return "dK"
    return unit


def signal_units(names, record):
    """Unit of each signal: the run record's, else the plot script's (from the port descriptions beside
    the plug-ins); None where neither knows it."""
    from_record = {}
    for entry in (record or {}).get("signals") or []:
        if isinstance(entry, dict) and record_unit(entry):
            from_record[entry.get("name")] = record_unit(entry)
    return {name: from_record.get(name) or plot.base_unit(name) for name in names}


# ---- events ---------------------------------------------------------------------------------------------

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
MODE_NOTE = re.compile(r"^(\S+) switched (\d+) times?, at t = (.*)$")
SWITCH = re.compile(r"(%s) \((%s)->(%s)\)" % (NUMBER, NUMBER, NUMBER))
SENTINEL_NOTE = re.compile(r"^(\S+) = (%s) \((.*)\) at \d+ steps?, first at t = (%s)" % (NUMBER, NUMBER))
TIME_IN_NOTE = re.compile(r"\bt = (%s)" % NUMBER)


def value_text(x):
    return "%g" % x


def described_watches(names):
    """Without a run record: the modes and failure sentinels that the port descriptions beside the
    plug-ins declare, matched to the results' signals by their last name part."""
    modes, sentinels = set(), {}
    for folder in plot.port_description_folders():
        for path in sorted(glob.glob(os.path.join(folder, "*.ports.json"))):
            try:
                with open(path, encoding="utf-8") as f:
                    d = json.load(f)
            except (OSError, ValueError):
                continue
            if not isinstance(d, dict):
                continue
            if isinstance(d.get("mode"), str):
                modes.add(d["mode"])
            for s in d.get("sentinels") or []:
                if isinstance(s, dict) and isinstance(s.get("signal"), str):
                    sentinels.setdefault(s["signal"], s)
    watched = []
    for name in names:
        short = name.rsplit(".", 1)[-1]
        if "." not in name:
            continue
        if short in modes:
            watched.append({"signal": name, "kind": "mode"})
        elif short in sentinels:
            s = sentinels[short]
            watched.append({"signal": name, "kind": "sentinel", "meaning": s.get("meaning"), "value": s.get("value", -1)})
    return watched


def mode_events(results, name, listed):
    """Every change of a mode signal between rows; the switch times the run listed replace the row times
    of the first switches (they are exact, rows are only as fine as the logging interval)."""
    import numpy as np
    v = results.columns[name]
    t = results.time
    changed = np.flatnonzero((v[1:] != v[:-1]) & np.isfinite(v[1:]) & np.isfinite(v[:-1])) + 1
    events = []
    for k, i in enumerate(changed):
        time = listed[k][0] if k < len(listed) else float(t[i])
        events.append({"kind": "mode", "time": time, "signal": name,
                       "text": "%s %s \u2192 %s" % (name, value_text(v[i - 1]), value_text(v[i]))})
    for time, a, b in listed[len(events):]:  # switches too short-lived to show between two rows
        events.append({"kind": "mode", "time": time, "signal": name, "text": "%s %s \u2192 %s" % (name, a, b)})
    return events


def sentinel_events(results, name, meaning, value=-1.0):
    """One event per stretch of rows at which a failure sentinel held its value."""
    import numpy as np
    v = results.columns[name]
    t = results.time
    flag = np.concatenate(([False], v == value, [False]))
    starts = np.flatnonzero(flag[1:] & ~flag[:-1])
    ends = np.flatnonzero(~flag[1:] & flag[:-1])
    events = []
    for a, b in zip(starts, ends):
        span = "at t = %s s" % value_text(t[a]) if b - a == 1 else \
            "from t = %s to %s s (%d rows)" % (value_text(t[a]), value_text(t[b - 1]), b - a)
        events.append({"kind": "sentinel", "time": float(t[a]), "signal": name,
                       "text": "%s = %s (%s) %s" % (name, value_text(value), meaning, span)})
    return events


def run_events(results, record):
    """Mode switches, sentinel stretches, the run's other notes and its stop, in time order."""
    notes = [n for n in ((record or {}).get("run") or {}).get("notes") or [] if isinstance(n, str)]
    watched = [w for w in (record or {}).get("watched") or [] if isinstance(w, dict)]
    if not record:
        watched = described_watches(results.names())
    listed, other_notes = {}, []
    for note in notes:
        m = MODE_NOTE.match(note)
        if m:
            listed[m.group(1)] = [(float(a), b, c) for a, b, c in SWITCH.findall(m.group(3))]
        elif not SENTINEL_NOTE.match(note):
            other_notes.append(note)
    events = []
    for w in watched:
        name = w.get("signal")
        if name not in results.columns:
            continue
        if w.get("kind") == "mode":
            events += mode_events(results, name, listed.get(name, []))
        elif w.get("kind") == "sentinel":
            value = w.get("value") if isinstance(w.get("value"), (int, float)) else -1.0
            events += sentinel_events(results, name, w.get("meaning") or "failure sentinel", float(value))
    for note in other_notes:  # warnings of any kind: marked at the first time they name
        m = TIME_IN_NOTE.search(note)
        events.append({"kind": "warning", "time": float(m.group(1)) if m else None, "text": note})
    run = (record or {}).get("run") or {}
    if record and not run.get("ok", False):
        end = run.get("end_time")
        text = ("interrupted at t = %s s" % value_text(end)) if run.get("interrupted") else \
            ("stopped at t = %s s: %s" % (value_text(end), run.get("error") or "no error line"))
        events.append({"kind": "stop", "time": end if isinstance(end, (int, float)) else None, "text": text})
    events.sort(key=lambda e: (e["time"] is None, e["time"] if e["time"] is not None else 0.0))
    return events


# ---- decimation -----------------------------------------------------------------------------------------

def encode(array):
    import numpy as np
    return base64.b64encode(np.ascontiguousarray(array, dtype="<f8").tobytes()).decode("ascii")


def encoded_size(values):
    return (8 * values + 2) // 3 * 4


def columns_for(num_signals):
    """Decimation columns that keep the data within its budget (time and every signal, two values each)."""
    per_array = DATA_BUDGET // (num_signals + 1)
    fit = per_array // 4 * 3 // (2 * 8)
    return max(MIN_COLUMNS, min(COLUMNS, fit))


def decimate(time, series, columns):
    """Time and signals cut into `columns` columns of equal time span; each non-empty column gives two
    points: its first and last time, with the signal's minimum and maximum (in the order of the column's
    trend, so a rising stretch reads min then max).  NaN where a column holds no finite value."""
    import numpy as np
    t0, t1 = float(time[0]), float(time[-1])
    edges = np.linspace(t0, t1, columns + 1)
    starts = np.searchsorted(time, edges[:-1], side="left")
    starts[0] = 0
    starts = np.unique(starts[starts < time.size])
    ends = np.append(starts[1:], time.size) - 1
    x = np.empty(2 * starts.size)
    x[0::2], x[1::2] = time[starts], time[ends]
    out = []
    with np.errstate(invalid="ignore"):
        for v in series:
            low = np.fmin.reduceat(v, starts)
            high = np.fmax.reduceat(v, starts)
            rising = v[ends] >= v[starts]
            y = np.empty(2 * starts.size)
            y[0::2] = np.where(rising, low, high)
            y[1::2] = np.where(rising, high, low)
            out.append(y)
    return x, out


def display_data(results):
    """Time and signal arrays to embed: every row when they fit the data budget, else decimated."""
    import numpy as np
    names = results.names()
    n = results.time.size
    series = []
    for name in names:
        v = np.asarray(results.columns[name], dtype=float)
        series.append(np.where(np.isinf(v), np.nan, v))  # the plots show no infinities
    if n == 0 or encoded_size(n) * (len(names) + 1) <= DATA_BUDGET:
        return results.time, series, None
    time = np.asarray(results.time, dtype=float)
    if np.any(np.diff(time) < 0):
        order = np.argsort(time, kind="stable")
        time, series = time[order], [v[order] for v in series]
    columns = columns_for(len(names))
    x, ys = decimate(time, series, columns)
    return x, ys, columns


# ---- the page -------------------------------------------------------------------------------------------

def find_plotly_js():
    here = os.path.dirname(os.path.abspath(__file__))
    cache = os.environ.get("REFSIM_CACHE_DIR") or os.path.join(os.path.expanduser("~"), ".cache", "refsim")
    candidates = [os.environ.get("REFSIM_PLOTLY_JS"), os.path.join(here, "plotly.min.js"),
                  os.path.join(cache, PLOTLY_CACHE_FOLDER, "plotly.min.js")]
    for path in candidates:
        if path and os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
            if hashlib.sha256(data).hexdigest() != PLOTLY_JS_SHA256:
                raise ReportError("%s is not the plotly.js this report was made for (SHA-256 differs); "
                                  "run tools/fetch_plotly.sh" % path)
            return data.decode("utf-8")
    raise ReportError("cannot find plotly.min.js (looked in $REFSIM_PLOTLY_JS, next to %s and in %s); "
                      "run tools/fetch_plotly.sh or tools/setup.sh" % (here, os.path.join(cache, PLOTLY_CACHE_FOLDER)))


def overview(results):
    try:
        panels, title = plot.overview_panels(results)
    except plot.PlotError:
        return [], None
    drawn = [{"title": t, "signals": names} for t, names in panels]
    if title and title.startswith("Evaporator"):  # its modes mean other zones than the condenser's
        for panel in drawn:
            panel["mode_ticks"] = ["two zones", "flooded"]
    return drawn, title


# ---- the cycle overview --------------------------------------------------------------------------------

# A cycle is a compressor, a condenser, an expansion valve and an evaporator in one model, known by their
# block types in the run record (the first block of each kind, in model order).
CYCLE_ROLES = [("compressor", ("VolumetricCompressor", "Compressor")), ("condenser", ("Condenser",)),
               ("valve", ("ExpansionValve",)), ("evaporator", ("Evaporator",))]
MODE = None  # the output a port description names as the block's mode
# (item, what the overview calls it, role, output in the block type's port description)
CYCLE_SIGNALS = [
    ("P_cond", "condensing pressure", "condenser", "P"),
    ("P_evap", "evaporating pressure", "evaporator", "P"),
    ("superheat", "superheat", "evaporator", "superheat"),
    ("subcooling", "subcooling", "condenser", "dT_sub"),
    ("opening", "valve opening", "valve", "u_used"),
    ("m_comp", "compressor flow", "compressor", "m_ref"),
    ("m_valve", "valve flow", "valve", "m"),
    ("Q_cond", "Q_cond, heat rejected", "condenser", "Q_total"),
    ("Q_evap", "Q_evap, heat taken", "evaporator", "Q_total"),
    ("Q_amb", "Q_amb, compressor heat to the ambient", "compressor", "Q_amb"),
    ("W_comp", "W_comp, compressor power", "compressor", "W_comp"),
    ("mode_cond", "condenser mode", "condenser", MODE),
    ("mode_evap", "evaporator mode", "evaporator", MODE),
]
COP_SIGNAL = "cycle.COP"
CHARGE_SIGNAL = "model_total.charge"  # as refsim audit names the whole model's charge
# The panels of the overview: (title, items).
CYCLE_PANELS = [
    ("Pressures", ["P_cond", "P_evap"]),
    ("Superheat and subcooling", ["superheat", "subcooling"]),
    ("Valve opening", ["opening"]),
    ("Refrigerant flows", ["m_comp", "m_valve"]),
    ("Heat flows", ["Q_cond", "Q_evap", "Q_amb"]),
    ("Compressor power", ["W_comp"]),
    ("COP = Q_evap / W_comp", ["COP"]),
    ("Heat exchanger modes", ["mode_cond", "mode_evap"]),
    ("Total refrigerant charge (refsim audit)", ["charge"]),
]
MODE_MEANINGS = {"Condenser": "1 three zones, 2 two zones", "Evaporator": "1 two zones, 2 flooded"}
AUDIT_SECONDS = 600             # a bound on the audit of the charge, far above what a long run takes


def port_description(block_type):
    """The port description <Type>.ports.json beside the plug-ins, or None."""
    for folder in plot.port_description_folders():
        path = os.path.join(folder, block_type + ".ports.json")
        if os.path.isfile(path):
            try:
                with open(path, encoding="utf-8") as f:
                    d = json.load(f)
            except (OSError, ValueError):
                return None
            return d if isinstance(d, dict) else None
    return None


def described_output(description, output):
    """The name of an output the port description declares (its mode for MODE), or None."""
    if description is None:
        return None
    if output is MODE:
        return description["mode"] if isinstance(description.get("mode"), str) else None
    for port in description.get("outputs") or []:
        if isinstance(port, list) and output in port:
            return output
    return None


def cycle_blocks(record):
    """{role: (block name, type)} when the run record's blocks make a cycle, else None."""
    blocks = [b for b in (record or {}).get("blocks") or [] if isinstance(b, dict) and not b.get("builtin")]
    found = {}
    for role, types in CYCLE_ROLES:
        block = next((b for b in blocks if b.get("type") in types and isinstance(b.get("name"), str)), None)
        if block is None:
            return None
        found[role] = (block["name"], block["type"])
    return found


def die_with_parent():
    """In the audit's process: killed when this script ends, however it ends."""
    try:
        import ctypes
        ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
    except (OSError, AttributeError):
        pass


def audit_program():
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.environ.get("REFSIM_AUDIT"), os.path.join(here, "audit", "refsim-audit")):
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def audit_charge(results, record):
    """(the whole model's charge at every row, None) from refsim audit's inventory, or (None, why not)."""
    import numpy as np
    import signal
    import subprocess
    model = ((record or {}).get("model") or {}).get("file")
    if not results.path.lower().endswith(".csv"):
        return None, "refsim audit reads CSV results"
    if results.time.size < 2:
        return None, "the results hold fewer than two rows"
    if not isinstance(model, str) or not os.path.isfile(model):
        return None, "the model file %s is not there" % model
    program = audit_program()
    if program is None:
        return None, "no refsim-audit beside %s" % os.path.abspath(__file__)

    def stop(signo, frame):  # SIGTERM (refsim passes its Ctrl-C on so): the temporary folder goes too
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGTERM, stop)
    try:
        with tempfile.TemporaryDirectory(prefix="refsim-report-audit-") as folder:
            account = os.path.join(folder, "account.csv")
            try:
                p = subprocess.run([program, results.path, "--model", model, "-o", account, "--rows", "1"],
                                   capture_output=True, text=True, errors="replace", timeout=AUDIT_SECONDS,
                                   preexec_fn=die_with_parent)
            except subprocess.TimeoutExpired:
                return None, "refsim audit took more than %d s" % AUDIT_SECONDS
            except OSError as e:
                return None, "cannot start %s: %s" % (program, e.strerror or e)
            if p.returncode != 0 or not os.path.isfile(account):
                lines = [l for l in p.stderr.splitlines() if l.strip()]
                return None, lines[-1] if lines else "refsim audit exited with status %d" % p.returncode
            try:
                charges = read_csv(account)
            except ReportError as e:
                return None, "cannot read the audit's account: %s" % e
    finally:
        signal.signal(signal.SIGTERM, previous)
    if CHARGE_SIGNAL not in charges.columns:
        return None, "the audit gives no whole-model charge"
    if charges.time.shape != results.time.shape or not np.array_equal(charges.time, results.time):
        return None, "the audit's rows are not the results' rows"
    return charges.columns[CHARGE_SIGNAL], None


def cycle_overview(results, record, charge=None):
    """The cycle of a run: None unless the run record's blocks make one; else the results with the derived
    signals added (the COP, the audit's total charge) and what the overview shows:
    {"title", "blocks", "items": [{"item", "title", "signal" or "missing", ...}], "panels"}.  `charge` is
    audit_charge's answer, asked for here when not given."""
    import numpy as np
    blocks = cycle_blocks(record)
    if blocks is None:
        return results, None
    descriptions = {role: port_description(t) for role, (_, t) in blocks.items()}
    items = []
    for key, title, role, output in CYCLE_SIGNALS:
        name, block_type = blocks[role]
        item = {"item": key, "title": title}
        short = described_output(descriptions[role], output)
        if descriptions[role] is None:
            item["missing"] = "no port description of %s" % block_type
        elif short is None:
            item["missing"] = "the %s has no %s output" % (block_type, "mode" if output is MODE else output)
        elif name + "." + short not in results.columns:
            item["missing"] = "%s.%s is not in these results" % (name, short)
        else:
            item["signal"] = name + "." + short
            if output is MODE and block_type in MODE_MEANINGS:
                item["meaning"] = MODE_MEANINGS[block_type]
        items.append(item)
    signal_of = {i["item"]: i.get("signal") for i in items}
    columns = dict(results.columns)
    cop = {"item": "COP", "title": "COP = Q_evap / W_comp"}
    if signal_of["Q_evap"] and signal_of["W_comp"]:
        q, w = results.columns[signal_of["Q_evap"]], results.columns[signal_of["W_comp"]]
        with np.errstate(divide="ignore", invalid="ignore"):
            columns[COP_SIGNAL] = np.where(w > 0.0, q / w, np.nan)
        cop["signal"] = COP_SIGNAL
    else:
        cop["missing"] = "needs Q_evap and W_comp"
    items.append(cop)
    values, why = charge if charge is not None else audit_charge(results, record)
    total = {"item": "charge", "title": "total refrigerant charge (refsim audit)"}
    if values is not None:
        columns[CHARGE_SIGNAL] = np.asarray(values, dtype=float)
        total["signal"] = CHARGE_SIGNAL
    else:
        total["missing"] = why
    items.append(total)
    for item in items:
        if "signal" in item:
            v = columns[item["signal"]]
            finite_v = v[np.isfinite(v)]
            item.update({"start": float(v[0]) if v.size else None, "end": float(v[-1]) if v.size else None,
                         "min": float(finite_v.min()) if finite_v.size else None,
                         "max": float(finite_v.max()) if finite_v.size else None})
    shown = {i["item"]: i for i in items if "signal" in i}
    panels = [{"title": title, "items": [k for k in keys if k in shown]} for title, keys in CYCLE_PANELS]
    cycle = {"title": "%s \u2192 %s \u2192 %s \u2192 %s" % tuple(blocks[r][0] for r, _ in CYCLE_ROLES),
             "blocks": {role: {"name": n, "type": t} for role, (n, t) in blocks.items()},
             "items": items, "panels": [p for p in panels if p["items"]]}
    return plot.Results(results.path, results.time, columns), cycle


def script_json(value):
    """JSON for a <script> element: no '<', so no text inside can close the element."""
    return json.dumps(value, ensure_ascii=False, allow_nan=False, separators=(",", ":")).replace("<", "\\u003c")


def finite(value):
    """The value with every non-finite number (JSON has none) replaced by None."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {k: finite(v) for k, v in value.items()}
    if isinstance(value, list):
        return [finite(v) for v in value]
    return value


def shown_path(path, folder):
    """A path as the report shows it: relative to the results' folder when it lies in that folder or
    beside it (the model, the results, the project's property library), else as recorded, so that a
    report names no folder of the machine it was made on that its reader does not need."""
    if not isinstance(path, str) or not os.path.isabs(path):
        return path
    relative = os.path.relpath(path, folder)
    return relative if not relative.startswith(os.path.join(os.pardir, os.pardir)) else path


def report_data(results, record, units):
    import numpy as np
    x, ys, columns = display_data(results)
    panels, title = overview(results)
    events = run_events(results, record)
    names = results.names()
    t = results.time
    span = [float(np.nanmin(t)), float(np.nanmax(t))] if t.size else None
    folder = os.path.dirname(os.path.abspath(results.path))
    if record:
        record = json.loads(json.dumps(record))  # a copy: the paths change for display only
        if isinstance(record.get("model"), dict):
            record["model"]["file"] = shown_path(record["model"].get("file"), folder)
        if isinstance(record.get("properties"), dict):
            record["properties"]["library"] = shown_path(record["properties"].get("library"), folder)
    data = {
        "results": os.path.basename(results.path),
        "results_path": shown_path(os.path.abspath(results.path), os.path.dirname(os.path.abspath(results.path))),
        "results_bytes": os.path.getsize(results.path),
        "rows": int(t.size),
        "span": span,
        "columns": columns,
        "title": title,
        "time": encode(x),
        "signals": [{"name": n, "unit": units.get(n), "data": encode(y)} for n, y in zip(names, ys)],
        "overview": panels,
        "events": finite(events[:MAX_EVENTS]),
        "events_total": len(events),
        "record": None,
        "report_bytes": "@@REPORT_BYTES@@",
    }
    if record:
        data["record"] = finite({key: record.get(key) or {} for key in ("model", "settings", "properties", "run")})
        data["record"]["refsim"] = record.get("refsim")
    return data


PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>refsim report</title>
<script>
// Errors while the page draws are kept and shown in the status line at the bottom.
window.reportErrors = [];
window.addEventListener("error", function (e) { window.reportErrors.push(String(e.message || e)); });
window.addEventListener("unhandledrejection", function (e) { window.reportErrors.push("unhandled: " + e.reason); });
(function () {
  var original = console.error;
  console.error = function () {
    window.reportErrors.push(Array.prototype.map.call(arguments, String).join(" "));
    return original.apply(console, arguments);
  };
})();
</script>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0 auto; padding: 0 16px 24px; max-width: 1400px; color: #222; }
h1 { font-size: 20px; margin: 16px 0 4px; } h2 { font-size: 16px; margin: 20px 0 6px; }
.sub { color: #555; margin: 0 0 8px; }
.banner { padding: 8px 12px; border-radius: 4px; margin: 8px 0; }
.banner.failed { background: #fde8e8; border: 1px solid #d33; } .banner.interrupted { background: #fff4d6; border: 1px solid #c90; }
.banner.ok { background: #e8f6ea; border: 1px solid #3a3; }
.cards { display: flex; flex-wrap: wrap; gap: 16px; }
.cards > div { flex: 1 1 420px; }
table.kv { border-collapse: collapse; width: 100%; } table.kv td { padding: 2px 8px; border-bottom: 1px solid #eee; vertical-align: top; }
table.kv td:first-child { color: #555; white-space: nowrap; width: 1%; }
code, .mono { font-family: ui-monospace, monospace; font-size: 12px; }
#events { max-height: 220px; overflow: auto; border: 1px solid #ddd; }
#events table { border-collapse: collapse; width: 100%; }
#events td { padding: 2px 8px; border-bottom: 1px solid #f0f0f0; } #events td:nth-child(-n+2) { width: 1%; white-space: nowrap; } #events tr { cursor: pointer; } #events tr:hover { background: #f4f7ff; }
.kind { font-size: 11px; padding: 0 6px; border-radius: 8px; color: #fff; }
.picker { display: flex; gap: 12px; align-items: flex-start; }
.picker .list { width: 300px; flex: none; }
#signal-list { height: 380px; overflow: auto; border: 1px solid #ddd; padding: 4px; }
#signal-list label { display: block; white-space: nowrap; font-size: 12px; }
#signal-list .unit { color: #777; }
.picker .plot { flex: 1; min-width: 0; }
#report-status { color: #777; font-size: 12px; margin-top: 16px; } #report-status.bad { color: #b00; font-weight: bold; }
@@CYCLE_STYLE@@</style>
</head>
<body>
<h1 id="title">refsim report</h1>
<p class="sub" id="subtitle"></p>
<div id="run-banner" class="banner"></div>
@@CYCLE_SECTION@@<div class="cards">
  <div><h2>Model and settings</h2><table class="kv" id="settings"></table></div>
  <div><h2>Run</h2><table class="kv" id="summary"></table></div>
</div>
<h2>Events</h2>
<div id="events"></div>
<h2 id="overview-title">Overview</h2>
<div id="overview"></div>
<h2>Signals</h2>
<div class="picker">
  <div class="list"><input id="signal-filter" type="search" placeholder="filter signals" style="width:100%">
    <div id="signal-list"></div>
    <button id="signal-clear" type="button">clear</button></div>
  <div class="plot"><div id="picked"></div></div>
</div>
<p id="report-status" data-state="pending">drawing…</p>
<script id="report-data" type="application/json">@@DATA@@</script>
<script>@@PLOTLY@@</script>
<script>@@APP@@</script>
</body>
</html>
"""


# What the page of a cycle adds at the places PAGE and APP mark; a page without a cycle leaves them empty.
CYCLE_PAGE = {
    "@@CYCLE_STYLE@@": """#cycle-table { border-collapse: collapse; margin: 4px 0 10px; }
#cycle-table th { text-align: right; font-weight: normal; color: #555; padding: 2px 10px; border-bottom: 1px solid #ccc; }
#cycle-table th:first-child, #cycle-table td:first-child { text-align: left; }
#cycle-table td { text-align: right; padding: 2px 10px; border-bottom: 1px solid #eee; white-space: nowrap; }
#cycle-table td.signal { text-align: left; color: #555; } #cycle-table td.missing { text-align: left; color: #a00; }
""",
    "@@CYCLE_SECTION@@": """<h2 id="cycle-title">Cycle overview</h2>
<table id="cycle-table"></table>
<div id="cycle"></div>
""",
    "@@CYCLE_PLOT@@": 'el("cycle-plot"), ',
    "@@CYCLE_DRAW@@": "    drawCycle();\n",
    "@@CYCLE_PICK@@": """    picked = D.cycle.panels[0].items.map(function (k) { return cycleItem[k].signal; });
    el("overview-title").textContent = "In detail" + (D.title ? ": " + D.title : "");
""",
    "@@CYCLE_APP@@": r"""// ---- the cycle overview: its figures at the start and the end, and linked panels ----
var cycleItem = {};
D.cycle.items.forEach(function (it) { cycleItem[it.item] = it; });
// Flows and charges read better in grams.
function cycleScale(unit, names) {
  if (unit === "kg/s") return {f: 1e3, o: 0, label: "g/s"};
  if (unit === "kg") return {f: 1e3, o: 0, label: "g"};
  return scaleOf(unit, names);
}
function shown(v, sc, digits) { return v === null || v === undefined ? "–" : num(v * sc.f + sc.o, digits) + (sc.label && sc.label !== "–" && sc.label !== "mode" ? " " + sc.label : ""); }
function drawCycle() {
  el("cycle-title").textContent = "Cycle overview: " + D.cycle.title;
  var table = el("cycle-table"), head = add(table, "tr");
  ["", "signal", "at the start", "at the end", "lowest", "highest"].forEach(function (h) { add(head, "th", h); });
  D.cycle.items.forEach(function (it) {
    var tr = add(table, "tr");
    tr.dataset.item = it.item;
    add(tr, "td", it.title);
    if (!it.signal) { var td = add(tr, "td", "not shown: " + it.missing, "missing"); td.colSpan = 5; return; }
    add(tr, "td", it.signal + (it.meaning ? " (" + it.meaning + ")" : ""), "signal");
    var sc = cycleScale(S[it.signal].unit, [it.signal]), digits = S[it.signal].unit === "kg" ? 6 : 4;
    [it.start, it.end, it.min, it.max].forEach(function (v) { add(tr, "td", shown(v, sc, digits)); });
  });
  var panels = D.cycle.panels, n = panels.length, gap = 0.025, h = (1 - gap * (n - 1)) / n;
  var layout = baseLayout(170 * n + 90), traces = [];
  layout.xaxis.anchor = "y" + (n > 1 ? n : "");
  layout.margin.t = 28;
  layout.annotations = [];
  panels.forEach(function (p, k) {
    var axis = "y" + (k ? k + 1 : ""), key = "yaxis" + (k ? k + 1 : ""), top = 1 - k * (h + gap);
    var names = p.items.map(function (i) { return cycleItem[i].signal; }), unit = S[names[0]].unit;
    var sc = cycleScale(unit, names);
    layout[key] = {domain: [top - h, top], title: {text: esc(sc.label), font: {size: 11}}, anchor: "x", zeroline: false};
    var title = p.title;
    if (unit === "mode") {
      layout[key].tickvals = [1, 2]; layout[key].range = [0.5, 2.5];
      title += ": " + p.items.map(function (i) { return cycleItem[i].title + " " + (cycleItem[i].meaning || ""); }).join("; ");
    }
    layout.annotations.push({text: "<b>" + esc(title) + "</b>", xref: "paper", yref: "paper", x: 0, y: top, xanchor: "left", yanchor: "bottom", showarrow: false, font: {size: 12}});
    var legend = "legend" + (k ? k + 1 : "");
    layout[legend] = {y: top, yanchor: "top", x: 1.01, xanchor: "left", font: {size: 11}};
    p.items.forEach(function (i) {
      var it = cycleItem[i], tr = trace(it.signal, sc, axis);
      tr.legend = legend;
      if (p.items.length > 1) tr.name = esc(it.title.split(",")[0] + " (" + it.signal + ")");
      traces.push(tr);
    });
  });
  var div = add(el("cycle"), "div"); div.id = "cycle-plot";
  expected += n;
  figures.push({div: div, panels: n, axisOffset: 0});
  drawing.push(Plotly.newPlot(div, traces, layout, {responsive: true, displaylogo: false}));
}

""",
}

APP = r"""
(function () {
"use strict";
var D = JSON.parse(document.getElementById("report-data").textContent);
var el = function (id) { return document.getElementById(id); };
function add(parent, tag, text, cls) {
  var e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  if (cls) e.className = cls;
  parent.appendChild(e);
  return e;
}
function row(table, key, value, id) {
  if (value === undefined || value === null || value === "") return;
  var tr = add(table, "tr"); add(tr, "td", key); var td = add(tr, "td", String(value));
  if (id) td.id = id;
}
function num(x, digits) { return (typeof x === "number" && isFinite(x)) ? String(+x.toPrecision(digits || 6)) : "–"; }
function bytes(n) { return n >= 1048576 ? (n / 1048576).toFixed(1) + " MB" : n >= 1024 ? (n / 1024).toFixed(0) + " kB" : n + " B"; }
function decode(b64) {
  var s = atob(b64), buf = new ArrayBuffer(s.length), u8 = new Uint8Array(buf);
  for (var i = 0; i < s.length; i++) u8[i] = s.charCodeAt(i);
  return new Float64Array(buf);
}

// ---- data and units ----
var T = decode(D.time);
var S = {}, order = [];
D.signals.forEach(function (s) { S[s.name] = {name: s.name, unit: s.unit, y: decode(s.data)}; order.push(s.name); });
// Shown units: bar, °C, kJ/kg, kW for the SI base units the model logs; the data stay in SI.
function scaleOf(unit, names) {
  if (unit === "Pa") return {f: 1e-5, o: 0, label: "bar"};
  if (unit === "K") return {f: 1, o: -273.15, label: "°C"};
  if (unit === "dK") return {f: 1, o: 0, label: "K"};
  if (unit === "J/kg") return {f: 1e-3, o: 0, label: "kJ/kg"};
  if (unit === "W") {
    var big = 0;
    names.forEach(function (n) { S[n].y.forEach(function (v) { if (isFinite(v)) big = Math.max(big, Math.abs(v)); }); });
    return big >= 1000 ? {f: 1e-3, o: 0, label: "kW"} : {f: 1, o: 0, label: "W"};
  }
  if (unit === "mode") return {f: 1, o: 0, label: "mode"};
  if (unit === "-" || unit === "1" || !unit) return {f: 1, o: 0, label: unit === "-" ? "–" : (unit || "")};
  return {f: 1, o: 0, label: unit};
}
function scaled(name, sc) {
  var y = S[name].y, out = new Float64Array(y.length);
  for (var i = 0; i < y.length; i++) out[i] = y[i] * sc.f + sc.o;
  return out;
}
// plotly reads its labels as a little HTML (<a href>, <b>, <br>): names, units and notes come from the
// run and are shown as text, never as markup.
function esc(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/%/g, "&#37;");
}
function trace(name, sc, axis) {
  var tr = {x: T, y: scaled(name, sc), name: esc(name), type: "scatter", mode: T.length > 1 ? "lines" : "markers",
            xaxis: "x", yaxis: axis, line: {width: 1.3}, hovertemplate: "%{y:.6g} " + esc(sc.label) + "<extra>" + esc(name) + "</extra>"};
  if (S[name].unit === "mode") tr.line.shape = "hv";
  return tr;
}

// ---- header, settings, summary ----
var R = D.record, run = R ? (R.run || {}) : null;
el("title").textContent = (R && R.model && R.model.description) || D.title || D.results;
document.title = "refsim report: " + D.results;
el("subtitle").textContent = D.results + " — " + D.rows + " rows" + (D.span ? ", t = " + num(D.span[0]) + " … " + num(D.span[1]) + " s" : "") +
  (D.title ? " — " + D.title : "");
var banner = el("run-banner");
if (!R) { banner.textContent = "No run record beside the results (refsim run writes one): the settings and the run summary are unknown."; }
else if (run.ok) { banner.className += " ok"; banner.textContent = "Run completed: " + (run.summary || ""); }
else if (run.interrupted) { banner.className += " interrupted"; banner.textContent = "Run interrupted at t = " + num(run.end_time) + " s; the data up to there are shown."; }
else {
  banner.className += " failed";
  add(banner, "strong", "Run stopped at t = " + num(run.end_time) + " s: ").id = "run-stop";
  add(banner, "span", run.error || "(no error line)").id = "run-error";
  add(banner, "div", "The data up to there are shown; the red line marks the stop.");
}
var st = el("settings");
if (R) {
  var m = R.model || {}, s = R.settings || {}, sol = s.solver || {}, p = R.properties || {};
  row(st, "model", m.file); row(st, "description", m.description);
  row(st, "solver", sol.type);
  if (sol.type === "rk4" || sol.type === "euler") row(st, "fixed step", num(sol.fixed_step) + " s");
  else { row(st, "tolerances", "relative " + num(sol.rel_tol) + ", absolute " + num(sol.abs_tol));
         row(st, "largest step", sol.max_step > 0 ? num(sol.max_step) + " s" : "no limit"); }
  if (sol.locate_switches !== undefined)
    row(st, "mode switches", sol.locate_switches && sol.type !== "rk4" && sol.type !== "euler" ? "located in time to " + num(sol.event_tol) + " s" : "at step ends");
  row(st, "stop time", num(s.stop_time) + " s");
  if (s.strict) row(st, "strict", "the first property-library error stops the run");
  row(st, "logging", (s.output_interval > 0 ? "every " + num(s.output_interval) + " s" : "every step") +
      (s.output_mode === "interpolate" ? ", rows from the solver's interpolant" : s.output_mode === "stop" ? ", the solver stops at every row" : ""));
  row(st, "CoolProp", p.coolprop_version ? "version " + p.coolprop_version : "not loaded");
  row(st, "backend", (p.backends || []).join(", "));
  row(st, "fluids", (p.fluids || []).join(", "));
  row(st, "property library", p.library);
  row(st, "refsim", R.refsim);
}
row(st, "results", D.results_path + " (" + bytes(D.results_bytes) + ")");
var sm = el("summary");
if (R) {
  row(sm, "status", run.ok ? "reached the stop time" : run.interrupted ? "interrupted" : "failed");
  row(sm, "end time", num(run.end_time) + " s");
  row(sm, "steps", run.major_steps + " (" + run.restarts + " solver restarts)");
  row(sm, "block passes", run.output_passes + " output, " + run.derivative_passes + " derivative");
  row(sm, "rows logged", run.rows);
  row(sm, "wall time", num(run.wall_seconds, 3) + " s");
  row(sm, "real-time factor", run.real_time_factor ? num(run.real_time_factor, 3) + " × (simulated s per wall s)" : null);
  row(sm, "summary", run.summary, "run-summary");
  (run.notes || []).forEach(function (n) { row(sm, "note", n); });
  if (!run.ok && !run.interrupted) row(sm, "error", run.error, "summary-error");
}
row(sm, "shown", D.columns ? D.rows + " rows as " + D.columns + " columns of minimum and maximum per signal (peaks kept)" : "every row");
row(sm, "this report", bytes(+D.report_bytes));

// ---- events ----
var COLORS = {mode: "#1f77b4", sentinel: "#d62728", warning: "#ff7f0e", stop: "#b00000"};
var NAMES = {mode: "mode switch", sentinel: "sentinel", warning: "warning", stop: "stop"};
var ev = el("events");
if (!D.events.length) add(ev, "div", "No mode switches, failure sentinels or warnings.").style.padding = "4px 8px";
else {
  var tb = add(ev, "table");
  D.events.forEach(function (e) {
    var tr = add(tb, "tr"); add(tr, "td", e.time === null ? "–" : "t = " + num(e.time) + " s").className = "mono";
    var k = add(add(tr, "td"), "span", NAMES[e.kind] || e.kind, "kind"); k.style.background = COLORS[e.kind] || "#777";
    add(tr, "td", e.text);
    tr.addEventListener("click", function () { if (e.time !== null) zoomTo(e.time); });
  });
  if (D.events_total > D.events.length) add(ev, "div", (D.events_total - D.events.length) + " more events not listed").style.padding = "4px 8px";
}
var marked = D.events.filter(function (e) { return e.time !== null; });
function markerShapes() {
  return marked.map(function (e) {
    return {type: "line", xref: "x", yref: "paper", x0: e.time, x1: e.time, y0: 0, y1: 1,
            line: {color: COLORS[e.kind] || "#777", width: e.kind === "stop" ? 2 : 1, dash: e.kind === "mode" ? "dot" : "solid"}};
  });
}
function markerTrace(axis) {
  return {x: marked.map(function (e) { return e.time; }), y: marked.map(function () { return 0; }), xaxis: "x", yaxis: axis,
          type: "scatter", mode: "markers", name: "events", showlegend: false, hovertemplate: "%{text}<extra></extra>",
          text: marked.map(function (e) { return "t = " + num(e.time) + " s: " + esc(e.text); }),
          marker: {symbol: "triangle-down", size: 10, color: marked.map(function (e) { return COLORS[e.kind] || "#777"; })}};
}

// ---- the overview: linked panels on one time axis ----
var figures = [], expected = 0, drawing = [];
// The time axis spans the rows and every event (a failed run stops after its last row).
var range = null;
if (D.span) {
  var lo = D.span[0], hi = D.span[1];
  marked.forEach(function (e) { lo = Math.min(lo, e.time); hi = Math.max(hi, e.time); });
  if (hi > lo) range = [lo, hi + (hi - lo) * 0.01];
}
function baseLayout(height) {
  return {height: height, margin: {l: 90, r: 170, t: 10, b: 40}, hovermode: "x unified", hoversubplots: "axis",
          showlegend: true, legend: {font: {size: 11}}, shapes: markerShapes(),
          xaxis: {title: {text: "time [s]"}, range: range ? range.slice() : undefined, autorange: !range, showspikes: true,
                  spikemode: "across", spikethickness: 1, anchor: "y"}};
}
function drawOverview() {
  var panels = D.overview;
  if (!panels.length) { el("overview-title").textContent = "Overview"; add(el("overview"), "p", "No condenser signals in these results: pick signals below."); return; }
  el("overview-title").textContent = "Overview" + (D.title ? ": " + D.title : "");
  var n = panels.length, strip = marked.length ? 0.04 : 0, gap = 0.025, h = (1 - strip - gap * (n - 1 + (strip ? 1 : 0))) / n;
  var layout = baseLayout(200 * n + 90), traces = [];
  layout.xaxis.anchor = "y" + (n > 1 ? n : "");  // the time axis under the lowest panel
  layout.margin.t = strip ? 10 : 28;  // room for the first panel's title
  layout.annotations = [];
  panels.forEach(function (p, k) {
    var axis = "y" + (k ? k + 1 : ""), key = "yaxis" + (k ? k + 1 : ""), top = 1 - strip - (strip ? gap : 0) - k * (h + gap);
    var sc = scaleOf(S[p.signals[0]].unit, p.signals);
    layout[key] = {domain: [top - h, top], title: {text: esc(sc.label), font: {size: 11}}, anchor: "x", zeroline: false};
    if (S[p.signals[0]].unit === "mode") layout[key].tickvals = [1, 2], layout[key].ticktext = p.mode_ticks || ["three zones", "two zones"], layout[key].range = [0.5, 2.5];
    layout.annotations.push({text: "<b>" + esc(p.title) + "</b>", xref: "paper", yref: "paper", x: 0, y: top, xanchor: "left", yanchor: "bottom", showarrow: false, font: {size: 12}});
    // One legend beside each panel.
    var legend = "legend" + (k ? k + 1 : "");
    layout[legend] = {y: top, yanchor: "top", x: 1.01, xanchor: "left", font: {size: 11}};
    p.signals.forEach(function (name) { var tr = trace(name, sc, axis); tr.legend = legend; traces.push(tr); });
  });
  if (strip) {
    var sk = "yaxis" + (n + 1);
    layout[sk] = {domain: [1 - strip, 1], visible: false, range: [-1, 1], fixedrange: true};
    traces.push(markerTrace("y" + (n + 1)));
  }
  var div = add(el("overview"), "div"); div.id = "overview-plot";
  expected += n;
  figures.push({div: div, panels: n, axisOffset: 0});
  drawing.push(Plotly.newPlot(div, traces, layout, {responsive: true, displaylogo: false}));
}

@@CYCLE_APP@@// ---- the signal picker ----
var picked = [];
function drawPicked() {
  var div = el("picked");
  var units = [], byUnit = {};
  picked.forEach(function (n) { var u = S[n].unit || ""; if (!(u in byUnit)) { byUnit[u] = []; units.push(u); } byUnit[u].push(n); });
  var layout = baseLayout(420), traces = [];
  layout.margin.r = 60 + 60 * Math.max(0, units.length - 1);
  layout.margin.t = 40;
  layout.legend = {orientation: "h", x: 0, y: 1.02, yanchor: "bottom", font: {size: 11}};
  layout.xaxis.domain = [0, 1];
  units.forEach(function (u, k) {
    var axis = "y" + (k ? k + 1 : ""), key = "yaxis" + (k ? k + 1 : ""), sc = scaleOf(u === "" ? null : u, byUnit[u]);
    layout[key] = {title: {text: esc(sc.label), font: {size: 11}}, zeroline: false};
    if (k > 0) { layout[key].overlaying = "y"; layout[key].side = k % 2 ? "right" : "left"; layout[key].anchor = "free"; layout[key].autoshift = true; }
    byUnit[u].forEach(function (n) { traces.push(trace(n, sc, axis)); });
  });
  if (!picked.length) layout.annotations = [{text: "tick signals on the left", showarrow: false, xref: "paper", yref: "paper", x: 0.5, y: 0.5}];
  return Plotly.react(div, traces, layout, {responsive: true, displaylogo: false});
}
function buildPicker() {
  var list = el("signal-list"), boxes = [];
  order.forEach(function (n) {
    var label = add(list, "label"), box = add(label, "input");
    box.type = "checkbox"; box.value = n; box.checked = picked.indexOf(n) >= 0;
    add(label, "span", " " + n + " "); add(label, "span", S[n].unit ? "[" + S[n].unit + "]" : "", "unit");
    box.addEventListener("change", function () {
      if (box.checked) picked.push(n); else picked.splice(picked.indexOf(n), 1);
      drawPicked();
    });
    boxes.push({label: label, box: box, name: n.toLowerCase()});
  });
  var shown = boxes.filter(function (b) { return b.box.checked; })[0];
  if (shown) list.scrollTop = shown.label.offsetTop - list.offsetTop - 4;  // the ticked signals in view
  el("signal-filter").addEventListener("input", function () {
    var q = this.value.toLowerCase();
    boxes.forEach(function (b) { b.label.style.display = b.name.indexOf(q) >= 0 ? "" : "none"; });
  });
  el("signal-clear").addEventListener("click", function () { picked = []; boxes.forEach(function (b) { b.box.checked = false; }); drawPicked(); });
}

// ---- one time axis for both figures ----
var syncing = false;
function setRange(r) {
  var divs = [@@CYCLE_PLOT@@el("overview-plot"), el("picked")].filter(function (d) { return d && d.layout; });
  syncing = true;
  return Promise.all(divs.map(function (d) { return Plotly.relayout(d, r ? {"xaxis.range": r} : {"xaxis.autorange": true}); }))
    .then(function () { syncing = false; }, function () { syncing = false; });
}
function link(div) {
  div.on("plotly_relayout", function (e) {
    if (syncing) return;
    if (e["xaxis.range[0]"] !== undefined) setRange([e["xaxis.range[0]"], e["xaxis.range[1]"]]);
    else if (e["xaxis.range"]) setRange(e["xaxis.range"]);
    else if (e["xaxis.autorange"]) setRange(range);
  });
}
function zoomTo(t) {
  var w = range ? (range[1] - range[0]) * 0.05 : 1;
  setRange([t - w, t + w]);
  el("overview").scrollIntoView({behavior: "smooth"});
}

// ---- draw, then check what was drawn ----
function check() {
  var drawn = 0, problems = [];
  figures.forEach(function (f) {
    for (var k = 0; k < f.panels; k++) {
      var id = "xy" + (k ? k + 1 : "");
      var sub = f.div._fullLayout && f.div._fullLayout._plots && f.div._fullLayout._plots[id];
      var ok = false;
      if (sub && sub.plotgroup) {
        sub.plotgroup.node().querySelectorAll(".scatterlayer .trace").forEach(function (g) {
          var line = g.querySelector("path.js-line"), pts = g.querySelectorAll("path.point");
          if ((line && (line.getAttribute("d") || "").length > 1) || pts.length) ok = true;
        });
      }
      if (ok) drawn++; else problems.push("panel " + (k + 1) + " of " + f.div.id + " drew nothing");
    }
  });
  var status = el("report-status"), errors = window.reportErrors;
  var good = drawn === expected && !errors.length;
  status.dataset.state = good ? "ok" : "error";
  status.dataset.panels = drawn + "/" + expected;
  status.dataset.errors = String(errors.length);
  status.textContent = (good ? "Drawn: " : "Drawing failed: ") + drawn + " of " + expected + " panels" +
    (errors.length ? "; errors: " + errors.join(" | ") : "") + (problems.length ? "; " + problems.join("; ") : "");
  if (!good) status.className = "bad";
}
try {
  if (!D.rows) { add(el("overview"), "p", "The results hold no rows."); }
  else {
@@CYCLE_DRAW@@    drawOverview();
    var first = D.overview.filter(function (p) { return p.signals.length > 1; })[0];
    picked = first ? first.signals.slice() : order.slice(0, Math.min(2, order.length));
@@CYCLE_PICK@@    buildPicker();
    expected += 1;
    drawing.push(drawPicked().then(function () { figures.push({div: el("picked"), panels: 1}); }));
  }
  Promise.all(drawing).then(function () {
    [@@CYCLE_PLOT@@el("overview-plot"), el("picked")].forEach(function (d) { if (d && d.on) link(d); });
    check();
  }, function (e) { window.reportErrors.push("drawing: " + e); check(); });
} catch (e) { window.reportErrors.push(String(e && e.stack || e)); check(); }
})();
"""


def page_template(cycle):
    """The page with the application, and with the cycle overview's parts where a cycle is drawn; without
    one, its places are left empty, not a byte of them remaining."""
    page = PAGE.replace("@@APP@@", APP)
    for marker, text in CYCLE_PAGE.items():
        if marker not in page:
            raise AssertionError("the page has no place %s for the cycle overview" % marker)
        page = page.replace(marker, text if cycle else "")
    return page


def render(results, record):
    results, cycle = cycle_overview(results, record)
    units = signal_units(results.names(), record)
    if cycle:
        units.update({COP_SIGNAL: "-", CHARGE_SIGNAL: "kg"})
    data = report_data(results, record, units)
    if cycle:
        data["cycle"] = finite(cycle)
    page = page_template(cycle is not None).replace("@@PLOTLY@@", find_plotly_js().replace("</script", "<\\/script"))
    page = page.replace("@@DATA@@", script_json(data))
    text = page.encode("utf-8")
    placeholder = b"@@REPORT_BYTES@@"
    return text.replace(placeholder, str(len(text)).rjust(len(placeholder)).encode("ascii"), 1)


# ---- writing --------------------------------------------------------------------------------------------

def same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def write_report(results_path, output):
    for source in (results_path, run_record_path(results_path)):
        if os.path.exists(output) and same_file(output, source):
            raise ReportError("refusing to write the report over %s, which it reads; choose another --output" % source)
    if os.path.isdir(output):
        raise ReportError("%s is a folder; give the report's file name" % output)
    results = read_results(results_path)
    record = read_run_record(results_path)
    data = render(results, record)
    plot.write_output(output, data, ReportError)
    return results, data


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise ReportError(message)


def main(argv):
    parser = Parser(prog=PROG, description="Write an interactive HTML report of a refsim results file (.csv or .mat).")
    parser.add_argument("results", help="results file written by refsim run")
    parser.add_argument("--output", "-o", help="HTML file to write (default: RESULTS with suffix .html)")
    args = parser.parse_args(argv)
    try:
        import numpy  # noqa: F401
    except ImportError:
        raise ReportError("the report needs NumPy (Debian: apt install python3-numpy)")
    output = args.output or os.path.splitext(args.results)[0] + ".html"
    results, data = write_report(args.results, output)
    shown = ""
    if results.time.size and encoded_size(results.time.size) * (len(results.names()) + 1) > DATA_BUDGET:
        shown = ", %d rows decimated to %d columns" % (results.time.size, columns_for(len(results.names())))
    print("refsim: report in %s (%.1f MB%s)" % (output, len(data) / 1048576.0, shown))


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (ReportError, plot.PlotError) as e:
        print("%s: error: %s" % (PROG, " ".join(str(e).split())), file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        sys.exit(130)
    except MemoryError:
        print("%s: error: out of memory reading the results; plot fewer rows or signals" % PROG, file=sys.stderr)
        sys.exit(1)
    except Exception as e:  # a failure inside NumPy or SciPy: one line, no traceback
        text = " ".join(str(e).split())[:300]
        print("%s: error: the report failed: %s%s" % (PROG, type(e).__name__, ": " + text if text else ""),
              file=sys.stderr)
        sys.exit(1)
