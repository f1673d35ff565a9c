"""Exported FMUs as a third-party importer (FMPy) sees them.

The FMUs and the refsim runs they are compared with come from export_fmus.py (the ctest fixture
fmu.export) in $REFSIM_FMU_TEST_DIR.  Every test runs from an empty working folder, as importers do: the
FMU must find its plug-ins and the property library inside itself.
"""
import json
import os
import pathlib
import shutil
import subprocess
import zipfile
from ctypes import byref

import numpy as np
import pytest
from fmpy import extract, read_model_description
from fmpy.fmi1 import FMICallException
from fmpy.fmi2 import FMU2Model, FMU2Slave, fmi2CallbackFunctions, fmi2CallbackLoggerTYPE
from fmpy.fmi3 import FMU3Model, FMU3Slave
from fmpy.simulation import simulate_fmu
from fmpy.validation import validate_fmu

OUT = os.environ.get("REFSIM_FMU_TEST_DIR", "")
KEY = ["cond.P", "cond.h_out", "cond.L1", "cond.L2", "cond.L3"]  # the CSV names them alike


@pytest.fixture(autouse=True)
def empty_working_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def fmu_file(name):
    path = os.path.join(OUT, name)
    assert os.path.isfile(path), f"{path} missing: the fmu.export fixture makes it"
    return path


def reference(name):
    return np.genfromtxt(os.path.join(OUT, name + ".csv"), delimiter=",", names=True, deletechars="")


_extracted = {}


class Instance:
    """One FMU instance through FMPy's low-level classes, the same calls for FMI 2.0 and 3.0."""

    def __init__(self, path, kind="cs", name="instance", extract_to=None):
        self.md = read_model_description(path)
        self.v3 = self.md.fmiVersion.startswith("3")
        key = (path, extract_to)
        if key not in _extracted:
            _extracted[key] = extract(path, unzipdir=extract_to)
        self.dir = _extracted[key]
        self.vr = {v.name: v.valueReference for v in self.md.modelVariables}
        self.integer = {v.name for v in self.md.modelVariables if v.type in ("Integer", "Int32")}
        self.messages = []
        iface = self.md.coSimulation if kind == "cs" else self.md.modelExchange
        args = dict(guid=self.md.guid, unzipDirectory=self.dir, modelIdentifier=iface.modelIdentifier, instanceName=name)
        cls = {("cs", False): FMU2Slave, ("me", False): FMU2Model, ("cs", True): FMU3Slave, ("me", True): FMU3Model}
        self.fmu = cls[(kind, self.v3)](**args)
        self.kind = kind
        self.instantiate()

    def instantiate(self):
        if self.v3:
            def log(env, status, category, message):
                self.messages.append(message.decode())
            self.fmu.instantiate(logMessage=log)
        else:
            def log(env, name, status, category, message):
                self.messages.append(message.decode())
            self.callbacks = fmi2CallbackFunctions()
            self.callbacks.logger = fmi2CallbackLoggerTYPE(log)
            from fmpy.logging import addLoggerProxy
            addLoggerProxy(byref(self.callbacks))
            self.fmu.instantiate(callbacks=self.callbacks)

    def start(self, stop_time=None, parameters=None):
        if not self.v3:
            self.fmu.setupExperiment(startTime=0.0, stopTime=stop_time)
        for name, value in (parameters or {}).items():
            self.set(name, value)
        if self.v3:
            self.fmu.enterInitializationMode(startTime=0.0, stopTime=stop_time)
        else:
            self.fmu.enterInitializationMode()
        self.fmu.exitInitializationMode()
        return self

    def set(self, name, value):
        values = np.atleast_1d(value).tolist()
        if self.v3:
            self.fmu.setFloat64([self.vr[name]], values)
        else:
            self.fmu.setReal([self.vr[name]], values)

    def get(self, names):
        """The values of `names` in order, as floats; the blocks' modes read through fmi3GetInt32 / fmi2GetInteger."""
        real = [n for n in names if n not in self.integer]
        integer = [n for n in names if n in self.integer]
        get_real, get_integer = (self.fmu.getFloat64, self.fmu.getInt32) if self.v3 else (self.fmu.getReal,
                                                                                          self.fmu.getInteger)
        values = dict(zip(real, get_real([self.vr[n] for n in real]) if real else []))
        if integer:
            got = get_integer([self.vr[n] for n in integer])
            assert all(isinstance(x, int) for x in got), got
            values.update(zip(integer, got))
        return [float(values[n]) for n in names]

    def step(self, t, h):
        self.fmu.doStep(currentCommunicationPoint=t, communicationStepSize=h)

    def save(self):
        return self.fmu.getFMUState() if self.v3 else self.fmu.getFMUstate()

    def restore(self, state):
        (self.fmu.setFMUState if self.v3 else self.fmu.setFMUstate)(state)

    def serialize(self, state):
        return (self.fmu.serializeFMUState if self.v3 else self.fmu.serializeFMUstate)(state)

    def deserialize(self, data):
        return (self.fmu.deserializeFMUState if self.v3 else self.fmu.deSerializeFMUstate)(data)

    def free(self):
        self.fmu.freeInstance()


def run_cs(inst, t0, t1, names, steps=None, dt=1.0):
    """Rows of `names` at t0 + k dt up to t1; `steps` maps a time to the inputs set there before reading."""
    rows = []
    t = t0
    while True:
        for name, value in (steps or {}).get(round(t, 9), {}).items():
            inst.set(name, value)
        rows.append(inst.get(names))
        if t >= t1 - 1e-9:
            return np.array(rows)
        inst.step(t, dt)
        t = t0 + (round((t - t0) / dt) + 1) * dt


AIR_STEP = {100.0: {"m_sec": 0.40}}
VERSIONS = [pytest.param(2, id="fmi2"), pytest.param(3, id="fmi3")]


def relative_error(a, b):
    return np.max(np.abs(a - b) / np.maximum(np.abs(b), 1e-300))


# ---- the archives ----------------------------------------------------------------------------------

ALL_FMUS = ["air_fmi2.fmu", "air_fmi3.fmu", "mode_fmi2.fmu", "mode_fmi3.fmu", "condenser_fmi2.fmu",
            "condenser_fmi3.fmu", "compressor_fmi2.fmu", "twin_fmi2.fmu", "air_cs_fmi2.fmu", "air_me_fmi3.fmu",
            "evaporator_fmi2.fmu", "evaporator_air_fmi2.fmu"]


