"""The whole cycle linearised at its operating point (examples/linear_cycle/linear_cycle.py): the open-loop
model the script derives is the one committed, its 1 % steps of the valve opening and the compressor speed
follow the nonlinear run to 2 % of the response over the first 60 s, and the charge is the zero eigenvalue
the program and the package name."""

import importlib
import sys

import numpy as np
import pytest

from conftest import EXAMPLES, run_program


@pytest.fixture(scope="module")
def script():
    # The example script imported as a module from its own folder (its plotting runs only as a script).
    folder = str(EXAMPLES / "linear_cycle")
    sys.path.insert(0, folder)
    try:
        return importlib.import_module("linear_cycle")
    finally:
        sys.path.remove(folder)


def test_open_loop_model_is_derived_from_the_cycle(script):
    text = script.model_text(script.open_loop_model()) + "\n"
    assert script.OPEN_LOOP.read_text() == text, \
        "cycle_open_loop.json is not what cycle_r134a.json gives: run examples/linear_cycle/linear_cycle.py"


def test_linear_steps_follow_the_nonlinear_run(script, elsewhere):
    results, lin = script.responses(share=0.01, seconds=60.0)
    # The cycle's operating point: the superheat at the PI's setpoint.
    assert abs(lin.y0[script.OUTPUTS.index("evap.superheat")] - 10.0) < 1e-6
    for name, (times, nonlinear, linear) in results.items():
        assert np.all(np.max(np.abs(nonlinear), axis=0) > 0.0), name
        worst = script.misfit(times, nonlinear, linear, seconds=60.0)
        assert np.all(worst < 0.02), f"{name}: " + ", ".join(f"{o} {m:.2%}" for o, m in zip(script.OUTPUTS, worst))
    charge = [(e, meaning) for e, meaning in lin.zero_modes if meaning.startswith("the refrigerant charge, conserved")]
    assert len(charge) == 1 and abs(charge[0][0]) < 1e-6, lin.zero_modes


def test_program_names_the_cycles_charge_mode(program, tmp_path):
    done = run_program(program, "linearize", EXAMPLES / "cycle_r134a.json", "-o", tmp_path / "lin.npz",
                       "--output-signal", "evap.superheat")
    charge = [line for line in done.stdout.splitlines() if "the refrigerant charge, conserved" in line]
    assert len(charge) == 1 and charge[0].startswith("refsim: zero eigenvalue "), done.stdout
    lin = np.load(tmp_path / "lin.npz")
    assert "pi.x" in list(lin["states"]) and lin["B"].shape[1] == 0
