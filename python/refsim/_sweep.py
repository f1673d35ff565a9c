"""Parameter sweeps: many runs of one model, over local worker processes or a Dask cluster.

Every run goes to a process of its own that runs one simulation at a time: CoolProp's start-up is not
thread-safe, and a block opens its property library once per process.  With a Dask client whose workers
have several threads, runs in one worker process wait for each other (a lock), so use
``threads_per_worker=1`` (``dask worker --nthreads 1``) and as many workers as cores.

The local worker processes are started with "spawn" but never import the script that started them:
everything they run comes from this package (the model travels as its text), so a script without the
``if __name__ == "__main__":`` guard, or one fed on standard input, works.  Runs are handed out a few
per worker at a time from the parameter sets, which are read lazily (a grid is never built whole).
"""

from __future__ import annotations

import concurrent.futures as cf
import itertools
import math
import multiprocessing
import multiprocessing.context
import multiprocessing.spawn
import os
import signal
import sys
import threading
import time
from collections import deque
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, Callable, Literal, Optional, Union

import numpy as np

from . import _progress
from ._core import Error, ModelError
from ._errors import SweepError, SweepTimeoutError
from ._model import Model, _options

# One simulation at a time in a process, whatever the executor's threads.
_RUN_LOCK = threading.Lock()

# Runs handed to the pool per worker before the first of them comes back: enough to keep every worker
# busy, few enough that Ctrl-C or a timeout finds little queued.
_RUNS_AHEAD_PER_WORKER = 2
# How often the loop waiting for runs looks at the sweep's timeout and a cancelled asynchronous sweep.
_WAKE_SECONDS = 0.2

_CRASHED = "the worker process running this run ended unexpectedly (a crash in a block?)"


# ---- the parameter sets ----

class ParameterGrid(Sequence):
    """Every combination of the values of a dict of lists, the first name varying slowest.

    A sequence computed on demand: ``len(grid)``, ``grid[i]`` and iteration never build the whole grid.
    """

    def __init__(self, parameters: Mapping[str, Any]) -> None:
        self.names = list(parameters)
        self._values = []
        for name in self.names:
            if not isinstance(name, str):
                raise TypeError("sweep: parameter names must be strings")
            v = parameters[name]
            if isinstance(v, (str, bytes)) or not hasattr(v, "__iter__"):
                raise TypeError(f"sweep: the values of {name!r} must be a list, not {type(v).__name__}")
            self._values.append(list(v))

    @property
    def values(self) -> list[list[Any]]:
        return [list(v) for v in self._values]

    def __len__(self) -> int:
        return math.prod(len(v) for v in self._values) if self._values else 0

    def __getitem__(self, index):  # type: ignore[override]
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        n = len(self)
        i = index + n if index < 0 else index
        if not 0 <= i < n:
            raise IndexError("parameter grid index out of range")
        picked = [None] * len(self._values)
        for k in range(len(self._values) - 1, -1, -1):
            i, j = divmod(i, len(self._values[k]))
            picked[k] = self._values[k][j]
        return dict(zip(self.names, picked))

    def __iter__(self) -> Iterator[dict[str, Any]]:
        for combination in itertools.product(*self._values):
            yield dict(zip(self.names, combination))

    def __eq__(self, other):
        if isinstance(other, Sequence) and not isinstance(other, (str, bytes)):
            return len(self) == len(other) and all(a == b for a, b in zip(self, other))
        return NotImplemented

    def __repr__(self):
        return f"<refsim.ParameterGrid {' x '.join(str(len(v)) for v in self._values)} of {self.names}>"


def parameter_sets(parameters):
    """The runs of a sweep: a dict of lists gives the grid (a ParameterGrid: every combination, the first
    name varying slowest, computed as it is read); a list of dicts gives those sets as they are."""
    if isinstance(parameters, Mapping):
        return ParameterGrid(parameters)
    sets = [dict(s) for s in parameters]
    for s in sets:
        if not all(isinstance(k, str) for k in s):
            raise TypeError("sweep: parameter names must be strings")
    return sets


