"""Parameter sweeps: many runs of one model, over local worker processes or a Dask cluster.

Every run goes to a process of its own that runs one simulation at a time: CoolProp's start-up is not
thread-safe, and a block opens its property library once per process.  With a Dask client whose workers
have several threads, runs in one worker process wait for each other (a lock), so use
``threads_per_worker=1`` (``dask worker --nthreads 1``) and as many workers as cores.
"""

import concurrent.futures as cf
import itertools
import math
import multiprocessing
import os
import threading
from collections.abc import Mapping

import numpy as np

from . import _progress
from ._core import Error, ModelError
from ._model import Model

# One simulation at a time in a process, whatever the executor's threads.
_RUN_LOCK = threading.Lock()


def parameter_sets(parameters):
    """The runs of a sweep: a dict of lists gives the grid (every combination, the first name varying
    slowest); a list of dicts gives those sets as they are."""
    if isinstance(parameters, Mapping):
        names = list(parameters)
        values = []
        for name in names:
            v = parameters[name]
            if isinstance(v, (str, bytes)) or not hasattr(v, "__iter__"):
                raise TypeError(f"sweep: the values of {name!r} must be a list, not {type(v).__name__}")
            values.append(list(v))
        return [dict(zip(names, combination)) for combination in itertools.product(*values)]
    sets = [dict(s) for s in parameters]
    for s in sets:
        if not all(isinstance(k, str) for k in s):
            raise TypeError("sweep: parameter names must be strings")
    return sets


def run_one(model, values, outputs, series, options):
    """One run of a sweep in this process: the row of its results, or of its error.  Never raises for a
    failed run; a run that cannot even start (a bad parameter) gives its error too."""
    row = {"error": None}
    with _RUN_LOCK:
        try:
            m = model.copy()
            for name, value in values.items():
                m[name] = value
            r = m.run(progress=False, **options)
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
    except KeyError as e:
        row = {"error": e.args[0]}
    except Error as e:
        row = {"error": str(e)}
    return row


class SweepTable:
    """The rows of a sweep, one per run in the order of the parameter sets.

    Columns: the parameters, then the outputs (final values, or arrays with ``series=True``, then also
    "time"), then "error" (None, or the run's one-line error; its outputs are NaN).
    ``table["cond.P"]`` is a column as a NumPy array, ``table[3]`` a row as a dict, ``table.to_pandas()``
    a DataFrame.
    """

    def __init__(self, columns, rows):
        self.columns = list(columns)
        self.rows = rows

    def __len__(self):
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, key):
        if isinstance(key, int):
            return self.rows[key]
        if key not in self.columns:
            raise KeyError(key)
        values = [row[key] for row in self.rows]
        if key == "error" or any(isinstance(v, np.ndarray) for v in values):
            column = np.empty(len(values), dtype=object)
            column[:] = values
            return column
        return np.array(values, dtype=float)

    @property
    def errors(self):
        """(index, message) of every failed run."""
        return [(i, row["error"]) for i, row in enumerate(self.rows) if row["error"] is not None]

    @property
    def ok(self):
        return not self.errors

    def to_pandas(self):
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("SweepTable.to_pandas needs pandas: pip install pandas") from None
        return pd.DataFrame(self.rows, columns=self.columns)

    def __repr__(self):
        return f"<refsim.SweepTable {len(self.rows)} runs, {len(self.errors)} failed, columns {self.columns}>"


def sweep(model, parameters, *, outputs=None, series=False, client=None, workers=None, progress=None,
          **options):
    """Runs the model once per parameter set and returns a SweepTable, one row per run.

    ``parameters``: a dict of lists (the grid) or a list of dicts.  ``outputs``: the signals whose final
    values (or, with ``series=True``, whole series) each row holds; default: every logged signal.
    ``client``: a Dask ``distributed.Client`` to run on its cluster, or a ``concurrent.futures``
    process pool kept for many sweeps (``refsim.process_pool(workers)``); without one, a pool of
    ``workers`` local processes (default: the number of cores) for this sweep.  Run options as for Model.run (``stop_time``, ``output_mode``,
    ``strict``, ``max_steps``, ``solver``, ...).  A run that fails gives a row with its error; the other runs go on.

    Without a client the pool starts its processes with "spawn": a script calling sweep needs the
    ``if __name__ == "__main__":`` guard.
    """
    if not isinstance(model, Model):
        model = Model(model)
    sets = parameter_sets(parameters)
    if outputs is not None:
        outputs = [outputs] if isinstance(outputs, str) else list(outputs)
    options = dict(options)
    _check_options(options)

    bar = _progress.Bar("sweep", " runs") if _progress.wanted(progress) else None
    rows = [None] * len(sets)
    failed = 0

    def done(index, row):
        nonlocal failed
        rows[index] = row
        failed += row["error"] is not None
        if bar is not None:
            bar.extra = f", {failed} failed" if failed else ""
            bar(sum(r is not None for r in rows), len(sets))

    args = (outputs, series, options)
    try:
        if not sets:
            pass
        elif client is None:
            _run_local(model, sets, args, workers or os.cpu_count() or 1, done)
        elif isinstance(client, cf.Executor):
            _run_on_executor(client, model, sets, args, done)
        else:
            _run_dask(client, model, sets, args, done)
    finally:
        if bar is not None:
            bar.close()
    return _table(sets, rows, outputs, series)


