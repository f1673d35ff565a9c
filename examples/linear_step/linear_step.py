"""The air-cooled condenser's linear model at its steady state against the nonlinear run: a 1 % and a 25 %
step of the air flow (the Inport m_sec) from the steady state, the condensing pressure and the outlet
subcooling over the first 120 s.

    build/venv/bin/python examples/linear_step/linear_step.py      # writes linear_step.png beside itself

The model starts from `refsim steady` (Model.steady()); the linear model is `refsim linearize` at that
point (Model.linearize()).  For the small step the two responses agree to about 1 % of the response; the
large step shows where the linear model stops holding.
"""
import pathlib
import sys

import numpy as np
from scipy.linalg import expm

import refsim

HERE = pathlib.Path(__file__).resolve().parent
MODEL = HERE.parent / "air_cooled_inport.json"
OUTPUTS = ["cond.P", "cond.dT_sub"]
SECONDS = 120.0


def linear_response(lin, du, times):
    """y(t) - y0 for a step du at t = 0: x(t) = A^-1 (e^{At} - I) B du, exactly (A is singular only in
    its held states, whose rows and columns are left out)."""
    moving = [i for i in range(len(lin.states)) if np.any(lin.A[i] != 0.0)]
    A = lin.A[np.ix_(moving, moving)]
    B = lin.B[moving, 0] * du
    C = lin.C[:, moving]
    n = len(moving)
    # The augmented exponential gives the integral of e^{As} B ds without inverting A.
    M = np.zeros((n + 1, n + 1))
    M[:n, :n] = A
    M[:n, n] = B
    rows = []
    for t in times:
        x = expm(M * t)[:n, n]
        rows.append(C @ x + lin.D[:, 0] * du)
    return np.array(rows)


def nonlinear_response(model, u, times):
    with model.simulation(stop_time=SECONDS, output_interval=1.0, rel_tol=1e-8, abs_tol=1e-10) as sim:
        sim.set_input("m_sec", u)
        rows = []
        for t in times:
            sim.advance_to(t)
            rows.append([sim[name] for name in OUTPUTS])
    return np.array(rows)


def main():
    steady = refsim.Model(MODEL).steady()
    lin = steady.linearize(outputs=OUTPUTS)
    print(lin, "eigenvalues", np.round(lin.eigenvalues, 6))
    for _, meaning in lin.zero_modes:
        print("  zero eigenvalue:", meaning)
    times = np.arange(0.0, SECONDS + 0.5, 1.0)
    results = {}
    for share in (0.01, 0.25):
        du = share * lin.u0[0]
        nonlinear = nonlinear_response(steady, lin.u0[0] + du, times) - lin.y0
        linear = linear_response(lin, du, times)
        first = times <= 60.0
        misfit = np.max(np.abs(linear[first] - nonlinear[first]), axis=0) / np.max(np.abs(nonlinear[first]), axis=0)
        print(f"{share:.0%} step: linear against nonlinear over the first 60 s, largest difference "
              + ", ".join(f"{n} {m:.2%}" for n, m in zip(OUTPUTS, misfit)) + " of the response")
        results[share] = (nonlinear, linear)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, 2, figsize=(10, 6), sharex=True)
    units = {"cond.P": ("kPa", 1e-3), "cond.dT_sub": ("K", 1.0)}
    for col, share in enumerate(results):
        nonlinear, linear = results[share]
        for row, name in enumerate(OUTPUTS):
            unit, factor = units[name]
            ax = axes[row, col]
            ax.plot(times, nonlinear[:, row] * factor, label="nonlinear run", lw=2)
            ax.plot(times, linear[:, row] * factor, "--", label="linear model", lw=2)
            ax.set_ylabel(f"change of {name} ({unit})")
            ax.grid(alpha=0.3)
            if row == 0:
                ax.set_title(f"air flow +{share:.0%} at t = 0 from the steady state")
            if row == 1:
                ax.set_xlabel("time (s)")
    axes[0, 0].legend()
    fig.tight_layout()
    out = HERE / "linear_step.png"
    fig.savefig(out, dpi=110)
    print("plot in", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