def _check_parameters(model, sets):
    """Unknown names and values that are not numbers fail here, before any run (each distinct value once)."""
    if isinstance(sets, ParameterGrid):
        pairs = ((n, v) for n, vs in zip(sets.names, sets.values) for v in vs)
    else:
        pairs = ((n, v) for s in sets for n, v in s.items())
    probe = model.copy()
    seen = set()
    for name, value in pairs:
        key = (name, repr(value))
        if key not in seen:
            seen.add(key)
            probe[name] = value


# ---- one run, in a worker process ----

class _RunTimedOut(Exception):
    pass


def run_one(model, values, outputs, series, options, run_timeout=None):
    """One run of a sweep in this process: the row of its results, or of its error.  Never raises for a
    failed run; a run that cannot even start (a bad parameter) gives its error too."""
    row: dict[str, Any] = {"error": None}
    with _RUN_LOCK:
        try:
            m = model.copy()
            for name, value in values.items():
                m[name] = value
            progress: Any = False
            if run_timeout is not None:
                deadline = time.monotonic() + run_timeout

                def progress(t, stop):
                    if time.monotonic() > deadline:
                        raise _RunTimedOut()
            r = m.run(progress=progress, **options)
        except _RunTimedOut as e:
            end = getattr(e, "result", None)
            at = f" (stopped at t = {end.end_time:g} s)" if end is not None else ""
            row["error"] = f"the run took longer than its run_timeout of {run_timeout:g} s{at}"
            return row
        except Error as e:
            row["error"] = str(e)
            return row
        except Exception as e:  # anything else of one run must not end the sweep
            row["error"] = f"{type(e).__name__}: {e}"
            return row
    names = r.names if outputs is None else outputs
    try:
        if series:
            row["time"] = np.array(r.time)
            for name in names:
                row[name] = np.array(r[name])
        else:
            for name in names:
                row[name] = r.final(name)
        row["units"] = {name: unit for name, unit in r.units.items() if name in names or name == "time"}
    except KeyError as e:
        row = {"error": str(e.args[0]) if e.args else str(e)}
    except Error as e:
        row = {"error": str(e)}
    return row


def _error_row(message):
    return {"error": message}


# ---- the table ----

