"""The whole cycle's linear model at its operating point against the nonlinear run: 1 % steps of the valve
opening and of the compressor speed from the steady state, the condensing and evaporating pressures and
the superheat over the first 120 s.

    build/venv/bin/python examples/linear_cycle/linear_cycle.py   # writes cycle_open_loop.json and
                                                                  # linear_cycle.png beside itself

The steps are open loop: in `cycle_open_loop.json` the superheat PI of `cycle_r134a.json` gives way to the
valve opening as a model input (the Inport `opening`, held where the PI holds it at the steady state), and
the compressor speed and both air flows are Inports at their values at t = 0.  With the PI acting, its
integral would pull the superheat back to the setpoint within about a minute and the steps would show the
controller rather than the cycle.  The script derives that model from `cycle_r134a.json` (which starts at
its steady state, as `refsim steady` writes it) and rewrites it when the cycle has changed, so it stands at
the same operating point: the same states, the same charge, the superheat at the PI's setpoint.

The closed cycle keeps its refrigerant: the linear model has a zero eigenvalue whose left eigenvector is
the gradient of the charge (Model.linearize names it).  No step of an input moves the charge, so the
linear responses stay on the operating point's charge, as the nonlinear run does.
"""
import json
import pathlib
import sys

import numpy as np
from scipy.linalg import expm

import refsim

HERE = pathlib.Path(__file__).resolve().parent
CYCLE = HERE.parent / "cycle_r134a.json"
OPEN_LOOP = HERE / "cycle_open_loop.json"
OUTPUTS = ["cond.P", "evap.P", "evap.superheat"]
STEPS = ["opening", "N_comp"]  # the inputs stepped, each by 1 %
SECONDS = 120.0


def first_value(table):
    """The first row's value of a Table source's file (the input at t = 0)."""
    rows = [line for line in (CYCLE.parent / table["file"]).read_text().splitlines()
            if line.strip() and not line.startswith("#")]
    return float(rows[1].split(",")[1])


def open_loop_model():
    """cycle_r134a.json with the PI's opening, the compressor speed and the air flows as Inports."""
    cycle = json.loads(CYCLE.read_text())
    blocks = cycle["blocks"]
    pi = blocks.pop("pi")
    setpoint = blocks.pop("setpoint")
    blocks.pop("_pi")
    # At the steady state the error is zero and the opening is the PI's integral part.
    opening = {"type": "Inport", "start": pi["initial"]}
    model = {
        "description": "cycle_r134a.json at its steady state with the superheat PI taken out: the valve opening "
                       f"(the Inport opening, held at the {pi['initial']:.4f} the PI holds at {setpoint['before']:g} K of "
                       "superheat), the compressor speed (N_comp, rev/s) and the air flows of the condenser "
                       "(m_sec) and the evaporator (m_air_evap, kg/s) are model inputs at their values at t = 0; "
                       "the Outports give the condensing and evaporating pressures and the superheat. Written by "
                       "linear_cycle.py from cycle_r134a.json.",
        "stop_time": cycle["stop_time"],
        "solver": cycle["solver"],
        "output": {"interval": cycle["output"]["interval"], "file": "results_cycle_open_loop.csv"},
        "blocks": {},
        "connections": [],
    }
    for name, block in blocks.items():
        if isinstance(block, dict) and block["type"] == "Table":
            block = {"type": "Inport", "start": first_value(block)}
        model["blocks"][name] = block
    model["blocks"]["opening"] = opening
    for name in ("P_cond", "P_evap", "superheat"):
        model["blocks"][name] = {"type": "Outport"}
    for c in cycle["connections"]:
        if c["to"].startswith("pi:"):
            continue
        model["connections"].append({"from": "opening:0" if c["from"] == "pi:0" else c["from"], "to": c["to"]})
    model["connections"] += [{"from": "cond:1[1]", "to": "P_cond:0"}, {"from": "evap:1[1]", "to": "P_evap:0"},
                             {"from": "evap:0[4]", "to": "superheat:0"}]
    return model


def model_text(j, indent=0, used=0):
    """JSON laid out as refsim steady writes a model: on one line whatever fits in 120 characters or holds
    plain values only."""
    line = json.dumps(j, ensure_ascii=False)
    if not isinstance(j, (dict, list)) or not j or all(not isinstance(v, (dict, list)) for v in
                                                        (j.values() if isinstance(j, dict) else j)) \
            or indent + used + len(line) + 1 <= 120:
        return line
    pad = " " * (indent + 2)
    if isinstance(j, dict):
        items = [f"{pad}{json.dumps(k)}: " + model_text(v, indent + 2, len(json.dumps(k)) + 2) for k, v in j.items()]
        return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"
    return "[\n" + ",\n".join(pad + model_text(v, indent + 2) for v in j) + "\n" + " " * indent + "]"


