"""Models, runs and results: the Python face of the engine in refsim._core."""

import json
import os
from collections.abc import Mapping
from pathlib import Path

import numpy as np

from . import _core, _progress
from ._core import ModelError, SimulationError

_PLUGINS = Path(__file__).resolve().parent / "plugins"

_RUN_OPTIONS = ("stop_time", "output_interval", "output_mode", "solver", "rel_tol", "abs_tol", "max_step", "fixed_step",
                "max_steps", "strict")


def plugin_folder():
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


def _options(options):
    unknown = sorted(set(options) - set(_RUN_OPTIONS))
    if unknown:
        raise TypeError(f"unknown run option {unknown[0]!r} (options: {', '.join(_RUN_OPTIONS)})")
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

    def __init__(self, source, *, folder=None, plugin_path=()):
        if isinstance(source, Mapping):
            text = json.dumps(source)
            base = Path(folder) if folder is not None else Path.cwd()
            path = os.path.join(os.path.abspath(base), "<dict>")
        elif isinstance(source, (str, os.PathLike)):
            if folder is not None:
                raise TypeError("folder is for a model given as a dict; a file's folder is its own")
            path = os.path.abspath(source)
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

    def copy(self):
        """An independent copy, with the values set so far."""
        return Model._from_state((self._text, self._path, self._plugin_path, dict(self._changes)))

    @property
    def file(self):
        return self._path

    def _folders(self):
        return self._plugin_path + [str(_PLUGINS)]

    # ---- parameters ----

    def __getitem__(self, name):
        return self._core.get(name)

    def __setitem__(self, name, value):
        try:
            value = float(value)
        except (TypeError, ValueError):
            raise ModelError(f"parameter '{name}': {value!r} is not a number") from None
        self._core.set(name, value)
        self._changes[name] = value

    def __contains__(self, name):
        return any(n == name for n, _, _ in self._core.parameters())

    @property
    def parameters(self):
        """Every parameter by name with its value, in model order."""
        return {name: value for name, _, value in self._core.parameters()}

    @property
    def changes(self):
        """The parameters set on this model since it was read, with their values."""
        return dict(self._changes)

    @property
    def settings(self):
        """What the model file gives: stop time, logging interval, solver and tolerances, results file."""
        return self._core.settings()

    @property
    def blocks(self):
        return self._core.block_names()

    # ---- running ----

    def run(self, *, output=None, progress=None, **options):
        """Runs the model to its stop time and returns a Result with every logged row.

        Options (default: the model's): ``stop_time``, ``output_interval`` (0: a row at every step),
        ``output_mode`` ("interpolate": rows from the solver's interpolant, "stop": the solver stops at
        every row), ``solver`` ("bdf", "dopri5", "rk4", "euler"), ``rel_tol``, ``abs_tol``, ``max_step``,
        ``fixed_step``, ``max_steps`` (refuse a run that needs more steps; 0: no limit) and ``strict``
        (True: the first property-library error stops the run, the rows kept).  ``output`` also writes the rows to a results file (.csv or .mat) as the run
        goes; the model's own ``output.file`` is not written.  ``progress``: True for a bar on stderr, a
        callable ``progress(t, stop_time)``, or None (a bar when stderr is a terminal).

        The GIL is released while the engine runs.  Ctrl-C stops the run after the current step and
        raises KeyboardInterrupt; a failed run raises SimulationError.  Either exception carries the
        rows logged until then as ``.result``.
        """
        bar = None
        if callable(progress):
            callback = progress
        elif _progress.wanted(progress):
            bar = callback = _progress.Bar(Path(self._path).name, " s")
        else:
            callback = None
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

    def simulation(self, *, output=None, **options):
        """The run step by step: see Simulation."""
        return Simulation(self, output=output, **options)

    def eval(self, update=False):
        """One look at t = 0 (outputs, states, derivatives of every block), as ``refsim eval`` prints it.

        With ``update`` one update step follows, under "after_update".  Non-finite numbers are the strings
        "nan", "inf", "-inf", as in the program's JSON.
        """
        _one_property_library(self._plugin_path)
        return json.loads(_core.evaluate(self._core, self._folders(), bool(update)))

    def __repr__(self):
        changed = f", {len(self._changes)} parameters set" if self._changes else ""
        return f"<refsim.Model {self._path}{changed}>"