class SweepTable:
    """The rows of a sweep, one per run in the order of the parameter sets.

    Columns: the parameters, then the outputs (final values, or arrays with ``series=True``, then also
    "time"), then "error" (None, or the run's one-line error; its outputs are NaN).
    ``table["cond.P"]`` is a column as a NumPy array, ``table[3]`` a row as a dict, ``table.to_pandas()``
    a DataFrame, ``table.to_xarray()`` an xarray Dataset.  ``table.runs`` holds each row's run number
    (its place among the parameter sets); a sweep stopped early (Ctrl-C, a timeout) has the rows of the
    runs that finished, and ``complete`` is False.
    """

    def __init__(self, columns: Sequence[str], rows: list[dict[str, Any]], *, runs: Optional[Sequence[int]] = None,
                 total: Optional[int] = None, units: Optional[Mapping[str, str]] = None,
                 parameters: Optional[Sequence[str]] = None) -> None:
        self.columns = list(columns)
        self.rows = rows
        self.runs = list(range(len(rows))) if runs is None else list(runs)
        self.total = len(rows) if total is None else total
        self.units = dict(units or {})
        self.parameters = list(parameters or [])

    @property
    def complete(self) -> bool:
        return len(self.rows) == self.total

    def __len__(self) -> int:
        return len(self.rows)

    def __iter__(self) -> Iterator[dict[str, Any]]:
        return iter(self.rows)

    def __getitem__(self, key: Any) -> Any:
        if isinstance(key, (int, np.integer)):
            return self.rows[key]
        if key not in self.columns:
            raise KeyError(key)
        values = [row[key] for row in self.rows]
        if key == "error" or any(isinstance(v, np.ndarray) for v in values):
            column = np.empty(len(values), dtype=object)
            column[:] = values
            return column
        return np.array(values, dtype=float)

    def keys(self) -> list[str]:
        return list(self.columns)

    def __contains__(self, key: object) -> bool:
        return key in self.columns

    @property
    def errors(self) -> list[tuple[int, str]]:
        """(run, message) of every failed run."""
        return [(run, row["error"]) for run, row in zip(self.runs, self.rows) if row["error"] is not None]

    @property
    def ok(self) -> bool:
        return not self.errors

    def _outputs(self):
        return [c for c in self.columns if c not in self.parameters and c not in ("time", "error")]

    def to_pandas(self, *, tidy: bool = False) -> Any:
        """A DataFrame: one row per run (the table's columns, indexed by run), or with ``tidy=True`` one
        row per (run, time, signal) of a series sweep, the parameters beside them.  Units are in
        ``df.attrs["units"]``."""
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("SweepTable.to_pandas needs pandas: pip install pandas") from None
        if not tidy:
            frame = pd.DataFrame(self.rows, columns=self.columns, index=pd.Index(self.runs, name="run"))
        else:
            parts = []
            for run, row in zip(self.runs, self.rows):
                if row["error"] is not None:
                    continue
                t = row["time"] if "time" in row and row["time"] is not None else np.array([math.nan])
                for name in self._outputs():
                    values = np.atleast_1d(row[name])
                    part = {"run": run, **{p: row[p] for p in self.parameters},
                            "time": t if len(t) == len(values) else np.full(len(values), math.nan),
                            "signal": name, "value": values}
                    parts.append(pd.DataFrame(part))
            columns = ["run", *self.parameters, "time", "signal", "value"]
            frame = pd.concat(parts, ignore_index=True) if parts else pd.DataFrame(columns=columns)
        frame.attrs["units"] = dict(self.units)
        return frame

    def to_xarray(self) -> Any:
        """An xarray Dataset over ``run`` (final values) or ``(run, time)`` (``series=True``), the
        parameters and "error" as coordinates along ``run``, units as each variable's attributes.  A
        series sweep whose runs logged different times is put on the union of the times (NaN where a run
        has no row)."""
        try:
            import xarray as xr
        except ImportError:
            raise ImportError("SweepTable.to_xarray needs xarray: pip install xarray") from None
        coords = {"run": np.asarray(self.runs)}
        for p in self.parameters:
            coords[p] = ("run", self[p])
        coords["error"] = ("run", np.array([r["error"] or "" for r in self.rows], dtype=object))
        data = {}
        if "time" in self.columns:
            times = [r["time"] for r in self.rows if r.get("time") is not None]
            grid = np.unique(np.concatenate(times)) if times else np.array([], dtype=float)
            coords["time"] = grid
            for name in self._outputs():
                block = np.full((len(self.rows), len(grid)), math.nan)
                for i, row in enumerate(self.rows):
                    if row.get("time") is not None and row.get(name) is not None:
                        # A run's own rows on the common times (two rows at one time keep the later).
                        block[i, np.searchsorted(grid, row["time"])] = row[name]
                data[name] = (("run", "time"), block)
        else:
            for name in self._outputs():
                data[name] = ("run", self[name])
        ds = xr.Dataset(data, coords=coords)
        for name in list(data) + (["time"] if "time" in self.columns else []):
            if name in self.units and self.units[name]:
                ds[name].attrs["units"] = self.units[name]
        return ds

    def __repr__(self):
        part = "" if self.complete else f" of {self.total}"
        return (f"<refsim.SweepTable {len(self.rows)} runs{part}, {len(self.errors)} failed, "
                f"columns {self.columns}>")


def _table(names, given, rows, outputs, series, total):
    """The table of the runs that finished, in run order."""
    runs = sorted(rows)
    if outputs is None:
        first = next((rows[i] for i in runs if rows[i]["error"] is None), None)
        outputs = [] if first is None else [k for k in first if k not in ("error", "time", "units")]
    units = next((rows[i]["units"] for i in runs if rows[i].get("units")), {})
    columns = names + (["time"] if series else []) + list(outputs) + ["error"]
    table_rows = []
    for i in runs:
        values, row = given[i], rows[i]
        out = {name: values.get(name, math.nan) for name in names}
        if series:
            out["time"] = row.get("time")
        for name in outputs:
            out[name] = row.get(name, None if series else math.nan)
        out["error"] = row["error"]
        table_rows.append(out)
    return SweepTable(columns, table_rows, runs=runs, total=total, units=units, parameters=names)


def _parameter_names(sets):
    if isinstance(sets, ParameterGrid):
        return list(sets.names)
    names = []
    for s in sets:
        names.extend(n for n in s if n not in names)
    return names


