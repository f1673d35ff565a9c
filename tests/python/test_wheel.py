"""The wheel (tools/build_wheel.sh): binaries that need no more than a manylinux_2_28 machine has, a tag
auditwheel agrees with, and the air-cooled example run from a fresh environment in a folder without the
sources, with the same results as the refsim program of the source build.

The wheel is $REFSIM_WHEEL when set (tools/test.sh builds it once per run), else tools/build_wheel.sh
builds it here (quick after tools/python_env.sh: the C++ build is shared).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap
import zipfile

import numpy as np
import pytest

from conftest import EXAMPLES, ROOT

CACHE = pathlib.Path(os.environ.get("REFSIM_CACHE_DIR", pathlib.Path.home() / ".cache" / "refsim"))
POLICY = "manylinux_2_28_x86_64"
# The newest symbol versions of glibc 2.28 and of GCC 8's libstdc++ (what manylinux_2_28 machines have).
NEWEST = {"GLIBC": (2, 28), "GLIBCXX": (3, 4, 25), "CXXABI": (1, 3, 11)}
# What every manylinux_2_28 machine has: glibc's libraries and GCC's unwinder.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1", "libgcc_s.so.1",
                    "ld-linux-x86-64.so.2"}
# CoolProp's library in the wheel is the portable build where set-up makes one (tools/build_coolprop.sh
# --portable, into Frevalt_files/portable/; not when REFSIM_COOLPROP_LIBRARY names a library of one's
# own), else the normal build, which needs the build machine's libstdc++: the checks on it count from
# the first on.
PROPERTY_LIBRARY = re.compile(r"Frevalt_files/libCoolProp(-real)?\.so$")
PROPERTY_LIBRARY_PORTABLE = ("--portable" in (ROOT / "tools" / "build_coolprop.sh").read_text()
                             and not os.environ.get("REFSIM_COOLPROP_LIBRARY"))
# Libraries the package must not load from the machine.
FOREIGN = re.compile(r"lib(matio|sundials_\w+|lapack|blas|gfortran|quadmath|hdf5\w*|zip|fmt)\.so")


@pytest.fixture(scope="module")
def wheel():
    given = os.environ.get("REFSIM_WHEEL")
    if given:
        return pathlib.Path(given)
    done = subprocess.run(["bash", str(ROOT / "tools" / "build_wheel.sh")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return pathlib.Path(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def binaries(wheel, tmp_path_factory):
    folder = tmp_path_factory.mktemp("unpacked")
    with zipfile.ZipFile(wheel) as z:
        z.extractall(folder)
    found = {str(p.relative_to(folder)): p for p in sorted(folder.rglob("*.so*")) if p.is_file()}
    assert any(name.startswith("refsim/_core.") for name in found), sorted(found)
    return found


def _version(text):
    return tuple(int(part) for part in text.split("."))


def portability_problems(library):
    """What `library` needs beyond a manylinux_2_28 machine: symbol versions and libraries."""
    problems = []
    symbols = subprocess.run(["objdump", "-T", str(library)], capture_output=True, text=True, check=True).stdout
    for family, newest in NEWEST.items():
        versions = {_version(v) for v in re.findall(rf"\b{family}_([0-9][0-9.]*[0-9])\b", symbols)}
        too_new = sorted(v for v in versions if v > newest)
        if too_new:
            problems.append(f"{family}_{'.'.join(map(str, too_new[-1]))}")
    dynamic = subprocess.run(["readelf", "-d", str(library)], capture_output=True, text=True, check=True).stdout
    problems += sorted(set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)) - SYSTEM_LIBRARIES)
    return problems


def test_binaries_need_nothing_beyond_manylinux_2_28(binaries):
    problems = {name: portability_problems(path) for name, path in binaries.items()}
    ours = {name: p for name, p in problems.items() if p and not PROPERTY_LIBRARY.search(name)}
    assert not ours, f"binaries that need more than {POLICY} has: {ours}"
    assert {"refsim/plugins/Condenser.so", "refsim/plugins/Frevalt_files/libCoolProp.so"} <= set(binaries)
    properties = {name: p for name, p in problems.items() if p and PROPERTY_LIBRARY.search(name)}
    if properties and not PROPERTY_LIBRARY_PORTABLE:
        pytest.xfail(f"CoolProp in the wheel is not the portable build yet: {properties}")
    assert not properties


def test_the_tag_is_one_auditwheel_agrees_with(wheel):
    shown = subprocess.run([str(pathlib.Path(sys.executable).parent / "auditwheel"), "show", str(wheel)],
                           capture_output=True, text=True)
    assert shown.returncode == 0, shown.stderr
    # The most compatible tag the binaries allow, manylinux_2_Y for the newest glibc symbol 2.Y they need.
    allowed = re.search(r'consistent with the following platform tag: "manylinux_(\d+)_(\d+)_x86_64"',
                        " ".join(shown.stdout.split()))
    qualifies = allowed is not None and tuple(map(int, allowed.groups())) <= NEWEST["GLIBC"]
    assert qualifies == wheel.name.endswith(f"-{POLICY}.whl"), shown.stdout
    if not qualifies and not PROPERTY_LIBRARY_PORTABLE:
        pytest.xfail(f"the wheel is not {POLICY} until CoolProp's portable build is in it:\n{shown.stdout}")
    assert qualifies, shown.stdout


RUN = """
import pathlib, sys
import refsim
assert pathlib.Path(refsim.__file__).is_relative_to(sys.prefix), refsim.__file__
r = refsim.Model("air_cooled_step.json").run(progress=False)
r.save("wheel.csv")
r.save("wheel.mat")
print("\\n".join(sorted({line.split()[-1] for line in open("/proc/self/maps") if ".so" in line})))
"""


def test_the_air_cooled_example_runs_from_a_fresh_environment_as_the_program_does(wheel, program, tmp_path):
    scipy_io = pytest.importorskip("scipy.io")
    # The source build's results, made meanwhile.
    references = [subprocess.Popen([str(program), "run", str(EXAMPLES / "air_cooled_step.json"), "-o",
                                    str(tmp_path / f"program.{suffix}"), "--no-progress"], cwd=ROOT,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                  for suffix in ("csv", "mat")]
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    python = venv / "bin" / "python"
    # The wheel and NumPy (from the cache of tools/python_env.sh: no network).
    subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--disable-pip-version-check", "--no-index",
                    "--find-links", str(CACHE / "wheels"), str(wheel)], check=True)
    work = tmp_path / "elsewhere"
    work.mkdir()
    shutil.copy(EXAMPLES / "air_cooled_step.json", work)
    # A bare environment: nothing of the sources on any search path.
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "LANG": "C.UTF-8"}
    done = subprocess.run([str(python), "-c", textwrap.dedent(RUN)], cwd=work, env=env, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    loaded = done.stdout.split()
    assert not [lib for lib in loaded if FOREIGN.search(lib) or lib.startswith(str(ROOT))], loaded
    assert any(lib.startswith(str(venv)) and "libCoolProp" in lib for lib in loaded), loaded

    for reference in references:
        assert reference.wait() == 0, reference.stderr.read()
    assert (work / "wheel.csv").read_bytes() == (tmp_path / "program.csv").read_bytes()
    ours, theirs = scipy_io.loadmat(work / "wheel.mat"), scipy_io.loadmat(tmp_path / "program.mat")
    variables = sorted(k for k in theirs if not k.startswith("__"))
    assert sorted(k for k in ours if not k.startswith("__")) == variables and "cond_P" in variables
    for name in variables:
        if name == "signal_names":
            assert ours[name].tolist() == theirs[name].tolist()
        else:
            assert ours[name].shape == theirs[name].shape and np.array_equal(ours[name], theirs[name]), name