def _check_options(options):
    from ._model import _options
    _options(options)  # unknown names and bad values fail here, not in every run


def _error_row(message):
    return {"error": message}


def _run_local(model, sets, args, workers, done):
    context = multiprocessing.get_context("spawn")
    pending = set(range(len(sets)))
    pool = cf.ProcessPoolExecutor(max_workers=min(workers, len(sets)), mp_context=context)
    try:
        futures = {pool.submit(run_one, model, sets[i], *args): i for i in range(len(sets))}
        for future in cf.as_completed(futures):
            i = futures[future]
            try:
                row = future.result()
            except cf.process.BrokenProcessPool:
                continue  # a worker process died: its run and those queued with it are retried below
            except Exception as e:
                row = _error_row(f"{type(e).__name__}: {e}")
            pending.discard(i)
            done(i, row)
    except BaseException:
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown(wait=True)
    if pending:
        # Each remaining run in a process of its own, so that a run that kills its process (a crash in a
        # plug-in) gives its own error row and the others complete.
        with cf.ThreadPoolExecutor(max_workers=min(workers, len(pending))) as threads:
            for i, row in zip(sorted(pending), threads.map(lambda i: _run_isolated(model, sets[i], args, context),
                                                           sorted(pending))):
                done(i, row)


def process_pool(workers=None):
    """A pool of local worker processes to pass to several sweeps as ``client`` (use it in a ``with``
    block): the processes start once, not once per sweep."""
    return cf.ProcessPoolExecutor(max_workers=workers or os.cpu_count() or 1,
                                  mp_context=multiprocessing.get_context("spawn"))


def _run_on_executor(executor, model, sets, args, done):
    futures = {executor.submit(run_one, model, values, *args): i for i, values in enumerate(sets)}
    try:
        for future in cf.as_completed(futures):
            try:
                row = future.result()
            except Exception as e:  # BrokenProcessPool: a worker died, the pool is lost
                row = _error_row(f"{type(e).__name__}: {e}")
            done(futures[future], row)
    except BaseException:
        for future in futures:
            future.cancel()
        raise


def _run_isolated(model, values, args, context):
    with cf.ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
        try:
            return pool.submit(run_one, model, values, *args).result()
        except cf.process.BrokenProcessPool:
            return _error_row("the worker process running this run ended unexpectedly (a crash in a block?)")
        except Exception as e:
            return _error_row(f"{type(e).__name__}: {e}")


def _run_dask(client, model, sets, args, done):
    from distributed import as_completed

    futures = client.map(run_one, [model] * len(sets), sets, *[[a] * len(sets) for a in args], pure=False)
    index = {future.key: i for i, future in enumerate(futures)}
    try:
        for future in as_completed(futures):
            i = index[future.key]
            try:
                row = future.result()
            except Exception as e:  # a worker lost for good (KilledWorker), a cancelled task
                row = _error_row(f"{type(e).__name__}: {e}")
            done(i, row)
            future.release()
    except BaseException:
        client.cancel(futures)
        raise


def _table(sets, rows, outputs, series):
    names = []
    for s in sets:
        names.extend(n for n in s if n not in names)
    if outputs is None:
        first = next((r for r in rows if r["error"] is None), None)
        outputs = [] if first is None else [k for k in first if k not in ("error", "time")]
    columns = names + (["time"] if series else []) + list(outputs) + ["error"]
    table_rows = []
    for values, row in zip(sets, rows):
        out = {name: values.get(name, math.nan) for name in names}
        if series:
            out["time"] = row.get("time")
        for name in outputs:
            out[name] = row.get(name, None if series else math.nan)
        out["error"] = row["error"]
        table_rows.append(out)
    return SweepTable(columns, table_rows)


__all__ = ["sweep", "SweepTable", "parameter_sets", "process_pool"]
