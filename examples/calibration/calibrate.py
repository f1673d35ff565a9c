"""Fits the Condenser's heat-transfer coefficients alfa1, alfa2, alfa3 (superheated, two-phase and
subcooled zones) to a measured pressure and outlet-temperature trace with SciPy's least_squares.

Residuals: model minus measurement at every logged time, each signal divided by its sensor noise.  The
Jacobian is by forward differences: the run at the current coefficients and one run per coefficient,
moved by 1 %, go out together as one refsim.sweep (four runs at a time on four worker processes, started
once); the Jacobian reuses the runs the residuals asked for at the same coefficients.

    python calibrate.py                    # fit, print; fit.png and summary.md in calibration-out/
    python calibrate.py --workers 8 --no-plot
    python calibrate.py --out .            # the published figure and summary beside this script

With a Dask cluster (e.g. `dask scheduler` and `dask worker` on other machines), pass its address with
--scheduler tcp://host:8786 to spread the runs over it instead.
"""

import argparse
import pathlib
import sys
import time

import numpy as np
from scipy.optimize import least_squares

import refsim

HERE = pathlib.Path(__file__).resolve().parent
NAMES = ["cond.alfa1", "cond.alfa2", "cond.alfa3"]
KNOWN = [80.0, 120.0, 60.0]   # what made measured.csv (make_measurements.py)
START = [60.0, 150.0, 45.0]   # the first guess, 20-25 % off
SIGNALS = {"cond.P": ("P", 100.0), "cond.T_out": ("T_out", 0.01)}  # model signal: (column, noise)
STEP = 1e-2                   # relative step of the finite differences


class Fit:
    """Residuals and Jacobian of the model against the measurements, runs cached by coefficients."""

    def __init__(self, model, measured, client=None, workers=None):
        self.model, self.measured = model, measured
        self.client, self.workers = client, workers
        self.cache = {}
        self.runs = 0

    def _sweep(self, points):
        todo = [p for p in points if p not in self.cache]
        if todo:
            table = refsim.sweep(self.model, [dict(zip(NAMES, p)) for p in todo], outputs=list(SIGNALS),
                                 series=True, client=self.client, workers=self.workers, progress=False)
            self.runs += len(todo)
            for p, row in zip(todo, table):
                if row["error"] is not None:
                    raise refsim.SimulationError(f"run at {dict(zip(NAMES, p))}: {row['error']}")
                if not np.array_equal(row["time"], self.measured["time"]):
                    raise ValueError("the model logs other times than the measurements")
                self.cache[p] = np.concatenate([(row[name] - self.measured[column]) / sigma
                                                for name, (column, sigma) in SIGNALS.items()])
        return [self.cache[p] for p in points]

    @staticmethod
    def _moved(x):
        base = tuple(float(v) for v in x)
        moved = [tuple(v * (1.0 + STEP) if j == i else v for j, v in enumerate(base)) for i in range(len(base))]
        return base, moved

    def residuals(self, x):
        base, moved = self._moved(x)
        return self._sweep([base] + moved)[0]  # the Jacobian's runs come with it, in the same sweep

    def jacobian(self, x):
        base, moved = self._moved(x)
        r0, *rs = self._sweep([base] + moved)
        return np.column_stack([(r - r0) / (m[i] - base[i]) for i, (r, m) in enumerate(zip(rs, moved))])


def read_measurements():
    data = np.genfromtxt(HERE / "measured.csv", delimiter=",", names=True)
    return {name: data[name] for name in data.dtype.names}


def calibrate(client=None, workers=None):
    """The fit: (least_squares' solution, the Fit, wall seconds, measurements, model)."""
    measured = read_measurements()
    model = refsim.Model(HERE / "model.json")
    fit = Fit(model, measured, client=client, workers=workers)
    started = time.monotonic()
    solution = least_squares(fit.residuals, START, jac=fit.jacobian, x_scale=START, bounds=(1.0, np.inf),
                             xtol=1e-4, ftol=1e-6)
    return solution, fit, time.monotonic() - started, measured, model