# ---- local worker processes ----

_WORKER_NAME = "refsim-sweep-worker"


class _WorkerProcess(multiprocessing.context.SpawnProcess):
    """A spawned worker process named so that its start-up leaves the parent's main module alone."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.name = _WORKER_NAME + "-" + self.name.rsplit("-", 1)[-1]


class _WorkerContext(multiprocessing.context.SpawnContext):
    Process = _WorkerProcess  # type: ignore[assignment]


def _leave_main_module_alone():
    """Starts our workers without re-importing the parent's main module.

    A spawned process normally imports the parent's main script first (so that functions defined there
    can be unpickled).  Our workers run only this package's functions, so for processes named as ours the
    main module is dropped from what the new process prepares: the script's top level does not run again
    there (no guard needed) and a script read from standard input, which cannot be imported, works.
    """
    original = multiprocessing.spawn.get_preparation_data
    if getattr(original, "_refsim", False):
        return

    def get_preparation_data(name):
        data = original(name)
        if isinstance(name, str) and name.startswith(_WORKER_NAME):
            data.pop("init_main_from_name", None)
            data.pop("init_main_from_path", None)
        return data

    get_preparation_data._refsim = True  # type: ignore[attr-defined]
    multiprocessing.spawn.get_preparation_data = get_preparation_data


def _worker_start():
    # Ctrl-C reaches every process of the terminal's group: the parent stops the sweep and its workers.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _refuse_in_bootstrapping_worker(what):
    """A worker process re-running the main script's top level (a pool that imports the main module and
    a script without the guard) must not start a sweep of its own: one line, and the worker ends."""
    if getattr(multiprocessing.current_process(), "_inheriting", False):
        sys.stderr.write(f"refsim: {what} was called while a new worker process re-ran the main script's top "
                         "level; put the script's top level under `if __name__ == \"__main__\":`\n")
        sys.stderr.flush()
        raise SystemExit(1)


class ProcessPool(cf.Executor):
    """Local worker processes kept for several sweeps (``refsim.process_pool(n)``; use it in a ``with``
    block).  The processes start at the first run, not once per sweep; a worker that dies (killed, or a
    crash in a block) is replaced by a fresh set of processes and its runs go again."""

    def __init__(self, workers: Optional[int] = None) -> None:
        self.workers = int(workers or os.cpu_count() or 1)
        if self.workers < 1:
            raise ValueError("a process pool needs at least one worker")
        self._executor = None
        self._lock = threading.Lock()
        self._closed = False

    def _pool(self):
        with self._lock:
            if self._closed:
                raise RuntimeError("this process pool is shut down")
            if self._executor is None:
                _leave_main_module_alone()
                self._executor = cf.ProcessPoolExecutor(max_workers=self.workers, mp_context=_WorkerContext(),
                                                        initializer=_worker_start)
            return self._executor

    def submit(self, fn: Callable[..., Any], /, *args: Any, **kwargs: Any) -> "cf.Future[Any]":
        return self._pool().submit(fn, *args, **kwargs)

    def processes(self) -> list[Any]:
        """The worker processes running now (multiprocessing.Process objects)."""
        with self._lock:
            pool = self._executor
        return list((getattr(pool, "_processes", None) or {}).values()) if pool is not None else []

    def stop_processes(self) -> None:
        """Ends every worker process at once (queued runs are cancelled); the next run starts new ones."""
        with self._lock:
            pool, self._executor = self._executor, None
        if pool is None:
            return
        processes = list((getattr(pool, "_processes", None) or {}).values())
        for p in processes:
            try:
                p.kill()
            except (OSError, ValueError, AttributeError):
                pass
        pool.shutdown(wait=False, cancel_futures=True)
        for p in processes:
            p.join(timeout=5.0)  # killed already: a second Ctrl-C may cut this short

    def shutdown(self, wait: bool = True, *, cancel_futures: bool = False) -> None:
        with self._lock:
            self._closed = True
            pool, self._executor = self._executor, None
        if pool is not None:
            pool.shutdown(wait=wait, cancel_futures=cancel_futures)

    def __repr__(self):
        return f"<refsim.ProcessPool of {self.workers} workers, {len(self.processes())} running>"


def process_pool(workers: Optional[int] = None) -> "ProcessPool":
    """A pool of local worker processes to pass to several sweeps as ``client`` (use it in a ``with``
    block): the processes start once, not once per sweep."""
    _refuse_in_bootstrapping_worker("refsim.process_pool")
    return ProcessPool(workers)


# ---- where the runs go ----

class _Broken(Exception):
    """The pool lost a worker process: every run it held is lost with it."""


class _ExecutorRunner:
    """Runs on a concurrent.futures executor: our ProcessPool (rebuilt after a lost worker) or one of
    the caller's (whose lost runs become error rows)."""

    def __init__(self, executor, model, args, workers):
        self.executor, self.model, self.args = executor, model, args
        self.rebuildable = isinstance(executor, ProcessPool)
        self.window = max(1, workers) * _RUNS_AHEAD_PER_WORKER
        self.isolated_pool = None

    def submit(self, values):
        return self.executor.submit(run_one, self.model, values, *self.args)

    def wait(self, futures, timeout):
        done, _ = cf.wait(futures, timeout=timeout, return_when=cf.FIRST_COMPLETED)
        return done

    def outcome(self, future):
        try:
            return future.result()
        except cf.process.BrokenProcessPool:
            if self.rebuildable:
                raise _Broken() from None
            return _error_row("a worker process of the pool ended unexpectedly (a crash in a block, or a "
                              "worker that re-ran a script without the `if __name__ == \"__main__\":` guard)")
        except cf.CancelledError:
            return _error_row("the run was cancelled")
        except Exception as e:
            return _error_row(f"{type(e).__name__}: {e}")

    def rebuild(self):
        self.executor.stop_processes()

    def isolated(self, values):
        """A run under suspicion of killing its worker, in a process of its own."""
        self.isolated_pool = ProcessPool(1)
        try:
            return self.isolated_pool.submit(run_one, self.model, values, *self.args).result()
        except cf.process.BrokenProcessPool:
            return _error_row(_CRASHED)
        except Exception as e:
            return _error_row(f"{type(e).__name__}: {e}")
        finally:
            pool, self.isolated_pool = self.isolated_pool, None
            pool.stop_processes()

    def abort(self, futures):
        for f in futures:
            f.cancel()
        if self.isolated_pool is not None:
            self.isolated_pool.stop_processes()
        if isinstance(self.executor, ProcessPool):
            self.executor.stop_processes()  # the runs under way stop now, not when they end


