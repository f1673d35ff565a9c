"""Shared fixtures of the Python package's tests (run by tools/test.sh in build/venv)."""

import json
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
PROGRAM = pathlib.Path(os.environ.get("REFSIM_PROGRAM", ROOT / "build" / "release" / "bin" / "refsim"))


@pytest.fixture
def elsewhere(tmp_path, monkeypatch):
    """A working folder without Frevalt_files/: the package must find its own property library."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture(scope="session")
def program():
    if not PROGRAM.is_file():
        pytest.fail(f"no {PROGRAM}: run tools/setup.sh (the release build) first")
    return PROGRAM


def run_program(program, *args, cwd=ROOT):
    return subprocess.run([str(program), *map(str, args)], cwd=cwd, capture_output=True, text=True, check=True)


def short_air_cooled(stop_time=10.0, step_time=5.0):
    """The air-cooled example shortened: the air-flow step at step_time, the run to stop_time."""
    model = json.loads((EXAMPLES / "air_cooled_step.json").read_text())
    model["stop_time"] = stop_time
    model["blocks"]["m_sec"]["time"] = step_time
    del model["output"]["file"]
    return model
