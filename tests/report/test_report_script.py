#!/usr/bin/python3
"""The report script on its own: reading results, decimation that keeps peaks, events from the data and
the run's notes, units by source, and writing that never leaves half a file or replaces what it reads.

    test_report_script.py APP_DIR      (the folder of refsim_report.py and refsim_plot.py)
"""

import base64
import json
import os
import re
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np

APP = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "app"))
sys.path.insert(0, APP)
# The units and meanings of the blocks' signals, from their port descriptions in the source tree.
os.environ["REFSIM_PORT_DESCRIPTIONS"] = os.pathsep.join(
    os.path.join(APP, "..", "blocks", b) for b in ("condenser", "compressor", "evaporator", "valve"))
import refsim_plot  # noqa: E402
import refsim_report as report  # noqa: E402


def results(time, **columns):
    return refsim_plot.Results("r.csv", np.asarray(time, dtype=float),
                               {k.replace("__", "."): np.asarray(v, dtype=float) for k, v in columns.items()})


class Folder:
    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="refsim-report-")
        return self.dir.name

    def __exit__(self, *exc):
        self.dir.cleanup()


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


class Reading(unittest.TestCase):
    def test_csv_cases(self):
        header = "time,cond.P,cond.mode\n"
        cases = [  # (what, body, rows, last P)
            ("complete", "0,1e6,1\n1,2e6,1\n", 2, 2e6),
            ("a last line cut short by a killed run", "0,1e6,1\n1,2e6,1\n2,3e", 2, 2e6),
            ("header only: failed before the first row", "", 0, None),
            ("non-finite values kept", "0,nan,1\n1,inf,1\n2,-inf,2\n", 3, -np.inf),
        ]
        with Folder() as d:
            for what, body, rows, last in cases:
                with self.subTest(what):
                    r = report.read_results(write(os.path.join(d, "r.csv"), header + body))
                    self.assertEqual(r.time.size, rows)
                    self.assertEqual(r.names(), ["cond.P", "cond.mode"])
                    if last is not None:
                        self.assertEqual(r.columns["cond.P"][-1], last)
            for what, text, message in [("not results", "a,b\n1,2\n", "not a refsim results file"),
                                        ("ragged rows", header + "0,1,1\n1,2\n", "cannot read"),
                                        ("empty", "", "is empty")]:
                with self.subTest(what), self.assertRaisesRegex(report.ReportError, message):
                    report.read_results(write(os.path.join(d, "bad.csv"), text))
            with self.assertRaisesRegex(report.ReportError, "does not exist"):
                report.read_results(os.path.join(d, "none.csv"))


class Decimation(unittest.TestCase):
    def test_a_million_rows_keep_their_one_row_peaks(self):
        n = 1_000_000
        t = np.linspace(0.0, 1000.0, n)
        p = 1e6 + 1e3 * np.sin(t / 50.0)
        p[123457], p[876543] = 1.2e6, 0.7e6
        mode = np.where(t > 400.0, 2.0, 1.0)
        x, (shown_p, shown_mode), columns = report.display_data(results(t, cond__P=p, cond__mode=mode))
        self.assertEqual(columns, report.COLUMNS)
        self.assertLessEqual(x.size, 2 * report.COLUMNS)
        self.assertEqual(x.size, shown_p.size)
        self.assertTrue(np.all(np.diff(x) >= 0), "the time axis runs forward")
        self.assertEqual((x[0], x[-1]), (0.0, 1000.0))
        self.assertEqual(shown_p.max(), 1.2e6)
        self.assertEqual(shown_p.min(), 0.7e6)
        self.assertEqual(set(shown_mode), {1.0, 2.0})
        # Away from the peaks, the curve is where it was: every shown point is a value of its column.
        self.assertLess(np.max(np.abs(np.interp(x, t, p) - shown_p)[np.abs(shown_p - 1e6) < 2e3]), 5.0)

    def test_small_runs_are_shown_row_for_row_and_infinities_as_gaps(self):
        t = np.arange(301.0)
        v = np.ones(301)
        v[7] = np.inf
        x, (shown,), columns = report.display_data(results(t, cond__P=v))
        self.assertIsNone(columns)
        np.testing.assert_array_equal(x, t)
        self.assertTrue(np.isnan(shown[7]))
        self.assertEqual(np.count_nonzero(np.isnan(shown)), 1)

    def test_the_data_budget_holds_for_the_stated_signal_counts(self):
        self.assertEqual(report.columns_for(report.MAX_BUDGETED_SIGNALS + 1), report.MIN_COLUMNS)
        self.assertGreater(report.encoded_size(2 * report.MIN_COLUMNS) * (report.MAX_BUDGETED_SIGNALS + 2), report.DATA_BUDGET)
        for signals in (1, 40, 200, report.MAX_BUDGETED_SIGNALS):
            with self.subTest(signals=signals):
                columns = report.columns_for(signals)
                self.assertGreaterEqual(columns, report.MIN_COLUMNS)
                self.assertLessEqual(report.encoded_size(2 * columns) * (signals + 1), report.DATA_BUDGET)
        self.assertLessEqual(report.PLOTLY_JS_BYTES + report.DATA_BUDGET + (1 << 20), report.REPORT_LIMIT,
                             "room for the page and the run record within the stated size")


