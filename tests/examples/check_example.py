#!/usr/bin/python3
"""Runs one example model through refsim and checks that the run tells the example's story.

    check_example.py REFSIM ROOT MODEL RESULTS

REFSIM is the program, ROOT the folder to run it from (it holds Frevalt_files/), MODEL the example model
and RESULTS the CSV file to write.  Every example must reach its stop time with finite signals, no failed
fits and the mode switches its story promises; the story's own checks are picked by the model's name.
Prints every failed check and exits 1 when there is one.
"""

import json
import math
import os
import re
import subprocess
import sys


class Run:
    """A finished run: its summary lines and its results, one list of floats per signal."""

    def __init__(self, stdout, columns, interval):
        self.stdout = stdout
        self.columns = columns
        self.time = columns["time"]
        self.interval = interval

    def __getitem__(self, name):
        return self.columns[name]

    def row(self, t):
        i = int(round(t / self.interval))
        if not (0 <= i < len(self.time)) or abs(self.time[i] - t) > 1e-9:
            raise KeyError(f"no results row at t = {t:g} s")
        return i

    def at(self, name, t):
        return self.columns[name][self.row(t)]

    def between(self, name, t0, t1):
        """Values of a signal at the rows with t0 <= time < t1."""
        return [v for t, v in zip(self.time, self.columns[name]) if t0 <= t < t1]

    def switches_in_results(self, signal="cond.mode"):
        """(time, from, to) of every change of a block's mode (the condenser's) between logged rows."""
        mode = self.columns[signal]
        return [(self.time[i], mode[i - 1], mode[i]) for i in range(1, len(mode)) if mode[i] != mode[i - 1]]

    def switches_in_summary(self, signal="cond.mode"):
        """(time, from, to) of the mode switches the run summary lists."""
        line = next((l for l in self.stdout.splitlines() if f"{signal} switched" in l), "")
        return [(float(t), float(a), float(b)) for t, a, b in re.findall(r"([-0-9.e+]+) \(([-0-9.e+]+)->([-0-9.e+]+)\)", line)]


