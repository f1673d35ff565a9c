#!/usr/bin/python3
"""Opens refsim's HTML reports in headless Chromium and checks what the page says it drew.

    check_report.py run REFSIM ROOT MODEL OUTDIR [--fails] [--cycle]
        runs MODEL with `refsim run --report` from ROOT (it holds Frevalt_files/), results and report in
        OUTDIR; with --fails the run must fail and its report must show the run's error line, and a copy
        of the report with an error injected must be flagged by the page's own check; with --cycle the
        report must open with the cycle overview, every item shown, and without it have none
    check_report.py large REFSIM OUTDIR
        writes a results file of 10^6 rows, reports it with `refsim report` and checks the report's size,
        that a one-row peak survives decimation, and that it opens; prints the figures

Each report is opened once: the DOM after drawing and a screenshot (OUTDIR/<name>.png).  The page writes
its verdict into #report-status (data-state "ok" when every panel drew a line and no error reached the
console).  Prints every failed check and exits 1 when there is one.
"""

import base64
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BROWSER_SECONDS = 120          # a bound on one browser run, far above the few seconds it takes
REPORT_LIMIT = 10 << 20        # the size refsim_report.py states
LARGE_ROWS = 1_000_000


class Checks:
    def __init__(self):
        self.failures = []

    def that(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


def chromium():
    for name in ("chromium", "chromium-browser", "/usr/bin/chromium"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("check_report: no chromium: install Debian's chromium (tools/setup.sh does)")


def open_in_browser(report, screenshot):
    """(DOM after the page settled, wall seconds) of one headless run that also takes the screenshot."""
    profile = tempfile.mkdtemp(prefix="refsim-chromium-")
    try:
        started = time.monotonic()
        p = subprocess.run([chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                            "--no-first-run", "--user-data-dir=" + profile, "--window-size=1400,2700",
                            "--virtual-time-budget=20000", "--screenshot=" + screenshot, "--dump-dom",
                            "file://" + os.path.abspath(report)],
                           capture_output=True, text=True, timeout=BROWSER_SECONDS)
        seconds = time.monotonic() - started
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if p.returncode != 0:
        sys.exit("check_report: chromium failed on %s: %s" % (report, p.stderr[-2000:]))
    return p.stdout, seconds


def element(dom, element_id):
    """(attributes, text) of the element with that id, or None."""
    m = re.search(r'<(\w+) id="%s"([^>]*)>(.*?)</\1>' % re.escape(element_id), dom, re.S)
    if not m:
        return None
    return dict(re.findall(r'([\w-]+)="([^"]*)"', m.group(2))), html.unescape(re.sub(r"<[^>]+>", "", m.group(3)))


def check_page(checks, dom, name, screenshot):
    status = element(dom, "report-status")
    if not checks.that(status is not None, "%s: the page has no #report-status" % name):
        return
    attrs, text = status
    checks.that(attrs.get("data-state") == "ok", "%s: the page reports: %s" % (name, text))
    drawn, _, expected = attrs.get("data-panels", "0/0").partition("/")
    checks.that(drawn == expected and int(expected or 0) >= 2, "%s: panels drawn %s" % (name, attrs.get("data-panels")))
    checks.that(attrs.get("data-errors") == "0", "%s: console errors: %s" % (name, text))
    checks.that(os.path.isfile(screenshot) and os.path.getsize(screenshot) > 10000, "%s: no screenshot" % name)


# The cycle overview's items, as the table's rows name them.
CYCLE_ITEMS = {"P_cond", "P_evap", "superheat", "subcooling", "opening", "m_comp", "m_valve", "Q_cond", "Q_evap",
               "Q_amb", "W_comp", "mode_cond", "mode_evap", "COP", "charge"}


def check_cycle(checks, dom, name, cycle):
    table = re.search(r'<table id="cycle-table">(.*?)</table>', dom, re.S)
    if not cycle:
        checks.that(table is None and 'id="cycle-plot"' not in dom, "%s: a cycle overview in a model without a cycle" % name)
        return
    if not checks.that(table is not None, "%s: no cycle overview" % name):
        return
    checks.that(dom.find('id="cycle-title"') < dom.find('id="settings"'), "%s: the cycle overview is not first" % name)
    rows = dict(re.findall(r'<tr data-item="(\w+)">(.*?)</tr>', table.group(1), re.S))
    checks.that(set(rows) == CYCLE_ITEMS, "%s: the cycle overview's items are %s" % (name, sorted(rows)))
    for item, text in rows.items():
        checks.that("not shown" not in text and (item != "charge" or " g<" in text),
                    "%s: cycle item %s: %s" % (name, item, html.unescape(re.sub(r"<[^>]+>", " ", text))))
    checks.that('id="cycle-plot"' in dom, "%s: the cycle overview drew no panels" % name)


def check_run(argv):
    refsim, root, model, outdir = argv[:4]
    fails = "--fails" in argv[4:]
    cycle = "--cycle" in argv[4:]
    os.makedirs(outdir, exist_ok=True)
    name = os.path.splitext(os.path.basename(model))[0]
    results = os.path.join(outdir, name + ".csv")
    report = os.path.join(outdir, name + ".html")
    for stale in (results, report):
        if os.path.exists(stale):
            os.remove(stale)
    p = subprocess.run([refsim, "run", model, "-o", results, "--report", "--no-progress"], cwd=root,
                       capture_output=True, text=True, timeout=900)
    checks = Checks()
    checks.that((p.returncode != 0) == fails, "%s: refsim run exited %d\n%s%s" % (name, p.returncode, p.stdout, p.stderr))
    if not checks.that(os.path.isfile(report), "%s: no report %s\n%s%s" % (name, report, p.stdout, p.stderr)):
        return checks
    checks.that("report in " + report in p.stdout, "%s: refsim run does not say where the report is" % name)
    screenshot = os.path.join(outdir, name + ".png")
    dom, _ = open_in_browser(report, screenshot)
    check_page(checks, dom, name, screenshot)
    check_cycle(checks, dom, name, cycle)
    if fails:
        error = next((l[len("refsim: error: "):] for l in p.stderr.splitlines() if l.startswith("refsim: error: ")), None)
        shown = element(dom, "run-error")
        checks.that(error is not None and shown is not None and shown[1] == error,
                    "%s: the report shows the error line %r, the run printed %r" % (name, shown and shown[1], error))
        stop = element(dom, "run-stop")
        checks.that(stop is not None and re.search(r"Run stopped at t = [0-9.]+ s", stop[1]), "%s: no stop time" % name)
        # The page's own check must catch an error: a copy that logs one is flagged.
        with open(report, encoding="utf-8") as f:
            page = f.read()
        broken = os.path.join(outdir, name + "_broken.html")
        with open(broken, "w", encoding="utf-8") as f:
            f.write(page.replace("</head>", "<script>console.error('injected');</script></head>", 1))
        dom, _ = open_in_browser(broken, os.path.join(outdir, name + "_broken.png"))
        status = element(dom, "report-status")
        checks.that(status is not None and status[0].get("data-state") == "error" and "injected" in status[1],
                    "%s: an injected console error went unnoticed: %s" % (name, status and status[1]))
    return checks


def write_large_results(path):
    """10^6 rows of the condenser overview's signals and a few more, smooth, with one row of a pressure
    peak that decimation must keep; the MAT layout refsim writes (time, one column per signal, names)."""
    import numpy as np
    import scipy.io
    t = np.linspace(0.0, 1000.0, LARGE_ROWS)
    step = 1.0 - np.exp(-np.clip(t - 300.0, 0.0, None) / 20.0)
    signals = {
        "cond.P": 1.0e6 - 1.0e4 * step, "cond.P_out": 0.995e6 - 1.0e4 * step,
        "cond.L1_used": 0.05 + 0.002 * step, "cond.L2": 0.8 - 0.01 * step, "cond.L3": 0.15 + 0.01 * step,
        "cond.Q1": 60.0 + 5 * step, "cond.Q2": 900.0 + 50 * step, "cond.Q3": 40.0 + 2 * step,
        "cond.Q_total": 1000.0 + 57 * step, "cond.dT_sub": 6.5 - 0.7 * step,
        "cond.T_sec_out": 306.3 - 0.6 * step, "cond.T_out": 305.7 - 0.2 * step,
        "cond.mode": np.where((t > 500.0) & (t < 700.0), 2.0, 1.0),
    }
    for k in range(27):
        signals["cond.extra%d" % k] = np.sin(t / (10.0 + k))
    peak_row = 654321
    signals["cond.P"][peak_row] += 5.0e4
    mat = {"time": t.reshape(-1, 1)}
    table = np.empty((len(signals), 2), dtype=object)
    for i, (name, values) in enumerate(signals.items()):
        variable = name.replace(".", "_")
        mat[variable] = values.reshape(-1, 1)
        table[i] = variable, name
    mat["signal_names"] = table
    scipy.io.savemat(path, mat)
    return float(signals["cond.P"][peak_row])


def embedded_signal(page, name):
    import numpy as np
    m = re.search(r'<script id="report-data" type="application/json">(.*?)</script>', page, re.S)
    data = json.loads(m.group(1))
    entry = next(s for s in data["signals"] if s["name"] == name)
    return np.frombuffer(base64.b64decode(entry["data"]), dtype="<f8")


def check_large(argv):
    refsim, outdir = argv[:2]
    os.makedirs(outdir, exist_ok=True)
    results = os.path.join(outdir, "large.mat")
    report = os.path.join(outdir, "large.html")
    checks = Checks()
    try:
        peak = write_large_results(results)
        started = time.monotonic()
        p = subprocess.run([refsim, "report", results, "-o", report], capture_output=True, text=True, timeout=600)
        report_seconds = time.monotonic() - started
        if not checks.that(p.returncode == 0 and os.path.isfile(report), "large: refsim report failed: %s" % p.stderr):
            return checks
        size = os.path.getsize(report)
        checks.that(size <= REPORT_LIMIT, "large: the report has %d bytes, more than %d" % (size, REPORT_LIMIT))
        with open(report, encoding="utf-8") as f:
            shown = embedded_signal(f.read(), "cond.P")
        checks.that(shown.size <= 2 * 2000, "large: %d points of cond.P embedded" % shown.size)
        checks.that(float(np.nanmax(shown)) == peak, "large: the one-row peak of cond.P was lost in decimation")
        screenshot = os.path.join(outdir, "large.png")
        dom, browser_seconds = open_in_browser(report, screenshot)
        check_page(checks, dom, "large", screenshot)
        print("large report: %d rows, results %.0f MB, report %.2f MB written in %.1f s, opened and drawn in "
              "headless Chromium in %.1f s" % (LARGE_ROWS, os.path.getsize(results) / 1048576.0, size / 1048576.0,
                                                report_seconds, browser_seconds))
    finally:
        if os.path.exists(results):
            os.remove(results)  # 320 MB: not kept in the build tree
    return checks


if __name__ == "__main__":
    import numpy as np  # noqa: F401 (check_large uses it)
    if len(sys.argv) >= 2 and sys.argv[1] == "run" and len(sys.argv) >= 6:
        outcome = check_run(sys.argv[2:])
    elif len(sys.argv) >= 2 and sys.argv[1] == "large" and len(sys.argv) >= 4:
        outcome = check_large(sys.argv[2:])
    else:
        sys.exit(__doc__)
    for failure in outcome.failures:
        print("FAILED:", failure)
    sys.exit(1 if outcome.failures else 0)
