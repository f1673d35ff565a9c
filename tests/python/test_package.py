"""The installed package: whole runs, parameters, results, eval and errors, from a folder of its own."""

import json
import pathlib
import subprocess
import threading
import time

import numpy as np
import pytest

import refsim
from conftest import EXAMPLES, ROOT, run_program, short_air_cooled


def test_package_is_installed_with_its_plugins_and_property_library():
    package = pathlib.Path(refsim.__file__).parent
    assert package.parent.name == "site-packages", "the tests must use the installed package, not python/"
    for name in ("Condenser.so", "Condenser.ports.json", "Compressor.so", "Compressor.ports.json", "Evaporator.so",
                 "Evaporator.ports.json",
                 "Frevalt_files/libCoolProp.so"):
        assert (refsim.plugin_folder() / name).is_file(), name


def test_run_from_another_folder_equals_the_program_byte_for_byte(program, elsewhere):
    model_file = EXAMPLES / "air_cooled_step.json"
    expected = elsewhere / "program.csv"
    # The program runs from the project root (its Frevalt_files/), at the same time as the package.
    reference = subprocess.Popen([str(program), "run", str(model_file), "-o", str(expected), "--no-progress"],
                                 cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    r = refsim.Model(model_file).run(output="during.csv", progress=False)
    r.save("saved.csv")
    assert reference.wait() == 0, reference.stderr.read()
    assert not (elsewhere / "Frevalt_files").exists()
    assert (elsewhere / "during.csv").read_bytes() == expected.read_bytes()
    assert (elsewhere / "saved.csv").read_bytes() == expected.read_bytes()
    assert r.ok and len(r) == 301 and r.end_time == 300.0


def test_result_arrays_are_views_over_the_logged_rows(elsewhere):
    r = refsim.Model(short_air_cooled()).run(progress=False)
    p = r["cond.P"]
    assert p.dtype == np.float64 and p.shape == (11,) and not p.flags.writeable
    assert p.base is not None and np.shares_memory(p, r["cond.P"])  # no copy, however often it is read
    assert list(r.time) == [float(t) for t in range(11)]
    assert r.names[:2] == ["cond.h_out", "cond.T_out"] and "m_sec" in r.names
    del r
    assert np.isfinite(p).all()  # the array keeps the rows alive
    frame = refsim.Model(short_air_cooled()).run(progress=False).to_pandas()
    assert frame.index.name == "time" and np.array_equal(frame["cond.P"].to_numpy(), p)


def test_mat_file_holds_the_same_columns(elsewhere):
    scipy_io = pytest.importorskip("scipy.io")
    r = refsim.Model(short_air_cooled()).run(progress=False)
    r.save("r.mat")
    mat = scipy_io.loadmat("r.mat")
    assert np.array_equal(mat["time"].ravel(), r.time)
    assert np.array_equal(mat["cond_P"].ravel(), r["cond.P"])


def test_parameters_by_name_change_the_run(elsewhere):
    m = refsim.Model(short_air_cooled())
    params = m.parameters
    assert params["cond.alfa2"] == 120.0 and params["m_sec.after"] == 0.40
    assert params["refrigerant.value[0]"] == 0.0056
    base = m.run(progress=False).final("cond.P")
    m["cond.alfa2"] = 140.0
    m["m_sec.after"] = 0.45
    assert m["cond.alfa2"] == 140.0 and m.changes == {"cond.alfa2": 140.0, "m_sec.after": 0.45}
    assert m.run(progress=False).final("cond.P") < base  # better heat transfer, more air: lower pressure
    # A copy and a pickled model carry the values set.
    import pickle
    for other in (m.copy(), pickle.loads(pickle.dumps(m))):
        assert other["cond.alfa2"] == 140.0 and other["m_sec.after"] == 0.45


def test_eval_equals_the_program(program, elsewhere):
    model_file = EXAMPLES / "compressor_condenser.json"
    expected = json.loads(run_program(program, "eval", model_file, "--update").stdout)
    assert refsim.Model(model_file).eval(update=True) == expected


@pytest.mark.parametrize("change, options, error, message", [
    ({"cond.alfa9": 1.0}, {}, refsim.ModelError, "no numeric parameter 'cond.alfa9'"),
    ({}, {"solver": "midpoint"}, refsim.ModelError, "unknown solver 'midpoint'"),
    ({}, {"stop_time": -1.0}, refsim.ModelError, "stop_time must be a positive number"),
    ({}, {"rel_tol": 0.0}, refsim.ModelError, "rel_tol must be a positive number"),
    ({"refrigerant.value[2]": 1e9}, {}, refsim.SimulationError, "non-finite output cond.T_sec_out .* at t = 0"),
    # The block refuses its parameters at its start, before the first step: a problem of the model.
    ({"cond.D_tubos": 0.0}, {}, refsim.ModelError, "Condenser 'cond' .*'D_tubos' is 0"),
])
def test_errors_are_exceptions_with_the_engine_message(elsewhere, change, options, error, message):
    m = refsim.Model(short_air_cooled())
    with pytest.raises(error, match=message) as caught:
        for name, value in change.items():
            m[name] = value
        m.run(progress=False, **options)
    assert isinstance(caught.value, refsim.Error) and "\n" not in str(caught.value)
    if error is refsim.SimulationError:
        assert caught.value.result.error == str(caught.value)


BAD_RUN_SETTINGS = json.loads((ROOT / "tests" / "engine" / "bad_run_settings.json").read_text())["cases"]


@pytest.mark.parametrize("case", BAD_RUN_SETTINGS, ids=lambda c: f"{c['setting']}={c['value']}")
def test_bad_run_settings_give_the_engines_message(elsewhere, case):
    # The same words as refsim run and the FMUs (bad_run_settings.json).
    m = refsim.Model(short_air_cooled(stop_time=1.0))
    with pytest.raises(refsim.ModelError) as caught:
        m.run(progress=False, **{case["setting"]: case["value"]})
    assert str(caught.value) == case["message"]


def test_output_mode_strict_and_max_steps_reach_the_run(elsewhere):
    m = refsim.Model(short_air_cooled(stop_time=2.0))
    every_step = m.run(progress=False, output_interval=0.5, output_mode="stop", strict=True)
    assert list(every_step.time) == [0.0, 0.5, 1.0, 1.5, 2.0]
    with pytest.raises(refsim.SimulationError, match="the limit of the solver's 'max_steps'"):
        m.run(progress=False, max_steps=2, max_step=0.0)


def test_a_second_property_library_in_one_process_is_refused(elsewhere, monkeypatch):
    # Two copies of CoolProp in one process crash it: once the package's copy is in use, a run from a
    # folder with a Frevalt_files/ of its own is refused instead.
    refsim.Model(short_air_cooled(stop_time=1.0)).run(progress=False)
    monkeypatch.chdir(ROOT)
    with pytest.raises(refsim.ModelError, match="already uses the property library .*/plugins/Frevalt_files/libCoolProp.so;"):
        refsim.Model(short_air_cooled(stop_time=1.0)).run(progress=False)


def test_model_file_errors(elsewhere):
    with pytest.raises(refsim.ModelError, match="missing.json"):
        refsim.Model("missing.json")
    (elsewhere / "bad.json").write_text('{"stop_time": 1, "blocks": {"x": {"type": "Nope"}}}')
    with pytest.raises(refsim.ModelError, match="Nope"):
        refsim.Model("bad.json").run(progress=False)
    with pytest.raises(TypeError, match="unknown run option 'stoptime'"):
        refsim.Model(short_air_cooled()).run(stoptime=3)


def test_progress_callback_sees_the_run_and_its_exception_stops_it(elsewhere):
    seen = []
    refsim.Model(short_air_cooled()).run(progress=lambda t, stop: seen.append((t, stop)))
    assert seen and seen[-1] == (10.0, 10.0) and all(stop == 10.0 for _, stop in seen)

    def give_up(t, stop):
        if t >= 1.0:
            raise RuntimeError("enough")

    model = short_air_cooled(stop_time=300.0)
    with pytest.raises(RuntimeError, match="enough") as caught:
        refsim.Model(model).run(progress=give_up)
    assert 1.0 <= caught.value.result.end_time < 300.0  # stopped after a step, rows kept
    assert len(caught.value.result) >= 2


def test_run_releases_the_gil(elsewhere):
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        started = time.monotonic()
        refsim.Model(short_air_cooled(stop_time=300.0)).run(progress=False)
        ended = time.monotonic()
    finally:
        done.set()
        counter.join()
    during = [t for t in ticks if started < t < ended]
    # Held for the whole run, the GIL would let the counter tick once at most (when the run starts).
    assert len(during) >= 3, (len(during), ended - started)


def test_operating_envelope_conditions_are_listed_on_the_result(elsewhere):
    model = json.loads((EXAMPLES / "water_cooled_plate.json").read_text())
    model["stop_time"] = 5.0
    del model["output"]["file"]
    # An inlet pressure 12.8 kPa below the condenser's at the start: beyond the condition's tolerance.
    model["blocks"]["P_in"]["initial"] = [1.0e6]
    r = refsim.Model(model).run(progress=False)
    assert r.ok, r.error
    reversed_profile = [v for v in r.envelope if v["when"] == "P_out > P_in"]
    assert reversed_profile and reversed_profile[0]["block"] == "cond" and reversed_profile[0]["steps"] >= 1
    assert 0.0 <= reversed_profile[0]["first_time"] <= 5.0
    assert any("outlet pressure above the inlet pressure" in n for n in r.notes)


def test_evaporator_example_floods_and_keeps_its_charge(elsewhere):
    r = refsim.Model(EXAMPLES / "evaporator_air.json").run(progress=False, stop_time=200.0)
    mode, charge = r["evap.mode"], r["evap.M"]
    assert mode[0] == 1.0 and mode[-1] == 2.0  # flooded once the fan has slowed
    assert np.ptp(charge) < 1e-6 * charge[0]