class Checks:
    def __init__(self):
        self.failures = []

    def that(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


def read_csv(path):
    with open(path, newline="") as f:
        lines = f.read().splitlines()
    names = lines[0].split(",")
    columns = {n: [] for n in names}
    for line in lines[1:]:
        for n, v in zip(names, line.split(",")):
            columns[n].append(float(v))
    return columns


def spread(values):
    return max(values) - min(values)


def zone_heat_balance(run, t):
    """Sum of the zone heat flows over the heat the refrigerant releases: 1 at a steady state."""
    i = run.row(t)
    return (run["cond.Q1"][i] + run["cond.Q2"][i] + run["cond.Q3"][i]) / run["cond.Q_total"][i]


def steady_until(c, run, t_event, signals=("cond.P",)):
    """The example starts at a steady state: nothing moves before its disturbance at t_event."""
    for s in signals:
        c.that(spread(run.between(s, 0.0, t_event)) < 100.0,
               f"{s} moves before t = {t_event:g} s (spread {spread(run.between(s, 0.0, t_event)):.1f} Pa): "
               "the initial state is not steady")
    balance = zone_heat_balance(run, t_event - 1.0)
    c.that(abs(balance - 1.0) < 1e-3, f"zone heat flows do not add up to Q_total at t = {t_event - 1:g} s ({balance:.5f})")


# ---- the stories ----------------------------------------------------------------------------------------

def air_cooled_step(c, run):
    """More air from t = 100 s: the condensing pressure settles about 10 kPa lower within half a minute."""
    steady_until(c, run, 100.0)
    p_before, p_end = run.at("cond.P", 99.0), run.at("cond.P", 300.0)
    drop = p_before - p_end
    c.that(5e3 < drop < 20e3, f"condenser pressure falls by {drop:.0f} Pa after the air step, expected about 10 kPa")
    c.that(p_before - run.at("cond.P", 130.0) > 0.8 * drop,
           "less than 80 % of the pressure drop is done 30 s after the air step")
    c.that(abs(p_end - run.at("cond.P", 250.0)) < 1e3, "the pressure has not settled by the end of the run")
    c.that(run.at("cond.T_sec_out", 300.0) < run.at("cond.T_sec_out", 99.0) - 0.3,
           "the air leaves no cooler after its flow rose")
    c.that(min(run["cond.dT_sub"]) > 0.0, "the outlet lost its subcooling")


def air_cooled_inport(c, run):
    """The air flow as a model input, never set: the condenser stays at its steady state, and the Outport
    gives its pressure."""
    steady_until(c, run, 300.0)
    c.that(run["P"] == run["cond.P"], "the Outport P does not give the condensing pressure")
    c.that(all(m == 0.32 for m in run["m_sec"]), "the Inport left its start value")


def water_cooled_plate(c, run):
    """Warmer water from t = 100 s: the pressure climbs about 1 bar within seconds, the water outlet 4 K."""
    steady_until(c, run, 100.0)
    rise = run.at("cond.P", 300.0) - run.at("cond.P", 99.0)
    c.that(0.5e5 < rise < 1.5e5, f"condenser pressure rises by {rise:.0f} Pa after the water step, expected about 1 bar")
    c.that(run.at("cond.P", 110.0) - run.at("cond.P", 99.0) > 0.9 * rise,
           "less than 90 % of the pressure rise is done 10 s after the water step")
    warming = run.at("cond.T_sec_out", 300.0) - run.at("cond.T_sec_out", 99.0)
    c.that(3.0 < warming < 5.0, f"the water outlet warms by {warming:.2f} K, expected about the 4 K of the inlet")
    c.that(min(run["cond.dT_sub"]) > 0.0, "the outlet lost its subcooling")


def mode_switch(c, run):
    """Drained from 20 s: two zones at about 42 s; refilled from 60 s: three zones again at about 89 s."""
    steady_until(c, run, 20.0)
    switches = run.switches_in_results()
    if c.that([(a, b) for _, a, b in switches] == [(1.0, 2.0), (2.0, 1.0)],
              f"expected one switch to two zones and one back, got {switches}"):
        (t_open, _, _), (t_close, _, _) = switches
        c.that(20.0 < t_open < 60.0, f"the subcooled zone vanishes at t = {t_open:g} s, not while draining (20-60 s)")
        c.that(60.0 < t_close < 110.0, f"the subcooled zone reopens at t = {t_close:g} s, not while refilling (60-110 s)")
        c.that(run.at("cond.L3", t_open) < 0.01, "mode 2 began with the subcooled zone still longer than Lmin")
        c.that(0.01 <= run.at("cond.L3", t_close) < 0.03,
               f"the subcooled zone reopened at L3 = {run.at('cond.L3', t_close):.4f}, expected just above Lmin = 0.01")
        two_zone = run.between("cond.dT_sub", t_open, t_close)
        c.that(max(two_zone) == 0.0, "the outlet shows subcooling while the condenser runs with two zones")
        three_zone = run.between("cond.dT_sub", 0.0, t_open) + run.between("cond.dT_sub", t_close, 1e9)
        c.that(min(three_zone) > 0.0, "the outlet shows no subcooling while the condenser runs with three zones")
        c.that(run.at("cond.gamma", 59.0) > run.at("cond.gamma", t_open + 1.0),
               "the mean void fraction does not rise while the two-zone condenser is drained")
        c.that(run.at("cond.gamma", t_close - 1.0) < run.at("cond.gamma", 61.0),
               "the mean void fraction does not fall while the two-zone condenser is refilled")
    c.that(abs(run.at("cond.P", 200.0) - run.at("cond.P", 0.0)) < 2e3 and
           abs(run.at("cond.L3", 200.0) - run.at("cond.L3", 0.0)) < 0.01,
           "the condenser does not return to its starting point once the flows balance again")


def mode_switch_conserving(c, run):
    """The same drain and refill keeping the inventory: three zones throughout, 30 g more held at the end."""
    steady_until(c, run, 20.0)
    switches = run.switches_in_results()
    c.that(switches == [], f"expected the condenser to keep three zones, got the switches {switches}")
    lowest = min(run.between("cond.L3", 20.0, 110.0))
    c.that(0.01 < lowest < 0.02, f"the drain leaves L3 at {lowest:.4f}, expected just above Lmin = 0.01")
    c.that(min(run["cond.dT_sub"]) > 0.0, "the outlet shows no subcooling at some point of a three-zone run")
    # 30 g of liquid more: about 0.0097 of the tube's volume turned from two-phase into subcooled liquid.
    gained = run.at("cond.L3", 200.0) - run.at("cond.L3", 0.0)
    c.that(0.008 < gained < 0.012, f"the subcooled length ends {gained:+.4f} from its start, expected about +0.0097")
    rise = run.at("cond.P", 200.0) - run.at("cond.P", 0.0)
    c.that(1e3 < rise < 4e3, f"the pressure ends {rise:+.0f} Pa from its start, expected about +2.2 kPa")
    c.that(spread(run.between("cond.P", 180.0, 200.0)) < 100.0, "the pressure does not settle once the flows balance")
    # The account: the outflow steps move nothing, and the inventory follows the net flow but for what the
    # inlet pressure, stepping through its Memory block, moves (0.65 g; 28.8 g lost with the default equations).
    lines = run.account()
    c.that(any(l.startswith("cond: at t = 200") for l in lines), f"refsim audit gave no account: {lines}")
    for l in lines:
        m = re.search(r"the charge jumps by (-?[\d.]+) g", l)
        if m:
            c.that(abs(float(m.group(1))) < 0.001, f"the inventory jumps where no flow explains it: {l}")
        m = re.search(r"net inflow: drift (-?[\d.]+) g", l)
        if m:
            c.that(abs(float(m.group(1))) < 1.0, f"the inventory strays from the net inflow: {l}")


def mode_switch_mean(c, run):
    """mode_switch.json's story with the inlet at the mean pressure, and switch times that the logging does
    not move: 0.1 s rows and rows at stopped steps switch within 5e-3 s of the 1 s rows.  The refill's
    criterion is crossed slowly, so the solver's own error (rel_tol 1e-5) moves that switch by about 1e-3 s
    (1.6e-3 s between the output modes, 1.2e-3 s between CoolProp's and the front end's P-H flash); with the
    inlet pressure through a Memory (mode_switch.json) the stopped steps move it by 2.5e-2 s."""
    mode_switch(c, run)
    times = [t for t, _, _ in run.switches_in_summary()]
    for options in (["--output-interval", "0.1"], ["--output-mode", "stop"]):
        other = [t for t, _, _ in run.rerun(options).switches_in_summary()]
        c.that(len(other) == len(times) and all(abs(a - b) < 5e-3 for a, b in zip(times, other)),
               f"with {' '.join(options)} the condenser switches at {other}, with 1 s rows at {times}")


def compressor_condenser(c, run):
    """More refrigerant flow from 60 s: suction and condensing pressures and the compressor power rise."""
    steady_until(c, run, 60.0, ("cond.P", "comp.P_suc"))
    c.that(min(run["comp.P_suc"]) > 0.0, "the compressor's suction-pressure solver failed (P_suc = -1)")
    suction_rise = run.at("comp.P_suc", 240.0) - run.at("comp.P_suc", 59.0)
    c.that(20e3 < suction_rise < 60e3, f"suction pressure rises by {suction_rise:.0f} Pa, expected about 36 kPa")
    cond_rise = run.at("cond.P", 240.0) - run.at("cond.P", 59.0)
    c.that(15e3 < cond_rise < 60e3, f"condenser pressure rises by {cond_rise:.0f} Pa, expected about 35 kPa")
    c.that(run.at("comp.W_comp", 240.0) > run.at("comp.W_comp", 59.0) + 5.0, "the compressor power does not rise")
    c.that(min(run["comp.h_dis"]) > 420e3, "the compressor discharges refrigerant that is not superheated vapour")
    lag = max(abs(a - b) for a, b in zip(run["P_dis"], run["cond.P"]))
    c.that(lag < 10e3, f"the discharge pressure strays {lag:.0f} Pa from the condenser pressure")


def evaporator_air(c, run):
    """The fan slows until the tube floods, speeds up until the superheated zone returns; the charge stays."""
    switches = run.switches_in_summary("evap.mode")
    c.that([(a, b) for _, a, b in switches] == [(1.0, 2.0), (2.0, 1.0)],
           f"expected one switch to the flooded evaporator and one back, got {switches}")
    c.that([(a, b) for _, a, b in run.switches_in_results("evap.mode")] == [(a, b) for _, a, b in switches],
           "the results and the summary disagree on the switches")
    if len(switches) == 2:
        (t_flood, _, _), (t_back, _, _) = switches
        c.that(60.0 < t_flood < 260.0, f"the tube floods at t = {t_flood:g} s, not while the fan slows or runs slow")
        c.that(t_back > 260.0, f"the superheated zone returns at t = {t_back:g} s, before the fan speeds up")
    M = run["evap.M"]
    drift = (max(M) - min(M)) / M[0]
    c.that(drift < 1e-6, f"the charge drifts by {drift:.2e} of itself")
    c.that(max(run.between("evap.superheat", 400.0, 501.0)) > 5.0, "no superheat once the fan runs fast again")
    c.that(all(x < 1.0 for x in run.between("evap.x_out", 200.0, 260.0)), "the outlet is not two-phase while flooded")
    for t in (0.0, 500.0):
        balance = run.at("evap.Q_total", t) - 0.3 * 1006.0 * (298.15 - run.at("evap.T_sec_out", t))
        c.that(abs(balance) < 0.01 * run.at("evap.Q_total", t), f"the air's heat balance is off by {balance:.1f} W at t = {t:g} s")



def compressor_valve_condenser(c, run):
    """A PI on the valve opening holds the subcooled-zone length through speed, fan and setpoint steps."""
    def setpoint(t):
        return 0.170 if t >= 1400.0 else 0.14798
    # Speed and setpoint steps: back within 0.002 in 200 s; the fan steps never move it that far.
    for t_event, settle, t_next in ((100.0, 200.0, 600.0), (600.0, 200.0, 900.0), (900.0, 0.0, 1200.0),
                                    (1200.0, 0.0, 1400.0), (1400.0, 200.0, 1800.0)):
        late = [abs(l - setpoint(t)) for t, l in zip(run.time, run["cond.L3"]) if t_event + settle <= t < t_next]
        c.that(max(late) < 0.002, f"the level is {max(late):.4f} off its setpoint {settle:g} s after the step at {t_event:g} s")
    c.that(max(abs(l - 0.14798) for l in run.between("cond.L3", 0.0, 100.0)) < 1e-4, "the level moves before the first step")
    opening = run["pi"]
    c.that(0.2 < min(opening) and max(opening) < 0.7,
           f"the opening leaves its working range [{min(opening):.3f}, {max(opening):.3f}]: the controller saturated")
    c.that(run.at("pi", 1401.0) < run.at("pi", 1399.0) - 0.1, "the opening does not close on the setpoint step")
    m_comp, m_valve = run.at("comp.m_ref", 1800.0), run.at("valve.m", 1800.0)
    c.that(abs(m_valve - m_comp) < 1e-3 * m_comp, f"the valve passes {m_valve:.6f} kg/s, the compressor {m_comp:.6f} kg/s")
    heat = run.at("cond.Q_total", 1800.0)
    enthalpy = m_comp * (run.at("comp.h_dis", 1800.0) - run.at("cond.h_out", 1800.0))
    c.that(abs(heat - enthalpy) < 1e-3 * heat, f"the condenser rejects {heat:.2f} W, the flow brings {enthalpy:.2f} W")



def superheat_control(c, run):
    """A PI on the valve opening holds the evaporator's superheat through speed, setpoint and fan changes."""
    def setpoint(t):
        return 8.0 if t >= 400.0 else 10.7
    for t_event, t_next in ((100.0, 250.0), (250.0, 400.0), (400.0, 550.0), (800.0, 1000.0)):
        late = [abs(s - setpoint(t)) for t, s in zip(run.time, run["evap.superheat"]) if t_event + 120.0 <= t < t_next]
        c.that(max(late) < 0.5, f"the superheat is {max(late):.2f} K off its setpoint 120 s after the change at {t_event:g} s")
    opening = run["pi"]
    c.that(0.0 < min(opening) and max(opening) < 1.0, "the opening reached a limit")
    c.that(run.at("pi", 700.0) < run.at("pi", 540.0) - 0.1, "the valve does not close while the fan runs slow")
    c.that(set(run["evap.mode"]) == {1.0}, "the evaporator floods although the controller holds the superheat")
    q, m = run.at("evap.Q_total", 1000.0), run.at("comp.m_ref", 1000.0)
    balance = q - m * (run.at("evap.h_out", 1000.0) - 256000.0)
    c.that(abs(balance) < 1e-5 * q, f"at the end the evaporator's heat and the refrigerant's enthalpy rise differ by {balance:.3g} W")

def cycle_total_charge(run):
    """The cycle's refrigerant charge per results row, kg: refsim audit's whole-model total."""
    results = run.results + ".account.csv"
    audit = os.path.join(os.path.dirname(run.refsim), "audit", "refsim-audit")
    p = subprocess.run([audit, run.results, "--model", run.model_file, "-o", results], cwd=run.root,
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"refsim audit failed: {p.stderr.strip()}")
    total = read_csv(results)["model_total.charge"]
    os.remove(results)
    return total


def cycle_r134a(c, run):
    """The whole cycle at fixed charge: fan, speed and setpoint changes held by the superheat PI, and a flood."""
    def setpoint(t):
        return 8.0 if t >= 1000.0 else 10.0
    # Condenser fan -30 % and back, speed +20 %, -20 % and back, setpoint step, evaporator fan recovered.
    for t_event, t_next in ((100.0, 300.0), (300.0, 450.0), (450.0, 650.0), (650.0, 850.0), (850.0, 1000.0),
                            (1000.0, 1150.0), (1400.0, 1800.0)):
        late = [abs(s - setpoint(t)) for t, s in zip(run.time, run["evap.superheat"]) if t_event + 120.0 <= t < t_next]
        c.that(max(late) < 0.5, f"the superheat is {max(late):.2f} K off its setpoint 120 s after the change at {t_event:g} s")
    opening, integral = run["pi"], run["pi.x"]
    c.that(0.0 <= min(opening) and max(opening) <= 1.0, f"the opening leaves [0, 1]: [{min(opening):.3f}, {max(opening):.3f}]")
    c.that(0.0 <= min(integral) and max(integral) <= 1.0,
           f"the PI's integral winds up beyond its limits: [{min(integral):.3f}, {max(integral):.3f}]")
    # The evaporator floods once, after its fan drops, and dries out again before the fan is back.
    flood = run.switches_in_results("evap.mode")
    c.that([(a, b) for _, a, b in flood] == [(1.0, 2.0), (2.0, 1.0)] and 1150.0 < flood[0][0] < flood[1][0] < 1400.0,
           f"the evaporator switches {flood}, expected one flood (1->2) and its recovery (2->1) between 1150 and 1400 s")
    c.that(set(run.between("cond.mode", 0.0, 1801.0)) == {1.0}, "the condenser leaves its three-zone mode")
    # The run starts at its steady state (refsim steady): there the heat rejected equals the heat taken
    # plus the net work to rounding.
    q_cond = run.at("cond.Q_total", 0.0)
    q_in = run.at("evap.Q_total", 0.0) + run.at("comp.W_comp", 0.0) - run.at("comp.Q_amb", 0.0)
    c.that(abs(q_cond - q_in) < 1e-9 * q_cond, f"at the start Q_cond = {q_cond:.6f} W, Q_evap + W_comp - Q_amb = {q_in:.6f} W")
    # The last 400 s are held; the slowest mode (the charge moving between the heat exchangers, some 70 s)
    # still halves the difference every 50 s at the end, so the end is held to what that leaves.
    q_cond = run.at("cond.Q_total", 1800.0)
    q_in = run.at("evap.Q_total", 1800.0) + run.at("comp.W_comp", 1800.0) - run.at("comp.Q_amb", 1800.0)
    c.that(abs(q_cond - q_in) < 1e-4 * q_cond, f"at the end Q_cond = {q_cond:.3f} W, Q_evap + W_comp - Q_amb = {q_in:.3f} W")
    cop = run.at("evap.Q_total", 1800.0) / run.at("comp.W_comp", 1800.0)
    print(f"cycle_r134a: at 1800 s Q_evap {run.at('evap.Q_total', 1800.0):.1f} W, W_comp {run.at('comp.W_comp', 1800.0):.1f} W, "
          f"COP {cop:.3f}; Q_cond - (Q_evap + W_comp - Q_amb) = {q_cond - q_in:.4g} W ({(q_cond - q_in) / q_cond:.2g} relative)")
    # The total charge: unmoved while the inputs are, and what the disturbances leave of it at the end.
    charge = cycle_total_charge(run)
    before = max(abs(m - charge[0]) for m in charge[:run.row(100.0)]) / charge[0]
    c.that(before < 1e-8, f"the total charge moves by {before:.2g} of its start before the first disturbance")
    drift = [(m - charge[0]) / charge[0] for m in charge]
    largest = max(drift, key=abs)
    print(f"cycle_r134a: total charge {1e3 * charge[0]:.3f} g at the start, {1e3 * charge[-1]:.3f} g at the end "
          f"(drift {drift[-1]:.3g}), largest drift {largest:.3g} at t = {run.time[drift.index(largest)]:g} s")
    c.that(max(abs(d) for d in drift) < 1e-5, f"the total charge drifts by {largest:.3g} of its start at t = {run.time[drift.index(largest)]:g} s")


STORIES = {f.__name__: f for f in (air_cooled_step, air_cooled_inport, water_cooled_plate, mode_switch, mode_switch_conserving,
                                    mode_switch_mean, compressor_condenser, evaporator_air, compressor_valve_condenser,
                                    superheat_control, cycle_r134a)}


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    refsim, root, model_file, results = sys.argv[1:]
    name = os.path.splitext(os.path.basename(model_file))[0]
    if name not in STORIES:
        sys.exit(f"no story to check for {name}")
    with open(model_file) as f:
        model = json.load(f)
    stop_time = model["stop_time"]
    interval = model["output"]["interval"]
    if os.path.exists(results):
        os.remove(results)

    proc = subprocess.run([refsim, "run", model_file, "--no-progress", "--output", results],
                          cwd=root, capture_output=True, text=True)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    if proc.returncode != 0:
        sys.exit(f"FAIL: refsim exited with status {proc.returncode}")

    c = Checks()
    c.that(f"t = {stop_time:g} s reached" in proc.stdout, f"the summary does not report reaching t = {stop_time:g} s")
    run = Run(proc.stdout, read_csv(results), interval)

    def account():
        """The summary lines of refsim audit on this run (the program beside refsim, in audit/)."""
        audit = os.path.join(os.path.dirname(refsim), "audit", "refsim-audit")
        p = subprocess.run([audit, results, "--model", model_file], cwd=root, capture_output=True, text=True)
        return [l for l in p.stdout.splitlines() + p.stderr.splitlines() if l.startswith("cond: ")]
    run.account = account

    def rerun(options):
        """The same model run again with more program options (its results to a scratch file)."""
        scratch = results + ".rerun.csv"
        p = subprocess.run([refsim, "run", model_file, "--no-progress", "--output", scratch] + options,
                           cwd=root, capture_output=True, text=True)
        if os.path.exists(scratch):
            os.remove(scratch)
        if p.returncode != 0:
            c.that(False, f"refsim {' '.join(options)} failed: {p.stderr.strip()}")
        return Run(p.stdout, {"time": []}, interval)
    run.rerun = rerun
    run.refsim, run.root, run.model_file, run.results = refsim, root, model_file, results
    expected_rows = int(round(stop_time / interval)) + 1
    c.that(len(run.time) == expected_rows and run.time[-1] == stop_time,
           f"{len(run.time)} rows ending at t = {run.time[-1]:g} s, expected {expected_rows} ending at {stop_time:g} s")
    bad = [n for n, v in run.columns.items() if not all(math.isfinite(x) for x in v)]
    c.that(not bad, f"non-finite values in {bad}")
    c.that(" = -1 (" not in proc.stdout, "the summary reports a block's failure value")
    if "cond.L1_used" in run.columns:  # the condenser's own checks
        c.that(min(run["cond.L1_used"]) > 0.0, "the superheated-length fit failed (L1_used = -1) or gave a length <= 0")
        in_results = [(a, b) for _, a, b in run.switches_in_results()]
        in_summary = [(a, b) for _, a, b in run.switches_in_summary()]
        c.that(in_summary == in_results, f"the summary lists mode switches {in_summary}, the results show {in_results}")
        for t in (0.0, stop_time):  # settled states: heat flows from the refrigerant to the secondary fluid
            c.that(run.at("T_sec_in", t) < min(run.at("cond.T_sec_out", t), run.at("cond.T_out", t)),
                   f"at t = {t:g} s the secondary fluid leaves, or the refrigerant leaves, colder than the secondary "
                   "fluid enters")
    STORIES[name](c, run)

    for failure in c.failures:
        print(f"FAIL: {failure}")
    if c.failures:
        sys.exit(1)
    print(f"{name}: the run tells its story")


if __name__ == "__main__":
    main()
