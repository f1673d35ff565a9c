"""Step by step: inputs, signals, snapshots, the end of a simulation, and Ctrl-C."""

import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import refsim
from conftest import EXAMPLES


@pytest.fixture
def inport_model(elsewhere):
    return refsim.Model(EXAMPLES / "air_cooled_inport.json")


def test_inputs_signals_and_ports(inport_model):
    with inport_model.simulation(stop_time=30.0) as s:
        assert s.inports == {"m_sec": {"width": 1, "start": [0.32]}} and s.outports == {"P": 1}
        assert s.advance_to(10.0) and s.time == 10.0
        p10 = s["cond.P"]
        assert s.output("P").tolist() == [p10] and "cond.P" in s.signal_names
        s.set_input("m_sec", 0.40)
        assert s["m_sec"] == 0.40
        s.advance_to(20.0)
        assert s["cond.P"] < p10 - 1000.0  # more air: the pressure falls
        with pytest.raises(refsim.ModelError, match="nope"):
            s.set_input("nope", 1.0)
        with pytest.raises(refsim.ModelError, match="m_sec"):
            s.set_input("m_sec", [0.3, 0.4])
        with pytest.raises(refsim.ModelError, match="cond.nope"):
            s["cond.nope"]
    r = s.result()
    assert r.time[-1] == 20.0 and r["m_sec"][-1] == 0.40 and r["m_sec"][10] == 0.40
    with pytest.raises(refsim.SimulationError, match="finished"):
        s.advance_to(25.0)


def test_restored_snapshot_continues_as_the_original(inport_model):
    s = inport_model.simulation(stop_time=30.0)
    s.advance_to(10.0)
    s.set_input("m_sec", 0.40)
    saved = s.snapshot()
    s.advance_to(25.0)
    original = s.finish()

    # In a new simulation of the same model, as in another process.
    t = inport_model.simulation(stop_time=30.0)
    t.advance_to(18.0)
    t.restore(saved)
    assert t.time == 10.0
    t.advance_to(25.0)
    restored = t.finish()
    assert np.array_equal(restored.time[11:], original.time[11:])
    for name in ("cond.P", "cond.h3", "cond.L3"):
        assert np.array_equal(restored[name][11:], original[name][11:]), name
    assert list(restored.time) == sorted(restored.time)  # the rows after the snapshot are not kept twice

    with pytest.raises(refsim.SimulationError):
        t2 = inport_model.simulation()
        t2.restore(b"not a snapshot")


def test_whole_run_equals_the_same_run_step_by_step(elsewhere):
    m = refsim.Model(EXAMPLES / "air_cooled_step.json")
    whole = m.run(stop_time=20.0, progress=False)
    s = m.simulation(stop_time=20.0)
    for t in (3.5, 7.0, 20.0):
        s.advance_to(t)
    stepped = s.finish()
    # Stopping at 3.5 and 7 is extra solver stops: the rows differ a little, but not the logging times.
    assert np.array_equal(stepped.time, whole.time)
    assert np.allclose(stepped["cond.P"], whole["cond.P"], rtol=1e-6)


CTRL_C = textwrap.dedent("""
    import json, sys, refsim
    model = json.loads(sys.argv[1])
    def started(t, stop):
        if t > 0.0 and not started.said:
            started.said = True
            print("running", flush=True)
    started.said = False
    try:
        refsim.Model(model).run(progress=started)
        print("not interrupted", flush=True)
    except KeyboardInterrupt as e:
        r = e.result
        print("interrupted", r.interrupted, r.end_time, len(r), flush=True)
    # The process goes on: the blocks were terminated and a new run works.
    r = refsim.Model(model).run(stop_time=2.0, progress=False)
    print("again", r.ok, len(r), flush=True)
""")


def test_ctrl_c_stops_the_run_cleanly(elsewhere):
    import json
    from conftest import short_air_cooled
    # Long enough that the run cannot end before the signal arrives, even on a loaded machine.
    model = json.dumps(short_air_cooled(stop_time=6000.0))
    child = subprocess.Popen([sys.executable, "-c", CTRL_C, model], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline().strip() == "running"
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    interrupted, again = out.strip().splitlines()
    word, flag, end_time, rows = interrupted.split()
    assert word == "interrupted" and flag == "True"
    assert 0.0 < float(end_time) < 6000.0 and int(rows) == int(float(end_time)) + 1
    assert again == "again True 3"