def write_open_loop_model():
    """Writes cycle_open_loop.json when it differs from what cycle_r134a.json gives; True when it did."""
    text = model_text(open_loop_model()) + "\n"
    if OPEN_LOOP.exists() and OPEN_LOOP.read_text() == text:
        return False
    OPEN_LOOP.write_text(text)
    return True


def linear_response(lin, inputs, du, times):
    """y(t) - y0 for a step du of input `inputs` at t = 0: x(t) = integral of e^{As} B du ds, by the
    augmented exponential (A is singular in its held states, left out, and along the conserved charge)."""
    moving = [i for i in range(len(lin.states)) if np.any(lin.A[i] != 0.0)]
    j = lin.inputs.index(inputs)
    A = lin.A[np.ix_(moving, moving)]
    B = lin.B[moving, j] * du
    C = lin.C[:, moving]
    n = len(moving)
    M = np.zeros((n + 1, n + 1))
    M[:n, :n] = A
    M[:n, n] = B
    return np.array([C @ expm(M * t)[:n, n] + lin.D[:, j] * du for t in times])


def nonlinear_response(model, name, value, times):
    with model.simulation(stop_time=times[-1], output_interval=1.0, rel_tol=1e-8, abs_tol=1e-10) as sim:
        sim.set_input(name, value)
        rows = []
        for t in times:
            sim.advance_to(t)
            rows.append([sim[signal] for signal in OUTPUTS])
    return np.array(rows)


def responses(share=0.01, seconds=SECONDS):
    """{input: (times, nonlinear, linear)} for a step of `share` of each input in STEPS, and the linear
    model."""
    steady = refsim.Model(OPEN_LOOP).steady()
    lin = steady.linearize(outputs=OUTPUTS)
    times = np.arange(0.0, seconds + 0.5, 1.0)
    out = {}
    for name in STEPS:
        u0 = lin.u0[lin.inputs.index(name)]
        du = share * u0
        out[name] = (times, nonlinear_response(steady, name, u0 + du, times) - lin.y0,
                     linear_response(lin, name, du, times))
    return out, lin


def misfit(times, nonlinear, linear, seconds=60.0):
    """Per output, the largest difference over the first `seconds` as a share of the largest response."""
    first = times <= seconds
    return np.max(np.abs(linear[first] - nonlinear[first]), axis=0) / np.max(np.abs(nonlinear[first]), axis=0)


def main():
    if write_open_loop_model():
        print("wrote", OPEN_LOOP)
    results, lin = responses()
    print(lin, "eigenvalues", np.round(lin.eigenvalues, 6))
    for _, meaning in lin.zero_modes:
        print("  zero eigenvalue:", meaning)
    for name, (times, nonlinear, linear) in results.items():
        print(f"{name} +1 %: linear against nonlinear over the first 60 s, largest difference "
              + ", ".join(f"{n} {m:.2%}" for n, m in zip(OUTPUTS, misfit(times, nonlinear, linear)))
              + " of the response")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(len(OUTPUTS), len(STEPS), figsize=(10, 8), sharex=True)
    units = {"cond.P": ("kPa", 1e-3), "evap.P": ("kPa", 1e-3), "evap.superheat": ("K", 1.0)}
    titles = {"opening": "valve opening", "N_comp": "compressor speed"}
    for col, name in enumerate(STEPS):
        times, nonlinear, linear = results[name]
        for row, signal in enumerate(OUTPUTS):
            unit, factor = units[signal]
            ax = axes[row, col]
            ax.plot(times, nonlinear[:, row] * factor, label="nonlinear run", lw=2)
            ax.plot(times, linear[:, row] * factor, "--", label="linear model", lw=2)
            ax.set_ylabel(f"change of {signal} ({unit})")
            ax.grid(alpha=0.3)
            if row == 0:
                ax.set_title(f"{titles[name]} +1 % at t = 0")
            if row == len(OUTPUTS) - 1:
                ax.set_xlabel("time (s)")
    axes[0, 0].legend()
    fig.tight_layout()
    out = HERE / "linear_cycle.png"
    fig.savefig(out, dpi=110)
    print("plot in", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
