"""Sweep scaling: runs of the air-cooled example per second on 1, 2, 4, 8 worker processes, in one go.

    build/venv/bin/python bench/bench_sweep.py                 # local process pool, 64 runs on 8 workers
    build/venv/bin/python bench/bench_sweep.py --dask          # the same on a Dask LocalCluster
    build/venv/bin/python bench/bench_sweep.py --runs-per-worker 8 --workers 1 8

Every worker count runs its own sweep of runs_per_worker x workers runs (cond.alfa2 spread over 100-140
W/m²K, all different), so that each count keeps its workers equally busy; the largest count's sweep is
the 64-run sweep.  Efficiency = (runs per second on N workers) / (N x runs per second on 1 worker), all
measured in this one invocation, one count after the other on the same machine.  The workers (a
refsim.process_pool, or a Dask LocalCluster) start before the timing, with a short run each, as a
sweep of thousands of runs amortises their start-up.
"""

import argparse
import os
import pathlib
import sys
import time

import numpy as np

import refsim

ROOT = pathlib.Path(__file__).resolve().parents[1]


def sweep_seconds(model, workers, runs, use_dask):
    values = {"cond.alfa2": list(np.linspace(100.0, 140.0, runs))}
    if use_dask:
        from distributed import Client, LocalCluster
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
        pool = Client(cluster)
    else:
        cluster, pool = None, refsim.process_pool(workers)
    with pool:
        # One short run per worker first: the processes are up and have loaded the blocks and CoolProp.
        refsim.sweep(model, {"cond.alfa2": [120.0] * workers}, outputs=["cond.P"], client=pool, progress=False,
                     stop_time=1.0)
        started = time.perf_counter()
        table = refsim.sweep(model, values, outputs=["cond.P"], client=pool, progress=False)
        seconds = time.perf_counter() - started
    if cluster is not None:
        cluster.close()
    if not table.ok:
        raise SystemExit(f"failed runs: {table.errors[:3]}")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--runs-per-worker", type=int, default=8)
    parser.add_argument("--dask", action="store_true", help="a Dask LocalCluster instead of the local pool")
    args = parser.parse_args()

    os.chdir(ROOT / "build")  # no Frevalt_files/ here: the package's own property library
    model = refsim.Model(ROOT / "examples" / "air_cooled_step.json")
    # The load average beside each line shows what else ran on the machine meanwhile.
    print(f"{'workers':>7} {'runs':>5} {'seconds':>8} {'runs/s':>7} {'speed-up':>8} {'efficiency':>10} {'load':>5}")
    base = None
    worst = 1.0
    for n in args.workers:
        runs = args.runs_per_worker * n
        seconds = sweep_seconds(model, n, runs, args.dask)
        rate = runs / seconds
        base = base or rate / n
        speedup = rate / base
        worst = min(worst, speedup / n)
        print(f"{n:>7} {runs:>5} {seconds:>8.1f} {rate:>7.2f} {speedup:>8.2f} {speedup / n:>10.2f} "
              f"{os.getloadavg()[0]:>5.1f}", flush=True)
    print(f"lowest efficiency {worst:.2f} ({'meets' if worst >= 0.8 else 'misses'} 0.8); {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    sys.exit(main())
