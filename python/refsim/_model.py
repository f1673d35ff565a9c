"""Models, runs and results: the Python face of the engine in refsim._core."""

from __future__ import annotations

import html
import json
import os
from collections.abc import Iterator, Mapping, Sequence
from pathlib import Path
from typing import Any, Callable, NoReturn, Optional, Union

import numpy as np

from . import _core, _progress
from ._core import ModelError, SimulationError
from ._errors import ModelFileNotFoundError, unknown_name

PathLike = Union[str, "os.PathLike[str]"]
Progress = Union[bool, None, Callable[[float, float], Any]]

_PLUGINS = Path(__file__).resolve().parent / "plugins"

_RUN_OPTIONS = ("stop_time", "output_interval", "output_mode", "solver", "rel_tol", "abs_tol", "max_step", "fixed_step",
                "max_steps", "strict")


def plugin_folder() -> Path:
    """The folder of the plug-in blocks installed with the package (with Frevalt_files/ inside)."""
    return _PLUGINS


_PROPERTY_LIBRARY = "libCoolProp.so"
_library_in_use = None  # the property library the runs of this process open


def _one_property_library(plugin_path):
    """Refuses a run that would open a second property library in this process.

    The blocks open Frevalt_files/libCoolProp.so of the working folder if there is one, else the copy
    beside the plug-ins.  Two different copies in one process share CoolProp's process-wide objects and
    crash it (seen on its first error after the second copy loaded), so a session that ran a model from
    one folder must not run another from a folder with a different Frevalt_files/.
    """
    global _library_in_use
    if plugin_path:
        return  # with plug-ins of one's own, which copy they open is theirs to say
    here = os.path.join("Frevalt_files", _PROPERTY_LIBRARY)
    wanted = os.path.realpath(here if os.path.isfile(here) else _PLUGINS / "Frevalt_files" / _PROPERTY_LIBRARY)
    if _library_in_use is None:
        _library_in_use = wanted
    elif wanted != _library_in_use:
        raise ModelError(f"this process already uses the property library {_library_in_use}; a run from "
                         f"{os.getcwd()} would open {wanted} as well, and CoolProp does not survive two "
                         "copies in one process: run from a folder whose Frevalt_files/ is the same, or in "
                         "another process")


def _refuse_unknown_options(unknown):
    if unknown:
        import difflib
        name = sorted(unknown)[0]
        near = difflib.get_close_matches(name, _RUN_OPTIONS, n=1)
        hint = f"did you mean {near[0]!r}? " if near else ""
        raise TypeError(f"unknown run option {name!r} ({hint}options: {', '.join(_RUN_OPTIONS)})")


def _options(options):
    _refuse_unknown_options(set(options) - set(_RUN_OPTIONS))
    o = _core.Options()
    for name, value in options.items():
        if value is None:
            continue
        if name in ("solver", "output_mode"):
            setattr(o, name, str(value))
        elif name == "strict":
            setattr(o, name, bool(value))
        else:
            setattr(o, name, float(value))
    return o


def _raise_for(result, exception, error, kind):
    """Raises what stopped a run, with the rows it logged as the exception's .result."""
    if exception is not None:
        exception.result = result
        raise exception
    if error is not None:
        e = (ModelError if kind == "model" else SimulationError)(error)
        e.result = result
        raise e


