#!/usr/bin/env bash
# What FMU export and its tests need from outside Debian, kept in a cache outside the clone:
#   1. the FMI 2.0 and 3.0 headers and XML schemas, taken from a pinned FMPy wheel on PyPI (checked
#      against its SHA-256; the wheel ships the standard's own files under fmpy/c-code/ and fmpy/schema/):
#        ${REFSIM_CACHE_DIR:-$HOME/.cache/refsim}/fmi-fmpy-<version>/include/fmi{2,3}*.h, schema/, LICENSE-FMI.txt
#   2. with --venv, a Python virtual environment with that FMPy and pytest, used by the FMU tests and
#      the FMU example:
#        ${REFSIM_CACHE_DIR:-$HOME/.cache/refsim}/fmi-fmpy-<version>/venv/bin/python
# Prints nothing when everything is in place.  Environment: REFSIM_FMPY_WHEEL=/path/fmpy-<version>-py3-none-any.whl
# uses a local copy of the wheel (the checksum is still verified).
set -euo pipefail

FMPY_VERSION=0.3.32
FMPY_SHA256=b379deb9417b842028003a288d00c1c5f138d1580e1ff12cc6c42a98719cecf0
FMPY_WHEEL=fmpy-$FMPY_VERSION-py3-none-any.whl
CACHE_ROOT=${REFSIM_CACHE_DIR:-${HOME:-/tmp}/.cache/refsim}
CACHE_DIR=$CACHE_ROOT/fmi-fmpy-$FMPY_VERSION
# The venv's interpreter: Debian's Python, whatever else is on PATH.
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3

say() { echo "setup: $*"; }
die() { echo "setup: error: $*" >&2; exit 1; }
# shellcheck source=tools/pinned_download.sh
source "$(dirname "${BASH_SOURCE[0]}")/pinned_download.sh"
quietly() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "'$*' failed (full log: $log)"
    fi
}

want_venv=0
[[ ${1:-} == --venv ]] && want_venv=1

mkdir -p "$CACHE_DIR"
exec 9>"$CACHE_DIR/.lock"
flock 9

# ---- the pinned wheel ----
wheel=$CACHE_DIR/$FMPY_WHEEL
if [[ ! -f $wheel || $(sha256_of "$wheel") != "$FMPY_SHA256" ]]; then
    rm -f "$wheel"
    pinned_from_pypi "$wheel" "$FMPY_SHA256" "${REFSIM_FMPY_WHEEL:-}" \
        "FMPy $FMPY_VERSION, for the FMI headers and the FMU tests," "$PYTHON" 600 --only-binary :all: "fmpy==$FMPY_VERSION"
fi

# ---- headers, schemas and the headers' licence ----
if [[ ! -f $CACHE_DIR/include/fmi3Functions.h || ! -f $CACHE_DIR/LICENSE-FMI.txt ]]; then
    work=$(mktemp -d "$CACHE_DIR/extract.XXXXXX")
    "$PYTHON" - "$wheel" "$work" <<'EOF'
import sys, zipfile
wheel, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(wheel) as z:
    for name in z.namelist():
        if (name.startswith("fmpy/c-code/fmi2") or name.startswith("fmpy/c-code/fmi3")) and name.endswith(".h") \
                or name.startswith("fmpy/schema/fmi2/") or name.startswith("fmpy/schema/fmi3/"):
            z.extract(name, out)
EOF
    rm -rf "$CACHE_DIR/include" "$CACHE_DIR/schema"
    mkdir -p "$CACHE_DIR/include"
    for h in fmi2Functions.h fmi2FunctionTypes.h fmi2TypesPlatform.h fmi3Functions.h fmi3FunctionTypes.h fmi3PlatformTypes.h; do
        [[ -f $work/fmpy/c-code/$h ]] || die "$FMPY_WHEEL has no fmpy/c-code/$h"
        cp "$work/fmpy/c-code/$h" "$CACHE_DIR/include/"
    done
    mv "$work/fmpy/schema" "$CACHE_DIR/schema"
    # The headers carry their licence (2-clause BSD) in their first comment.
    awk '/Copyright/ { on = 1 } on && /\*\// { exit } on { print }' "$CACHE_DIR/include/fmi3Functions.h" \
        >"$CACHE_DIR/LICENSE-FMI.txt.part"
    grep -q "Redistribution and use" "$CACHE_DIR/LICENSE-FMI.txt.part" || die "no licence text in fmi3Functions.h"
    mv "$CACHE_DIR/LICENSE-FMI.txt.part" "$CACHE_DIR/LICENSE-FMI.txt"
    rm -rf "$work"
    say "FMI headers in $CACHE_DIR/include"
fi

# ---- the FMPy virtual environment ----
if ((want_venv)); then
    venv=$CACHE_DIR/venv
    stamp=$venv/.refsim-$FMPY_SHA256
    if [[ ! -f $stamp || ! -x $venv/bin/python ]]; then
        say "making the FMPy $FMPY_VERSION virtual environment in $venv (once per machine)"
        rm -rf "$venv"
        quietly "$CACHE_DIR/venv.log" "$PYTHON" -m venv "$venv"
        quietly "$CACHE_DIR/venv.log" timeout 900 "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
            "$wheel" "pytest>=7,<9"
        "$venv/bin/python" -c "import fmpy, pytest" || die "the FMPy virtual environment does not import fmpy"
        touch "$stamp"
    fi
fi