@pytest.mark.parametrize("name", ALL_FMUS)
def test_validate(name):
    problems = validate_fmu(fmu_file(name))
    assert problems == [], problems


@pytest.mark.parametrize("name,platform", [("air_fmi2.fmu", "linux64"), ("mode_fmi3.fmu", "x86_64-linux")])
def test_archive_is_self_contained(name, platform, tmp_path):
    with zipfile.ZipFile(fmu_file(name)) as z:
        files = set(z.namelist())
        z.extractall(tmp_path)
    ident = name[:-4]
    binaries = f"binaries/{platform}/"
    for f in [f"{ident}.so", "Condenser.so", "Condenser.ports.json", "Frevalt_files/libCoolProp.so"]:
        assert binaries + f in files
    assert {"resources/model.json", "resources/refsim_fmu.json", "documentation/licenses/CoolProp.txt",
            "documentation/licenses/SUNDIALS.txt", "documentation/licenses/FMI-headers.txt",
            "documentation/licenses/license.txt", "documentation/index.html",
            "documentation/externalDependencies.txt", "documentation/licenses/CoolProp-third-party.txt",
            "documentation/licenses/CoolProp-Eigen-COPYING.MPL2.txt",
            "documentation/licenses/CoolProp-fmtlib-LICENSE.txt"} <= files
    page = (tmp_path / "documentation" / "index.html").read_text()
    assert "cond.P" in page and "Pa" in page and "FMI " in page
    if name.startswith("mode"):
        assert "resources/tables/m_out.csv" in files
    adapter = str(tmp_path / binaries / f"{ident}.so")
    needed = subprocess.run(["readelf", "-d", adapter], capture_output=True, text=True, check=True).stdout
    assert "sundials" not in needed and "matio" not in needed and "$ORIGIN" in needed
    exported = subprocess.run(["nm", "-D", "--defined-only", adapter], capture_output=True, text=True, check=True).stdout
    names = [line.split()[-1] for line in exported.splitlines() if line.strip()]
    assert names and all(n.startswith("fmi2") or n.startswith("fmi3") for n in names), names[:10]


def symbol_versions(library):
    import re
    table = subprocess.run(["objdump", "-T", library], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\b(GLIBC(?:XX)?)_([0-9.]+)", table))


def needed_libraries(library):
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=True).stdout
    return {line.split("[", 1)[1].split("]", 1)[0] for line in dynamic.splitlines() if "(NEEDED)" in line}


# What documentation/externalDependencies.txt says the binaries may take from the importer's machine.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1", "libgcc_s.so.1",
                    "ld-linux-x86-64.so.2"}


def test_binaries_need_at_most_glibc_2_28(tmp_path):
    """Every binary of every FMU (the adapter, the plug-ins, the fast property front end and CoolProp
    itself) loads on glibc 2.28 and needs nothing of the machine but its C runtime and unwinder."""
    import hashlib
    limit = {"GLIBC": (2, 28), "GLIBCXX": (3, 4, 25)}
    checked, problems, shipped = {}, [], set()
    for name in ALL_FMUS + ["cycle_r134a_fmi2.fmu", "volumetric_fmi3.fmu"]:
        with zipfile.ZipFile(fmu_file(name)) as z:
            platform = "x86_64-linux" if read_model_description(fmu_file(name)).fmiVersion.startswith("3") else "linux64"
            entries = [e for e in z.namelist() if e.startswith("binaries/") and not e.endswith("/")]
            assert entries and all(e.startswith(f"binaries/{platform}/") for e in entries), (name, entries)
            own = {e.rsplit("/", 1)[1] for e in entries}
            for entry in entries:
                data = z.read(entry)
                if data[:4] != b"\x7fELF":
                    assert entry.endswith(".ports.json") or entry.endswith("/self-contained"), (name, entry)
                    continue
                shipped.add(entry.split(platform + "/", 1)[1])
                key = hashlib.sha256(data).hexdigest()
                if key not in checked:
                    path = tmp_path / key
                    path.write_bytes(data)
                    checked[key] = [f"{kind}_{version}" for kind, version in sorted(symbol_versions(str(path)))
                                    if tuple(int(x) for x in version.split(".")) > limit[kind]]
                    checked[key] += [f"needs {lib}" for lib in sorted(needed_libraries(str(path)) - SYSTEM_LIBRARIES - own)]
                    path.unlink()
                problems += [(name, entry, p) for p in checked[key]]
    assert problems == [], problems
    with zipfile.ZipFile(fmu_file("mode_fmi3.fmu")) as z:
        claim = z.read("documentation/externalDependencies.txt").decode()
    assert "glibc 2.28 or newer (libc.so.6" in claim and "No libstdc++" in claim, claim
    assert {"Frevalt_files/libCoolProp.so", "Condenser.so", "Compressor.so", "Evaporator.so",
            "ExpansionValve.so", "VolumetricCompressor.so", "air_fmi2.so", "mode_fmi3.so"} <= shipped, sorted(shipped)


