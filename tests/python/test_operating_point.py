"""Model.steady() and Model.linearize(): a new model that starts at its steady state, the linear model's
arrays and names, the files of `refsim linearize` read by NumPy and SciPy, and errors in one line."""

import numpy as np
import pytest
import scipy.io

import refsim

from conftest import EXAMPLES, run_program


def test_steady_returns_a_model_that_starts_there(elsewhere):
    m = refsim.Model(EXAMPLES / "air_cooled_step.json")
    s = m.steady()
    assert isinstance(s, refsim.Model) and s is not m
    states = s.steady_state["states"]
    assert s["cond.Condenser_P_inicial"] == states["cond.P"]["value"] != m["cond.Condenser_P_inicial"]
    assert states["cond.L1"]["held"] and not states["cond.P"]["held"]
    assert abs(states["cond.P"]["rate"]) < 1e-9 * states["cond.P"]["value"]
    r = s.run(stop_time=20.0)
    p = r["cond.P"]
    assert np.max(np.abs(p - p[0])) < 1e-8 * p[0]


def test_linearize_gives_arrays_names_and_zero_modes(elsewhere):
    m = refsim.Model(EXAMPLES / "air_cooled_inport.json")
    lin = m.linearize(outputs=["cond.P", "cond.dT_sub"])
    assert lin.A.shape == (5, 5) and lin.B.shape == (5, 1) and lin.C.shape == (2, 5) and lin.D.shape == (2, 1)
    assert lin.states == ["cond.L1", "cond.P", "cond.h3", "cond.L3", "cond.gamma"]
    assert lin.inputs == ["m_sec"] and lin.outputs == ["cond.P", "cond.dT_sub"]
    assert lin.at_steady_state and lin.u0[0] == 0.32
    assert np.all(lin.eigenvalues.real <= 0.0)
    assert [meaning for _, meaning in lin.zero_modes][:2] == ["cond.L1 has no rate in this mode",
                                                             "cond.gamma has no rate in this mode"]
    assert "conserved quantity" in lin.zero_modes[2][1]
    try:
        import control  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError):
            lin.statespace()
    else:
        assert lin.statespace().nstates == 5


def test_program_files_read_in_numpy_and_scipy(program, tmp_path):
    for name in ("lin.npz", "lin.mat"):
        run_program(program, "linearize", EXAMPLES / "air_cooled_inport.json", "-o", tmp_path / name)
    npz = np.load(tmp_path / "lin.npz")
    mat = scipy.io.loadmat(tmp_path / "lin.mat")
    assert npz["A"].shape == mat["A"].shape == (5, 5)
    np.testing.assert_array_equal(npz["A"], mat["A"])
    np.testing.assert_array_equal(npz["eigenvalues"], mat["eigenvalues"].ravel())
    assert list(npz["states"]) == [str(c[0]) for c in mat["states"].ravel()] == [
        "cond.L1", "cond.P", "cond.h3", "cond.L3", "cond.gamma"]
    assert list(npz["outputs"]) == ["P"] and float(npz["time"]) == 0.0


@pytest.mark.parametrize("call, says", [
    (lambda m: m.steady(at=1e6), "past the model's stop time"),
    (lambda m: m.steady(charge=2.0), "do not conserve a charge"),
    (lambda m: m.linearize(at="start"), "'steady' or a time"),
])
def test_bad_requests_are_one_line(call, says, elsewhere):
    with pytest.raises(refsim.Error) as e:
        call(refsim.Model(EXAMPLES / "air_cooled_step.json"))
    assert says in str(e.value) and "\n" not in str(e.value)