class Events(unittest.TestCase):
    def test_switches_sentinels_notes_and_the_stop(self):
        t = np.arange(10.0)
        r = results(t, cond__mode=[1, 1, 1, 2, 2, 2, 1, 1, 1, 1], cond__L1_used=[0.1, -1, -1, 0.1, 0.1, 0.1, 0.1, -1, 0.1, 0.1])
        record = {"watched": [{"signal": "cond.mode", "kind": "mode"},
                              {"signal": "cond.L1_used", "kind": "sentinel", "meaning": "the superheated-length fit failed"}],
                  "run": {"ok": False, "end_time": 9.5, "error": "non-finite output cond.P = nan at t = 9.5",
                          "notes": ["cond.mode switched 2 times, at t = 2.25 (1->2), 5.5 (2->1)",
                                    "cond.L1_used = -1 (the superheated-length fit failed) at 3 steps, first at t = 1",
                                    "cond: condensing pressure above the operating envelope from t = 4.5 s"]}}
        events = report.run_events(r, record)
        got = [(e["kind"], e["time"]) for e in events]
        self.assertEqual(got, [("sentinel", 1.0), ("mode", 2.25), ("warning", 4.5), ("mode", 5.5), ("sentinel", 7.0),
                               ("stop", 9.5)])
        self.assertIn("from t = 1 to 2 s (2 rows)", events[0]["text"])
        self.assertIn("1 \u2192 2", events[1]["text"])
        self.assertIn("operating envelope", events[2]["text"])
        self.assertIn("non-finite output cond.P", events[-1]["text"])

    def test_without_a_record_the_port_descriptions_name_modes_and_sentinels(self):
        r = results([0, 1, 2], cond__mode=[1, 2, 2], comp__P_suc=[3e5, -1, 3e5], cond__P=[1e6, -1, 1e6])
        events = report.run_events(r, None)
        self.assertEqual(sorted((e["kind"], e["time"]) for e in events), [("mode", 1.0), ("sentinel", 1.0)])
        self.assertIn("the suction-pressure solver failed", next(e["text"] for e in events if e["kind"] == "sentinel"))


class Overview(unittest.TestCase):
    def test_an_evaporator_gets_its_own_panels(self):
        t = np.arange(3.0)
        one = [1.0, 1.0, 1.0]
        r = results(t, evap__P=[3e5] * 3, evap__L1=[0.8] * 3, evap__L2=[0.2] * 3, evap__Q1=one, evap__Q2=one,
                    evap__Q_total=one, evap__superheat=one, evap__x_out=one, evap__M=[0.2] * 3, evap__mode=[1, 1, 2],
                    evap__T_sat=[275.0] * 3)
        panels, title = report.overview(r)
        self.assertEqual(title, "Evaporator run evap")
        by_title = {p["title"]: p["signals"] for p in panels}
        self.assertEqual(by_title["Outlet superheat"], ["evap.superheat"])
        self.assertEqual(by_title["Zone lengths"], ["evap.L1", "evap.L2"])
        self.assertEqual(by_title["Refrigerant held"], ["evap.M"])
        self.assertEqual(refsim_plot.base_unit("evap.superheat"), "dK")
        # Its modes are two zones and flooded, not the condenser's three and two zones.
        self.assertEqual([p.get("mode_ticks") for p in panels if p["title"] == "Mode"], [["two zones", "flooded"]])


def cycle_results(n=4):
    """Rows of a cycle whose blocks have names of their own: hot (Condenser), cold (Evaporator), pump
    (VolumetricCompressor) and orifice (ExpansionValve)."""
    r = lambda v: np.full(n, v, dtype=float)
    return results(np.arange(float(n)), hot__P=r(1.05e6), hot__P_out=r(1.049e6), hot__dT_sub=r(7.2),
                   hot__Q_total=r(2533.0), hot__mode=r(1), cold__P=r(3.2e5), cold__superheat=r(10.0),
                   cold__Q_total=r(2100.0), cold__M=r(0.2), cold__mode=[1, 1, 2, 1][:n], pump__m_ref=r(0.013),
                   pump__W_comp=[457.0, 0.0, 460.0, 458.0][:n], pump__Q_amb=r(24.0), orifice__m=r(0.0129),
                   orifice__u_used=r(0.51), pi=r(0.51))