def test_external_dependencies_name_what_a_plain_coolprop_needs(tmp_path):
    """Shipping a CoolProp that is not the portable build: the export warns, and the FMU's
    externalDependencies.txt gives the glibc and libstdc++ versions objdump finds in it."""
    plain = os.path.join(SOURCE, "Frevalt_files", "libCoolProp-real.so")
    if not os.path.isfile(plain):
        plain = os.path.join(SOURCE, "Frevalt_files", "libCoolProp.so")
    versions = symbol_versions(plain)
    newest = {kind: max((tuple(int(x) for x in v.split(".")) for k, v in versions if k == kind), default=None)
              for kind in ("GLIBC", "GLIBCXX")}
    if newest["GLIBC"] <= (2, 28) and newest["GLIBCXX"] is None:
        pytest.skip(f"{plain} is portable itself")
    out = tmp_path / "plain.fmu"
    r = subprocess.run([REFSIM, "fmu", os.path.join(SOURCE, "examples", "air_cooled_inport.json"), "--fmi", "3",
                        "--property-library", plain, "-o", str(out)], cwd=SOURCE, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    with zipfile.ZipFile(out) as z:
        claim = z.read("documentation/externalDependencies.txt").decode()
    glibc = ".".join(map(str, max(newest["GLIBC"], (2, 28))))
    assert f"glibc {glibc} or newer (libc.so.6" in claim, claim
    if newest["GLIBCXX"]:
        assert "libstdc++.so.6 with\nGLIBCXX_" + ".".join(map(str, newest["GLIBCXX"])) + " or newer" in claim, claim
        assert "That libstdc++ is what Frevalt_files/libCoolProp.so needs." in claim, claim
    warning = [line for line in r.stderr.splitlines() if line.startswith("refsim: warning: ")]
    assert len(warning) == 1 and f"glibc {glibc} or newer" in warning[0] and "--portable" in warning[0], r.stderr


# ---- Co-Simulation against refsim run --------------------------------------------------------------

@pytest.mark.parametrize("version", VERSIONS)
def test_cs_matches_run(version):
    ref = reference("air_cooled_step")
    inst = Instance(fmu_file(f"air_fmi{version}.fmu")).start(stop_time=300.0)
    got = run_cs(inst, 0.0, 300.0, KEY + ["P"], AIR_STEP)
    inst.fmu.terminate()
    inst.free()
    assert got.shape[0] == ref.shape[0] == 301
    # The same engine taking the same steps: bit for bit (well within 1e-9).
    for k, name in enumerate(KEY):
        assert np.array_equal(got[:, k], ref[name]), (name, relative_error(got[:, k], ref[name]))
    assert np.array_equal(got[:, 5], got[:, 0])  # the Outport P is cond.P


def test_importers_property_library_is_not_used(tmp_path):
    """An importer's working folder with a Frevalt_files/ of its own does not change what the FMU opens."""
    (tmp_path / "Frevalt_files").mkdir()
    (tmp_path / "Frevalt_files" / "libCoolProp.so").write_bytes(b"not a library")
    inst = Instance(fmu_file("air_fmi2.fmu")).start(stop_time=300.0)
    got = run_cs(inst, 0.0, 3.0, KEY)
    inst.fmu.terminate()
    inst.free()
    assert got.shape[0] == 4 and np.all(np.isfinite(got))


@pytest.mark.parametrize("version", VERSIONS)
def test_me_matches_run(version):
    ref = reference("air_cooled_step")
    signal = np.array([(0.0, 0.32), (100.0, 0.32), (100.0, 0.40), (300.0, 0.40)],
                      dtype=[("time", np.float64), ("m_sec", np.float64)])
    r = simulate_fmu(fmu_file(f"air_fmi{version}.fmu"), fmi_type="ModelExchange", input=signal, output=KEY,
                     output_interval=1.0, stop_time=300.0, validate=True)
    # One row per regular output time (FMPy adds one before the input event): the last row at each time.
    times, last = np.unique(r["time"][::-1], return_index=True)
    rows = r[::-1][last]
    assert np.allclose(times, ref["time"])
    for name in KEY:
        assert relative_error(rows[name], ref[name]) <= 1e-3, name


def mode_switch_times(t, mode):
    return [float(t[i]) for i in range(1, len(mode)) if mode[i] != mode[i - 1]]


def summary_switch_times(name):
    """The times refsim's run summary gives: "cond.mode switched 2 times, at t = 42 (1->2), 89 (2->1)"."""
    with open(os.path.join(OUT, name + ".txt")) as f:
        line = next(l for l in f if "cond.mode switched" in l)
    return [float(part.split("(")[0]) for part in line.split(" at t = ", 1)[1].split(", ")]


@pytest.mark.parametrize("version", VERSIONS)
def test_mode_switch(version):
    # The run summary gives the times refsim located the switches at, inside a step; the first row (and
    # communication point) with the new mode is the step's end.
    ref = reference("mode_switch")
    located = summary_switch_times("mode_switch")
    rows = mode_switch_times(ref["time"], ref["cond.mode"])
    assert len(located) == len(rows) == 2  # three zones to two at about 42 s, back at about 90 s
    assert all(r - 1.0 < t <= r for t, r in zip(located, rows)), (located, rows)
    inst = Instance(fmu_file(f"mode_fmi{version}.fmu")).start(stop_time=200.0)
    cs = run_cs(inst, 0.0, 200.0, ["cond.mode", "cond.P"])
    inst.free()
    assert np.array_equal(cs[:, 0], ref["cond.mode"])
    assert np.array_equal(cs[:, 1], ref["cond.P"])
    # Model Exchange: the update runs at the importer's completed steps, so a switch shows within the
    # output interval after refsim's.
    me = simulate_fmu(fmu_file(f"mode_fmi{version}.fmu"), fmi_type="ModelExchange", output=["cond.mode"],
                      output_interval=1.0, stop_time=200.0)
    # The condenser's switching conditions are event indicators: FMPy's CVode locates the switches
    # inside its steps, the first within 1e-3 s of refsim's.
    got = mode_switch_times(me["time"], me["cond.mode"])
    assert len(got) == len(located)
    assert abs(got[0] - located[0]) <= 1e-3, (got, located)
    assert abs(got[1] - located[1]) <= 0.05, (got, located)


def test_evaporator_cs_matches_run():
    # The evaporator floods and recovers as its fan table slows and speeds up; Co-Simulation with a
    # 1 s communication step takes the steps of refsim run in stop mode, switch search included.
    ref = reference("evaporator_air")
    names = ["evap.mode", "evap.P", "evap.h_out", "evap.L1", "evap.M", "evap.gamma"]
    inst = Instance(fmu_file("evaporator_air_fmi2.fmu")).start(stop_time=500.0)
    cs = run_cs(inst, 0.0, 500.0, names)
    inst.free()
    assert cs.shape[0] == ref.shape[0] == 501
    for k, name in enumerate(names):
        assert np.array_equal(cs[:, k], ref[name]), (name, relative_error(cs[:, k], ref[name]))
    assert len(mode_switch_times(ref["time"], ref["evap.mode"])) == 2


def test_cycle_cs_matches_run():
    # The whole cycle, its loops solved by the engine inside every step: Co-Simulation with a 1 s
    # communication step equals refsim run in stop mode bit for bit, through the condenser fan's step.
    ref = reference("cycle_r134a")
    names = ["cond.P", "evap.P", "evap.superheat", "cond.dT_sub", "pi", "valve.m", "comp.m_ref", "cond.Q_total",
             "evap.Q_total", "comp.W_comp", "evap.M"]
    inst = Instance(fmu_file("cycle_r134a_fmi2.fmu")).start(stop_time=200.0)
    cs = run_cs(inst, 0.0, 200.0, names)
    inst.free()
    assert cs.shape[0] == ref.shape[0] == 201
    for k, name in enumerate(names):
        assert np.array_equal(cs[:, k], ref[name]), (name, relative_error(cs[:, k], ref[name]))
    assert ref["cond.P"][-1] != ref["cond.P"][0]  # the fan step moved the cycle


def test_evaporator_block_fmu():
    md = read_model_description(fmu_file("evaporator_fmi2.fmu"))
    by_name = {v.name: v for v in md.modelVariables}
    assert {"m_in", "m_out", "h_in", "T_sec_in", "m_sec", "P_sec"} <= {
        v.name for v in md.modelVariables if v.causality == "input"}
    assert by_name["evap.alfa1"].causality == "parameter" and by_name["M"].unit == "kg"
    inst = Instance(fmu_file("evaporator_fmi2.fmu")).start(stop_time=20.0)
    got = run_cs(inst, 0.0, 20.0, ["P", "M", "mode"])
    inst.free()
    assert np.all(got[:, 2] == 1.0) and abs(got[-1, 1] - got[0, 1]) < 1e-6 * got[0, 1]


# The blocks' modes, and a block FMU's output of one: (FMU, variable, causality, FMI type).
MODES = [("mode_fmi2.fmu", "cond.mode", "local", "Integer"), ("mode_fmi3.fmu", "cond.mode", "local", "Int32"),
         ("condenser_fmi3.fmu", "mode", "output", "Int32"), ("evaporator_fmi2.fmu", "mode", "output", "Integer"),
         ("evaporator_fmi2.fmu", "evap.mode", "local", "Integer")]


@pytest.mark.parametrize("name,variable,causality,fmi_type", MODES)
def test_modes_are_discrete_integers(name, variable, causality, fmi_type):
    md = read_model_description(fmu_file(name))
    v = next(u for u in md.modelVariables if u.name == variable)
    assert (v.type, v.causality, v.variability, v.initial, v.unit) == (fmi_type, causality, "discrete", "calculated", None)
    modes = {m[1] for m in MODES if m[0] == name} | {u.name for u in md.modelVariables if u.name.endswith(".mode")}
    others = {u.type for u in md.modelVariables if u.name not in modes}
    assert others == {"Float64" if md.fmiVersion.startswith("3") else "Real"}  # the initial-mode parameter too
    for kind in ("cs", "me"):
        inst = Instance(fmu_file(name), kind=kind).start(stop_time=20.0)
        assert (inst.fmu.getInt32 if inst.v3 else inst.fmu.getInteger)([v.valueReference]) == [1]  # three zones
        inst.free()


# ---- instances and saved states --------------------------------------------------------------------

def test_two_instances_are_independent():
    """Two instances of one FMU stepped in turn, each as it runs alone; two condensers inside one FMU."""
    names = ["cond.P", "cond.L3", "cond.h3"]
    path = fmu_file("air_cs_fmi2.fmu")
    alone_a = run_cs(Instance(path, name="a").start(150.0), 0.0, 150.0, names, AIR_STEP)
    alone_b = run_cs(Instance(path, name="b").start(150.0, {"cond.alfa2": 150.0}), 0.0, 150.0, names)
    a = Instance(path, name="a").start(150.0)
    b = Instance(path, name="b").start(150.0, {"cond.alfa2": 150.0})
    rows_a, rows_b = [a.get(names)], [b.get(names)]
    for t in range(150):
        if t == 100:
            a.set("m_sec", 0.40)
            rows_a[-1] = a.get(names)
        a.step(float(t), 1.0)
        b.step(float(t), 1.0)
        rows_a.append(a.get(names))
        rows_b.append(b.get(names))
    assert np.array_equal(np.array(rows_a), alone_a)
    assert np.array_equal(np.array(rows_b), alone_b)
    assert not np.array_equal(alone_a, alone_b)

    # The second condenser of a model runs from a private copy of its plug-in outside the FMU: it must
    # still find the FMU's property library, and the two run as refsim runs them.
    ref = reference("two_condensers")
    twin_names = ["a.P", "a.L3", "b.P", "b.L3"]
    twin = run_cs(Instance(fmu_file("twin_fmi2.fmu")).start(150.0), 0.0, 150.0, twin_names)
    for k, name in enumerate(twin_names):
        assert np.array_equal(twin[:, k], ref[name]), name


@pytest.mark.parametrize("version", VERSIONS)
def test_saved_state_continues_bit_identical(version):
    names = ["cond.P", "cond.L1", "cond.L3", "cond.h3", "cond.gamma", "P"]
    path = fmu_file(f"air_fmi{version}.fmu")
    inst = Instance(path).start(stop_time=160.0)
    run_cs(inst, 0.0, 50.0, names)
    state = inst.save()
    first = run_cs(inst, 50.0, 160.0, names, AIR_STEP)
    inst.restore(state)
    again = run_cs(inst, 50.0, 160.0, names, AIR_STEP)
    assert np.array_equal(first, again)
    data = inst.serialize(state)
    inst.free()

    # A new instance, straight after instantiation, continues from the bytes.
    fresh = Instance(path, name="fresh")
    if not fresh.v3:
        fresh.fmu.setupExperiment(startTime=0.0, stopTime=160.0)
    fresh.restore(fresh.deserialize(data))
    assert np.array_equal(run_cs(fresh, 50.0, 160.0, names, AIR_STEP), first)
    fresh.free()


@pytest.mark.parametrize("fmi_type", ["ModelExchange", "CoSimulation"])
def test_pi_controller_state_is_a_continuous_state(fmi_type):
    """A built-in PI's integral part is an FMU state: listed with its derivative, integrated by the
    importer (Model Exchange) or by the FMU (Co-Simulation); for a constant error e it is x0 + K e t / Ti."""
    path = fmu_file("pi_fmi2.fmu")
    md = read_model_description(path)
    assert md.numberOfContinuousStates == 1
    assert [d.variable.derivative.name for d in md.derivatives] == ["pi.x"]
    result = simulate_fmu(path, fmi_type=fmi_type, stop_time=10.0, output_interval=1.0, output=["u", "pi.x"])
    t = result["time"]
    assert np.allclose(result["pi.x"], 0.1 + 2.0 * 0.75 * t / 4.0, rtol=1e-6, atol=1e-6)
    assert np.allclose(result["u"], 2.0 * 0.75 + 0.1 + 2.0 * 0.75 * t / 4.0, rtol=1e-6, atol=1e-6)


def vector(values):
    import ctypes
    return (ctypes.c_double * len(values))(*values)


def me_states(inst, nx):
    x = vector([0.0] * nx)
    inst.fmu.getContinuousStates(x, nx)
    return list(x)


def me_derivatives(inst, nx):
    dx = vector([0.0] * nx)
    (inst.fmu.getContinuousStateDerivatives if inst.v3 else inst.fmu.getDerivatives)(dx, nx)
    return list(dx)


@pytest.mark.parametrize("version", VERSIONS)
def test_me_saved_state(version):
    inst = Instance(fmu_file(f"mode_fmi{version}.fmu"), kind="me").start(stop_time=200.0)
    f = inst.fmu
    (f.updateDiscreteStates if inst.v3 else f.newDiscreteStates)()
    f.enterContinuousTimeMode()
    x = me_states(inst, 5)
    derivatives = me_derivatives(inst, 5)
    state = inst.save()
    f.setTime(0.5)
    f.setContinuousStates(vector([v * 1.001 for v in x]), 5)
    f.completedIntegratorStep()
    assert me_derivatives(inst, 5) != derivatives
    inst.restore(inst.deserialize(inst.serialize(state)))
    assert me_states(inst, 5) == x
    assert me_derivatives(inst, 5) == derivatives
    inst.free()


# ---- one block --------------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["condenser_fmi2.fmu", "condenser_fmi3.fmu", "compressor_fmi2.fmu"])
def test_block_fmu(name):
    md = read_model_description(fmu_file(name))
    by_name = {v.name: v for v in md.modelVariables}
    if name.startswith("condenser"):
        assert {"m_in", "m_out", "h_in", "P_in", "T_sec_in", "m_sec", "P_sec"} <= {
            v.name for v in md.modelVariables if v.causality == "input"}
        assert by_name["m_sec"].start == "0.32" and by_name["P"].unit == "Pa"
        assert by_name["cond.alfa2"].causality == "parameter" and by_name["cond.alfa2"].variability == "fixed"
        inst = Instance(fmu_file(name)).start(stop_time=20.0, parameters={"cond.alfa2": 120.0})
        p = run_cs(inst, 0.0, 20.0, ["P"])[:, 0]
        assert abs(p[-1] - 999816.0) / 999816.0 < 1e-3  # the example's steady state
    else:
        assert {"N_comp", "P_dis", "m_ref", "h_suc", "T_amb"} <= {v.name for v in md.modelVariables if v.causality == "input"}
        inst = Instance(fmu_file(name)).start(stop_time=5.0)
        p = run_cs(inst, 0.0, 5.0, ["P_suc", "W_comp"])
        assert 2.8e5 < p[-1, 0] < 3.0e5 and p[-1, 1] > 0
    inst.free()


@pytest.mark.parametrize("name", ["valve_fmi2.fmu", "volumetric_fmi3.fmu"])
def test_block_fmu_of_the_cycle_blocks(name):
    """The valve and the forward compressor at the closed-loop example's starting point: both pass its
    5.59 g/s, the compressor's energy balance closes with its heat to the surroundings."""
    md = read_model_description(fmu_file(name))
    inputs = {v.name for v in md.modelVariables if v.causality == "input"}
    inst = Instance(fmu_file(name)).start(stop_time=2.0)
    if name.startswith("valve"):
        assert inputs == {"u", "P_in", "h_in", "P_out"}
        m, h_out = run_cs(inst, 0.0, 2.0, ["m", "h_out"])[-1]
        assert abs(m - 5.59e-3) < 0.02e-3 and h_out == 245744.0
    else:
        assert inputs == {"N_comp", "P_suc", "P_dis", "h_suc", "T_amb"}
        m, h_dis, W, Q = run_cs(inst, 0.0, 2.0, ["m_ref", "h_dis", "W_comp", "Q_amb"])[-1]
        assert abs(m - 5.594e-3) < 0.002e-3
        assert abs(m * (h_dis - 408000.0) - (W - Q)) < 1e-9 * W
    inst.free()


# ---- misuse -----------------------------------------------------------------------------------------

def started(version, **kw):
    return Instance(fmu_file(f"air_fmi{version}.fmu"), **kw).start(stop_time=300.0)


def instantiated(version, **kw):
    return Instance(fmu_file(f"air_fmi{version}.fmu"), **kw)


def raw_get(inst, vrs, n):
    import ctypes
    vr = (ctypes.c_uint32 * len(vrs))(*vrs)
    values = (ctypes.c_double * max(n, 1))()
    if inst.v3:
        return inst.fmu.fmi3GetFloat64(inst.fmu.component, vr, len(vrs), values, n)
    return inst.fmu.fmi2GetReal(inst.fmu.component, vr, len(vrs), values)


def condenser(version, **kw):
    return Instance(fmu_file(f"condenser_fmi{version}.fmu"), **kw).start(stop_time=100.0)


def property_failure(inst):
    inst.step(0.0, 1.0)
    inst.set("h_in", 1.0e9)  # far beyond the fluid's range: the block's next step fails
    inst.step(1.0, 1.0)


MISUSE = [
    # (case, make the instance, the call that must fail, what the message says)
    ("step before initialisation", instantiated, lambda i: i.step(0.0, 1.0), "not allowed in the instantiated state"),
    ("unknown value reference", started, lambda i: i.fmu.getFloat64([99999]) if i.v3 else i.fmu.getReal([99999]),
     "unknown value reference 99999"),
    ("setting an output", started, lambda i: i.set("P", 1.0), "'P' is an output and cannot be set"),
    ("setting a calculated variable", started, lambda i: i.set("cond.L1", 1.0), "cannot be set"),
    ("fixed parameter after initialisation", started, lambda i: i.set("cond.alfa2", 100.0),
     "fixed parameter: it can be set only before initialisation ends"),
    ("non-finite input", started, lambda i: i.set("m_sec", float("nan")), "is not finite"),
    ("step from the wrong time", started, lambda i: i.step(5.0, 1.0), "the step starts at t = 5 but the FMU is at t = 0"),
    ("negative step", started, lambda i: i.step(0.0, -1.0), "must be finite and not negative"),
    ("step beyond the stop time", started, lambda i: i.step(0.0, 400.0), "goes beyond the stop time 300"),
    ("exit initialisation twice", started, lambda i: i.fmu.exitInitializationMode(), "not allowed in step mode"),
    ("damaged serialised state", started, lambda i: i.deserialize(b"not a state at all"), "not a serialised state"),
    ("cut serialised state", started, lambda i: i.deserialize(i.serialize(i.save())[:-9]), "serialised state"),
    ("property failure", condenser, property_failure, "at t = 1: non-finite output cond.T_sec_out = nan"),
]
def with_modes(version):
    return Instance(fmu_file(f"mode_fmi{version}.fmu")).start(stop_time=200.0)


MISUSE_FMI3 = [
    ("array size", started, lambda i: raw_get(i, [i.vr["P"]], 2), "hold 1 values, the array has 2"),
    ("a real as an integer", started, lambda i: i.fmu.getInt32([i.vr["P"]]), "'P' is a Float64 variable"),
    ("a mode as a real", with_modes, lambda i: i.fmu.getFloat64([i.vr["cond.mode"]]), "'cond.mode' is an Int32 variable"),
    ("setting a mode", with_modes, lambda i: i.fmu.setInt32([i.vr["cond.mode"]], [2]),
     "'cond.mode' is a calculated variable and cannot be set"),
    ("mode array size", with_modes, lambda i: i.fmu.getInt32([i.vr["cond.mode"]], nValues=2), "hold 1 values, the array has 2"),
    ("derivative of a mode", with_modes,
     lambda i: i.fmu.getDirectionalDerivative([i.vr["cond.mode"]], [i.vr["cond.alfa2"]], [1.0]),
     "'cond.mode' is an Int32 variable: directional derivatives are of Float64 variables"),
]
MISUSE_FMI2 = [
    ("start time other than 0 with a Table source", lambda v: Instance(fmu_file("mode_fmi2.fmu")),
     lambda i: i.fmu.setupExperiment(startTime=5.0), "the model starts at t = 0, not at t = 5"),
    ("null value array", started, lambda i: i.fmu.fmi2GetReal(i.fmu.component, None, 1, None),
     "null value-reference or value array"),
    ("boolean variables", started, lambda i: i.fmu.getBoolean([i.vr["P"]]), "'P' is a Real variable"),
    ("a mode as a real", with_modes, lambda i: i.fmu.getReal([i.vr["cond.mode"]]), "'cond.mode' is an Integer variable"),
    ("setting a mode", with_modes, lambda i: i.fmu.setInteger([i.vr["cond.mode"]], [2]),
     "'cond.mode' is a calculated variable and cannot be set"),
]


def set_up_experiment(stop_time):
    """fmi2SetupExperiment, or fmi3EnterInitializationMode, with this stop time."""
    def call(inst):
        if inst.v3:
            inst.fmu.enterInitializationMode(startTime=0.0, stopTime=stop_time)
        else:
            inst.fmu.setupExperiment(startTime=0.0, stopTime=stop_time)
    return call


# The run settings an FMU takes, with the words refsim run and the Python package use for them.
_BAD_RUN_SETTINGS = json.loads((pathlib.Path(__file__).resolve().parents[1] / "engine" / "bad_run_settings.json")
                               .read_text())["cases"]
MISUSE_SETTINGS = [(f"{c['setting']} {c['value']}", instantiated, set_up_experiment(c["value"]), c["message"])
                   for c in _BAD_RUN_SETTINGS if c.get("fmu") and c["setting"] == "stop_time"]


def misuse_cases():
    for version, extra in ((2, MISUSE_FMI2 + MISUSE_SETTINGS), (3, MISUSE_FMI3 + MISUSE_SETTINGS)):
        for case, make, call, says in MISUSE + extra:
            yield pytest.param(version, make, call, says, id=f"fmi{version}-{case.replace(' ', '_')}")


@pytest.mark.parametrize("version,make,call,says", misuse_cases())
def test_misuse_is_an_fmi_error(version, make, call, says):
    inst = make(version)
    with pytest.raises(FMICallException) as failure:
        call(inst)
    assert failure.value.status == 3  # fmi2Error / fmi3Error
    assert any(says in m for m in inst.messages), inst.messages
    assert all("\n" not in m for m in inst.messages)
    inst.free()


def test_error_state_refuses_steps():
    inst = condenser(2)
    with pytest.raises(FMICallException):
        property_failure(inst)
    assert "non-finite output cond.T_sec_out = nan" in inst.messages[-1]
    with pytest.raises(FMICallException):
        inst.step(1.0, 1.0)
    assert "not allowed in the error state" in inst.messages[-1]
    inst.get(["P"])  # values stay readable
    inst.free()


@pytest.mark.parametrize("version", VERSIONS)
def test_me_misuse(version):
    inst = Instance(fmu_file(f"air_fmi{version}.fmu"), kind="me").start(stop_time=300.0)
    f = inst.fmu
    with pytest.raises(FMICallException):
        f.setContinuousStates(vector([1.0, 2.0, 3.0]), 3)  # in event mode, and the wrong size
    assert "not allowed in event mode" in inst.messages[-1]
    f.enterContinuousTimeMode()
    with pytest.raises(FMICallException):
        f.setContinuousStates(vector([1.0, 2.0, 3.0]), 3)
    assert "has 5 continuous states, given 3" in inst.messages[-1]
    with pytest.raises(FMICallException):
        inst.fmu.setTime(-1.0)
    assert "lies before the last completed step" in inst.messages[-1]
    inst.free()


@pytest.mark.parametrize("version", VERSIONS)
def test_instantiation_refused(version, tmp_path):
    path = fmu_file(f"air_fmi{version}.fmu")
    md = read_model_description(path)
    unzip = extract(path, unzipdir=str(tmp_path / "x"))
    messages = []
    cls = FMU3Slave if version == 3 else FMU2Slave
    for guid, resources, says in [("{00000000-0000-0000-0000-000000000000}", None, "is not this FMU's"),
                                  (md.guid, "nowhere", "cannot read")]:
        fmu = cls(guid=guid, unzipDirectory=unzip, modelIdentifier=md.coSimulation.modelIdentifier, instanceName="x")
        if resources:
            shutil.move(os.path.join(unzip, "resources"), os.path.join(unzip, "elsewhere"))
        with pytest.raises(Exception):
            if version == 3:
                fmu.instantiate(logMessage=lambda env, status, cat, msg: messages.append(msg.decode()))
            else:
                cb = fmi2CallbackFunctions()
                cb.logger = fmi2CallbackLoggerTYPE(lambda env, name, status, cat, msg: messages.append(msg.decode()))
                from fmpy.logging import addLoggerProxy
                addLoggerProxy(byref(cb))
                fmu.instantiate(callbacks=cb)
        assert any(says in m for m in messages), messages
        if resources:
            shutil.move(os.path.join(unzip, "elsewhere"), os.path.join(unzip, "resources"))
        fmu.freeLibrary()


# ---- what an FMI importer relies on -----------------------------------------------------------------

def derivative_of_p(inst):
    if inst.kind == "me":
        return me_derivatives(inst, 5)[1]  # the state vector is L1, P, h3, L3, gamma
    return inst.get(["cond.dPdt"])[0]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("kind", ["cs", "me"])
def test_inputs_set_in_initialisation_take_effect(version, kind):
    """An input set in initialisation mode is what the blocks compute with at t = 0, as it is when set
    after initialisation (where the step at t = 0 is done again with it)."""
    path = fmu_file(f"air_fmi{version}.fmu")
    early = Instance(path, kind=kind)
    if not early.v3:
        early.fmu.setupExperiment(startTime=0.0, stopTime=300.0)
        early.fmu.enterInitializationMode()
    else:
        early.fmu.enterInitializationMode(startTime=0.0, stopTime=300.0)
    early.get(["cond.P"])  # the simulation exists before the input is set
    early.set("m_sec", 0.40)
    in_init = early.get(["cond.dPdt"])[0]
    early.fmu.exitInitializationMode()
    late = Instance(path, kind=kind, name="late").start(stop_time=300.0)
    default = derivative_of_p(late)
    late.set("m_sec", 0.40)
    assert early.get(["m_sec"]) == [0.40]
    assert derivative_of_p(early) == derivative_of_p(late) == in_init
    assert in_init < -1000.0 and default > -1.0  # -1634 Pa/s with 0.40 kg/s of air, about 0 with 0.32
    early.free()
    late.free()


def test_fmi3_time_is_readable():
    inst = started(3)
    assert inst.fmu.getFloat64([0]) == [0.0]
    inst.step(0.0, 2.5)
    assert inst.fmu.getFloat64([0, inst.vr["cond.P"]])[0] == 2.5
    with pytest.raises(FMICallException):
        inst.fmu.setFloat64([0], [1.0])
    assert "fmi3SetFloat64: 'time' is the independent variable" in inst.messages[-1]
    inst.free()


@pytest.mark.parametrize("version", VERSIONS)
def test_step_past_the_models_limit_is_refused(version):
    inst = Instance(fmu_file(f"air_fmi{version}.fmu"))
    if not inst.v3:
        inst.fmu.setupExperiment(startTime=0.0)  # no stop time: the run's limit is far away
        inst.fmu.enterInitializationMode()
    else:
        inst.fmu.enterInitializationMode(startTime=0.0)
    inst.fmu.exitInitializationMode()
    with pytest.raises(FMICallException):
        inst.step(0.0, 1e300)
    assert "goes beyond the model's limit" in inst.messages[-1]
    inst.step(0.0, 1.0)  # the instance is as it was
    assert inst.get(["cond.P"])[0] > 9e5
    inst.free()


def test_start_time_other_than_zero():
    """A model without clock-driven sources starts where the importer says; its run is the same."""
    names = ["cond.P", "cond.L3"]
    at_zero = run_cs(Instance(fmu_file("air_fmi2.fmu")).start(stop_time=20.0), 0.0, 10.0, names)
    inst = Instance(fmu_file("air_fmi2.fmu"), name="later")
    inst.fmu.setupExperiment(startTime=1000.0, stopTime=1020.0)
    inst.fmu.enterInitializationMode()
    inst.fmu.exitInitializationMode()
    assert np.array_equal(run_cs(inst, 1000.0, 1010.0, names), at_zero)
    assert inst.fmu.getRealStatus(2) == 1010.0  # fmi2LastSuccessfulTime
    inst.free()


# ---- logging ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("version", VERSIONS)
def test_logging_follows_logging_on_and_categories(version):
    md = read_model_description(fmu_file(f"air_fmi{version}.fmu"))
    declared = {c.name for c in md.logCategories} if md.logCategories and hasattr(next(iter(md.logCategories)), "name") \
        else set(md.logCategories)
    assert {"logEvents", "logStatusWarning", "logStatusError"} <= declared
    quiet = started(version)
    run_cs(quiet, 0.0, 3.0, ["cond.P"])
    quiet.fmu.terminate()
    assert quiet.messages == []
    quiet.free()

    loud = instantiated(version)
    loud.fmu.setDebugLogging(True, ["logEvents"])
    loud.start(stop_time=300.0)
    run_cs(loud, 0.0, 3.0, ["cond.P"])
    loud.fmu.terminate()
    prefix = "fmi3Terminate: " if version == 3 else "fmi2Terminate: "
    assert loud.messages and all(m.startswith(prefix) for m in loud.messages), loud.messages
    with pytest.raises(FMICallException):
        loud.fmu.setDebugLogging(True, ["logNothing"])
    assert "unknown log category 'logNothing'" in loud.messages[-1]
    loud.free()


# ---- saved states after errors, and states that are not the instance's ------------------------------

@pytest.mark.parametrize("version", VERSIONS)
def test_saved_state_recovers_after_a_failure(version):
    inst = condenser(version)
    inst.step(0.0, 1.0)
    good = inst.save()
    expected = run_cs(inst, 1.0, 3.0, ["P"])
    inst.restore(good)
    with pytest.raises(FMICallException):
        inst.set("h_in", 1.0e9)
        inst.step(1.0, 1.0)
    state = "the terminated state" if version == 3 else "the error state"
    with pytest.raises(FMICallException):
        inst.step(2.0, 1.0)
    assert f"not allowed in {state}" in inst.messages[-1]
    inst.restore(good)
    assert np.array_equal(run_cs(inst, 1.0, 3.0, ["P"]), expected)
    inst.free()


def test_fmi3_state_in_instantiated():
    inst = instantiated(3)
    state = inst.save()
    inst.start(stop_time=300.0)
    inst.step(0.0, 1.0)
    inst.restore(state)  # back to before initialisation
    inst.start(stop_time=300.0)
    assert inst.get(["cond.P"])[0] > 9e5
    inst.free()


def state_bytes_with(data, offset, value):
    import struct
    b = bytearray(data)
    b[offset:offset + 8] = struct.pack("<d", value)
    return bytes(b)


# Offsets in a serialised state: magic, phase, start time, t, last step, changed flag, then the
# continuous states (a count and the values) and the parameters (a count and the values); per field the
# value that is out of its range.
FIELDS = {"phase": (8, 99.0), "start time": (16, 1e300), "time": (24, -5.0), "last step": (32, 1e9),
          "state": (56 + 8, None), "parameter": (56 + 8 + 5 * 8 + 8, -5.0)}


@pytest.mark.parametrize("version", VERSIONS)
def test_damaged_or_foreign_states_change_nothing(version):
    inst = started(version)
    inst.step(0.0, 1.0)
    own = inst.save()
    data = inst.serialize(own)
    expected = run_cs(inst, 1.0, 3.0, ["cond.P"])
    accepted = []
    for field, (offset, out_of_range) in FIELDS.items():
        for kind, value in {"nan": float("nan"), "inf": float("inf"), "out of range": out_of_range}.items():
            if value is None:
                continue
            try:
                state = inst.deserialize(state_bytes_with(data, offset, value))
            except FMICallException:
                continue
            try:
                inst.restore(state)
                accepted.append(f"{field} {kind}")
            except FMICallException:
                assert inst.messages[-1].startswith("fmi"), inst.messages[-1]
    assert accepted == []
    other = started(version, name="other")
    foreign = other.save()
    with pytest.raises(FMICallException):
        inst.restore(foreign)
    # FMPy's FMI 2.0 logger proxy hands messages to the latest instance's callback.
    assert "not a state of this instance" in (inst.messages + other.messages)[-1]
    inst.restore(own)  # still usable, from its own state
    assert np.array_equal(run_cs(inst, 1.0, 3.0, ["cond.P"]), expected)
    inst.free()
    other.free()


def test_deserialise_takes_the_state_pointer_as_output_only():
    """An importer's uninitialised variable for the new state is neither read nor freed."""
    import ctypes
    inst = started(2)
    data = inst.serialize(inst.save())
    garbage = ctypes.c_void_p(0xDEADBEEF)
    buf = (ctypes.c_char * len(data)).from_buffer_copy(data)
    status = inst.fmu.fmi2DeSerializeFMUstate(inst.fmu.component, buf, len(data), ctypes.byref(garbage))
    assert status == 0 and garbage.value not in (None, 0xDEADBEEF)
    inst.restore(garbage)
    inst.free()


# ---- the model description --------------------------------------------------------------------------

def test_outputs_that_carry_states_depend_on_no_input():
    md = read_model_description(fmu_file("condenser_fmi2.fmu"))
    deps = {u.variable.name: u.dependencies for u in md.outputs}
    for name in ["L1", "P", "h3", "L3", "gamma"]:  # the condenser's port of states: its own state only
        assert [v.name for v in deps[name]] == ["cond." + name], name
    assert deps["h_out"] is None or len(deps["h_out"]) > 0  # computed from the inputs


@pytest.mark.parametrize("version", VERSIONS)
def test_event_indicators_declared(version):
    md = read_model_description(fmu_file(f"mode_fmi{version}.fmu"))
    assert md.numberOfEventIndicators == 2


REFSIM = os.environ.get("REFSIM_PROGRAM", "")
SOURCE = os.environ.get("REFSIM_SOURCE_DIR", "")


def export_variant(tmp_path, edit, version=2):
    import json
    with open(os.path.join(SOURCE, "examples", "air_cooled_inport.json")) as f:
        model = json.load(f)
    edit(model)
    path = tmp_path / "variant.json"
    path.write_text(json.dumps(model, ensure_ascii=False))
    out = tmp_path / f"variant{version}.fmu"
    r = subprocess.run([REFSIM, "fmu", str(path), "--fmi", str(version), "-o", str(out)], cwd=SOURCE,
                       capture_output=True, text=True)
    return r, out


def rename_block(model, old, new):
    model["blocks"][new] = model["blocks"].pop(old)
    for c in model["connections"]:
        for end in ("from", "to"):
            block, port = c[end].split(":", 1)
            if block == old:
                c[end] = new + ":" + port


@pytest.mark.parametrize("version", VERSIONS)
def test_names_that_are_not_identifiers_are_quoted(version, tmp_path):
    r, out = export_variant(tmp_path, lambda m: (rename_block(m, "P", "P-out"), rename_block(m, "cond", "cond-1")), version)
    assert r.returncode == 0, r.stderr
    assert validate_fmu(str(out)) == []
    names = {v.name for v in read_model_description(str(out)).modelVariables}
    assert {"'P-out'", "'cond-1'.P", "'cond-1'.alfa2"} <= names, sorted(names)[:20]
    inst = Instance(str(out)).start(stop_time=300.0)
    assert inst.get(["'P-out'"]) == inst.get(["'cond-1'.P"])
    inst.free()


@pytest.mark.parametrize("text", ["\uffff", "\ufffe", "a\x01b"])
def test_names_xml_cannot_carry_are_refused(text, tmp_path):
    def edit(m):
        m["blocks"]["cond"]["parameters"][0]["alfa" + text] = 1.0
    r, out = export_variant(tmp_path, edit)
    assert r.returncode != 0 and not out.exists()
    assert "which modelDescription.xml cannot carry" in r.stderr and len(r.stderr.strip().splitlines()) == 1, r.stderr
    r, out = export_variant(tmp_path, lambda m: m.__setitem__("description", "x" + text.replace("\x01", "\ufffe")))
    assert r.returncode != 0 and "the model's description holds" in r.stderr


@pytest.mark.parametrize("name", ["condenser_fmi2.fmu", "condenser_fmi3.fmu"])
def test_parameters_carry_units_and_descriptions(name):
    by_name = {v.name: v for v in read_model_description(fmu_file(name)).modelVariables}
    assert by_name["cond.alfa2"].unit == "W/(m2.K)" and "two-phase" in by_name["cond.alfa2"].description
    assert by_name["cond.L_tubos"].unit == "m" and by_name["cond.Condenser_P_inicial"].unit == "Pa"
