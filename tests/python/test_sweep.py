"""Sweeps: the same table from single runs, a local process pool, a Dask LocalCluster and a scheduler
with workers started as separate processes on loopback; a failing run gives its error row."""

import math
import os
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

import refsim
from conftest import short_air_cooled
from refsim._sweep import parameter_sets

OUTPUTS = ["cond.P", "cond.dT_sub", "cond.T_sec_out"]
# 16 runs: a 4 x 4 grid with one bad value in place of a good one.
GRID = parameter_sets({"cond.alfa2": [110.0, 120.0, 130.0, 140.0], "m_sec.after": [0.36, 0.38, 0.40, 0.42]})
SETS = GRID[:5] + [{"cond.alfa2": 120.0, "cond.D_tubos": 0.0}] + GRID[6:]
BAD = 5


@pytest.fixture(scope="module")
def model(tmp_path_factory):
    before = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("sweep"))  # no Frevalt_files/ here: workers use the package's
    yield refsim.Model(short_air_cooled())
    os.chdir(before)


@pytest.fixture(scope="module")
def single_runs(model):
    rows = []
    for values in SETS:
        m = model.copy()
        for name, value in values.items():
            m[name] = value
        try:
            r = m.run(progress=False)
            rows.append({name: r.final(name) for name in OUTPUTS})
        except refsim.Error as e:  # the bad point: the block refuses its parameters (a ModelError)
            rows.append({"error": str(e)})
    return rows


def check_table(table, single_runs):
    assert len(table) == 16
    assert table.columns == ["cond.alfa2", "m_sec.after", "cond.D_tubos", *OUTPUTS, "error"]
    for i, (row, expected) in enumerate(zip(table, single_runs)):
        assert {k: row[k] for k in SETS[i]} == SETS[i]
        if i == BAD:
            assert row["error"] == expected["error"] and "'D_tubos' is 0" in row["error"]
            assert all(math.isnan(row[name]) for name in OUTPUTS)
        else:
            assert row["error"] is None
            assert {name: row[name] for name in OUTPUTS} == expected  # exactly the single run's numbers
    assert table.errors == [(BAD, single_runs[BAD]["error"])]
    assert np.isnan(table["cond.D_tubos"][0]) and table["cond.D_tubos"][BAD] == 0.0


def test_grid_and_lists_of_sets():
    assert parameter_sets({"a": [1, 2], "b": [3, 4]}) == [{"a": 1, "b": 3}, {"a": 1, "b": 4},
                                                          {"a": 2, "b": 3}, {"a": 2, "b": 4}]
    assert parameter_sets([{"a": 1}, {"b": 2}]) == [{"a": 1}, {"b": 2}]
    with pytest.raises(TypeError, match="must be a list"):
        parameter_sets({"a": 1.0})


def test_local_process_pool(model, single_runs):
    check_table(refsim.sweep(model, SETS, outputs=OUTPUTS, workers=4, progress=False, errors="row"), single_runs)


def test_dask_local_cluster_of_two_worker_processes(model, single_runs):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        table = refsim.sweep(model, SETS, outputs=OUTPUTS, client=client, progress=False, errors="row")
    check_table(table, single_runs)
    assert table.to_pandas().shape == (16, 7)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_scheduler_and_workers_as_separate_processes(model, single_runs, tmp_path):
    distributed = pytest.importorskip("distributed")
    address = f"tcp://127.0.0.1:{free_port()}"
    bin_dir = os.path.dirname(sys.executable)
    started = [subprocess.Popen([os.path.join(bin_dir, "dask"), "scheduler", "--host", "127.0.0.1", "--port",
                                 address.rsplit(":", 1)[1], "--no-dashboard"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        for _ in range(2):
            started.append(subprocess.Popen([os.path.join(bin_dir, "dask"), "worker", address, "--nthreads", "1",
                                             "--nworkers", "1", "--no-dashboard", "--local-directory", str(tmp_path)],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(address, timeout=30) as client:
            client.wait_for_workers(2, timeout=60)
            assert sorted(client.nthreads().values()) == [1, 1]
            table = refsim.sweep(model, SETS, outputs=OUTPUTS, client=client, progress=False, errors="row")
    finally:
        for p in reversed(started):
            p.terminate()
        for p in started:
            p.wait(timeout=30)
    check_table(table, single_runs)


def test_series_and_default_outputs(model):
    table = refsim.sweep(model, {"cond.alfa2": [110.0, 130.0]}, series=True, outputs=["cond.P"], workers=2,
                         progress=False)
    assert table.columns == ["cond.alfa2", "time", "cond.P", "error"]
    assert [len(t) for t in table["time"]] == [11, 11] and table["cond.P"][0][-1] > table["cond.P"][1][-1]
    finals = refsim.sweep(model, [{"cond.alfa2": 110.0}], workers=1, progress=False)
    assert "cond.mode" in finals.columns and finals.ok
