#!/usr/bin/env bash
# Puts CoolProp's shared library at Frevalt_files/libCoolProp.so in the project root, where the blocks
# open it at run time.
#
# By default the library is CoolProp 6.6.0 built from its official source release on PyPI (checked
# against a pinned SHA-256) with tools/coolprop/CMakeLists.txt, and kept in a cache outside the clone:
#   ${REFSIM_CACHE_DIR:-$HOME/.cache/refsim}/coolprop-6.6.0-<sha256 prefix>-r<recipe>/libCoolProp.so
# so that later runs on the same machine only copy it.
#
# Environment:
#   REFSIM_COOLPROP_LIBRARY=/path/libCoolProp.so  use this CoolProp shared library instead (linked, not built)
#   REFSIM_COOLPROP_SOURCE=/path/CoolProp-6.6.0.tar.gz  use this copy of the source release (no download)
#   REFSIM_CACHE_DIR=/path                       cache folder (default $HOME/.cache/refsim)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COOLPROP_VERSION=6.6.0
COOLPROP_SHA256=cf6fad704b3ae00f4df309cfd1e2ee48d155886b569a73f2cc38a57eda463082
COOLPROP_TARBALL=CoolProp-${COOLPROP_VERSION}.tar.gz
CACHE_ROOT=${REFSIM_CACHE_DIR:-${HOME:-/tmp}/.cache/refsim}
# Raised whenever tools/coolprop/CMakeLists.txt changes what it builds, so that caches rebuild once.
COOLPROP_RECIPE=2
CACHE_DIR=$CACHE_ROOT/coolprop-$COOLPROP_VERSION-${COOLPROP_SHA256:0:12}-r$COOLPROP_RECIPE
TARGET=$ROOT/Frevalt_files/libCoolProp.so

say() { echo "setup: $*"; }
die() { echo "setup: error: $*" >&2; exit 1; }

# True when $1 is a shared library that defines the C entry point PropsSI (a C++-mangled one does not count).
exports_symbols() {
    local lib=$1 symbol
    shift
    local defined
    defined=$(nm -D --defined-only "$lib" 2>/dev/null | awk '$2 == "T" || $2 == "W" || $2 == "i" { print $3 }') || return 1
    for symbol in "$@"; do
        grep -qx -- "$symbol" <<<"$defined" || return 1
    done
}

sha256_of() { sha256sum "$1" | awk '{ print $1 }'; }

# Runs a command with its output in a log; shows the log only when the command fails.
quietly() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        die "'$*' failed (full log: $log)"
    fi
}

# Copies $1 to $TARGET unless it is already there; the rename keeps a half-written file out of sight.
install_copy() {
    local source=$1
    mkdir -p "$ROOT/Frevalt_files"
    if [[ -f $TARGET && ! -L $TARGET ]] && cmp -s "$source" "$TARGET"; then
        return 0
    fi
    cp "$source" "$TARGET.tmp.$$"
    mv -f "$TARGET.tmp.$$" "$TARGET"
    say "installed $TARGET"
}

install_link() {
    local source=$1
    mkdir -p "$ROOT/Frevalt_files"
    if [[ -L $TARGET && $(readlink "$TARGET") == "$source" ]]; then
        return 0
    fi
    ln -sfn "$source" "$TARGET.tmp.$$"
    mv -fT "$TARGET.tmp.$$" "$TARGET"
    say "linked $TARGET -> $source"
}

# ---- a library the user already has ----
if [[ -n ${REFSIM_COOLPROP_LIBRARY:-} ]]; then
    lib=$(realpath -e -- "$REFSIM_COOLPROP_LIBRARY" 2>/dev/null) ||
        die "REFSIM_COOLPROP_LIBRARY=$REFSIM_COOLPROP_LIBRARY: no such file"
    exports_symbols "$lib" PropsSI ||
        die "REFSIM_COOLPROP_LIBRARY=$REFSIM_COOLPROP_LIBRARY does not export PropsSI with C linkage (was CoolProp built with COOLPROP_LIB?)"
    install_link "$lib"
    exit 0
fi

# ---- the pinned source release, built once per machine ----
mkdir -p "$CACHE_DIR"
exec 9>"$CACHE_DIR/.lock"
flock 9  # one build at a time; a second caller waits and then finds the cached library

if [[ -f $CACHE_DIR/libCoolProp.so ]] && exports_symbols "$CACHE_DIR/libCoolProp.so" PropsSI; then
    install_copy "$CACHE_DIR/libCoolProp.so"
    exit 0
fi

tarball=$CACHE_DIR/$COOLPROP_TARBALL
if [[ ! -f $tarball || $(sha256_of "$tarball") != "$COOLPROP_SHA256" ]]; then
    rm -f "$tarball"
    if [[ -n ${REFSIM_COOLPROP_SOURCE:-} ]]; then
        [[ -f $REFSIM_COOLPROP_SOURCE ]] || die "REFSIM_COOLPROP_SOURCE=$REFSIM_COOLPROP_SOURCE: no such file"
        cp "$REFSIM_COOLPROP_SOURCE" "$tarball.part"
    else
        say "downloading the CoolProp $COOLPROP_VERSION source release from PyPI"
        download=$(mktemp -d "$CACHE_DIR/download.XXXXXX")
        # --no-binary for coolprop alone: the build requirements pip consults may come as wheels.
        quietly "$CACHE_DIR/download.log" timeout 900 python3 -m pip download --quiet --disable-pip-version-check \
            --no-deps --no-binary coolprop "coolprop==$COOLPROP_VERSION" -d "$download"
        [[ -f $download/$COOLPROP_TARBALL ]] || die "pip did not deliver $COOLPROP_TARBALL (see $CACHE_DIR/download.log)"
        mv "$download/$COOLPROP_TARBALL" "$tarball.part"
        rm -rf "$download"
    fi
    actual=$(sha256_of "$tarball.part")
    if [[ $actual != "$COOLPROP_SHA256" ]]; then
        rm -f "$tarball.part"
        die "$COOLPROP_TARBALL has SHA-256 $actual, expected $COOLPROP_SHA256; refusing to build it"
    fi
    mv "$tarball.part" "$tarball"
fi

jobs=$(nproc 2>/dev/null || echo 2)
say "building CoolProp $COOLPROP_VERSION with $jobs jobs (once per machine; a few minutes)"
start=$SECONDS
work=$(mktemp -d "$CACHE_DIR/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
source_dir=$work/CoolProp-$COOLPROP_VERSION
quietly "$CACHE_DIR/configure.log" cmake -S "$ROOT/tools/coolprop" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCOOLPROP_SOURCE_DIR="$source_dir"
quietly "$CACHE_DIR/build.log" cmake --build "$work/build" --parallel "$jobs"
built=$work/build/libCoolProp.so
exports_symbols "$built" PropsSI get_global_param_string AbstractState_factory AbstractState_update \
    AbstractState_keyed_output || die "the built library lacks the C entry points (see $CACHE_DIR/build.log)"
cp "$built" "$CACHE_DIR/libCoolProp.so.part"
mv -f "$CACHE_DIR/libCoolProp.so.part" "$CACHE_DIR/libCoolProp.so"
say "built CoolProp in $((SECONDS - start)) s: $CACHE_DIR/libCoolProp.so"
install_copy "$CACHE_DIR/libCoolProp.so"
