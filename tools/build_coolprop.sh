#!/usr/bin/env bash
# Puts CoolProp's shared library at Frevalt_files/libCoolProp.so in the project root, where the blocks
# (or the property front end, see fastprops/install.sh) open it at run time.
#
# By default the library is CoolProp 7.2.0 built from its official source release on PyPI (checked
# against a pinned SHA-256) with its own CMake build, and kept in a cache outside the clone:
#   ${REFSIM_CACHE_DIR:-$HOME/.cache/refsim}/coolprop-7.2.0-<sha256 prefix>-<recipe>/libCoolProp.so
# so that later runs on the same machine only copy it.  6.6.0, the version before, stays one setting away
# (REFSIM_COOLPROP_VERSION=6.6.0; built with tools/coolprop/CMakeLists.txt, its release has no CMake build).
#
#   bash tools/build_coolprop.sh              build if needed, install at Frevalt_files/libCoolProp.so
#   bash tools/build_coolprop.sh --cache-only build if needed, print the cached library's path, install nothing
#   bash tools/build_coolprop.sh --portable [--cache-only]
#       the same release built portable, for what is shipped to other machines (FMUs, the Python wheel):
#       it loads on x86-64 Linux with glibc 2.28 or newer and needs no libstdc++ there, as the project's
#       own shipped binaries (cmake/portable_binary.cmake): every source binds glibc as cmake/glibc_2_28.h
#       says (forced in), libstdc++ is linked in statically with its symbols kept private, and
#       cmake/glibc_compat.c and cmake/static_libstdcxx_pool.cpp are linked in.  Cached beside the other
#       build (folder name ending in -portable), installed at Frevalt_files/portable/libCoolProp.so, where
#       refsim fmu takes it from; --cache-only prints its cached path.  The programs and the tests keep
#       the plain build: a static libstdc++ inside a library that is opened at run time is what the
#       sanitizer builds' leak checker cannot cope with.
#
# Environment:
#   REFSIM_COOLPROP_VERSION=7.2.0|6.6.0           which pinned release (default 7.2.0)
#   REFSIM_COOLPROP_LIBRARY=/path/libCoolProp.so  use this CoolProp shared library instead (linked, not built)
#   REFSIM_COOLPROP_SOURCE=/path/coolprop-x.y.z.tar.gz  use this copy of the source release (no download)
#   REFSIM_CACHE_DIR=/path                       cache folder (default $HOME/.cache/refsim)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COOLPROP_VERSION=${REFSIM_COOLPROP_VERSION:-7.2.0}
case $COOLPROP_VERSION in
    7.2.0)
        COOLPROP_SHA256=b1e205d67e7f4f38e26d2ed0abb815e7a0f643b069407c238f3d1b3631791b75
        COOLPROP_TARBALL=coolprop-7.2.0.tar.gz
        ;;
    6.6.0)
        COOLPROP_SHA256=cf6fad704b3ae00f4df309cfd1e2ee48d155886b569a73f2cc38a57eda463082
        COOLPROP_TARBALL=CoolProp-6.6.0.tar.gz
        ;;
    *)
        echo "setup: error: REFSIM_COOLPROP_VERSION=$COOLPROP_VERSION: the pinned releases are 7.2.0 and 6.6.0" >&2
        exit 1
        ;;
esac
say() { echo "setup: $*" >&2; }
die() { echo "setup: error: $*" >&2; exit 1; }

CACHE_ONLY=0
PORTABLE=0
for arg in "$@"; do
    case $arg in
        --cache-only) CACHE_ONLY=1 ;;
        --portable) PORTABLE=1 ;;
        *) die "unknown argument '$arg' (usage: tools/build_coolprop.sh [--portable] [--cache-only])" ;;
    esac