CYCLE_BLOCKS = [{"name": "pump", "type": "VolumetricCompressor"}, {"name": "hot", "type": "Condenser"},
                {"name": "orifice", "type": "ExpansionValve"}, {"name": "cold", "type": "Evaporator"},
                {"name": "pi", "type": "PI", "builtin": True}]
CYCLE_ITEMS = {"P_cond": "hot.P", "P_evap": "cold.P", "superheat": "cold.superheat", "subcooling": "hot.dT_sub",
               "opening": "orifice.u_used", "m_comp": "pump.m_ref", "m_valve": "orifice.m", "Q_cond": "hot.Q_total",
               "Q_evap": "cold.Q_total", "Q_amb": "pump.Q_amb", "W_comp": "pump.W_comp", "mode_cond": "hot.mode",
               "mode_evap": "cold.mode", "COP": "cycle.COP", "charge": "model_total.charge"}


def page_data(page):
    return json.loads(re.search(r'<script id="report-data" type="application/json">(.*?)</script>', page, re.S).group(1))


class CycleOverview(unittest.TestCase):
    def test_a_cycle_known_by_its_block_types_gets_every_item(self):
        record = {"record": "refsim run record", "blocks": CYCLE_BLOCKS}
        charge = np.array([1.6468, 1.6469, 1.6470, 1.6468])
        extended, cycle = report.cycle_overview(cycle_results(), record, charge=(charge, None))
        self.assertEqual({i["item"]: i.get("signal") for i in cycle["items"]}, CYCLE_ITEMS)
        self.assertEqual(cycle["title"], "pump → hot → orifice → cold")
        np.testing.assert_array_equal(extended.columns["model_total.charge"], charge)
        cop = extended.columns["cycle.COP"]
        self.assertEqual(cop[0], 2100.0 / 457.0)
        self.assertTrue(np.isnan(cop[1]), "no COP without compressor power")
        by_item = {i["item"]: i for i in cycle["items"]}
        self.assertEqual((by_item["mode_evap"]["min"], by_item["mode_evap"]["max"]), (1.0, 2.0))
        self.assertEqual(by_item["mode_cond"]["meaning"], "1 three zones, 2 two zones")
        shown = [i for p in cycle["panels"] for i in p["items"]]
        self.assertEqual(sorted(shown), sorted(CYCLE_ITEMS), "every item in a panel, once")

    def test_what_is_missing_is_said_and_the_rest_shown(self):
        r = cycle_results()
        del r.columns["orifice.u_used"]
        record = {"blocks": CYCLE_BLOCKS}
        _, cycle = report.cycle_overview(r, record, charge=(None, "refsim audit reads CSV results"))
        by_item = {i["item"]: i for i in cycle["items"]}
        self.assertEqual(by_item["opening"]["missing"], "orifice.u_used is not in these results")
        self.assertEqual(by_item["charge"]["missing"], "refsim audit reads CSV results")
        self.assertEqual(by_item["P_cond"]["signal"], "hot.P")
        self.assertNotIn("charge", [i for p in cycle["panels"] for i in p["items"]])
        # The old Compressor logs no flow: the item says so.
        old = [dict(b, type="Compressor") if b["name"] == "pump" else b for b in CYCLE_BLOCKS]
        _, cycle = report.cycle_overview(cycle_results(), {"blocks": old}, charge=(None, "-"))
        self.assertEqual({i["item"]: i.get("missing") for i in cycle["items"]}["m_comp"], "the Compressor has no m_ref output")

    def test_no_cycle_no_overview(self):
        cases = [("a condenser alone", [{"name": "hot", "type": "Condenser"}]),
                 ("no condenser", [b for b in CYCLE_BLOCKS if b["type"] != "Condenser"]),
                 ("no run record", None)]
        for what, blocks in cases:
            with self.subTest(what):
                record = None if blocks is None else {"blocks": blocks}
                r = cycle_results()
                extended, cycle = report.cycle_overview(r, record, charge=(None, "not asked"))
                self.assertIsNone(cycle)
                self.assertIs(extended, r)

    def test_the_pages_with_and_without_a_cycle(self):
        with Folder() as d:
            path = os.path.join(d, "r.csv")
            r = cycle_results()
            names = r.names()
            write(path, "time," + ",".join(names) + "\n" + "".join(
                ",".join(repr(float(x)) for x in [t] + [r.columns[n][k] for n in names]) + "\n"
                for k, t in enumerate(r.time)))
            pages = {}
            for what, blocks in (("cycle", CYCLE_BLOCKS), ("condenser", [{"name": "hot", "type": "Condenser"}])):
                write(report.run_record_path(path), json.dumps({"record": "refsim run record", "blocks": blocks, "run": {"ok": True}}))
                output = os.path.join(d, what + ".html")
                with mock.patch.object(report, "audit_charge", return_value=(np.full(4, 1.6), None)):
                    report.write_report(path, output)
                pages[what] = read(output)
        self.assertNotIn("@@CYCLE", pages["cycle"] + pages["condenser"])
        self.assertIn('id="cycle-table"', pages["cycle"])
        self.assertIn("function drawCycle", pages["cycle"])
        self.assertEqual({i["item"] for i in page_data(pages["cycle"])["cycle"]["items"]}, set(CYCLE_ITEMS))
        for mark in ('id="cycle-table"', "drawCycle", "cycle-plot"):
            self.assertNotIn(mark, pages["condenser"])
        self.assertNotIn("cycle", page_data(pages["condenser"]))