class Model:
    """A model file (or a dict with the same content) with its parameters set by name.

    ``Model("examples/air_cooled_step.json")`` or ``Model({...}, folder=...)``: paths inside the model
    (tables, results) are relative to the model file's folder, or to ``folder`` (default: the working
    folder) for a dict.  ``plugin_path`` names folders searched for plug-in blocks before the package's
    own.

    ``m["cond.alfa2"] = 130.0`` sets a numeric field of a plug-in block's parameters, ``m["m_sec.after"]``
    or ``m["refrigerant.value[0]"]`` a built-in source's value; ``m.parameters`` lists them all.
    A model pickles (to run it in another process or on another machine) as its text and the values set.
    """

    def __init__(self, source: Union[PathLike, Mapping[str, Any]], *, folder: Optional[PathLike] = None,
                 plugin_path: Union[PathLike, Sequence[PathLike]] = ()) -> None:
        if isinstance(source, Mapping):
            text = json.dumps(source)
            base = Path(folder) if folder is not None else Path.cwd()
            path = os.path.join(os.path.abspath(base), "<dict>")
        elif isinstance(source, (str, os.PathLike)):
            if folder is not None:
                raise TypeError("folder is for a model given as a dict; a file's folder is its own")
            path = os.path.abspath(source)
            if not os.path.exists(path):
                raise ModelFileNotFoundError(path)
            text = _core.read_model_file(path)
        else:
            raise TypeError(f"a model is a file name or a dict, not {type(source).__name__}")
        if isinstance(plugin_path, (str, os.PathLike)):
            plugin_path = [plugin_path]
        self._setup(text, path, [os.path.abspath(p) for p in plugin_path], {})

    def _setup(self, text, path, plugin_path, changes):
        self._text = text
        self._path = path
        self._plugin_path = list(plugin_path)
        self._core = _core.Model(text, path)
        self._changes = {}
        for name, value in changes.items():
            self[name] = value

    @classmethod
    def _from_state(cls, state):
        model = cls.__new__(cls)
        model._setup(*state)
        return model

    def __reduce__(self):
        return (Model._from_state, ((self._text, self._path, self._plugin_path, dict(self._changes)),))

    def copy(self) -> "Model":
        """An independent copy, with the values set so far."""
        return Model._from_state((self._text, self._path, self._plugin_path, dict(self._changes)))

    @property
    def file(self) -> str:
        return self._path

    def _folders(self):
        return self._plugin_path + [str(_PLUGINS)]

    # ---- parameters ----

    def _unknown(self, name, error):
        names = [n for n, _, _ in self._core.parameters()]
        if name in names:
            return error
        return unknown_name(str(error), name, names)

    def __getitem__(self, name: str) -> float:
        try:
            return self._core.get(name)
        except ModelError as e:
            raise self._unknown(name, e) from None

    def __setitem__(self, name: str, value: float) -> None:
        try:
            value = float(value)
        except (TypeError, ValueError):
            raise ModelError(f"parameter '{name}': {value!r} is not a number") from None
        try:
            self._core.set(name, value)
        except ModelError as e:
            raise self._unknown(name, e) from None
        self._changes[name] = value

    def __contains__(self, name: object) -> bool:
        return any(n == name for n, _, _ in self._core.parameters())

    def keys(self) -> list[str]:
        """The parameter names, in model order."""
        return [n for n, _, _ in self._core.parameters()]

    def __iter__(self) -> Iterator[str]:
        return iter(self.keys())

    @property
    def parameters(self) -> dict[str, float]:
        """Every parameter by name with its value, in model order."""
        return {name: value for name, _, value in self._core.parameters()}

    @property
    def changes(self) -> dict[str, float]:
        """The parameters set on this model since it was read, with their values."""
        return dict(self._changes)

    @property
    def settings(self) -> dict[str, Any]:
        """What the model file gives: stop time, logging interval, solver and tolerances, results file."""
        return self._core.settings()

    @property
    def blocks(self) -> list[str]:
        return self._core.block_names()

    # ---- operating points ----

    def steady(self, *, at=0.0, charge=None):
        """The model starting from its steady state, as a new Model.

        The steady state has every continuous state's rate zero with the inputs as they are at time
        ``at`` (default 0) and the blocks' modes as they are there; for a closed cycle whose blocks keep
        an inventory, at the model's own charge or ``charge`` (kg).  The new model's start values (the
        dialog fields the blocks name for their states) hold it; ``.steady_state`` on the new model gives
        every state's value and rate.  Raises SimulationError, with one line naming what failed, when no
        steady state is found or it lies outside a block's operating envelope.
        """
        _one_property_library(self._plugin_path)
        text, states, info = _core.steady(self._core, self._text, self._folders(), float(at),
                                          None if charge is None else float(charge))
        model = Model._from_state((text, self._path, self._plugin_path, {}))
        info["states"] = {name: {"value": value, "rate": rate, "held": held, "written": written}
                          for name, value, rate, held, written in states}
        model.steady_state = info
        return model

    def linearize(self, *, at="steady", outputs=None, charge=None):
        """The linear model dx/dt = A dx + B du, dy = C dx + D du at an operating point.

        ``at``: "steady" (the steady state at t = 0) or a time in s (the states a run reaches there).
        The inputs are the model's Inports, the outputs the signals named in ``outputs`` (default: the
        Outports, or without them every plug-in output).  Returns a LinearModel with the matrices as
        NumPy arrays, the names, the operating point, the eigenvalues and the zero modes explained; its
        ``statespace()`` is a control.StateSpace when python-control is installed.
        """
        if isinstance(at, str) and at != "steady":
            raise ModelError(f"at must be 'steady' or a time in s, not {at!r}")
        _one_property_library(self._plugin_path)
        t = None if isinstance(at, str) else float(at)
        d = _core.linearize(self._core, self._folders(), t, list(outputs or []),
                            None if charge is None else float(charge))
        return LinearModel(d)

    # ---- running ----

    def run(self, *, stop_time: Optional[float] = None, output_interval: Optional[float] = None,
            output_mode: Optional[str] = None, solver: Optional[str] = None, rel_tol: Optional[float] = None,
            abs_tol: Optional[float] = None, max_step: Optional[float] = None, fixed_step: Optional[float] = None,
            max_steps: Optional[float] = None, strict: Optional[bool] = None, output: Optional[PathLike] = None,
            progress: Progress = None, **unknown: NoReturn) -> "Result":
        """Runs the model to its stop time and returns a Result with every logged row.

        Options (None: the model's): ``stop_time``, ``output_interval`` (0: a row at every step),
        ``output_mode`` ("interpolate": rows from the solver's interpolant, "stop": the solver stops at
        every row), ``solver`` ("bdf", "dopri5", "rk4", "euler"), ``rel_tol``, ``abs_tol``, ``max_step``,
        ``fixed_step``, ``max_steps`` (refuse a run that needs more steps; 0: no limit) and ``strict``
        (True: the first property-library error stops the run, the rows kept).  ``output`` also writes
        the rows to a results file (.csv or .mat) as the run goes; the model's own ``output.file`` is not
        written.  ``progress``: True for a bar (tqdm's when tqdm is installed, else one on stderr), a
        callable ``progress(t, stop_time)``, or None (a bar on a terminal or in a notebook).

        The GIL is released while the engine runs; one process runs one simulation at a time (a run
        started from another thread meanwhile is refused: use refsim.sweep for parallel runs).  Ctrl-C
        stops the run after the current step and raises KeyboardInterrupt; a failed run raises
        SimulationError, a block refusing its parameters before the first step ModelError.  Either
        exception carries the rows logged until then as ``.result``.
        """
        _refuse_unknown_options(set(unknown))
        options = dict(stop_time=stop_time, output_interval=output_interval, output_mode=output_mode, solver=solver,
                       rel_tol=rel_tol, abs_tol=abs_tol, max_step=max_step, fixed_step=fixed_step,
                       max_steps=max_steps, strict=strict)
        bar = None
        if callable(progress):
            callback = progress
        else:
            bar = callback = _progress.time_bar(Path(self._path).name, progress)
        _one_property_library(self._plugin_path)
        try:
            core, exception, error, kind = _core.run(self._core, self._folders(), _options(options),
                                                     None if output is None else os.fspath(output), callback)
        finally:
            if bar is not None:
                bar.close()
        result = Result(core)
        _raise_for(result, exception, error, kind)
        return result

    def simulation(self, *, stop_time: Optional[float] = None, output_interval: Optional[float] = None,
                   output_mode: Optional[str] = None, solver: Optional[str] = None, rel_tol: Optional[float] = None,
                   abs_tol: Optional[float] = None, max_step: Optional[float] = None,
                   fixed_step: Optional[float] = None, max_steps: Optional[float] = None,
                   strict: Optional[bool] = None, output: Optional[PathLike] = None,
                   **unknown: NoReturn) -> "Simulation":
        """The run step by step (options as for run): see Simulation."""
        _refuse_unknown_options(set(unknown))
        return Simulation(self, output=output, stop_time=stop_time, output_interval=output_interval,
                          output_mode=output_mode, solver=solver, rel_tol=rel_tol, abs_tol=abs_tol,
                          max_step=max_step, fixed_step=fixed_step, max_steps=max_steps, strict=strict)

    def eval(self, update: bool = False) -> dict[str, Any]:
        """One look at t = 0 (outputs, states, derivatives of every block), as ``refsim eval`` prints it.

        With ``update`` one update step follows, under "after_update".  Non-finite numbers are the strings
        "nan", "inf", "-inf", as in the program's JSON.
        """
        _one_property_library(self._plugin_path)
        return json.loads(_core.evaluate(self._core, self._folders(), bool(update)))

    def __repr__(self) -> str:
        changed = f", {len(self._changes)} parameters set" if self._changes else ""
        return f"<refsim.Model {self._path}{changed}>"


