#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs before the project builds and runs, then the build itself:
#   1. the Debian packages listed in tools/debian-packages (apt-get only for missing ones),
#   2. CoolProp's shared library at Frevalt_files/libCoolProp.so (tools/build_coolprop.sh), and its
#      portable build at Frevalt_files/portable/libCoolProp.so, the one FMUs ship (--portable; not with
#      REFSIM_COOLPROP_LIBRARY, whose library FMUs then ship),
#      plotly.js for the HTML reports in the cache (tools/fetch_plotly.sh), and the FMI headers with
#      a Python environment holding FMPy for the FMU tests (tools/fmi_setup.sh),
#   3. the release build: cmake --preset release && cmake --build --preset release,
#   4. the fast property front end beside CoolProp in Frevalt_files/ (fastprops/install.sh), which the
#      blocks then use in place of CoolProp's own PropsSI; REFSIM_PLAIN_PROPERTIES=1 gives them PropsSI;
#   5. the Python environment build/venv with the refsim package (tools/python_env.sh).
# Safe to run again: with everything in place it only checks and rebuilds what changed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

say() { echo "setup: $*"; }
die() { echo "setup: error: $*" >&2; exit 1; }

# ---- Debian packages ----
mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' tools/debian-packages)
missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
if ((${#missing[@]})); then
    say "installing Debian packages: ${missing[*]}"
    sudo=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null || die "need root (or sudo) to install: ${missing[*]}"
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- CoolProp, and its portable build for FMUs ----
bash tools/build_coolprop.sh
if [[ -n ${REFSIM_COOLPROP_LIBRARY:-} ]]; then
    rm -rf Frevalt_files/portable
else
    bash tools/build_coolprop.sh --portable
fi

# ---- plotly.js, embedded in the HTML reports (refsim report) ----
bash tools/fetch_plotly.sh

# ---- FMI headers and the FMPy environment of the FMU tests (tools/fmi_setup.sh) ----
bash tools/fmi_setup.sh --venv

# ---- the project ----
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --preset release >"$log" 2>&1; then
    cat "$log" >&2
    die "configuring the release build failed"
fi
cmake --build --preset release

# ---- the fast property front end (REFSIM_PLAIN_PROPERTIES=1: CoolProp's own PropsSI; fastprops/README.md) ----
bash fastprops/install.sh build/release

# ---- the Python package in build/venv (tools/python_env.sh) ----
bash tools/python_env.sh
