"""The user guide's Python example as a script: with and without the __main__ guard, from a file and fed on
standard input; and a pool of the caller's that re-runs an unguarded script says why in one line."""

import os
import re
import subprocess
import sys

import pytest

from conftest import EXAMPLES, ROOT


def readme_example():
    text = (ROOT / "docs" / "python.md").read_text()
    code = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    return code.replace('"examples/air_cooled_step.json"', repr(str(EXAMPLES / "air_cooled_step.json")))


def unguarded(code, stop_time):
    """The example's body at the script's top level, runs cut to stop_time."""
    body = code.split("def main():\n", 1)[1].split('\n\nif __name__ == "__main__"', 1)[0]
    lines = [line[4:] if line.startswith("    ") else line for line in body.splitlines()]
    head = code.split("def main():\n", 1)[0]
    text = head + "\n".join(lines) + "\n"
    return text.replace("series=True)", f"series=True, stop_time={stop_time})")


def run_script(code, folder, on_stdin):
    env = dict(os.environ, MPLBACKEND="Agg")
    code += "\nprint('curves', len(plt.gca().get_lines()))\n"
    if on_stdin:
        return subprocess.run([sys.executable, "-"], input=code, cwd=folder, env=env, capture_output=True,
                              text=True, timeout=300)
    (folder / "example.py").write_text(code)
    return subprocess.run([sys.executable, "example.py"], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=300)


def test_readme_example_as_a_script_gives_its_four_curves(tmp_path):
    done = run_script(readme_example(), tmp_path, on_stdin=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == "curves 4" and done.stderr == ""
    assert (tmp_path / "fan_speeds.png").stat().st_size > 10000


@pytest.mark.parametrize("guarded, on_stdin", [(False, False), (True, True), (False, True)])
def test_example_runs_unguarded_and_fed_on_stdin(tmp_path, guarded, on_stdin):
    # The workers never import the main script: no guard needed, and a script on stdin (which cannot be
    # imported) works too.
    code = readme_example().replace("series=True)", "series=True, stop_time=20.0)") if guarded \
        else unguarded(readme_example(), 20.0)
    done = run_script(code, tmp_path, on_stdin)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == "curves 4" and done.stderr == ""


OWN_SPAWN_POOL = """
import concurrent.futures, multiprocessing, refsim
pool = concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn"))
m = refsim.Model({model!r})
refsim.sweep(m, {{"m_sec.after": [0.36, 0.40]}}, client=pool, stop_time=2.0, progress=False)
"""


def test_a_spawn_pool_of_the_callers_re_running_an_unguarded_script_says_so(tmp_path):
    (tmp_path / "own_pool.py").write_text(OWN_SPAWN_POOL.format(model=str(EXAMPLES / "air_cooled_step.json")))
    done = subprocess.run([sys.executable, "own_pool.py"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode != 0
    said = [line for line in done.stderr.splitlines() if line.startswith("refsim: ")]
    assert said and all("`if __name__ == \"__main__\":`" in line for line in said), done.stderr
    # The parent's failure is one refsim error naming the lost worker, not a run that "went well".
    assert "refsim.SweepError" in done.stderr and "ended unexpectedly" in done.stderr