class Result:
    """The logged rows of a run: ``r.time`` and ``r["cond.P"]`` are read-only NumPy arrays over them.

    ``r.names`` (also ``keys()``, iteration and ``in``) lists the signals, ``r.units`` their SI units
    (from the blocks' port descriptions; "" where none is given).  A Result pickles and copies (the rows
    and the run's summary; a copy shares the read-only rows).
    """

    def __init__(self, core: Any, info: Optional[dict[str, Any]] = None) -> None:
        self._core = core
        if info is None:
            info = {"ok": core.ok, "interrupted": core.interrupted, "end_time": core.end_time,
                    "error": core.error, "summary": core.summary, "notes": list(core.notes),
                    "envelope": list(core.envelope), "counts": dict(core.counts)}
        self._info = info

    @property
    def names(self) -> list[str]:
        """The logged signals, in results-file order (without "time")."""
        return self._core.names

    @property
    def units(self) -> dict[str, str]:
        """Signal name -> SI unit ("time" -> "s"), "" where the port descriptions give none."""
        return {"time": "s", **dict(zip(self._core.names, self._core.units))}

    @property
    def time(self) -> np.ndarray:
        return self._core.time

    def __getitem__(self, name: str) -> np.ndarray:
        if name == "time":
            return self._core.time
        try:
            return self._core.column(name)
        except KeyError:
            raise unknown_name(f"no logged signal {name!r}", name, self._core.names) from None

    def __contains__(self, name: object) -> bool:
        return name == "time" or name in self._core.names

    def keys(self) -> list[str]:
        """The logged signals (as ``names``)."""
        return list(self._core.names)

    def __iter__(self) -> Iterator[str]:
        return iter(self._core.names)

    def __len__(self) -> int:
        return len(self._core)

    def final(self, name: str) -> float:
        """The value of a signal in the last logged row."""
        column = self[name]
        if len(column) == 0:
            raise SimulationError(f"no rows were logged, so {name} has no final value")
        return float(column[-1])

    def to_pandas(self) -> Any:
        """A DataFrame with one column per signal, indexed by time (needs pandas); the units are in
        ``df.attrs["units"]``."""
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("Result.to_pandas needs pandas: pip install pandas") from None
        frame = pd.DataFrame({name: self._core.column(name) for name in self.names},
                             index=pd.Index(np.asarray(self.time), name="time"))
        frame.attrs["units"] = self.units
        return frame

    def to_xarray(self) -> Any:
        """An xarray Dataset: one variable per signal along ``time``, each with its ``units`` attribute
        (needs xarray)."""
        try:
            import xarray as xr
        except ImportError:
            raise ImportError("Result.to_xarray needs xarray: pip install xarray") from None
        units = self.units
        ds = xr.Dataset({name: ("time", self._core.column(name)) for name in self.names},
                        coords={"time": np.asarray(self.time)})
        for name in [*self.names, "time"]:
            if units.get(name):
                ds[name].attrs["units"] = units[name]
        ds.attrs.update({"ok": int(self.ok), "end_time": self.end_time, "error": self.error})
        return ds

    def save(self, file: PathLike, *, units: bool = False) -> None:
        """Writes the rows to a results file, .csv or .mat, as ``refsim run`` writes them.

        With ``units=True`` a CSV gets a second line after its header, ``# units,s,J/kg,...``, which
        readers that skip ``#`` comments (NumPy's loadtxt and genfromtxt, pandas with ``comment="#"``,
        refsim's Table block) pass over, and a MAT file the variable ``signal_units`` ({signal name,
        unit} per signal, beside ``signal_names``).  Without it the file is byte for byte ``refsim
        run``'s.  Either way the file appears whole or not at all.
        """
        file = os.fspath(file)
        mat = file.lower().endswith(".mat")
        if not units or not (mat or file.lower().endswith(".csv")):
            _saved(self._core, file)
            return
        scratch = f"{file}.{os.getpid()}.units{'.mat' if mat else '.csv'}"
        try:
            _saved(self._core, scratch)
            if mat:
                names = ["time", *self.names]
                _core.add_mat_units(scratch, names, [self.units.get(n, "") for n in names])
                os.replace(scratch, file)
                return
            line = "# units," + ",".join(self.units.get(n, "") for n in ["time", *self.names]) + "\n"
            with open(scratch, "r", encoding="utf-8", newline="") as src, \
                    open(scratch + ".tmp", "x", encoding="utf-8", newline="") as dst:
                dst.write(src.readline())
                dst.write(line)
                for chunk in iter(lambda: src.read(1 << 20), ""):
                    dst.write(chunk)
            os.replace(scratch + ".tmp", file)
        except RuntimeError as e:
            if isinstance(e, _core.Error):
                raise
            raise SimulationError(str(e)) from None
        finally:
            for leftover in (scratch, scratch + ".tmp"):
                if os.path.exists(leftover):
                    os.unlink(leftover)

    @property
    def ok(self) -> bool:
        return bool(self._info["ok"])

    @property
    def interrupted(self) -> bool:
        return bool(self._info["interrupted"])

    @property
    def end_time(self) -> float:
        """Time of the last major step."""
        return float(self._info["end_time"])

    @property
    def error(self) -> str:
        """One line; empty when the run went well."""
        return str(self._info["error"])

    @property
    def summary(self) -> str:
        """Steps, passes, solver statistics, wall time."""
        return str(self._info["summary"])

    @property
    def notes(self) -> list[str]:
        """Failure sentinels, mode switches, operating-envelope conditions and property-library errors, one
        line each."""
        return list(self._info["notes"])

    @property
    def envelope(self) -> list[dict[str, Any]]:
        """The operating-envelope conditions that held: dicts of block, when, meaning, steps and first_time."""
        return [dict(v) for v in self._info["envelope"]]

    @property
    def counts(self) -> dict[str, int]:
        return dict(self._info["counts"])

    # ---- copies and pickles ----

    def __copy__(self) -> "Result":
        return Result(self._core, self._info)  # the rows never change: a copy can share them

    def __reduce__(self):
        values = [np.array(self._core.column(n)) for n in self.names]
        return (_result_from_state, (list(self.names), np.array(self.time), values,
                                     [self.units.get(n, "") for n in self.names], dict(self._info)))

    # ---- summaries ----

    def _state(self) -> str:
        return "failed" if self.error else "interrupted" if self.interrupted else "ok" if self.ok else "stopped"

    def __repr__(self) -> str:
        return (f"<refsim.Result {len(self)} rows of {len(self.names)} signals to t = {self.end_time:g} s, "
                f"{self._state()}>")

    def _repr_html_(self) -> str:
        """A notebook's summary: the state, the notes, and each signal's unit and range."""
        e = html.escape
        rows = []
        units = self.units
        for name in self.names[:60]:
            column = self._core.column(name)
            span = f"{np.nanmin(column):.6g} … {np.nanmax(column):.6g}" if len(column) and np.isfinite(column).any() else ""
            last = f"{column[-1]:.6g}" if len(column) else ""
            rows.append(f"<tr><td>{e(name)}</td><td>{e(units.get(name, ''))}</td><td>{span}</td><td>{last}</td></tr>")
        more = f"<p>… and {len(self.names) - 60} more signals</p>" if len(self.names) > 60 else ""
        notes = "".join(f"<li>{e(n)}</li>" for n in self.notes)
        error = f"<p><b>error:</b> {e(self.error)}</p>" if self.error else ""
        return (f"<div><b>refsim.Result</b>: {len(self)} rows to t = {self.end_time:g} s, {self._state()}"
                f"{error}<table><tr><th>signal</th><th>unit</th><th>range</th><th>final</th></tr>{''.join(rows)}"
                f"</table>{more}{'<ul>' + notes + '</ul>' if notes else ''}</div>")