class _DaskRunner:
    def __init__(self, client, model, args):
        import distributed

        self.distributed = distributed
        self.client, self.model, self.args = client, model, args
        self.rebuildable = False
        try:
            threads = sum(client.nthreads().values())
        except Exception:
            threads = 0
        self.window = max(4, threads * _RUNS_AHEAD_PER_WORKER)

    def submit(self, values):
        return self.client.submit(run_one, self.model, values, *self.args, pure=False)

    def wait(self, futures, timeout):
        try:
            done, _ = self.distributed.wait(futures, timeout=timeout, return_when="FIRST_COMPLETED")
        except (TimeoutError, self.distributed.TimeoutError if hasattr(self.distributed, "TimeoutError")
                else TimeoutError):
            return set()
        return done

    def outcome(self, future):
        try:
            return future.result()
        except Exception as e:  # a worker lost for good (KilledWorker), a cancelled task
            return _error_row(f"{type(e).__name__}: {e}")
        finally:
            future.release()

    def abort(self, futures):
        if futures:
            self.client.cancel(futures)


def _drive(runner, sets, done, deadline, stop):
    """Hands the runs out a window at a time and collects their rows through done(run, values, row).

    Raises _SweepTimedOut at the deadline and cf.CancelledError when `stop` is set; on any exception
    (also KeyboardInterrupt) the runs under way are stopped first."""
    queue = iter(enumerate(sets))
    again = deque()  # runs lost with a worker process: (run, values, times lost)
    in_flight = {}
    exhausted = False
    try:
        while True:
            while len(in_flight) < runner.window:
                if again:
                    item = again.popleft()
                elif not exhausted:
                    nxt = next(queue, None)
                    if nxt is None:
                        exhausted = True
                        continue
                    item = (nxt[0], nxt[1], 0)
                else:
                    break
                in_flight[runner.submit(item[1])] = item
            if not in_flight:
                return
            wake = _WAKE_SECONDS
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0.0:
                    raise _SweepTimedOut()
                wake = min(wake, left)
            if stop is not None and stop.is_set():
                raise cf.CancelledError()
            lost = []
            for future in runner.wait(list(in_flight), wake):
                item = in_flight.pop(future)
                try:
                    row = runner.outcome(future)
                except _Broken:
                    lost.append(item)
                    continue
                done(item[0], item[1], row)
            if lost:
                # The pool is gone with every run it held: start new processes and run those again; a
                # run lost a second time may be the one that kills its worker, so it runs alone.
                lost.extend(in_flight.values())
                in_flight.clear()
                runner.rebuild()
                for run, values, times in sorted(lost, key=lambda item: item[0]):
                    if times == 0:
                        again.append((run, values, 1))
                    else:
                        done(run, values, runner.isolated(values))
    except BaseException:
        runner.abort(list(in_flight))
        raise


