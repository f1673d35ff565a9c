#!/usr/bin/env bash
# Puts plotly.js, the plotting library `refsim report` embeds in its HTML reports, in the cache:
#   ${REFSIM_CACHE_DIR:-$HOME/.cache/refsim}/plotly-<version>-<sha256 prefix>/plotly.min.js
# where app/refsim_report.py finds it.  The file comes from the plotly wheel on PyPI (pinned version,
# wheel checked against a pinned SHA-256, any other file refused); the wheel is not kept.
#
# Environment:
#   REFSIM_PLOTLY_WHEEL=/path/plotly-7.2.0-py3-none-any.whl  use this copy of the wheel (no download)
#   REFSIM_CACHE_DIR=/path                                   cache folder (default $HOME/.cache/refsim)
set -euo pipefail

PLOTLY_VERSION=7.2.0
PLOTLY_WHEEL=plotly-$PLOTLY_VERSION-py3-none-any.whl
PLOTLY_WHEEL_SHA256=51ed86a5e71b0abfe4df9679a1da0564f9e7e93d5dc7cb35d433256b2cfce854
# plotly.min.js inside that wheel (plotly.js 4.1.1); refsim_report.py checks the same digest.
PLOTLY_JS_SHA256=3b6e15d45dbb7fca5bd2094291e961ddc5472cd887009e6009a56dab668d721f
CACHE_ROOT=${REFSIM_CACHE_DIR:-${HOME:-/tmp}/.cache/refsim}
CACHE_DIR=$CACHE_ROOT/plotly-$PLOTLY_VERSION-${PLOTLY_WHEEL_SHA256:0:12}
TARGET=$CACHE_DIR/plotly.min.js

say() { echo "setup: $*"; }
die() { echo "setup: error: $*" >&2; exit 1; }
# shellcheck source=tools/pinned_download.sh
source "$(dirname "${BASH_SOURCE[0]}")/pinned_download.sh"

if [[ -f $TARGET && $(sha256_of "$TARGET") == "$PLOTLY_JS_SHA256" ]]; then
    exit 0
fi

mkdir -p "$CACHE_DIR"
work=$(mktemp -d "$CACHE_DIR/download.XXXXXX")
trap 'rm -rf "$work"' EXIT

pinned_from_pypi "$work/$PLOTLY_WHEEL" "$PLOTLY_WHEEL_SHA256" "${REFSIM_PLOTLY_WHEEL:-}" \
    "plotly $PLOTLY_VERSION, for the HTML reports," python3 600 --only-binary :all: "plotly==$PLOTLY_VERSION"

# A wheel is a zip file; Python's zipfile reads it without another package.
python3 - "$work/$PLOTLY_WHEEL" "$work" <<'EOF'
import sys, zipfile
wheel, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(wheel) as z:
    for member, name in (("plotly/package_data/plotly.min.js", "plotly.min.js"),
                         ("plotly-7.2.0.dist-info/licenses/LICENSE.txt", "LICENSE.txt")):
        with z.open(member) as src, open(out + "/" + name, "wb") as dst:
            dst.write(src.read())
EOF
actual=$(sha256_of "$work/plotly.min.js")
[[ $actual == "$PLOTLY_JS_SHA256" ]] ||
    die "plotly.min.js in $PLOTLY_WHEEL has SHA-256 $actual, expected $PLOTLY_JS_SHA256"
mv -f "$work/LICENSE.txt" "$CACHE_DIR/LICENSE.txt"
mv -f "$work/plotly.min.js" "$TARGET"  # the rename keeps a half-written file out of sight
say "plotly.js ready in $TARGET"
