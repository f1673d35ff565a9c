"""Directional derivatives of the exported FMUs (Model Exchange and Co-Simulation) against central
differences of FMPy's own getReal with the same steps: the FMU declares them and answers through the same
engine evaluation, so the two agree to 1e-5."""
import numpy as np
import pytest

from test_fmu import VERSIONS, Instance, fmu_file, me_states, vector

STATES = ["cond.P", "cond.h3", "cond.L3"]
UNKNOWNS = ["cond.dPdt", "cond.dh3dt", "cond.dL3dt", "P", "cond.dT_sub"]
STEP = 1e-6  # relative to each known, as the FMU's own step


def declared(path):
    """Whether both interfaces declare the capability (FMPy 0.3 reads only FMI 2.0's attribute: the XML)."""
    import zipfile
    xml = zipfile.ZipFile(path).read("modelDescription.xml").decode()
    attribute = "providesDirectionalDerivatives" if 'fmiVersion="3.0"' in xml else "providesDirectionalDerivative"
    return xml.count(f'{attribute}="true"') == 2


def directional(inst, unknowns, knowns, seed):
    vu = [inst.vr[n] for n in unknowns]
    vk = [inst.vr[n] for n in knowns]
    return np.array(inst.fmu.getDirectionalDerivative(vu, vk, seed))


def relative_columns(a, b):
    """Largest difference in each unknown, relative to the larger magnitude of the two columns."""
    return np.abs(a - b) / np.maximum(np.maximum(np.abs(a), np.abs(b)), 1e-300)


@pytest.mark.parametrize("version", VERSIONS)
def test_model_exchange_directional_derivatives_match_central_differences(version):
    path = fmu_file(f"air_fmi{version}.fmu")
    assert declared(path)
    inst = Instance(path, kind="me").start(stop_time=300.0)
    f = inst.fmu
    (f.updateDiscreteStates if inst.v3 else f.newDiscreteStates)()
    f.enterContinuousTimeMode()
    f.setTime(0.0)
    state_names = ["cond.L1", "cond.P", "cond.h3", "cond.L3", "cond.gamma"]  # the state vector's order
    x = me_states(inst, 5)
    for name in STATES:
        j = state_names.index(name)
        h = STEP * abs(x[j])
        columns = []
        for sign in (1.0, -1.0):
            xs = list(x)
            xs[j] += sign * h
            f.setContinuousStates(vector(xs), 5)
            columns.append(np.array(inst.get(UNKNOWNS)))
        f.setContinuousStates(vector(x), 5)
        differences = (columns[0] - columns[1]) / (2 * h)
        seeded = directional(inst, UNKNOWNS, [name], [1.0])
        assert np.all(relative_columns(seeded, differences) <= 1e-5), (name, seeded, differences)
    # The input: set and read back through FMPy as well.
    u = inst.get(["m_sec"])[0]
    h = STEP * abs(u)
    columns = []
    for sign in (1.0, -1.0):
        inst.set("m_sec", u + sign * h)
        columns.append(np.array(inst.get(UNKNOWNS)))
    inst.set("m_sec", u)
    differences = (columns[0] - columns[1]) / (2 * h)
    seeded = directional(inst, UNKNOWNS, ["m_sec"], [1.0])
    assert np.all(relative_columns(seeded, differences) <= 1e-5), (seeded, differences)
    # A seed over two knowns is the sum of their columns.
    both = directional(inst, ["cond.dPdt"], ["cond.P", "m_sec"], [2.0, 0.5])
    single = directional(inst, ["cond.dPdt"], ["cond.P"], [1.0])[0], directional(inst, ["cond.dPdt"], ["m_sec"], [1.0])[0]
    assert abs(both[0] - (2.0 * single[0] + 0.5 * single[1])) <= 1e-4 * abs(both[0])
    inst.free()


@pytest.mark.parametrize("version", VERSIONS)
def test_co_simulation_output_sensitivity_to_the_input(version):
    inst = Instance(fmu_file(f"air_fmi{version}.fmu"), kind="cs").start(stop_time=300.0)
    inst.step(0.0, 1.0)
    # The condensing pressure is a state: no direct feedthrough from the air flow.
    assert directional(inst, ["P"], ["m_sec"], [1.0])[0] == 0.0
    d = directional(inst, ["cond.dPdt", "cond.T_sec_out"], ["m_sec"], [1.0])
    assert d[0] < 0.0 and d[1] < 0.0  # more air: the pressure falls, the air leaves cooler
    before = inst.get(["P"])
    inst.step(1.0, 1.0)  # the instance continues as it was
    assert inst.get(["P"]) != before
    with pytest.raises(Exception):
        directional(inst, ["P"], ["cond.alfa2"], [1.0])  # a parameter is no known
    inst.free()
