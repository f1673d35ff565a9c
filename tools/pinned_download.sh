# Sourced by the set-up scripts: one file from PyPI, pinned by its SHA-256.  The caller defines say and die.
#
#   pinned_from_pypi FILE SHA256 LOCAL_COPY WHAT PYTHON TIMEOUT PIP_ARGS...
#
# puts the file named basename(FILE) at FILE: copied from LOCAL_COPY when that is set (offline set-ups),
# else fetched with `PYTHON -m pip download --no-deps PIP_ARGS...` (log beside FILE); refused, and not
# left behind, when its SHA-256 is not SHA256.

sha256_of() { sha256sum "$1" | awk '{ print $1 }'; }

pinned_from_pypi() {
    local file=$1 sha256=$2 local_copy=$3 what=$4 python=$5 seconds=$6
    shift 6
    local folder name log download actual
    folder=$(dirname "$file")
    name=$(basename "$file")
    log=$folder/download.log
    mkdir -p "$folder"
    if [[ -n $local_copy ]]; then
        [[ -f $local_copy ]] || die "$local_copy: no such file"
        cp "$local_copy" "$file.part"
    else
        say "downloading $what from PyPI"
        download=$(mktemp -d "$folder/download.XXXXXX")
        if ! timeout "$seconds" "$python" -m pip download --quiet --disable-pip-version-check --no-deps "$@" \
            -d "$download" >"$log" 2>&1; then
            tail -n 20 "$log" >&2
            rm -rf "$download"
            die "downloading $what failed (full log: $log)"
        fi
        [[ -f $download/$name ]] || { rm -rf "$download"; die "pip did not deliver $name (see $log)"; }
        mv "$download/$name" "$file.part"
        rm -rf "$download"
    fi
    actual=$(sha256_of "$file.part")
    if [[ $actual != "$sha256" ]]; then
        rm -f "$file.part"
        die "$name has SHA-256 $actual, expected $sha256; refusing to use it"
    fi
    mv "$file.part" "$file"
}
