#!/usr/bin/env bash
# The Python environment of the tests: build/venv with the pinned packages of tools/python-requirements.txt
# and this clone's refsim package (pip install .).
#
#   - The environment is made afresh when it is missing or the requirements or the interpreter changed;
#     otherwise only the package is installed again.
#   - Wheels come from ${REFSIM_CACHE_DIR:-$HOME/.cache/refsim}/wheels; what is missing there is downloaded
#     from PyPI once (binary wheels only), so later environments need no network.
#   - The package is built with --no-build-isolation by the scikit-build-core and nanobind of the
#     environment, in build/python/: a second install compiles only what changed.  The property library it
#     ships is Frevalt_files/libCoolProp.so, so tools/setup.sh (or tools/build_coolprop.sh) comes first.
#
#   REFSIM_PYTHON=/path/python3   interpreter of the environment (default: Debian's /usr/bin/python3)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

say() { echo "python_env: $*"; }
die() { echo "python_env: error: $*" >&2; exit 1; }

CACHE_DIR=${REFSIM_CACHE_DIR:-$HOME/.cache/refsim}
WHEELS=$CACHE_DIR/wheels
VENV=$ROOT/build/venv
REQUIREMENTS=tools/python-requirements.txt
PYTHON=${REFSIM_PYTHON:-/usr/bin/python3}
[[ -x $PYTHON ]] || PYTHON=$(command -v python3) || die "no python3"
[[ -f Frevalt_files/libCoolProp.so ]] || die "no Frevalt_files/libCoolProp.so: run tools/setup.sh first"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
quietly() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        return 1
    fi
}

stamp="$(sha256sum "$REQUIREMENTS" | cut -c1-16) $("$PYTHON" -c 'import sys; print(sys.version.split()[0])')"
if [[ ! -x $VENV/bin/python || $(cat "$VENV/.refsim-stamp" 2>/dev/null) != "$stamp" ]]; then
    say "making $VENV with $PYTHON"
    rm -rf "$VENV"
    quietly "$PYTHON" -m venv "$VENV" || die "cannot make a virtual environment (Debian: python3-venv)"
    install=("$VENV/bin/pip" install --quiet --disable-pip-version-check --no-compile --no-index
             --find-links "$WHEELS" -r "$REQUIREMENTS")
    if ! "${install[@]}" >/dev/null 2>&1; then
        say "downloading the wheels of $REQUIREMENTS into $WHEELS"
        mkdir -p "$WHEELS"
        (
            flock 9
            quietly "$VENV/bin/pip" download --quiet --disable-pip-version-check --only-binary :all: \
                -d "$WHEELS" -r "$REQUIREMENTS"
        ) 9>"$WHEELS/.lock" || die "downloading the wheels failed"
        quietly "${install[@]}" || die "installing the requirements failed"
    fi
    echo "$stamp" >"$VENV/.refsim-stamp"
fi

say "pip install . (the C++ build in build/python/)"
started=$SECONDS
# The property libraries of Frevalt_files/ (tools/build_wheel.sh may have set others in the shared build
# folder).
quietly "$VENV/bin/pip" install --disable-pip-version-check --no-build-isolation --no-deps --no-index \
    "--config-settings=cmake.define.REFSIM_PYTHON_PROPERTY_LIBRARY=$ROOT/Frevalt_files/libCoolProp.so" \
    --config-settings=cmake.define.REFSIM_PYTHON_COOLPROP_LIBRARY= --force-reinstall . ||
    die "pip install . failed"
say "refsim installed into $VENV in $((SECONDS - started)) s"
