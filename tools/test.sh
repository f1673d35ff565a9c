#!/usr/bin/env bash
# The test command: set up and build (tools/setup.sh), then run every test of the release build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/setup.sh
ctest --preset release
