#!/usr/bin/env bash
# The test command.  Stages, each named as it starts; the first failure ends the command non-zero:
#   1. set-up and the release build (tools/setup.sh), then every test of the release build;
#   1b. the Python package's tests (pytest in build/venv, which set-up made; tests/python/);
#   2. the unit and end-to-end tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
#      (preset asan, build/asan);
#   3. bounded fuzzing runs of the model loader and of the Table reader (preset fuzz, clang with
#      libFuzzer, build/fuzz), in parallel, REFSIM_FUZZ_SECONDS long (default 60), each after a replay of
#      the earlier findings (see fuzz/README.md).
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

stage "set-up and release build"
bash tools/setup.sh

stage "release tests"
ctest --preset release -j "$jobs"

stage "Python package tests (pytest, build/venv)"
python_tests() {
    local rc=0
    build/venv/bin/python -m pytest -q -p no:cacheprovider tests/python || rc=$?
    if ((rc == 5)); then
        echo "test.sh: error: pytest collected no tests in tests/python" >&2
    fi
    return "$rc"
}
python_tests

stage "sanitizer build (build/asan)"
configure asan
cmake --build --preset asan

stage "sanitizer tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    ctest --preset asan -j "$jobs"

stage "fuzzer build (build/fuzz)"
configure fuzz
cmake --build --preset fuzz

stage "fuzzing the model loader and the Table reader (${REFSIM_FUZZ_SECONDS:-60} s)"
ctest --preset fuzz -j 2

stage "all stages passed in $((SECONDS - started)) s"