def _saved(core: Any, file: str) -> None:
    try:
        core.save(file)
    except RuntimeError as e:  # the writers' own errors (a folder missing, a full disk): one line
        if isinstance(e, _core.Error):
            raise
        raise SimulationError(str(e)) from None


def _result_from_state(names, time, values, units, info):
    core = _core.result_from_columns(names, [float(t) for t in time], [list(map(float, v)) for v in values], units)
    return Result(core, info)


class Simulation:
    """A run step by step, for coupling the blocks to your own code.

        s = m.simulation()                 # blocks initialised, first row at t = 0
        s.advance_to(10.0)                 # whole major steps, ending exactly at 10 s
        s["cond.P"]                        # any signal now (s.signal_names lists them)
        s.set_input("air_flow", 0.4)       # an Inport block's value, from the next step on
        saved = s.snapshot()               # bytes; s.restore(saved) continues exactly from there
        r = s.finish()                     # terminates the blocks; the Result of every logged row

    Options as for Model.run; a ``with`` block finishes the simulation at its end.
    """

    def __init__(self, model: Model, *, output: Optional[PathLike] = None, **options: Any) -> None:
        _one_property_library(model._plugin_path)
        self._core = _core.Simulation(model._core, model._folders(), _options(options),
                                      None if output is None else os.fspath(output))

    def advance_to(self, t: float) -> bool:
        """Advances to exactly t (at most the stop time).  Ctrl-C stops after a step with KeyboardInterrupt."""
        return self._core.advance_to(float(t))

    @property
    def time(self) -> float:
        return self._core.time

    @property
    def stop_time(self) -> float:
        return self._core.stop_time

    def signal(self, name: str) -> float:
        try:
            return self._core.signal(name)
        except ModelError as e:
            names = self._core.signal_names()
            if name in names:
                raise
            raise unknown_name(str(e), name, names) from None

    __getitem__ = signal

    @property
    def signal_names(self) -> list[str]:
        return self._core.signal_names()

    @property
    def logged_names(self) -> list[str]:
        return self._core.logged_names()

    @property
    def inports(self) -> dict[str, dict[str, Any]]:
        """Inport blocks by name: {"width": n, "start": [...]}."""
        return {name: {"width": width, "start": start} for name, width, start in self._core.inports()}

    @property
    def outports(self) -> dict[str, int]:
        """Outport blocks by name, with their widths."""
        return dict(self._core.outports())

    def set_input(self, name: str, value: Union[float, Sequence[float], np.ndarray]) -> None:
        """Sets an Inport's value (a number, or a sequence of its width) from the next evaluation on."""
        values = np.atleast_1d(np.asarray(value, dtype=float)).ravel()
        self._core.set_input(name, values.tolist())

    def output(self, name: str) -> np.ndarray:
        """An Outport's value now, as a NumPy array."""
        return np.asarray(self._core.output(name), dtype=float)

    def snapshot(self) -> bytes:
        """The complete state now, as bytes (restorable in a simulation of the same model, in any process)."""
        return self._core.snapshot()

    def restore(self, snapshot: bytes) -> None:
        """Continues from a snapshot: the rows logged after its time are dropped from result() (a results
        file given as ``output`` keeps them, and receives the rows from there on again).  Every field is
        checked first: a damaged or foreign snapshot raises SimulationError and leaves the simulation as
        it was."""
        if not isinstance(snapshot, (bytes, bytearray, memoryview)):
            raise TypeError(f"a snapshot is the bytes of Simulation.snapshot(), not {type(snapshot).__name__}")
        self._core.restore(bytes(snapshot))

    def result(self) -> Result:
        """The rows logged so far (a copy; the simulation goes on)."""
        return Result(self._core.result())

    def finish(self) -> Result:
        """Terminates the blocks and closes the results file; returns every logged row."""
        return Result(self._core.finish())

    @property
    def finished(self) -> bool:
        return self._core.finished

    def __enter__(self) -> "Simulation":
        return self

    def __exit__(self, *exc: Any) -> bool:
        if not self._core.finished:
            self._core.finish()
        return False