class _SweepTimedOut(Exception):
    pass


# ---- the sweep ----

def sweep(model: Union[Model, str, "os.PathLike[str]", Mapping[str, Any]],
          parameters: Union[Mapping[str, Iterable[Any]], Iterable[Mapping[str, Any]]], *,
          outputs: Union[str, Sequence[str], None] = None, series: bool = False, client: Any = None,
          workers: Optional[int] = None, progress: Optional[bool] = None,
          errors: Literal["raise", "row"] = "raise", timeout: Optional[float] = None,
          run_timeout: Optional[float] = None, stop_time: Optional[float] = None,
          output_interval: Optional[float] = None, output_mode: Optional[str] = None, solver: Optional[str] = None,
          rel_tol: Optional[float] = None, abs_tol: Optional[float] = None, max_step: Optional[float] = None,
          fixed_step: Optional[float] = None, max_steps: Optional[float] = None, strict: Optional[bool] = None,
          _stop: Optional[threading.Event] = None) -> "SweepTable":
    """Runs the model once per parameter set and returns a SweepTable, one row per run.

    ``parameters``: a dict of lists (the grid, read lazily) or a list of dicts.  ``outputs``: the signals
    whose final values (or, with ``series=True``, whole series) each row holds; default: every logged
    signal.  ``client``: a Dask ``distributed.Client`` to run on its cluster, or a pool kept for many
    sweeps (``refsim.process_pool(workers)``, or any ``concurrent.futures`` executor); without one, a pool
    of ``workers`` local processes (default: the number of cores) for this sweep.  Run options as for
    Model.run (``stop_time``, ``output_mode``, ``strict``, ``max_steps``, ``solver``, ...).

    ``errors="raise"`` (the default) raises SweepError naming the first failed run once the sweep is
    over (the whole table is its ``.table``); ``errors="row"`` returns the table with each failed run's
    one-line error in its "error" column.  ``run_timeout``: seconds of wall time one run may take (a run
    over it stops and gives its error row); ``timeout``: seconds for the whole sweep (SweepTimeoutError,
    with the rows done as ``.table``).  Ctrl-C stops every run under way and raises KeyboardInterrupt
    with the rows done as ``.table``.  Parameter names and values are checked before any run: an
    unknown name is a KeyError (a refsim.ModelError) that suggests the nearest.
    """
    _refuse_in_bootstrapping_worker("refsim.sweep")
    if errors not in ("raise", "row"):
        raise ValueError(f"errors must be 'raise' or 'row', not {errors!r}")
    for name, value in (("timeout", timeout), ("run_timeout", run_timeout)):
        if value is not None and not (isinstance(value, (int, float)) and value > 0 and math.isfinite(value)):
            raise ValueError(f"{name} must be a positive number of seconds, not {value!r}")
    if not isinstance(model, Model):
        model = Model(model)
    sets = parameter_sets(parameters)
    _check_parameters(model, sets)
    if outputs is not None:
        outputs = [outputs] if isinstance(outputs, str) else list(outputs)
    options = {k: v for k, v in dict(stop_time=stop_time, output_interval=output_interval, output_mode=output_mode,
                                      solver=solver, rel_tol=rel_tol, abs_tol=abs_tol, max_step=max_step,
                                      fixed_step=fixed_step, max_steps=max_steps, strict=strict).items()
                if v is not None}
    _options(options)  # bad values fail here, not in every run
    names = _parameter_names(sets)
    total = len(sets)
    deadline = None if timeout is None else time.monotonic() + timeout

    bar = _progress.counter("sweep", total, "runs", progress)
    rows: dict[int, dict] = {}
    given: dict[int, dict] = {}
    failed = 0

    def done(run, values, row):
        nonlocal failed
        rows[run], given[run] = row, values
        failed += row["error"] is not None
        if bar is not None:
            bar.update(len(rows), failed)

    args = (outputs, series, options, run_timeout)
    own_pool = None
    try:
        if total == 0:
            pass
        elif client is None:
            n = workers or os.cpu_count() or 1
            own_pool = ProcessPool(min(n, total))
            _drive(_ExecutorRunner(own_pool, model, args, own_pool.workers), sets, done, deadline, _stop)
        elif isinstance(client, cf.Executor):
            n = getattr(client, "workers", None) or getattr(client, "_max_workers", None) or os.cpu_count() or 1
            _drive(_ExecutorRunner(client, model, args, n), sets, done, deadline, _stop)
        else:
            _drive(_DaskRunner(client, model, args), sets, done, deadline, _stop)
    except KeyboardInterrupt as e:
        e.table = _table(names, given, rows, outputs, series, total)  # type: ignore[attr-defined]
        raise
    except _SweepTimedOut:
        table = _table(names, given, rows, outputs, series, total)
        raise SweepTimeoutError(f"sweep: {len(rows)} of {total} runs finished within the timeout of "
                                f"{timeout:g} s", table) from None
    except cf.CancelledError as e:
        e.table = _table(names, given, rows, outputs, series, total)  # type: ignore[attr-defined]
        raise
    except BaseException:
        if own_pool is not None:
            own_pool.stop_processes()
        raise
    finally:
        if bar is not None:
            bar.close()
    if own_pool is not None:
        own_pool.shutdown(wait=True)
    table = _table(names, given, rows, outputs, series, total)
    if errors == "raise" and table.errors:
        run, message = table.errors[0]
        values = ", ".join(f"{k}={v!r}" for k, v in given[run].items())
        raise SweepError(f"{len(table.errors)} of {total} runs failed; the first, run {run} ({values}): {message}",
                         table)
    return table


