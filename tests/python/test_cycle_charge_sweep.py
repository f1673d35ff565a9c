"""The whole cycle swept over its refrigerant charge: five initial inventories of the condenser's liquid on
the local process pool, each run returning its subcooling and superheat at the end."""

import math

import refsim
from conftest import EXAMPLES

# The condenser's initial subcooled length sets how much liquid, and so how much refrigerant, the cycle
# holds; the middle one is the example's own steady state.
OUTPUTS = ["cond.dT_sub", "evap.superheat", "cond.P", "evap.P"]


def test_charge_sweep_on_the_local_pool(elsewhere):
    model = refsim.Model(EXAMPLES / "cycle_r134a.json")
    liquid = [0.10, 0.12, model["cond.Condenser_L3_inicial"], 0.16, 0.18]
    # 90 s at the nominal inputs: the fan, speed and setpoint changes start at 100 s.
    table = refsim.sweep(model, {"cond.Condenser_L3_inicial": liquid}, outputs=OUTPUTS, workers=5,
                         stop_time=90.0, progress=False)
    assert len(table) == 5 and table.errors == []
    subcooling, superheat = list(table["cond.dT_sub"]), list(table["evap.superheat"])
    assert all(math.isfinite(v) for v in subcooling + superheat)
    # More charge, more liquid held back in the condenser: the subcooling and the condensing pressure rise.
    assert subcooling == sorted(subcooling) and subcooling[0] < subcooling[-1] - 1.0
    assert list(table["cond.P"]) == sorted(table["cond.P"])
    # The controller holds the superheat whatever the charge; the example's own charge stays where it starts.
    assert all(abs(s - 10.0) < 1.0 for s in superheat), superheat
    assert abs(table["cond.dT_sub"][2] - 7.2448) < 0.01 and abs(table["evap.superheat"][2] - 10.0) < 1e-3
