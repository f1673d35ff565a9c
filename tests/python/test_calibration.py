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
    published = (EXAMPLES / "calibration" / "fit.png").read_bytes()
    assert calibrate.main(["--workers", "4", "--plot", str(elsewhere / "fit.png")]) == 0
    printed = capsys.readouterr().out
    assert (EXAMPLES / "calibration" / "fit.png").read_bytes() == published  # the tracked figure stays
    # The figures of the summary are those the run printed.
    written = (elsewhere / "calibration-out" / "summary.md").read_text()
    counts = re.search(r"\((\d+) residual and (\d+) Jacobian evaluations, (\d+) runs, ([\d.]+) s\)", printed)
    assert f"- {counts[1]} residual and {counts[2]} Jacobian evaluations, {counts[3]} runs" in written
    assert f"- {counts[4]} s of wall time on 4 local worker processes" in written
    found = dict(re.findall(r"(cond\.alfa\d): \S+ -> (\S+) ", printed))
    assert list(found) == calibrate.NAMES, printed
    for name, known in zip(calibrate.NAMES, calibrate.KNOWN):
        assert abs(float(found[name]) - known) <= 0.02 * known, printed
        assert f"| `{name}` | " in written and f" | {found[name]} | " in written
    assert (elsewhere / "fit.png").stat().st_size > 10000
