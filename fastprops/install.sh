#!/usr/bin/env bash
# Installs the fast property front end beside CoolProp in Frevalt_files/ and chooses which of the two the
# blocks open:
#   Frevalt_files/libCoolProp-real.so  CoolProp itself (what tools/build_coolprop.sh put at libCoolProp.so)
#   Frevalt_files/libCoolProp-fast.so  the front end, from <build>/lib/libCoolProp-fast.so
#   Frevalt_files/libCoolProp.so       what the blocks open: a link to the front end (which then opens
#                                      libCoolProp-real.so), or with REFSIM_PLAIN_PROPERTIES=1 CoolProp itself
#
#   bash fastprops/install.sh [build folder, default build/release]
# tools/setup.sh runs it after the build; running it again with or without REFSIM_PLAIN_PROPERTIES=1
# switches between the two.  (REFSIM_FAST_PROPERTIES=0, the switch's earlier spelling, means plain too.)
# Frevalt_files/portable/, the portable CoolProp that FMUs ship (tools/build_coolprop.sh --portable), gets
# the same three files when it is there, each a file of its own (the front end, release-built, is
# portable too): the folder is complete in itself.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-build/release}
[[ $BUILD == /* ]] || BUILD=$ROOT/$BUILD
BUILT=$BUILD/lib/libCoolProp-fast.so

say() { echo "setup: $*"; }
die() { echo "setup: error: $*" >&2; exit 1; }

# True when $1 defines every one of the C symbols that follow.
defines() {
    local lib=$1 symbol defined
    shift
    defined=$(nm -D --defined-only "$lib" 2>/dev/null | awk '$2 == "T" || $2 == "W" || $2 == "i" { print $3 }') || return 1
    for symbol in "$@"; do
        grep -qx -- "$symbol" <<<"$defined" || return 1
    done
}
is_coolprop() { defines "$1" PropsSI AbstractState_factory AbstractState_update AbstractState_keyed_output; }

# Puts a copy of (or, for a link, the same link as) $1 at $2, unless it is already there.
place() {
    local source=$1 dest=$2
    if [[ -L $source ]]; then
        [[ -L $dest && $(readlink "$dest") == "$(readlink "$source")" ]] && return 0
        cp -P "$source" "$dest.tmp.$$"
    else
        [[ -f $dest && ! -L $dest ]] && cmp -s "$source" "$dest" && return 0
        cp "$source" "$dest.tmp.$$"
    fi
    mv -fT "$dest.tmp.$$" "$dest"
}

# The front end beside CoolProp in the folder $1, and the switch there.
install_in() {
    local FILES=$1
    local TARGET=$FILES/libCoolProp.so REAL=$FILES/libCoolProp-real.so FAST=$FILES/libCoolProp-fast.so plain
    [[ -e $TARGET ]] || die "$TARGET is missing; run tools/setup.sh"

    # ---- CoolProp itself, under the name the front end looks for ----
    if is_coolprop "$TARGET"; then
        place "$TARGET" "$REAL"
    elif ! [[ -e $REAL ]] || ! is_coolprop "$REAL"; then
        die "$TARGET is not CoolProp and $REAL is missing; run tools/setup.sh"
    fi

    # ---- the front end ----
    if [[ -f $BUILT ]]; then
        defines "$BUILT" PropsSI get_global_param_string || die "$BUILT does not export PropsSI"
        place "$BUILT" "$FAST"
    fi

    # ---- the switch ----
    plain=0
    [[ ${REFSIM_PLAIN_PROPERTIES:-0} == 1 || ${REFSIM_FAST_PROPERTIES:-1} == 0 ]] && plain=1
    if ((plain == 0)); then
        [[ -f $FAST ]] || die "the front end is not built ($BUILT is missing); build it, or set REFSIM_PLAIN_PROPERTIES=1"
        if ! [[ -L $TARGET && $(readlink "$TARGET") == libCoolProp-fast.so ]]; then
            ln -sfn libCoolProp-fast.so "$TARGET.tmp.$$"
            mv -fT "$TARGET.tmp.$$" "$TARGET"
        fi
        say "the blocks use the fast property front end: $TARGET -> libCoolProp-fast.so -> libCoolProp-real.so"
    elif ! is_coolprop "$TARGET"; then
        place "$REAL" "$TARGET"
        say "the blocks use CoolProp's own PropsSI (REFSIM_PLAIN_PROPERTIES=1): $TARGET"
    fi
}

install_in "$ROOT/Frevalt_files"
if [[ -e $ROOT/Frevalt_files/portable/libCoolProp.so ]]; then
    install_in "$ROOT/Frevalt_files/portable"
fi
