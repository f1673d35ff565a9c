"""refsim: dynamic simulation of a vapour-compression refrigeration cycle, in Python.

    import refsim
    m = refsim.Model("examples/air_cooled_step.json")
    m["cond.alfa2"] = 130.0                  # a block parameter or a source value, by name
    r = m.run(stop_time=200.0)               # the whole run in memory; Ctrl-C stops it cleanly
    r.time, r["cond.P"]                      # NumPy arrays over the logged rows (no copy)

    table = refsim.sweep(m, {"cond.alfa2": [100.0, 120.0, 140.0], "m_sec.after": [0.36, 0.40]},
                         outputs=["cond.P", "cond.dT_sub"])   # one row per run, on local processes or Dask
    r.units["cond.P"], r.to_pandas(), r.to_xarray(), table.to_xarray()   # SI units carried along

The engine runs in-process; the plug-in blocks and the property library are installed with the package
(``refsim/plugins/``), so a model runs from any working folder.
"""

from ._core import Error, ModelError, SimulationError
from ._errors import ModelFileNotFoundError, SweepError, SweepTimeoutError, UnknownNameError
from ._model import LinearModel, Model, Result, Simulation, plugin_folder
from ._sweep import ParameterGrid, ProcessPool, SweepFuture, SweepTable, process_pool, sweep, sweep_async

__version__ = "0.1.0"

__all__ = ["Model", "LinearModel", "Result", "Simulation", "SweepTable", "sweep", "sweep_async", "SweepFuture", "process_pool",
           "ProcessPool", "ParameterGrid", "plugin_folder", "Error", "ModelError", "SimulationError",
           "ModelFileNotFoundError", "UnknownNameError", "SweepError", "SweepTimeoutError"]