class Result:
    """The logged rows of a run: ``r.time`` and ``r["cond.P"]`` are read-only NumPy arrays over them."""

    def __init__(self, core):
        self._core = core

    @property
    def names(self):
        """The logged signals, in results-file order (without "time")."""
        return self._core.names

    @property
    def time(self):
        return self._core.time

    def __getitem__(self, name):
        if name == "time":
            return self._core.time
        return self._core.column(name)

    def __contains__(self, name):
        return name == "time" or name in self._core.names

    def __len__(self):
        return len(self._core)

    def final(self, name):
        """The value of a signal in the last logged row."""
        column = self[name]
        if len(column) == 0:
            raise SimulationError(f"no rows were logged, so {name} has no final value")
        return float(column[-1])

    def to_pandas(self):
        """A DataFrame with one column per signal, indexed by time (needs pandas)."""
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("Result.to_pandas needs pandas: pip install pandas") from None
        return pd.DataFrame({name: self._core.column(name) for name in self.names},
                            index=pd.Index(np.asarray(self.time), name="time"))

    def save(self, file):
        """Writes the rows to a results file, .csv or .mat, as ``refsim run`` writes them."""
        self._core.save(os.fspath(file))

    ok = property(lambda self: self._core.ok)
    interrupted = property(lambda self: self._core.interrupted)
    end_time = property(lambda self: self._core.end_time, doc="Time of the last major step.")
    error = property(lambda self: self._core.error, doc="One line; empty when the run went well.")
    summary = property(lambda self: self._core.summary, doc="Steps, passes, solver statistics, wall time.")
    notes = property(lambda self: self._core.notes,
                     doc="Failure sentinels, mode switches, operating-envelope conditions and property-library "
                         "errors, one line each.")
    envelope = property(lambda self: self._core.envelope,
                        doc="The operating-envelope conditions that held: dicts of block, when, meaning, steps "
                            "and first_time.")
    counts = property(lambda self: self._core.counts)

    def __repr__(self):
        state = "failed" if self.error else "interrupted" if self.interrupted else "ok" if self.ok else "stopped"
        return f"<refsim.Result {len(self)} rows of {len(self.names)} signals to t = {self.end_time:g} s, {state}>"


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

    def __init__(self, model, *, output=None, **options):
        _one_property_library(model._plugin_path)
        self._core = _core.Simulation(model._core, model._folders(), _options(options),
                                      None if output is None else os.fspath(output))

    def advance_to(self, t):
        """Advances to exactly t (at most the stop time).  Ctrl-C stops after a step with KeyboardInterrupt."""
        return self._core.advance_to(float(t))

    @property
    def time(self):
        return self._core.time

    @property
    def stop_time(self):
        return self._core.stop_time

    def signal(self, name):
        return self._core.signal(name)

    __getitem__ = signal

    @property
    def signal_names(self):
        return self._core.signal_names()

    @property
    def logged_names(self):
        return self._core.logged_names()

    @property
    def inports(self):
        """Inport blocks by name: {"width": n, "start": [...]}."""
        return {name: {"width": width, "start": start} for name, width, start in self._core.inports()}

    @property
    def outports(self):
        """Outport blocks by name, with their widths."""
        return dict(self._core.outports())

    def set_input(self, name, value):
        """Sets an Inport's value (a number, or a sequence of its width) from the next evaluation on."""
        values = np.atleast_1d(np.asarray(value, dtype=float)).ravel()
        self._core.set_input(name, values.tolist())

    def output(self, name):
        """An Outport's value now, as a NumPy array."""
        return np.asarray(self._core.output(name), dtype=float)

    def snapshot(self):
        """The complete state now, as bytes (restorable in a simulation of the same model, in any process)."""
        return self._core.snapshot()

    def restore(self, snapshot):
        """Continues from a snapshot: the rows logged after its time are dropped from result() (a results
        file given as ``output`` keeps them, and receives the rows from there on again)."""
        self._core.restore(bytes(snapshot))

    def result(self):
        """The rows logged so far (a copy; the simulation goes on)."""
        return Result(self._core.result())

    def finish(self):
        """Terminates the blocks and closes the results file; returns every logged row."""
        return Result(self._core.finish())

    @property
    def finished(self):
        return self._core.finished

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if not self._core.finished:
            self._core.finish()
        return False