class LinearModel:
    """A linear model at an operating point (Model.linearize): ``A``, ``B``, ``C``, ``D`` (NumPy arrays),
    ``states``, ``inputs``, ``outputs`` (names), ``x0``, ``u0``, ``y0`` (the point), ``time``,
    ``eigenvalues`` (complex array) and ``zero_modes`` (a list of (eigenvalue, meaning): a state without
    a rate in the present mode, or a conserved quantity such as a closed cycle's charge)."""

    def __init__(self, d):
        self.A, self.B, self.C, self.D = (np.asarray(d[k]) for k in ("A", "B", "C", "D"))
        self.states, self.inputs, self.outputs = list(d["states"]), list(d["inputs"]), list(d["outputs"])
        self.x0, self.u0, self.y0 = (np.asarray(d[k], dtype=float) for k in ("x0", "u0", "y0"))
        self.time = d["time"]
        self.at_steady_state = d["at_steady_state"]
        re, im = d["eigenvalues"]
        self.eigenvalues = np.asarray(re, dtype=float) + 1j * np.asarray(im, dtype=float)
        self.zero_modes = [(complex(r, i), meaning) for r, i, meaning in d["zero_modes"]]

    def statespace(self):
        """A control.StateSpace of (A, B, C, D) with the names; ImportError without python-control."""
        import control
        return control.ss(self.A, self.B, self.C, self.D, states=self.states, inputs=self.inputs,
                          outputs=self.outputs)

    def __repr__(self):
        return (f"LinearModel({len(self.states)} states, {len(self.inputs)} inputs, {len(self.outputs)} outputs, "
                f"t = {self.time:g} s{' (steady state)' if self.at_steady_state else ''})")
