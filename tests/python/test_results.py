"""What a scientific-Python user expects of a result and of the API: units, pandas and xarray, pickling
and copies, mapping-like access, notebook summaries, signatures and types, and the usual exceptions."""

import copy
import inspect
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import refsim
from conftest import EXAMPLES, short_air_cooled


@pytest.fixture(scope="module")
def result(tmp_path_factory):
    before = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("results"))  # no Frevalt_files/ here: the package's own library
    try:
        return refsim.Model(short_air_cooled()).run(progress=False)
    finally:
        os.chdir(before)


def test_units_reach_pandas_xarray_and_the_csv_on_request(result, tmp_path):
    assert result.units["time"] == "s" and result.units["cond.P"] == "Pa" and result.units["cond.h_out"] == "J/kg"
    assert set(result.units) == {"time", *result.names}
    frame = result.to_pandas()
    assert frame.attrs["units"]["cond.P"] == "Pa"
    xr = pytest.importorskip("xarray")
    ds = result.to_xarray()
    assert isinstance(ds, xr.Dataset) and ds["cond.P"].dims == ("time",) and ds["cond.P"].attrs["units"] == "Pa"
    assert np.array_equal(ds["cond.P"].values, result["cond.P"]) and ds["time"].attrs["units"] == "s"

    result.save(tmp_path / "plain.csv")
    result.save(tmp_path / "units.csv", units=True)
    plain, marked = (tmp_path / "plain.csv").read_text(), (tmp_path / "units.csv").read_text().splitlines(True)
    assert marked[0] + "".join(marked[2:]) == plain  # the plain file is refsim run's, untouched
    assert marked[1].startswith("# units,s,") and ",Pa," in marked[1]
    assert np.array_equal(np.loadtxt(tmp_path / "units.csv", delimiter=",", skiprows=1),
                          np.loadtxt(tmp_path / "plain.csv", delimiter=",", skiprows=1))
    scipy_io = pytest.importorskip("scipy.io")
    result.save(tmp_path / "plain.mat")
    result.save(tmp_path / "units.mat", units=True)
    plain, marked = scipy_io.loadmat(tmp_path / "plain.mat"), scipy_io.loadmat(tmp_path / "units.mat")
    assert "signal_units" not in plain and set(marked) - set(plain) == {"signal_units"}
    table = {str(row[0][0]): (str(row[1][0]) if row[1].size else "") for row in marked["signal_units"]}
    assert table["time"] == "s" and table["cond.P"] == "Pa" and len(table) == len(result.names) + 1
    assert np.array_equal(marked["cond_P"], plain["cond_P"])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["plain.csv", "plain.mat", "units.csv", "units.mat"]


def test_pickle_copy_and_mapping_access(result, tmp_path):
    again = pickle.loads(pickle.dumps(result))
    for other in (again, copy.copy(result), copy.deepcopy(result)):
        assert other.names == result.names and other.units == result.units and len(other) == len(result)
        assert np.array_equal(other["cond.P"], result["cond.P"]) and other.notes == result.notes
        assert other.ok and other.end_time == result.end_time and other.summary == result.summary
    again.save(tmp_path / "again.csv")
    result.save(tmp_path / "first.csv")
    assert (tmp_path / "again.csv").read_bytes() == (tmp_path / "first.csv").read_bytes()
    assert result.keys() == result.names == list(result) and "cond.P" in result and "time" in result
    assert "nope" not in result
    assert repr(result) == "<refsim.Result 11 rows of %d signals to t = 10 s, ok>" % len(result.names)
    page = result._repr_html_()
    assert "<table>" in page and "cond.P" in page and "Pa" in page


def test_the_usual_exceptions_with_suggestions(result, elsewhere):
    with pytest.raises(FileNotFoundError, match="missing.json") as caught:
        refsim.Model("missing.json")
    assert isinstance(caught.value, refsim.ModelError) and caught.value.filename.endswith("missing.json")
    m = refsim.Model(short_air_cooled())
    for action in (lambda: m["cond.alfa22"], lambda: m.__setitem__("cond.alfa22", 1.0)):
        with pytest.raises(KeyError, match=r"did you mean 'cond.alfa2'") as caught:
            action()
        assert isinstance(caught.value, refsim.ModelError) and "\n" not in str(caught.value)
    with pytest.raises(KeyError, match=r"no logged signal 'cond.PP' \(did you mean 'cond.P'"):
        result["cond.PP"]
    with pytest.raises(TypeError, match="unknown run option 'stoptime' \\(did you mean 'stop_time'"):
        m.run(stoptime=3)
    assert m.keys()[0] in m and list(m) == m.keys()


def test_run_options_are_explicit_keyword_arguments():
    for function in (refsim.Model.run, refsim.Model.simulation, refsim.sweep):
        parameters = inspect.signature(function).parameters
        for name in ("stop_time", "output_interval", "output_mode", "solver", "rel_tol", "abs_tol", "max_step",
                     "fixed_step", "max_steps", "strict"):
            assert parameters[name].kind is inspect.Parameter.KEYWORD_ONLY and parameters[name].default is None
    assert inspect.signature(refsim.sweep).parameters["errors"].default == "raise"


TYPED_SCRIPT = textwrap.dedent('''
    import numpy as np
    import numpy.typing as npt
    import refsim

    def final_pressure(model_file: str, alfa2: float) -> float:
        m = refsim.Model(model_file)
        m["cond.alfa2"] = alfa2
        r: refsim.Result = m.run(stop_time=10.0, solver="bdf", rel_tol=1e-4, progress=False)
        p: npt.NDArray[np.float64] = r["cond.P"]
        units: dict[str, str] = r.units
        return float(p[-1]) if units["cond.P"] == "Pa" else r.final("cond.P")

    def table(model: refsim.Model) -> refsim.SweepTable:
        t = refsim.sweep(model, {"cond.alfa2": [110.0, 130.0]}, outputs=["cond.P"], errors="row", timeout=60.0)
        future: refsim.SweepFuture = refsim.sweep_async(model, [{"cond.alfa2": 120.0}])
        return t if t.ok else future.result()
''')


def test_mypy_strict_passes_on_a_typed_user_script(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "user.py").write_text(TYPED_SCRIPT)
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "user.py"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=280)
    assert done.returncode == 0, done.stdout + done.stderr
    bad = TYPED_SCRIPT + "\nrefsim.Model('x').run(stoptime=3.0)\n"
    (tmp_path / "bad.py").write_text(bad)
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "bad.py"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=280)
    assert done.returncode == 1 and "stoptime" in done.stdout, done.stdout