class Units(unittest.TestCase):
    def test_the_records_units_then_the_port_descriptions(self):
        record = {"signals": [{"name": "cond.dT_sub", "unit": "K", "difference": True}, {"name": "cond.L2", "unit": "1"},
                              {"name": "x.flow", "unit": "m3/s"}, {"name": "cond.Q1", "unit": ""}]}
        names = ["cond.dT_sub", "cond.L2", "x.flow", "cond.Q1", "cond.P", "cond.dPdt", "src[0]"]
        self.assertEqual(report.signal_units(names, record),
                         {"cond.dT_sub": "dK", "cond.L2": "-", "x.flow": "m3/s", "cond.Q1": "W", "cond.P": "Pa",
                          "cond.dPdt": "Pa/s", "src[0]": None})


class Writing(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="refsim-report-")
        self.d = self.folder.name
        self.results = write(os.path.join(self.d, "r.csv"), "time,cond.P,cond.mode\n0,1e6,1\n1,1.1e6,2\n")
        self.original = read(self.results, "rb")

    def tearDown(self):
        self.folder.cleanup()

    def entries(self):
        return sorted(os.listdir(self.d))

    def test_never_over_what_it_reads(self):
        record = write(report.run_record_path(self.results), json.dumps({"record": "refsim run record"}))
        os.symlink(self.results, os.path.join(self.d, "link.html"))
        os.link(self.results, os.path.join(self.d, "hard.html"))
        for output in (self.results, os.path.join(self.d, "link.html"), os.path.join(self.d, "hard.html"), record,
                       os.path.join(self.d, ".", "r.csv")):
            with self.subTest(output=output), self.assertRaisesRegex(report.ReportError, "refusing to write the report over"):
                report.write_report(self.results, output)
        self.assertEqual(read(self.results, "rb"), self.original)

    def test_a_failed_write_leaves_no_file(self):
        output = os.path.join(self.d, "r.html")
        with mock.patch.object(report.os, "replace", side_effect=OSError(28, "No space left on device")):
            with self.assertRaisesRegex(report.ReportError, "cannot write .*No space left"):
                report.write_report(self.results, output)
        self.assertEqual(self.entries(), ["r.csv"])
        with self.assertRaisesRegex(report.ReportError, "cannot write"):
            report.write_report(self.results, os.path.join(self.d, "missing", "r.html"))
        self.assertEqual(self.entries(), ["r.csv"])

    def test_the_page_is_self_contained_and_inert(self):
        hostile = "</script><script>window.owned = 1</script> & <b>"
        write(report.run_record_path(self.results), json.dumps({
            "record": "refsim run record", "model": {"description": hostile},
            "run": {"ok": False, "end_time": 1.0, "error": hostile, "wall_seconds": float("nan")}}))
        output = os.path.join(self.d, "r.html")
        write(output, "an older report")
        report.write_report(self.results, output)
        page = read(output)
        self.assertEqual(self.entries(), ["r.csv", "r.csv.run.json", "r.html"])
        self.assertNotRegex(page, r"<script[^>]*\bsrc=", "nothing is fetched")
        self.assertNotIn("window.owned", page.split('<script id="report-data"')[0])
        data = re.search(r'<script id="report-data" type="application/json">(.*?)</script>', page, re.S).group(1)
        self.assertNotIn("<", data)
        parsed = json.loads(data)
        self.assertEqual(parsed["record"]["model"]["description"], hostile)
        self.assertIsNone(parsed["record"]["run"]["wall_seconds"])
        self.assertEqual(int(parsed["report_bytes"]), os.path.getsize(output))
        np.testing.assert_array_equal(np.frombuffer(base64.b64decode(parsed["signals"][0]["data"]), "<f8"), [1e6, 1.1e6])

    def test_a_wrong_plotly_is_refused(self):
        fake = write(os.path.join(self.d, "plotly.min.js"), "/* not plotly */")
        with mock.patch.dict(os.environ, {"REFSIM_PLOTLY_JS": fake}):
            with self.assertRaisesRegex(report.ReportError, "SHA-256 differs"):
                report.write_report(self.results, os.path.join(self.d, "r.html"))
        self.assertNotIn("r.html", self.entries())


if __name__ == "__main__":
    unittest.main()