def plot(solution, measured, model, file):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    start, fitted = model.copy(), model.copy()
    for name, a, b in zip(NAMES, START, solution.x):
        start[name], fitted[name] = a, b
    runs = {"first guess": start.run(progress=False), "fit": fitted.run(progress=False)}
    fig, axes = plt.subplots(2, 1, figsize=(8, 6), sharex=True)
    for ax, (name, (column, _)), scale, unit in zip(axes, SIGNALS.items(), (1e-5, 1.0), ("bar", "K")):
        ax.plot(measured["time"], measured[column] * scale, ".", ms=4, color="0.4", label="measured")
        for (label, r), style in zip(runs.items(), (":", "-")):
            ax.plot(r.time, r[name] * scale, style, label=label)
        ax.set_ylabel(f"{name} ({unit})")
        ax.grid(alpha=0.3)
    axes[0].legend()
    axes[1].set_xlabel("time (s)")
    axes[0].set_title("alfa1, alfa2, alfa3 = " + ", ".join(f"{v:.2f}" for v in solution.x) + " W/m²K (fit)")
    fig.tight_layout()
    fig.savefig(file, dpi=110)
    plt.close(fig)


def summary(solution, fit, wall, where, plot_file):
    """The run's figures as Markdown (the README of this folder points to the published one)."""
    lines = ["# Calibration run", "",
             "Written by `calibrate.py` from the run itself (`python calibrate.py --out DIR`).", "",
             f"- least_squares: {solution.message}",
             f"- {solution.nfev} residual and {solution.njev} Jacobian evaluations, {fit.runs} runs",
             f"- {wall:.1f} s of wall time on {where}", "",
             "| coefficient | start | fit | made with | error |", "|---|---|---|---|---|"]
    for name, known, start, value in zip(NAMES, KNOWN, START, solution.x):
        lines.append(f"| `{name}` | {start:g} | {value:.3f} | {known:g} | {100 * (value - known) / known:+.2f} % |")
    if plot_file is not None:
        lines += ["", f"![fit against data]({pathlib.Path(plot_file).name})"]
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=4, help="local worker processes (default 4)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler to run on instead")
    parser.add_argument("--out", default="calibration-out",
                        help="folder for fit.png and summary.md (default calibration-out/ in the working folder)")
    parser.add_argument("--plot", help="plot file (default fit.png in the --out folder)")
    parser.add_argument("--no-plot", action="store_true")
    args = parser.parse_args(argv)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    plot_file = None if args.no_plot else pathlib.Path(args.plot) if args.plot else out / "fit.png"

    if args.scheduler:
        from distributed import Client
        client = Client(args.scheduler)
        where = f"the Dask cluster at {args.scheduler}"
    else:
        client = refsim.process_pool(args.workers)  # started once for all the fit's sweeps
        where = f"{args.workers} local worker processes"
    with client:
        solution, fit, wall, measured, model = calibrate(client=client)
    print(f"least_squares: {solution.message} ({solution.nfev} residual and {solution.njev} Jacobian "
          f"evaluations, {fit.runs} runs, {wall:.1f} s)")
    worst = 0.0
    for name, known, start, value in zip(NAMES, KNOWN, START, solution.x):
        error = (value - known) / known
        worst = max(worst, abs(error))
        print(f"  {name}: {start:g} -> {value:.3f} (made with {known:g}: {100 * error:+.2f} %)")
    if plot_file is not None:
        plot(solution, measured, model, plot_file)
        print(f"plot in {plot_file}")
    (out / "summary.md").write_text(summary(solution, fit, wall, where, plot_file))
    print(f"summary in {out / 'summary.md'}")
    return 0 if worst <= 0.02 else 1


if __name__ == "__main__":
    sys.exit(main())