done
# CoolProp's own build for 7.x, with the patches in tools/coolprop/<version>-*.patch and
# LAZY_LOAD_SUPERANCILLARIES: each fluid's saturation superancillaries are built when the fluid is first
# used (the patch makes that happen once per fluid, in CoolProp's fluid library) instead of every fluid's
# at the first query of any, which is 1.2 s of its 1.6 s start-up here.  The values are the same.
# A second patch parses each fluid of the embedded library when it is first asked for, instead of all of
# them (and a text copy of each) at the first query: start-up falls from 0.24 s to 0.11 s and memory from
# 98 to 60 MiB; every value is the same, only what is built when changes.  The patches apply in name order.
# -fno-gnu-unique: two copies of the library in one process (two FMUs, each carrying its own) must not
# bind each other's function-local statics, or both run their destructors over the same objects at exit.
COOLPROP_FLAGS=(-DCOOLPROP_SHARED_LIBRARY=ON "-DCMAKE_CXX_FLAGS=-DLAZY_LOAD_SUPERANCILLARIES -fno-gnu-unique")
# The portable build's additions; @PORTABLE@ is the folder holding the copies of PORTABLE_FILES made for
# the build and their objects.  The recipe hashes the flags as written and the files' contents.
PORTABLE_FILES=()
PORTABLE_FLAGS=()
if ((PORTABLE)); then
    PORTABLE_FILES=("$ROOT/cmake/glibc_2_28.h" "$ROOT/cmake/glibc_compat.c" "$ROOT/cmake/static_libstdcxx_pool.cpp")
    portable_include="-include @PORTABLE@/glibc_2_28.h"
    PORTABLE_FLAGS=("-DCMAKE_C_FLAGS=$portable_include"
        "-DCMAKE_SHARED_LINKER_FLAGS=-static-libstdc++ -Wl,--exclude-libs,ALL @PORTABLE@/glibc_compat.o @PORTABLE@/static_libstdcxx_pool.o")
    if [[ $COOLPROP_VERSION == 6.* ]]; then
        PORTABLE_FLAGS+=("-DCMAKE_CXX_FLAGS=$portable_include")
    else
        COOLPROP_FLAGS[1]+=" $portable_include"
    fi
fi
shopt -s nullglob
COOLPROP_PATCHES=("$ROOT/tools/coolprop/$COOLPROP_VERSION-"*.patch)
shopt -u nullglob
CACHE_ROOT=${REFSIM_CACHE_DIR:-${HOME:-/tmp}/.cache/refsim}
CACHE_DIR=$CACHE_ROOT/coolprop-$COOLPROP_VERSION-${COOLPROP_SHA256:0:12}
if [[ $COOLPROP_VERSION == 6.* ]]; then
    # Raised whenever tools/coolprop/CMakeLists.txt changes what it builds, so that caches rebuild once.
    COOLPROP_RECIPE=2
    CACHE_DIR+=-r$COOLPROP_RECIPE
    if ((PORTABLE)); then
        recipe=$( (printf '%s\n' "${PORTABLE_FLAGS[@]}"; cat "${PORTABLE_FILES[@]}") | sha256sum)
        CACHE_DIR+=-${recipe:0:8}
    fi
else
    # A change of the patches or the flags is a new library: its own cache folder.
    recipe=$( (printf '%s\n' "${COOLPROP_FLAGS[@]}"; cat "${COOLPROP_PATCHES[@]}" /dev/null
               if ((PORTABLE)); then printf '%s\n' "${PORTABLE_FLAGS[@]}"; cat "${PORTABLE_FILES[@]}"; fi) | sha256sum)
    CACHE_DIR+=-${recipe:0:8}
fi
TARGET=$ROOT/Frevalt_files/libCoolProp.so
if ((PORTABLE)); then
    CACHE_DIR+=-portable
    TARGET=$ROOT/Frevalt_files/portable/libCoolProp.so
fi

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

# shellcheck source=tools/pinned_download.sh
source "$ROOT/tools/pinned_download.sh"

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
    mkdir -p "$(dirname "$TARGET")"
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
if [[ -n ${REFSIM_COOLPROP_LIBRARY:-} ]] && ((PORTABLE)); then
    die "REFSIM_COOLPROP_LIBRARY is set: the portable build is of the pinned release only (FMUs then ship the library given)"
fi
if [[ -n ${REFSIM_COOLPROP_LIBRARY:-} ]] && ((CACHE_ONLY == 0)); then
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

# The cached library, installed (or, with --cache-only, named).
finish() {
    if ((CACHE_ONLY)); then
        echo "$CACHE_DIR/libCoolProp.so"
    else
        install_copy "$CACHE_DIR/libCoolProp.so"
    fi
}

if [[ -f $CACHE_DIR/libCoolProp.so ]] && exports_symbols "$CACHE_DIR/libCoolProp.so" PropsSI; then
    finish
    exit 0
