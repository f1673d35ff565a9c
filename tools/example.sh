#!/usr/bin/env bash
# The main job: set up and build (tools/setup.sh), run the example simulation and plot its results.
# Writes out/air_cooled_step.csv and out/air_cooled_step.png.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/setup.sh
mkdir -p out
build/release/bin/refsim run examples/air_cooled_step.json --output out/air_cooled_step.csv
build/release/bin/refsim plot out/air_cooled_step.csv --output out/air_cooled_step.png
echo "results: out/air_cooled_step.csv"
echo "plot:    out/air_cooled_step.png"
