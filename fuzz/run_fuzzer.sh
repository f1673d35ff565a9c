#!/usr/bin/env bash
# A bounded libFuzzer run.
#
#   bash fuzz/run_fuzzer.sh FUZZER WORK DICTIONARY REGRESSIONS SEED_FOLDER...
#
# The corpus grows in WORK/corpus, started from the files of the seed folders and the regression inputs
# (so every earlier finding is replayed first); a crashing, leaking or hanging input is written to
# WORK/findings/ and the run fails.  REFSIM_FUZZ_SECONDS sets the length (default 60 s),
# REFSIM_FUZZ_JOBS the number of parallel fuzzing processes (default 1).
set -euo pipefail
fuzzer=$1 work=$2 dictionary=$3 regressions=$4
shift 4
seconds=${REFSIM_FUZZ_SECONDS:-60}
jobs=${REFSIM_FUZZ_JOBS:-1}

mkdir -p "$work/corpus" "$work/findings"
for folder in "$regressions" "$@"; do
    for seed in "$folder"/*; do
        if [[ -f $seed ]]; then cp -n "$seed" "$work/corpus/"; fi
    done
done

options=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -max_len=65536
         -dict="$dictionary" -artifact_prefix="$work/findings/" -print_final_stats=1)
if ((jobs > 1)); then
    options+=(-fork="$jobs" -ignore_crashes=0)
fi
echo "fuzzing $(basename "$fuzzer") for $seconds s (corpus $work/corpus, findings in $work/findings)"
"$fuzzer" "${options[@]}" "$work/corpus"
