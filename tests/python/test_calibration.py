"""The calibration example recovers the coefficients that made its measurements."""

import importlib
import re
import sys

from conftest import EXAMPLES


def test_calibration_recovers_the_coefficients_within_two_percent(elsewhere, capsys):
    sys.path.insert(0, str(EXAMPLES / "calibration"))
    try:
        calibrate = importlib.import_module("calibrate")
    finally:
        sys.path.pop(0)
    assert calibrate.main(["--workers", "4", "--plot", str(elsewhere / "fit.png")]) == 0
    printed = capsys.readouterr().out
    found = dict(re.findall(r"(cond\.alfa\d): \S+ -> (\S+) ", printed))
    assert list(found) == calibrate.NAMES, printed
    for name, known in zip(calibrate.NAMES, calibrate.KNOWN):
        assert abs(float(found[name]) - known) <= 0.02 * known, printed
    assert (elsewhere / "fit.png").stat().st_size > 10000
