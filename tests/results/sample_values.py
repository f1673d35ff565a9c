"""The values write_sample_results writes, computed the same way."""

NAMES = ["cond.P", "cond.P_out", "cond.L1_used", "cond.L2", "cond.L3", "cond.Q1", "cond.Q2", "cond.Q3",
         "cond.Q_total", "cond.dT_sub", "cond.T_sec_out", "cond.T_out", "cond.mode", "odd,name", "cond.y0[3]",
         "evap.\u0394T\u2081"]
ROWS = 40


def expected():
    """(times, {signal: values})"""
    times = [r * 0.5 for r in range(ROWS)]
    columns = {name: [t * float(c + 1) - 3.0 for t in times] for c, name in enumerate(NAMES)}
    specials = {1: float("nan"), 2: float("inf"), 3: float("-inf"), 4: 5e-324, 5: 1.0 / 3.0}
    for r, v in specials.items():
        columns["cond.P"][r] = v
    return times, columns


def same(a, b):
    import math
    import struct
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return struct.pack("<d", a) == struct.pack("<d", b)
