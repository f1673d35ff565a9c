"""Makes measured.csv: the "test-rig" trace the calibration fits, from a run of model.json with known
heat-transfer coefficients (those of the model file: alfa1 = 80, alfa2 = 120, alfa3 = 60 W/m²K) plus
Gaussian noise of a good pressure transducer (100 Pa) and thermocouple (0.01 K), with a fixed seed.

    python make_measurements.py            # rewrites measured.csv
"""

import pathlib

import numpy as np

import refsim

HERE = pathlib.Path(__file__).resolve().parent
NOISE = {"cond.P": 100.0, "cond.T_out": 0.01}  # standard deviations: Pa, K
SEED = 15


def main():
    r = refsim.Model(HERE / "model.json").run(progress=False)
    rng = np.random.default_rng(SEED)
    columns = [r.time] + [r[name] + rng.normal(0.0, sigma, len(r)) for name, sigma in NOISE.items()]
    np.savetxt(HERE / "measured.csv", np.column_stack(columns), delimiter=",", fmt="%.10g",
               header="time,P,T_out", comments="")
    print(f"wrote {HERE / 'measured.csv'}: {len(r)} rows")


if __name__ == "__main__":
    main()
