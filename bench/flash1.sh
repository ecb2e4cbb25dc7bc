#!/usr/bin/env bash
# One dirty write-back of the first-generation 1 MB flash image on the simulated device, against the minimal command
# sequence sent straight to the simulator in the same run (see bench/bench_flash1.cpp). The simulator lives with the
# tests, so this build keeps them configured; only the benchmark is built.
#
#   bash bench/flash1.sh
#   BENCH_BUILD_DIR=DIR and JOBS=N (the build; see bench/lib.sh), BENCH_TMP=DIR (user-data and temporary folders;
#   default the system's)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/lib.sh
bench_build bench_flash1
"$build/bench/bench_flash1"