class SweepFuture(cf.Future):  # type: ignore[type-arg]
    """The future of an asynchronous sweep (refsim.sweep_async): ``result()`` waits for the SweepTable;
    ``cancel()`` stops a sweep under way (its workers too), after which ``result()`` raises
    CancelledError with the rows done as ``.table``."""

    def __init__(self) -> None:
        super().__init__()
        self._stop = threading.Event()

    def result(self, timeout: Optional[float] = None) -> "SweepTable":
        return super().result(timeout)  # type: ignore[no-any-return]

    def cancel(self) -> bool:
        self._stop.set()
        return super().cancel()


def sweep_async(model: Union[Model, str, "os.PathLike[str]", Mapping[str, Any]],
                parameters: Union[Mapping[str, Iterable[Any]], Iterable[Mapping[str, Any]]],
                **kwargs: Any) -> SweepFuture:
    """sweep() in a background thread: returns at once with a SweepFuture of its SweepTable (use
    ``asyncio.wrap_future`` to await it).  Keyword arguments as for sweep; no progress bar unless asked."""
    kwargs.setdefault("progress", False)
    if not isinstance(model, Model):
        model = Model(model)
    future = SweepFuture()

    def work():
        if not future.set_running_or_notify_cancel():
            return
        try:
            table = sweep(model, parameters, _stop=future._stop, **kwargs)
        except BaseException as e:  # noqa: B036 -- handed to the caller through the future
            future.set_exception(e)
        else:
            future.set_result(table)

    threading.Thread(target=work, name="refsim-sweep", daemon=True).start()
    return future


__all__ = ["sweep", "sweep_async", "SweepTable", "SweepFuture", "ParameterGrid", "parameter_sets",
           "process_pool", "ProcessPool"]
