"""Exports the FMUs the FMU tests import, and the refsim runs they are compared with.

    export_fmus.py REFSIM_PROGRAM SOURCE_DIR OUT_DIR [--no-references]

Runs from the project root (the exporter ships Frevalt_files/libCoolProp.so from there).  The
reference runs stop the solver at every logging time (--output-mode stop), as a Co-Simulation with
the logging interval as communication step does.
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

refsim, source, out = sys.argv[1:4]
references = "--no-references" not in sys.argv
os.makedirs(out, exist_ok=True)
examples = os.path.join(source, "examples")
tests = os.path.join(source, "tests", "fmu")

jobs = []
for version in (2, 3):
    jobs += [
        ["fmu", f"{examples}/air_cooled_inport.json", "--fmi", str(version), "-o", f"{out}/air_fmi{version}.fmu"],
        ["fmu", f"{examples}/mode_switch.json", "--fmi", str(version), "-o", f"{out}/mode_fmi{version}.fmu"],
        ["fmu", "--block", "Condenser", "--fmi", str(version), "-o", f"{out}/condenser_fmi{version}.fmu"],
    ]
jobs += [
    ["fmu", "--block", "Compressor", "-o", f"{out}/compressor_fmi2.fmu"],
    ["fmu", "--block", "Evaporator", "-o", f"{out}/evaporator_fmi2.fmu"],
    ["fmu", f"{examples}/evaporator_air.json", "--interface", "cs", "-o", f"{out}/evaporator_air_fmi2.fmu"],
    ["fmu", f"{examples}/cycle_r134a.json", "--interface", "cs", "-o", f"{out}/cycle_r134a_fmi2.fmu"],
    ["fmu", f"{tests}/two_condensers.json", "--interface", "cs", "-o", f"{out}/twin_fmi2.fmu"],
    ["fmu", f"{examples}/air_cooled_inport.json", "--interface", "cs", "-o", f"{out}/air_cs_fmi2.fmu"],
    ["fmu", f"{examples}/air_cooled_inport.json", "--interface", "me", "--fmi", "3", "-o", f"{out}/air_me_fmi3.fmu"],
    ["fmu", f"{tests}/pi_controller.json", "-o", f"{out}/pi_fmi2.fmu"],
    ["fmu", "--block", "ExpansionValve", "-o", f"{out}/valve_fmi2.fmu"],
    ["fmu", "--block", "VolumetricCompressor", "--fmi", "3", "-o", f"{out}/volumetric_fmi3.fmu"],
]
if references:
    for model in (f"{examples}/air_cooled_step.json", f"{examples}/mode_switch.json", f"{tests}/two_condensers.json",
                  f"{examples}/evaporator_air.json"):
        name = os.path.basename(model)[:-5]
        jobs.append(["run", model, "--output-mode", "stop", "--no-progress", "-o", f"{out}/{name}.csv"])
    # The whole cycle through its first disturbance (the condenser fan at 100 s): the FMU runs as long.
    jobs.append(["run", f"{examples}/cycle_r134a.json", "--output-mode", "stop", "--stop-time", "200", "--no-progress",
                 "-o", f"{out}/cycle_r134a.csv"])


def run(args):
    r = subprocess.run([refsim] + args, cwd=source, capture_output=True, text=True)
    if args[0] == "run" and r.returncode == 0:  # the summary names the mode switches
        with open(args[-1][:-4] + ".txt", "w") as f:
            f.write(r.stdout)
    return args, r


failed = False
with ThreadPoolExecutor(max_workers=8) as pool:
    for args, r in pool.map(run, jobs):
        if r.returncode != 0:
            failed = True
            print("refsim " + " ".join(args) + " failed:\n" + r.stdout + r.stderr, file=sys.stderr)
sys.exit(1 if failed else 0)
