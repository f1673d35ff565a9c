#!/usr/bin/env bash
# The test command.  Stages, each named as it starts; the first failure ends the command non-zero:
#   1. set-up and the release build (tools/setup.sh), then every test of the release build, and beside
#      them the Python package's tests (pytest in build/venv, which set-up made; tests/python/), after
#      the wheel they check is built (tools/build_wheel.sh: some 20 s, the C++ build being set-up's);
#   2. the unit and end-to-end tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
#      (preset asan, build/asan), and beside them
#   3. bounded fuzzing runs of the model loader and of the Table reader (preset fuzz, clang with
#      libFuzzer, build/fuzz), in parallel, REFSIM_FUZZ_SECONDS long (default 60), each after a replay of
#      the earlier findings (see fuzz/README.md).
# A stage that runs beside another writes its output to a log under build/, shown when it ends.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc)
started=$SECONDS
stage() { printf '\n==== test.sh: %s ====\n' "$*"; }

# Configures a preset, showing cmake's output only when it fails.
configure() {
    local log
    log=$(mktemp)
    if ! cmake --preset "$1" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "test.sh: error: configuring the $1 build failed" >&2
        return 1
    fi
    rm -f "$log"
}

# Runs a function in the background, its output in build/test-<name>.log; `finish_beside NAME` waits for
# it, shows the log under a stage line and fails when it failed.
declare -A beside_pids=()
run_beside() {
    local name=$1
    shift
    mkdir -p build
    ("$@") >"build/test-$name.log" 2>&1 &
    beside_pids[$name]=$!
}
finish_beside() {
    local name=$1 title=$2 rc=0
    wait "${beside_pids[$name]}" || rc=$?
    stage "$title"
    cat "build/test-$name.log"
    if ((rc != 0)); then
        echo "test.sh: error: $title failed (exit status $rc)" >&2
        return "$rc"
    fi
}
# Background stages end with the script.
trap 'for pid in "${beside_pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

python_tests() {
    local rc=0 wheel
    wheel=$(bash tools/build_wheel.sh) || return 1
    REFSIM_WHEEL=$wheel build/venv/bin/python -m pytest -q -p no:cacheprovider tests/python || rc=$?
    if ((rc == 5)); then
        echo "test.sh: error: pytest collected no tests in tests/python" >&2
    fi
    return "$rc"
}

fuzzing() {
    configure fuzz
    cmake --build --preset fuzz
    ctest --preset fuzz -j 2
}

stage "set-up and release build"
bash tools/setup.sh

stage "release tests (the Python package's tests beside them)"
run_beside python python_tests
ctest --preset release -j "$jobs"
finish_beside python "Python package tests (pytest, build/venv)"

stage "sanitizer build (build/asan; the fuzzer build and runs beside it)"
run_beside fuzz fuzzing
configure asan
cmake --build --preset asan

stage "sanitizer tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    ctest --preset asan -j "$jobs"
finish_beside fuzz "fuzzer build and fuzzing of the model loader and the Table reader (${REFSIM_FUZZ_SECONDS:-60} s)"

stage "all stages passed in $((SECONDS - started)) s"