fi

tarball=$CACHE_DIR/$COOLPROP_TARBALL
if [[ ! -f $tarball || $(sha256_of "$tarball") != "$COOLPROP_SHA256" ]]; then
    rm -f "$tarball"
    # A copy another build of the release (the portable one, an earlier recipe) downloaded serves too.
    for other in "$CACHE_ROOT/coolprop-$COOLPROP_VERSION-${COOLPROP_SHA256:0:12}"*/"$COOLPROP_TARBALL"; do
        if [[ -f $other && $(sha256_of "$other") == "$COOLPROP_SHA256" ]]; then
            cp "$other" "$tarball.part" && mv -f "$tarball.part" "$tarball"
            break
        fi
    done
fi
if [[ ! -f $tarball || $(sha256_of "$tarball") != "$COOLPROP_SHA256" ]]; then
    rm -f "$tarball"
    # --no-binary for coolprop alone: the build requirements pip consults may come as wheels.
    pinned_from_pypi "$tarball" "$COOLPROP_SHA256" "${REFSIM_COOLPROP_SOURCE:-}" \
        "the CoolProp $COOLPROP_VERSION source release" python3 900 --no-binary coolprop "coolprop==$COOLPROP_VERSION"
fi

# CMAKE_BUILD_PARALLEL_LEVEL, when set, bounds the jobs (a machine shared with other builds).
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
kind=""
((PORTABLE)) && kind="portable "
say "building ${kind}CoolProp $COOLPROP_VERSION with $jobs jobs (once per machine; a few minutes)"
start=$SECONDS
work=$(mktemp -d "$CACHE_DIR/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
portable=$work/portable
if ((PORTABLE)); then
    mkdir -p "$portable"
    cp "${PORTABLE_FILES[@]}" "$portable/"
    quietly "$CACHE_DIR/compat.log" cc -O2 -fPIC -DREFSIM_GLIBC_COMPAT_SOURCE -c "$portable/glibc_compat.c" \
        -o "$portable/glibc_compat.o"
    quietly "$CACHE_DIR/compat.log" c++ -O2 -fPIC -c "$portable/static_libstdcxx_pool.cpp" \
        -o "$portable/static_libstdcxx_pool.o"
fi
COOLPROP_FLAGS=("${COOLPROP_FLAGS[@]//@PORTABLE@/$portable}")
PORTABLE_FLAGS=("${PORTABLE_FLAGS[@]//@PORTABLE@/$portable}")
if [[ $COOLPROP_VERSION == 6.* ]]; then
    source_dir=$work/CoolProp-$COOLPROP_VERSION
    quietly "$CACHE_DIR/configure.log" cmake -S "$ROOT/tools/coolprop" -B "$work/build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCOOLPROP_SOURCE_DIR="$source_dir" "${PORTABLE_FLAGS[@]}"
else
    # CoolProp's own build; it generates its headers with Python and unpacks the boost it carries.
    source_dir=$work/coolprop-$COOLPROP_VERSION
    for patch in "${COOLPROP_PATCHES[@]}"; do
        # git apply as a plain patch tool: the ceiling keeps it from taking a repository around the cache
        # for the tree to patch.
        (cd "$source_dir" && GIT_CEILING_DIRECTORIES=$work git apply "$patch") || die "cannot apply $patch"
    done
    quietly "$CACHE_DIR/configure.log" cmake -S "$source_dir" -B "$work/build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release "${COOLPROP_FLAGS[@]}" "${PORTABLE_FLAGS[@]}" \
        -DPython_EXECUTABLE="$(command -v python3)" -Wno-dev
fi
quietly "$CACHE_DIR/build.log" cmake --build "$work/build" --parallel "$jobs"
built=$(realpath -e "$work/build/libCoolProp.so")
exports_symbols "$built" PropsSI get_global_param_string AbstractState_factory AbstractState_update \
    AbstractState_keyed_output || die "the built library lacks the C entry points (see $CACHE_DIR/build.log)"
cp "$built" "$CACHE_DIR/libCoolProp.so.part"
mv -f "$CACHE_DIR/libCoolProp.so.part" "$CACHE_DIR/libCoolProp.so"
say "built CoolProp in $((SECONDS - start)) s: $CACHE_DIR/libCoolProp.so"
finish
