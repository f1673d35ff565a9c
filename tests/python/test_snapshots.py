"""Snapshots that no simulation of this model could have written are refused field by field, as a
refsim error, and the simulation that refused one goes on exactly as if it had not been offered."""

import numpy as np
import pytest

import refsim
from conftest import EXAMPLES


class Fields:
    """The snapshot's bytes as doubles, with the offsets of its parts: [time, magic, version, layout...,
    restart flag, restart time, stops..., restart state..., current state..., held row..., held flag]."""

    def __init__(self, data):
        self.v = np.frombuffer(data, dtype=np.float64).copy()
        at = 3
        self.layout = at
        at += 1 + int(self.v[at])
        self.pending, self.restart_time = at, at + 1
        at += 2
        self.stops = at
        at += 1 + int(self.v[at])
        self.at_restart = at + 1  # its first value (the time), then flag, major time, states...
        at += 1 + int(self.v[at])
        self.now = at + 1
        at += 1 + int(self.v[at])
        self.held = at
        self.held_flag = len(self.v) - 1

    def changed(self, index, value):
        v = self.v.copy()
        v[index] = value
        return v.tobytes()


@pytest.fixture
def advanced(elsewhere):
    model = refsim.Model(EXAMPLES / "air_cooled_inport.json")
    s = model.simulation(stop_time=30.0)
    s.advance_to(10.0)
    s.set_input("m_sec", 0.40)
    saved = s.snapshot()
    return model, s, saved


def damaged(saved):
    f = Fields(saved)
    nan, inf = float("nan"), float("inf")
    return [
        ("time NaN", f.changed(0, nan), "time is nan"),
        ("time inf", f.changed(0, inf), "time is inf"),
        ("time negative", f.changed(0, -1.0), "time is -1"),
        ("time beyond the stop time", f.changed(0, 1e6), "time is 1e\\+06"),
        ("foreign magic", f.changed(1, 1.0), "not a snapshot"),
        ("another version", f.changed(2, 99.0), "another version"),
        ("foreign layout", f.changed(f.layout + 1, f.v[f.layout + 1] + 1), "its blocks differ"),
        ("restart flag out of range", f.changed(f.pending, 0.5), "restart flag is 0.5"),
        ("restart time NaN", f.changed(f.restart_time, nan), "restart time is nan"),
        ("restart state NaN", f.changed(f.at_restart + 3, nan), "restart state 0 is nan"),
        ("current state inf", f.changed(f.now + 3, inf), "current state 0 is inf"),
        ("current time not the snapshot's", f.changed(f.now, 5.0), "current time is 5"),
        ("held flag foreign", f.changed(f.held_flag, 7.0), "held-row flag is 7"),
        ("truncated", saved[:-16], "too short|held-row flag|not a snapshot"),
        ("a few bytes", saved[:20], "not a snapshot"),
        ("empty", b"", "not a snapshot"),
    ]


def test_every_damaged_field_is_refused_and_the_simulation_goes_on_as_before(advanced):
    model, s, saved = advanced
    s.advance_to(15.0)
    here = s.snapshot()
    for what, data, message in damaged(saved):
        with pytest.raises(refsim.SimulationError, match=message) as caught:
            s.restore(data)
        assert isinstance(caught.value, refsim.Error) and "\n" not in str(caught.value), what
        assert s.time == 15.0, what
    # After all those refusals it continues exactly as a simulation that never saw them.
    s.advance_to(20.0)
    refused_all = s.finish()
    t = model.simulation(stop_time=30.0)
    t.advance_to(18.0)
    t.restore(here)
    t.advance_to(20.0)
    untouched = t.finish()
    for name in ("cond.P", "cond.h3", "cond.L3"):
        assert np.array_equal(refused_all[name][-5:], untouched[name][-5:]), name
    with pytest.raises(TypeError, match="bytes of Simulation.snapshot"):
        model.simulation().restore(5)


def test_a_bad_output_file_is_a_model_error(elsewhere):
    model = refsim.Model(EXAMPLES / "air_cooled_inport.json")
    for start in (lambda: model.simulation(output="x.txt"), lambda: model.run(output="x.txt", stop_time=1.0),
                  lambda: model.run(output="no/such/folder/x.csv", stop_time=1.0)):
        with pytest.raises(refsim.ModelError, match="x"):
            start()
